// Internal pieces of the spooler: registry helpers, the packing of info structures into a
// caller's buffer, the machine-wide job store, the monitor host and the despool threads.
// Text inside is UTF-8; the A and W exports convert at the edge.
#pragma once

#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel32/machine.h"

namespace spooler {

// ---- Registry ----------------------------------------------------------------------------------
extern const char kPrintKey[];  // System\CurrentControlSet\Control\Print

std::optional<std::string> RegString(const std::string& key, const std::string& name);
std::optional<DWORD> RegDword(const std::string& key, const std::string& name);
std::optional<std::vector<BYTE>> RegBinary(const std::string& key, const std::string& name, DWORD* type);
bool RegPut(const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size);
bool RegPutString(const std::string& key, const std::string& name, const std::string& value);
bool RegPutDword(const std::string& key, const std::string& name, DWORD value);
std::vector<std::string> RegSubkeys(const std::string& key);
bool RegKeyExists(const std::string& key);
bool RegDeleteTree(const std::string& key);
// A digest of every key and value below `key`, to notice changes made by other processes.
std::string RegFingerprint(const std::string& key);

// ---- Packing -----------------------------------------------------------------------------------
// One info structure being built: its fixed part as bytes, and the pointer fields still to be
// pointed at strings (or device modes) that go behind all the structures.
struct Record {
  std::vector<BYTE> fixed;
  struct Tail {
    size_t offset = 0;    // of the pointer field in `fixed`
    std::string text;     // UTF-8; converted to the caller's character set
    bool isText = true;   // false: `bytes` as they are (a device mode)
    bool multi = false;   // a multi-string: '\0' separators in `text`, two terminators
    std::vector<BYTE> bytes;
    bool null = false;    // the field stays NULL
  };
  std::vector<Tail> tails;

