#include "usb/port/notice_window.h"

#include <windows.h>
#include <dbt.h>
#include <usbiodef.h>

#include <atomic>
#include <cstring>
#include <new>

namespace usbport {

namespace {

constexpr char16_t kClassName[] = u"LMUSB Notice Windows";
constexpr DWORD kGenericData1 = 0xA5DCBF10;  // GUID_DEVINTERFACE_USB_DEVICE
constexpr DWORD kOwnData1 = 0x3AE89DC1;      // GUID_CLASS_LUMARO

// The one monitor a window of this module reports to: the class is registered once per module.
std::atomic<UsbMonitor*> noticeMonitor{nullptr};
std::atomic<bool> noticeOwnOnly{false};
// How long Stop waits for the window's thread before it leaves it running, detached from the
// monitor, rather than free what the thread may still touch.
constexpr DWORD kStopWaitMs = 10000;

LRESULT CALLBACK NoticeWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_DEVICECHANGE:
      // The flag is set whoever holds the device-list mutex, so no notice is lost.
      if (UsbMonitor* m = noticeMonitor.load())
        if (IsWatchedDeviceChange(wParam, reinterpret_cast<const void*>(lParam), noticeOwnOnly.load()))
          m->NoteDeviceChange();
      return TRUE;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

class NoticeWindow : public DeviceNotices {
 public:
  NoticeWindow(HINSTANCE module, bool ownOnly) : module_(module), ownOnly_(ownOnly) {}
  ~NoticeWindow() override { Stop(); }

  BOOL Start(UsbMonitor* monitor) override {
    noticeMonitor = monitor;
    noticeOwnOnly = ownOnly_;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready_) return FALSE;
    thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, &threadId_);
    if (!thread_) return FALSE;
    // The window exists (or failed) before the monitor goes on, so that Stop finds it.
    HANDLE waits[2] = {ready_, thread_};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    return TRUE;
  }

  void Stop() override {
    if (!thread_ || leaked_) return;
    for (HDEVNOTIFY& n : notify_)
      if (n) {
        UnregisterDeviceNotification(n);
        n = nullptr;
      }
    noticeMonitor = nullptr;
    HWND hwnd = hwnd_.load();
    if (!hwnd || !PostMessageW(hwnd, WM_DESTROY, 0, 0)) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    if (WaitForSingleObject(thread_, kStopWaitMs) != WAIT_OBJECT_0) {
      // The window system took no message: the thread is left, and so is what it uses.
      leaked_ = true;
      return;
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    if (ready_) CloseHandle(ready_);
    ready_ = nullptr;
    UnregisterClassW(reinterpret_cast<LPCWSTR>(kClassName), module_);
  }

  bool leaked_ = false;

 private:
  static DWORD WINAPI ThreadProc(LPVOID param) { return static_cast<NoticeWindow*>(param)->Run(); }

  DWORD Run() {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = NoticeWndProc;
    wc.hInstance = module_;
    wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(kClassName);
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(reinterpret_cast<LPCWSTR>(kClassName), reinterpret_cast<LPCWSTR>(u""), WS_OVERLAPPEDWINDOW,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module_, nullptr);
    if (!hwnd) {
      SetEvent(ready_);
      return 1;
    }
    hwnd_ = hwnd;
    ShowWindow(hwnd, SW_HIDE);
    const GUID own = {kOwnData1, 0xD2E6, 0x11D2, {0x85, 0x41, 0x00, 0xE0, 0x29, 0x0C, 0x0D, 0x32}};
    int slot = 0;
    for (const GUID* guid : {&GUID_DEVINTERFACE_USB_DEVICE, &own}) {
      if (ownOnly_ && guid != &own) continue;
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = 0x20;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = *guid;
      notify_[slot++] = RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    SetEvent(ready_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
    hwnd_ = nullptr;
    return 0;
  }

  HINSTANCE module_;
  bool ownOnly_;
  HANDLE thread_ = nullptr, ready_ = nullptr;
  DWORD threadId_ = 0;
  std::atomic<HWND> hwnd_{nullptr};
  HDEVNOTIFY notify_[2]{};
};

}  // namespace

bool IsWatchedDeviceChange(WPARAM event, const void* broadcast, bool ownClassOnly) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
  if (!broadcast) return false;
  DEV_BROADCAST_HDR hdr;
  std::memcpy(&hdr, broadcast, sizeof hdr);
  if (hdr.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || hdr.dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
    return false;
  DEV_BROADCAST_DEVICEINTERFACE_W di;
  std::memcpy(&di, broadcast, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  DWORD data1 = di.dbcc_classguid.Data1;
  return data1 == kOwnData1 || (!ownClassOnly && data1 == kGenericData1);
}

namespace {

// Owns a NoticeWindow, and lets it go instead of freeing it when its thread could not be ended.
class NoticeHolder : public DeviceNotices {
 public:
  NoticeHolder(HINSTANCE module, bool ownOnly) : window_(new (std::nothrow) NoticeWindow(module, ownOnly)) {}
  ~NoticeHolder() override {
    if (!window_) return;
    window_->Stop();
    if (window_->leaked_) return;
    delete window_;
  }
  BOOL Start(UsbMonitor* monitor) override { return window_ && window_->Start(monitor); }
  void Stop() override {
    if (window_) window_->Stop();
  }

 private:
  NoticeWindow* window_;
};

}  // namespace

std::unique_ptr<DeviceNotices> MakeNoticeWindow(HINSTANCE module, bool ownClassOnly) {
  return std::unique_ptr<DeviceNotices>(new (std::nothrow) NoticeHolder(module, ownClassOnly));
}

}  // namespace usbport
