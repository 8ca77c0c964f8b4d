// Despooling: one thread per port in the process that printed a job. A job goes through the
// printer's language monitor (when its driver names one) and port monitor: StartDocPort,
// WritePort until every byte is taken (a partial write continues with the rest; a failed write
// puts the job in error and the unwritten bytes are tried again after the machine's retry pause,
// for as long as the printer's transmission retry time allows), EndDocPort. The bytes a monitor
// has taken are recorded with the job, so a job picked up later by another process continues
// where it stopped: nothing is lost or sent twice. A port the monitor reports gone fails the job.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kernel32/machine.h"
#include "winspool/spooler.h"

namespace spooler {
namespace {

// What a monitor sets as last error for a port whose device has gone away.
constexpr DWORD kPortGone = 0x20000002;
// The most a single WritePort call is offered.
constexpr DWORD kChunk = 64 * 1024;

using Sessions = std::map<std::string, std::unique_ptr<PortSession>>;  // by printer

struct Worker {
  std::string port;
  std::thread thread;
  std::deque<DWORD> queue;
  std::set<std::string> closeRequests;  // printers whose sessions are to be closed
  Sessions sessions;                    // touched by the worker thread only
};

// Guards the workers, their queues and the set of this process's unfinished jobs.
std::mutex despoolLock;
std::condition_variable despoolChanged;
std::map<std::string, Worker*>& Workers() {
  static auto* workers = new std::map<std::string, Worker*>;
  return *workers;
}
std::set<DWORD>& Pending() {
  static auto* pending = new std::set<DWORD>;
  return *pending;
}
// Set at exit; read by despool threads waiting on a paused job without the lock.
std::atomic<bool> stopping{false};
thread_local bool onDespoolThread = false;
// Set while the machine tool despools a job on its own thread: it does not wait out a pause.
thread_local bool leaveOnPause = false;

enum class Outcome { Done, Retry };

bool Deleting(DWORD id) {
  auto j = ReadJob(id);
  return !j || (j->status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED));
}

void FinishDeleted(DWORD id) {
  UpdateJob(id, [](JobRecord& j) { j.status = (j.status & ~JOB_STATUS_DELETING) | JOB_STATUS_DELETED; });
  RemoveJob(id);
}

// Waits for `machineMs` of machine time, returning early (false) when the job is cancelled.
bool PauseFor(DWORD machineMs, DWORD id) {
  ULONGLONG until = platform::MachineTickCount64() + machineMs;
  while (platform::MachineTickCount64() < until) {
    if (Deleting(id)) return false;
    ::usleep(std::min<DWORD>(platform::MachineToRealMs(50), 50) * 1000 + 1000);
  }
  return !Deleting(id);
}

enum class Hold { Go, Cancelled, Left };

// Waits while the job is paused. A paused job does not keep the process from ending: at exit it
// is left queued, to be sent later by the machine tool.
// A job waits while it is paused or its printer is.
bool Held(const JobRecord& j) {
  if (j.status & JOB_STATUS_PAUSED) return true;
  auto p = ReadPrinter(FindPrinterName(j.printer).value_or(j.printer));
  return p && (p->status & PRINTER_STATUS_PAUSED);
}

Hold WhilePaused(DWORD id) {
  for (;;) {
    auto j = ReadJob(id);
    if (!j || (j->status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))) return Hold::Cancelled;
    if (!Held(*j)) return Hold::Go;
    if (stopping || leaveOnPause) return Hold::Left;
    ::usleep(20000);
  }
}

void LeaveQueued(DWORD id) {
  UpdateJob(id, [](JobRecord& j) {
    j.status &= ~JOB_STATUS_PRINTING;
    j.state = "queued";
  });
}

void SetError(DWORD id, DWORD error, const char* state) {
  UpdateJob(id, [&](JobRecord& j) {
    j.status = (j.status | JOB_STATUS_ERROR) & ~JOB_STATUS_PRINTING;
    j.lastError = error;
    if (state) j.state = state;
  });
}