  explicit Record(size_t size) : fixed(size) {}
  template <class T>
  void Set(size_t offset, T value) {
    std::memcpy(fixed.data() + offset, &value, sizeof value);
  }
  void Text(size_t offset, const std::string& text) {
    Tail t;
    t.offset = offset;
    t.text = text;
    tails.push_back(std::move(t));
  }
  void OptionalText(size_t offset, const std::optional<std::string>& text);
  void Multi(size_t offset, const std::string& text);
  void Bytes(size_t offset, std::vector<BYTE> bytes);
};

// Packs `records` (all of one structure size) into buf: structures first, in order, their
// strings behind them. Fails with ERROR_INSUFFICIENT_BUFFER and the size needed in *needed
// when cb is short; *returned (when given) is the count packed, 0 on failure.
BOOL PackRecords(const std::vector<Record>& records, bool wide, LPBYTE buf, DWORD cb, LPDWORD needed,
                 LPDWORD returned);

// The checks an Enum* call starts with: both out pointers given (else ERROR_INVALID_PARAMETER),
// *pcReturned 0 until records are packed, and Level one of `levels` when any are named (else
// ERROR_INVALID_LEVEL).
bool StartEnum(DWORD Level, std::initializer_list<DWORD> levels, LPDWORD pcbNeeded, LPDWORD pcReturned);

// ---- Text at the edge --------------------------------------------------------------------------
std::optional<std::string> FromA(const char* s);
std::optional<std::string> FromW(const char16_t* s);
inline std::optional<std::string> From(const char* s) { return FromA(s); }
inline std::optional<std::string> From(const char16_t* s) { return FromW(s); }
std::string Upper(const std::string& s);
bool SameName(const std::string& a, const std::string& b);

// ---- Printers and drivers ----------------------------------------------------------------------
struct PrinterRecord {
  std::string name, port, driver, comment, location, shareName, sepFile, printProcessor = "WinPrint",
      datatype = "RAW", parameters;
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL, priority = 1, defaultPriority = 0, startTime = 0,
        untilTime = 0, status = 0, dnsTimeout = 15, txTimeout = 45;
  std::vector<BYTE> devMode;  // "Default DevMode"
};
std::string PrinterKey(const std::string& name);
std::optional<PrinterRecord> ReadPrinter(const std::string& name);  // by its exact key name
bool WritePrinterRecord(const PrinterRecord& p);
std::vector<std::string> PrinterNames();
std::optional<std::string> FindPrinterName(const std::string& name);  // case-insensitive

struct DriverRecord {
  std::string name, environment, driverPath, dataFile, configFile, helpFile, dependentFiles /* '\0' sep */,
      monitorName, defaultDataType;
  DWORD version = 3;
};
std::string Environment();          // this machine's ("Windows x64", "Windows NT x86", "Windows 4.0")
std::string DriverDirectory(const std::string& environment);   // C:\...\spool\drivers\x64
std::string DriverVersionDirectory(const std::string& environment, DWORD version);
std::optional<DriverRecord> ReadDriver(const std::string& environment, const std::string& name);
std::vector<DriverRecord> Drivers(const std::string& environment);

// ---- Jobs (machine-wide, in run/spool) ---------------------------------------------------------
struct JobRecord {
  DWORD id = 0;
  std::string printer, document, user, machine, datatype = "RAW", outputFile, statusText;
  DWORD status = 0, priority = 1, totalPages = 0, pagesPrinted = 0, size = 0, sent = 0;
  DWORD ownerPid = 0;
  DWORD lastError = 0;
  // spooling: being written; queued: handed to a despool thread; printing; error: in error
  // after its retries; failed: its port is gone.
  std::string state = "spooling";
  SYSTEMTIME submitted{};
};
std::string SpoolFile(DWORD id);  // host path of the job's data
DWORD NewJob(JobRecord* job);     // assigns the id and writes the record; 0 on failure
std::optional<JobRecord> ReadJob(DWORD id);
bool WriteJob(const JobRecord& job);
// Changes a job under the store's lock; false when it is not there.
bool UpdateJob(DWORD id, const std::function<void(JobRecord&)>& change);
void RemoveJob(DWORD id);
// The machine tool lists and despools jobs through these.
PLATFORM_INTERNAL std::vector<JobRecord> Jobs(const std::string& printer);  // "" for all, in id order
PLATFORM_INTERNAL bool ProcessAlive(DWORD pid);

// ---- Monitors ----------------------------------------------------------------------------------
struct Monitor;
using MonitorRef = std::shared_ptr<Monitor>;

struct PortInfo {
  std::string name, monitor, description;
  // The registered monitor that listed the port: its calls go there, whatever text the monitor
  // shows as pMonitorName.
  std::string owner;
  DWORD type = PORT_TYPE_WRITE;
};

// The monitors installed on the machine, loaded in this process as needed.
std::vector<std::string> MonitorNames();
MonitorRef GetMonitor(const std::string& name, DWORD* error);
// Every port of every monitor, each monitor asked again.
std::vector<PortInfo> AllPorts();
std::optional<PortInfo> FindPort(const std::string& name);
BOOL MonitorAddPort(const std::string& monitor, HWND hwnd);
BOOL MonitorAddPortEx(const std::string& monitor, DWORD level, LPBYTE buffer);
BOOL MonitorConfigurePort(const std::string& port, HWND hwnd);
BOOL MonitorDeletePort(const std::string& port, HWND hwnd);
BOOL InstallMonitor(const std::string& name, const std::string& environment, const std::string& dll);
BOOL RemoveMonitor(const std::string& name);

// An open port for one printer: through its language monitor when it has one.
class PortSession {
 public:
  static std::unique_ptr<PortSession> Open(const std::string& port, const std::string& printer,
                                           const std::string& languageMonitor, DWORD* error);
  ~PortSession();
  BOOL StartDoc(const std::string& printer, DWORD jobId, const std::string& document,
                const std::string& outputFile, const std::string& datatype);
  BOOL Write(const BYTE* data, DWORD cb, DWORD* written);
  BOOL EndDoc();
  BOOL GetDataFromPort(DWORD control, const std::string& valueName, LPBYTE out, DWORD cbOut, DWORD* returned);
  const std::string& Port() const { return port_; }

 private:
  PortSession() = default;
  MonitorRef portMonitor_, languageMonitor_;
  HANDLE handle_ = nullptr;
  std::string port_;
};

// Frees every monitor loaded in this process (DLL_PROCESS_DETACH runs on the calling thread,
// not on one of the monitor's own); at exit, after the despool threads closed their ports.
void UnloadMonitors();

// The built-in local monitor ("FILE:"): its NT table.
LPMONITOREX LocalMonitorTable();

// ---- Despooling --------------------------------------------------------------------------------
void QueueJob(const JobRecord& job, const std::string& port);
// Despools, on the calling thread, one job left queued (by a killed printing process, or in error
// after its retries): TRUE when it was sent, else FALSE with the job's last error in *error (the
// job stays queued with its status).
PLATFORM_INTERNAL BOOL DespoolNow(DWORD jobId, DWORD* error);
// Waits until this process's jobs are sent, failed or in error after their retries.
void WaitForOwnJobs();
bool OnDespoolThread();
// Makes the process's exit wait for its jobs, close its ports and free its monitors.
void AtExitStopSpooler();
// Closes the open port handles of a printer (it left its port or is deleted).
void ClosePrinterPorts(const std::string& printer);

}  // namespace spooler
