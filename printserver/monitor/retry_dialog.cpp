// The retry dialog 280: shown on its own thread while the sender waits for the user, it retries
// by itself after 10 s (flashing from then on) and closes by itself once data flows again.
#include <string>

#include "dialog_layout.h"
#include "ini_text.h"
#include "monitor.h"
#include "resource_ids.h"

namespace cvnsmon {

namespace {

constexpr UINT_PTR kAskTimer = 0;
constexpr UINT_PTR kFlashTimer = 1;
constexpr UINT kAskMs = 10000;
constexpr UINT kFlashMs = 1000;
constexpr int kDecisionPolls = 300;  // of 100 ms: the sender waits at most 30 s
constexpr BYTE kAnswerRetryOrClose = 1;
constexpr BYTE kAnswerRetryingAlone = 2;

struct MesId {
  DWORD id;
  const char16_t* key;
};
// The retry dialog's message ids and their Qenmes.ini keys.
constexpr MesId MesIDTable[] = {{409, u"IDS_JOB_RETRY"}, {0, nullptr}};

const char16_t* MessageKey(DWORD id) {
  for (const MesId* m = MesIDTable; m->id; ++m)
    if (m->id == id) return m->key;
  return nullptr;
}

struct RetryWindow {
  PortEntry* entry;
  HFONT font;
};

INT_PTR CALLBACK RetryDlg(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* w = reinterpret_cast<RetryWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      w = reinterpret_cast<RetryWindow*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetForegroundWindow(dialog);
      SetDlgItemTextW(dialog, IDC_RETRY_PORT, w->entry->pName);
      WCHAR path[MAX_PATH];
      w->font = GetIniFilePath(u"Qendlg.ini", path, MAX_PATH) ? CreateFontIni(u"DEFAULT", path) : nullptr;
      ResizeDialog(dialog, w->font, DlgRetryInfo, sizeof DlgRetryInfo / sizeof DlgRetryInfo[0], 0);
      // The system exclamation icon (IDI_EXCLAMATION, by number in this 8-bit build of the headers).
      SendDlgItemMessageW(dialog, IDC_RETRY_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32515))), 0);
      if (const char16_t* key = MessageKey(w->entry->retryMessageId))
        SetDlgItemTextW(dialog, IDC_RETRY_TEXT, LoadStringIni(u"Qenmes.ini", u"MESSAGE", key, nullptr).c_str());
      SetTimer(dialog, kAskTimer, kAskMs, nullptr);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kAskTimer) {
        KillTimer(dialog, kAskTimer);
        if (w->entry->retryAnswer.load() == kAnswerRetryOrClose) {
          EndDialog(dialog, 1);
        } else {
          // No decision in time: the sender goes on by itself while the dialog stays up.
          w->entry->retryAnswer = kAnswerRetryingAlone;
          SetTimer(dialog, kFlashTimer, kFlashMs, nullptr);
        }
      } else if (wParam == kFlashTimer) {
        if (w->entry->retryAnswer.load() == kAnswerRetryOrClose) {
          KillTimer(dialog, kFlashTimer);
          EndDialog(dialog, 0);
        } else {
          FlashWindow(dialog, TRUE);
        }
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_RETRY) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        // Once the sender retries by itself, Cancel is the only way to stop the job.
        if (w->entry->retryAnswer.load() == kAnswerRetryingAlone && w->entry->hPrinter)
          SetJobW(w->entry->hPrinter, w->entry->jobId, 0, nullptr, JOB_CONTROL_CANCEL);
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      if (w && w->font) DeleteObject(w->font);
      if (w) w->font = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

DWORD WINAPI RetryThread(LPVOID parameter) {
  auto* e = static_cast<PortEntry*>(parameter);
  RetryWindow window{e, nullptr};
  INT_PTR result = DialogBoxParamW(MonitorInstance(), MAKEINTRESOURCEW(IDD_RETRY), nullptr, RetryDlg,
                                   reinterpret_cast<LPARAM>(&window));
  // A dialog that could not be made decides nothing: the sender retries as after the time-out.
  BYTE answer = result == -1 ? kAnswerRetryingAlone : static_cast<BYTE>(result == 1 ? 1 : 0);
  // The answer first: a sender that sees the dialog gone reads it at once.
  EnterSplSem();
  e->retryAnswer = answer;
  e->retryShown = FALSE;
  LeaveSplSem();
  return 0;
}

}  // namespace

BOOL RetryCreateThread(PortEntry* e) {
  if (e->hRetryThread) {  // the thread of a dialog the user closed earlier
    WaitForSingleObject(e->hRetryThread, INFINITE);
    CloseHandle(e->hRetryThread);
    e->hRetryThread = nullptr;
  }
  e->retryAnswer = 0;
  DWORD id = 0;
  e->hRetryThread = CreateThread(nullptr, 0x4000, RetryThread, e, 0, &id);
  return e->hRetryThread != nullptr;
}

BOOL GetRetryInfo(PortEntry* e) {
  for (int i = 0; i < kDecisionPolls; ++i) {
    if (e->retryAnswer.load() == kAnswerRetryingAlone) return TRUE;
    if (!e->retryShown.load()) return e->retryAnswer.load() == 1;
    Sleep(100);
  }
  return TRUE;
}

void RetryExitThread(PortEntry* e) {
  EnterSplSem();
  e->retryAnswer = kAnswerRetryOrClose;
  HANDLE thread = e->hRetryThread;
  e->hRetryThread = nullptr;
  LeaveSplSem();
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void SendRetryDlgExt(PortEntry* e) {
  // A dialog the user already closed still leaves its thread to collect.
  if (!e->hRetryThread) return;
  if (e->retryShown.load()) {
    RetryExitThread(e);
    e->retryShown = FALSE;
    return;
  }
  HANDLE thread = e->hRetryThread;
  e->hRetryThread = nullptr;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace cvnsmon
