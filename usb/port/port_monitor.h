// The USB port monitor: the port list and its registry record, the device list and its rescan,
// the job I/O of a port and the control channel. The NT build (wide, MONITOREX) and the 9x build
// (8-bit, 13-slot table) share it; a MonitorBuild says where they differ.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "usb/port/device_io.h"
#include "usb/port/port_info.h"

namespace usbport {

struct MonitorBuild {
  const char16_t* monitorKey;   // the settings key under HKLM
  const char16_t* portsKey;     // one subkey per port under HKLM
  bool deleteEmptyPortsKey;     // the NT ports key is the monitor's own and goes when empty
  bool nineX;                   // 9x: install port, extra port values, own class only, 8-bit names
  DWORD ownChunk, genericChunk; // bytes per read of the read thread
  DWORD pollMin, pollMax;       // the range 0x220034 accepts
};

extern const MonitorBuild kNtBuild;
extern const MonitorBuild k9xBuild;

inline constexpr DWORD kReadBufferSize = 1024;
inline constexpr DWORD kMaxWriteRound = 65536;  // the driver refuses longer transfers
inline constexpr DWORD kWriteRoundMs = 500;
inline constexpr DWORD kDefaultPollMs = 300;

struct UsbPortRecord {
  Text name;
  // Job state; started and stopReader are set and tested under the port-list lock.
  bool started = false;
  bool stopReader = false;
  std::unique_ptr<UsbDeviceIo> device;  // set while started
  DWORD readError = 0;
  BYTE readBuffer[kReadBufferSize]{};
  DWORD readFill = 0;
  bool enabled = false, connected = false;
  HANDLE ioMutex = nullptr;    // lives as long as the record: control calls may wait on it
  HANDLE pollMutex = nullptr;
  Text product, serial, path;
  DWORD writeTimeout = 5000;
  bool dirty = false;
  DWORD readWait = 500;
  HANDLE readThread = nullptr;
  bool writeRunning = false, deviceGone = false;
  DWORD pollInterval = kDefaultPollMs;
  uint32_t interfaceClass = kOwnClass;
  // 9x: the extra values of its key, the install port's loan.
  DWORD exclusiveReadWrite = 0;
  bool inUse = false;
  UsbPortRecord* lender = nullptr;     // the record whose device the install port borrowed
  bool borrowedNode = false;           // ... or an attached device that has no port
  bool isInstallPort = false;
  // Handles of OpenPort not yet closed, and a DeletePort that waits for them.
  int openCount = 0;
  bool deletePending = false;
  class UsbMonitor* monitor = nullptr;
};

struct MonitorTexts {
  Text monitorName = u"Lumaro USB PORT";           // 100
  Text description = u"Corvane USB Monitor";       // 101
  Text configure;                                   // 300, none: nothing shown
  Text addPort, deleteQuestion, startedWarning;    // 9x: 2001, 2002, 2005
  Text installDescription = u"For install only";   // 9x: 2010
};

// What the management entries show; the deliverable shows message boxes and the dialog, tests
// answer for the user.
class MonitorUi {
 public:
  virtual ~MonitorUi() = default;
  virtual int ShowMessage(HWND owner, const Text& text, const Text& caption, UINT style) = 0;
  // The 9x configure dialog: seconds in and out. IDOK or IDCANCEL as the user closed it, -1
  // when it could not be shown.
  struct ConfigureFields {
    Text title, product, serial;
    DWORD seconds = 5;
    bool readOnly = false;  // the install port: time-out and OK disabled
  };
  virtual int ConfigureDialog(HWND owner, ConfigureFields& fields) = 0;
};

class UsbMonitor;

// Holds the port-list lock (a critical section, recursive: EnumPorts rescans while holding it).
class PortLock {
 public:
  explicit PortLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~PortLock() { LeaveCriticalSection(cs_); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// The source of device-change notices (the hidden notification window in the deliverable).
class DeviceNotices {
 public:
  virtual ~DeviceNotices() = default;
  virtual BOOL Start(UsbMonitor* monitor) = 0;
  virtual void Stop() = 0;  // returns when the notices have ended
};

class UsbMonitor {
 public:
  UsbMonitor(const MonitorBuild& build, std::unique_ptr<UsbDeviceSource> source,
             std::unique_ptr<UsbDeviceOpener> opener, MonitorUi* ui, MonitorTexts texts, bool hasResources);
  ~UsbMonitor();  // stops the threads, saves dirty records, frees everything

  // Reads the settings, loads the ports, binds attached devices. StartThreads starts the rescan
  // thread and the device-change notices; StopThreads ends both and waits for them.
  void Start();
  BOOL StartThreads(std::unique_ptr<class DeviceNotices> notices);
  void StopThreads();

  // The spooler entries; text is UTF-16 here, the exports convert.
  BOOL EnumPorts(DWORD level, bool wide, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned);
  BOOL AddPort(HWND owner);
  BOOL ConfigurePort(HWND owner, const Text& portName);
  BOOL DeletePort(HWND owner, const Text& portName);
  BOOL OpenPort(const Text& portName, PHANDLE handle);
  // Whether a handle of the spooler's is open on any port (the records it points to must live).
  bool HasOpenPorts();
  BOOL StartDocPort(HANDLE port);
  BOOL WritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL ReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL EndDocPort(HANDLE port);
  BOOL ClosePort(HANDLE port);
  BOOL GetPrinterDataFromPort(HANDLE port, DWORD controlId, bool valueNameGiven, const BYTE* in, DWORD inSize,
                              BYTE* out, DWORD outSize, LPDWORD returned);

  // Device change: sets the rescan flag; never lost, whoever holds the device-list mutex.
  void NoteDeviceChange() { rescanWanted_.store(true); }
  // One rescan under the device-list mutex, as the rescan thread does it.
  void RescanNow();
  bool Stopping() const { return stop_.load(); }

  // For tests and the exports.
  DWORD ReadWaitOf(const Text& portName);
  DWORD PollIntervalOf(const Text& portName);
  DWORD WriteTimeoutOf(const Text& portName);
  std::vector<Text> PortNames();
  const MonitorBuild& Build() const { return build_; }
  const MonitorTexts& Texts() const { return texts_; }
  bool DebugNoRead() const { return debugNoRead_; }

 private:
  friend DWORD WINAPI ReadThreadProc(LPVOID);
  friend DWORD WINAPI RescanThreadProc(LPVOID);
  UsbPortRecord* Find(TextView name);  // exact; under portLock_
  UsbPortRecord* FindOrCreate(TextView name);
  void Save(UsbPortRecord& r);
  DWORD TextBytes(DWORD bytes) const;
  void LoadSettings();
  void LoadPorts();
  void Rescan();  // under deviceMutex_
  void Bind(DeviceNode& node);
  void FreeRecord(UsbPortRecord* r);
  bool OpenDevice(UsbPortRecord& r, DWORD* error);
  void CloseDevice(UsbPortRecord& r);
  void QueryPortStatus(UsbPortRecord& r);
  void ReadChunk(UsbPortRecord& r);
  DWORD ReadThread(UsbPortRecord& r);
  bool Lock(HANDLE mutex, DWORD ms);

  const MonitorBuild& build_;
  std::unique_ptr<UsbDeviceSource> source_;
  std::unique_ptr<UsbDeviceOpener> opener_;
  MonitorUi* ui_;
  MonitorTexts texts_;
  bool hasResources_;
  CRITICAL_SECTION portLock_;            // guards ports_ and every record's list fields
  std::vector<UsbPortRecord*> ports_;    // in order of creation
  HANDLE deviceMutex_ = nullptr;         // guards devices_ and the rescans
  std::vector<DeviceNode> devices_;
  std::atomic<bool> rescanWanted_{false}, stop_{false};
  std::atomic<bool> writtenSinceOpen_{false};
  HANDLE rescanThread_ = nullptr;
  std::unique_ptr<DeviceNotices> notices_;
  DWORD defaultTimeout_ = 5000, preNullData_ = 1;
  bool debugNoRead_ = false;
  Text driver_;
};

}  // namespace usbport