// Sends one job; the sessions of the port are kept open across jobs.
void RunJob(DWORD id, Sessions& sessions) {
  unsigned attempts = 0;
  auto job = ReadJob(id);
  if (!job) return;
  auto printer = ReadPrinter(FindPrinterName(job->printer).value_or(job->printer));
  if (!printer) {
    SetError(id, ERROR_INVALID_PRINTER_NAME, "failed");
    return;
  }
  DWORD pause = platform::Machine().spoolerRetrySeconds * 1000;
  unsigned maxRetries = std::max<unsigned>(1, pause ? printer->txTimeout * 1000 / pause : 1);
  auto retry = [&](DWORD error) {
    if (error == kPortGone) {
      SetError(id, error, "failed");
      return false;
    }
    SetError(id, error, nullptr);
    if (++attempts > maxRetries) {
      SetError(id, error, "error");
      return false;
    }
    return PauseFor(pause, id);
  };

  std::vector<BYTE> data;
  {
    std::ifstream in(SpoolFile(id), std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string language;
  if (auto d = ReadDriver(Environment(), printer->driver)) language = d->monitorName;

  bool started = false;
  PortSession* session = nullptr;
  for (;;) {
    if (Hold hold = WhilePaused(id); hold != Hold::Go) {
      if (started && session) session->EndDoc();
      if (hold == Hold::Cancelled) FinishDeleted(id);
      else LeaveQueued(id);
      return;
    }
    if (!session) {
      auto& slot = sessions[Upper(printer->name)];
      if (!slot || !SameName(slot->Port(), printer->port)) {
        slot.reset();
        DWORD error = 0;
        slot = PortSession::Open(printer->port, printer->name, language, &error);
        if (!slot) {
          if (!retry(error)) {
            if (Deleting(id)) FinishDeleted(id);
            return;
          }
          continue;
        }
      }
      session = slot.get();
    }
    UpdateJob(id, [](JobRecord& j) { j.status = (j.status | JOB_STATUS_PRINTING) & ~JOB_STATUS_ERROR, j.state = "printing"; });
    if (!started) {
      if (!session->StartDoc(printer->name, id, job->document, job->outputFile, job->datatype)) {
        if (!retry(GetLastError())) {
          if (Deleting(id)) FinishDeleted(id);
          return;
        }
        continue;
      }
      started = true;
    }
    auto current = ReadJob(id);
    DWORD offset = current ? std::min<DWORD>(current->sent, static_cast<DWORD>(data.size())) : 0;
    bool failed = false;
    Hold hold = Hold::Go;
    while (offset < data.size()) {
      if (Deleting(id)) break;
      if (auto now = ReadJob(id); now && Held(*now) && (hold = WhilePaused(id)) != Hold::Go)
        break;
      DWORD rest = std::min<DWORD>(static_cast<DWORD>(data.size()) - offset, kChunk);
      DWORD written = 0;
      SetLastError(ERROR_SUCCESS);
      BOOL ok = session->Write(data.data() + offset, rest, &written);
      DWORD writeError = GetLastError();
      // A failed write still reports the bytes the port took before it failed: they are not
      // offered again, or the printer would get them twice.
      if (written > rest) written = 0;
      if (written > 0) {
        offset += written;
        UpdateJob(id, [&](JobRecord& j) { j.sent = offset; });
      }
      if (!ok || written == 0) {
        SetLastError(writeError);
        DWORD error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        failed = true;
        if (!retry(error)) {
          if (Deleting(id)) {
            session->EndDoc();
            FinishDeleted(id);
          } else if (error == kPortGone) {
            session->EndDoc();
            sessions.erase(Upper(printer->name));
          }
          return;
        }
        break;
      }
      UpdateJob(id, [&](JobRecord& j) { j.status &= ~JOB_STATUS_ERROR; });
    }
    if (Deleting(id)) {
      session->EndDoc();
      FinishDeleted(id);
      return;
    }
    if (hold == Hold::Left) {
      // The bytes sent so far are recorded: whoever sends the rest starts after them.
      session->EndDoc();
      LeaveQueued(id);
      return;
    }
    if (failed) continue;
    session->EndDoc();
    UpdateJob(id, [](JobRecord& j) {
      j.status = (j.status & ~(JOB_STATUS_PRINTING | JOB_STATUS_ERROR)) | JOB_STATUS_PRINTED;
      j.state = "sent";
    });
    RemoveJob(id);
    return;
  }
}

void WorkerLoop(Worker* w) {
  onDespoolThread = true;
  std::unique_lock<std::mutex> lock(despoolLock);
  for (;;) {
    despoolChanged.wait(lock, [&] { return stopping || !w->queue.empty() || !w->closeRequests.empty(); });
    std::set<std::string> close;
    close.swap(w->closeRequests);
    if (!close.empty()) {
      lock.unlock();
      for (const std::string& p : close) w->sessions.erase(Upper(p));
      lock.lock();
    }
    if (stopping && w->queue.empty()) break;
    if (w->queue.empty()) continue;
    DWORD id = w->queue.front();
    w->queue.pop_front();
    lock.unlock();
    RunJob(id, w->sessions);
    lock.lock();
    Pending().erase(id);
    despoolChanged.notify_all();
  }
  lock.unlock();
  // ClosePort for every port still open, on this thread, before the monitors go.
  w->sessions.clear();
}

// At exit: wait for this process's jobs, close the ports, then free the monitors.
void StopDespooling() {
  WaitForOwnJobs();
  std::vector<Worker*> workers;
  {
    std::lock_guard<std::mutex> g(despoolLock);
    stopping = true;
    for (auto& [name, w] : Workers()) workers.push_back(w);
    despoolChanged.notify_all();
  }
  for (Worker* w : workers)
    if (w->thread.joinable()) w->thread.join();
  UnloadMonitors();
}

}  // namespace

void AtExitStopSpooler() {
  // One handler for both, so that the despool threads are done before the monitors go, whichever
  // was first used.
  static const bool registered = [] {
    std::atexit(StopDespooling);
    return true;
  }();
  (void)registered;
}

void QueueJob(const JobRecord& job, const std::string& port) {
  AtExitStopSpooler();
  std::lock_guard<std::mutex> g(despoolLock);
  Worker*& w = Workers()[Upper(port)];
  if (!w) {
    w = new Worker;
    w->port = port;
    w->thread = std::thread(WorkerLoop, w);
  }
  Pending().insert(job.id);
  w->queue.push_back(job.id);
  despoolChanged.notify_all();
}

BOOL DespoolNow(DWORD jobId, DWORD* error) {
  auto job = ReadJob(jobId);
  if (!job) {
    *error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  UpdateJob(jobId, [](JobRecord& j) {
    j.ownerPid = static_cast<DWORD>(::getpid());
    j.status &= ~JOB_STATUS_ERROR;
    j.state = "queued";
  });
  Sessions sessions;
  onDespoolThread = true;
  leaveOnPause = true;
  RunJob(jobId, sessions);
  sessions.clear();
  onDespoolThread = false;
  leaveOnPause = false;
  auto after = ReadJob(jobId);
  if (after) {
    *error = Held(*after) ? ERROR_INVALID_PRINTER_STATE
             : after->lastError                  ? after->lastError
                                                 : ERROR_GEN_FAILURE;
    return FALSE;
  }
  return TRUE;
}

void WaitForOwnJobs() {
  if (onDespoolThread) return;
  std::unique_lock<std::mutex> lock(despoolLock);
  // Paused jobs are not waited for: their pause comes from the user, maybe of another process,
  // so it is polled.
  auto settled = [] {
    for (DWORD id : Pending()) {
      auto j = ReadJob(id);
      if (j && !Held(*j)) return false;
    }
    return true;
  };
  while (!settled()) despoolChanged.wait_for(lock, std::chrono::milliseconds(50));
}

bool OnDespoolThread() { return onDespoolThread; }

void ClosePrinterPorts(const std::string& printer) {
  std::lock_guard<std::mutex> g(despoolLock);
  for (auto& [name, w] : Workers()) w->closeRequests.insert(printer);
  despoolChanged.notify_all();
}

}  // namespace spooler
