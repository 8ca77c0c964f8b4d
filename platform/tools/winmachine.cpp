// winmachine: creates, shows, edits and stops simulated Windows machines.
//
//   winmachine [--machine DIR] create [--version 95|98|ME|NT4|2000|XP|VISTA] [--32bit]
//                                     [--acp 1252|932|65001] [--locale 0x0411] [--user]
//                                     [--timescale N]
//   winmachine [--machine DIR] show
//   winmachine [--machine DIR] set SECTION.KEY=VALUE ...
//   winmachine [--machine DIR] stop
//   winmachine [--machine DIR] reg query KEY [/s]
//   winmachine [--machine DIR] reg set KEY NAME TYPE VALUE      ("" names the default value)
//   winmachine [--machine DIR] reg delete KEY [NAME]
//   winmachine [--machine DIR] run PROGRAM [ARGS...]
//                                  run a program of the machine with the rest as its command line,
//                                  wait for it and exit with its exit code (the full code is
//                                  printed when it is not 0)
//   winmachine [--machine DIR] devicehost start|stop|status
//                                  start the machine's device host (it also starts on demand),
//                                  end it (its devices leave as if unplugged), or list its devices
//   winmachine [--machine DIR] usb plug --emulator SOCKET | --scripted VID:PID[:SERIAL]
//   winmachine [--machine DIR] usb unplug|rebalance|disable|enable|wake PORT
//   winmachine [--machine DIR] usb sleep|resume|list
//   winmachine [--machine DIR] install [--bin BINDIR] MANIFEST...
//                                  install deliverables as their manifests say (README.md); built
//                                  files come from BINDIR, by default the tool's own folder
//   winmachine [--machine DIR] jobs
//                                  list the machine's print jobs with their status
//   winmachine [--machine DIR] despool [JOBID...]
//                                  send jobs left queued by a process that is gone, or in error
//                                  after their retries (all such jobs, or the ones named)
//   winmachine demo [DIR]          create a machine (a fresh temporary one without DIR) and show it
//
// DIR defaults to $WINROOT.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <windows.h>
#include <winspool.h>

#include "tools/device_commands.h"
#include "tools/machine_admin.h"
#include "tools/manifest.h"
#include "winspool/spooler.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: winmachine [--machine DIR] create|show|set|stop|run ...\n"
               "       winmachine [--machine DIR] reg query KEY [/s] | set KEY NAME TYPE VALUE |"
               " delete KEY [NAME]\n"
               "       winmachine [--machine DIR] install [--bin BINDIR] MANIFEST... | jobs |"
               " despool [JOBID...]\n"
               "       winmachine demo [DIR]\n");
  return 2;
}

bool ApplyCreateOption(const std::vector<std::string>& args, size_t* i,
                       platform::MachineSettings* s) {
  const std::string& a = args[*i];
  auto next = [&](std::string* v) {
    if (*i + 1 >= args.size()) return false;
    *v = args[++*i];
    return true;
  };
  std::string v;
  if (a == "--version") return next(&v) && platform::ParseVersionName(v, &s->version);
  if (a == "--32bit") return (s->is64Bit = false, true);
  if (a == "--user") return (s->isAdmin = false, true);
  if (a == "--acp") return next(&v) && (s->ansiCodePage = std::strtoul(v.c_str(), nullptr, 0)) != 0;
  if (a == "--locale") return next(&v) && (s->locale = std::strtoul(v.c_str(), nullptr, 0)) != 0;
  if (a == "--timescale") return next(&v) && (s->timeScale = std::strtod(v.c_str(), nullptr)) > 0;
  return false;
}

int Create(const std::string& dir, const std::vector<std::string>& args, size_t first) {
  platform::MachineSettings settings;
  for (size_t i = first; i < args.size(); ++i) {
    if (!ApplyCreateOption(args, &i, &settings)) {
      std::fprintf(stderr, "winmachine: bad option %s\n", args[i].c_str());
      return 2;
    }
  }
  if (settings.ansiCodePage == 932 && settings.locale == 0x0409) settings.locale = 0x0411;
  std::string error;
  if (!machine_admin::CreateMachine(dir, settings, &error)) {
    std::fprintf(stderr, "winmachine: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int Set(const std::string& dir, const std::vector<std::string>& args, size_t first) {
  machine_admin::UseMachine(dir);
  platform::MachineSettings s = platform::ReadMachineSettings(dir);
  for (size_t i = first; i < args.size(); ++i) {
    size_t dot = args[i].find('.'), eq = args[i].find('=');
    if (dot == std::string::npos || eq == std::string::npos || dot > eq) {
      std::fprintf(stderr, "winmachine: expected SECTION.KEY=VALUE, got %s\n", args[i].c_str());
      return 2;
    }
    s.raw[args[i].substr(0, dot)][args[i].substr(dot + 1, eq - dot - 1)] = args[i].substr(eq + 1);
  }
  // Write the raw entries, then read them back so the typed fields follow what [machine] says.
  std::error_code ec;
  std::filesystem::path ini = std::filesystem::path(dir) / "machine.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  if (!f) return 1;
  for (auto& [section, keys] : s.raw) {
    std::fprintf(f, "[%s]\n", section.c_str());
    for (auto& [k, v] : keys) std::fprintf(f, "%s=%s\n", k.c_str(), v.c_str());
  }
  std::fclose(f);
  return platform::WriteMachineSettings(dir, platform::ReadMachineSettings(dir)) ? 0 : 1;
}

int Reg(const std::string& dir, const std::vector<std::string>& args, size_t i) {
  machine_admin::UseMachine(dir);
  if (i >= args.size()) return Usage();
  const std::string& verb = args[i++];
  std::string out;
  int rc = 2;
  if (verb == "query" && (args.size() == i + 1 || (args.size() == i + 2 && args[i + 1] == "/s"))) {
    rc = machine_admin::RegQuery(args[i], args.size() == i + 2, &out);
  } else if (verb == "set" && args.size() == i + 4) {
    rc = machine_admin::RegSet(args[i], args[i + 1], args[i + 2], args[i + 3], &out);
  } else if (verb == "delete" && (args.size() == i + 1 || args.size() == i + 2)) {
    rc = machine_admin::RegDelete(args[i], args.size() == i + 2 ? &args[i + 1] : nullptr, &out);
  } else {
    return Usage();
  }
  std::fputs(out.c_str(), rc == 0 ? stdout : stderr);
  return rc;
}

// Arguments with blanks or quotes are quoted so that the program's argv gets them back.
std::string QuoteForCommandLine(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

int Run(const std::string& dir, const std::vector<std::string>& args, size_t first) {
  if (first >= args.size()) return Usage();
  machine_admin::UseMachine(dir);
  std::string commandLine;
  for (size_t i = first; i < args.size(); ++i) {
    if (i > first) commandLine += ' ';
    commandLine += QuoteForCommandLine(args[i]);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "winmachine: cannot start %s (error %u)\n", args[first].c_str(),
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (code != 0) std::printf("exit code 0x%08X\n", static_cast<unsigned>(code));
  return static_cast<int>(code & 0xFF);
}

// The folder the tool was started from: the build's bin folder, beside the deliverables.
std::filesystem::path OwnFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : self.parent_path();
}

int Install(const std::string& dir, const std::vector<std::string>& args, size_t first) {
  machine_admin::UseMachine(dir);
  std::filesystem::path bin = OwnFolder();
  std::vector<std::string> manifests;
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] == "--bin" && i + 1 < args.size()) {
      bin = args[++i];
    } else {
      manifests.push_back(args[i]);
    }
  }
  if (manifests.empty()) return Usage();
  for (const std::string& m : manifests) {
    std::string log, error;
    bool ok = machine_admin::InstallManifest(m, bin, &log, &error);
    std::fputs(log.c_str(), stdout);
    if (!ok) {
      std::fprintf(stderr, "winmachine: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}

std::string StatusNames(DWORD status) {
  struct Bit {
    DWORD bit;
    const char* name;
  };
  static constexpr Bit kBits[] = {
      {JOB_STATUS_PAUSED, "paused"},     {JOB_STATUS_ERROR, "error"},         {JOB_STATUS_DELETING, "deleting"},
      {JOB_STATUS_SPOOLING, "spooling"}, {JOB_STATUS_PRINTING, "printing"},   {JOB_STATUS_OFFLINE, "offline"},
      {JOB_STATUS_PAPEROUT, "paperout"}, {JOB_STATUS_PRINTED, "printed"},     {JOB_STATUS_DELETED, "deleted"},
      {JOB_STATUS_BLOCKED_DEVQ, "blocked"}, {JOB_STATUS_USER_INTERVENTION, "user-intervention"},
      {JOB_STATUS_RESTART, "restart"}};
  std::string out;
  for (const Bit& b : kBits)
    if (status & b.bit) out += (out.empty() ? "" : ",") + std::string(b.name);
  return out.empty() ? "-" : out;
}

// A job no despool thread will send any more: its process is gone, or it waits in error after its
// retries, or its port was gone.
bool LeftBehind(const spooler::JobRecord& j) {
  if (j.state == "error" || j.state == "failed") return true;
  return (j.state == "queued" || j.state == "printing") && !spooler::ProcessAlive(j.ownerPid);
}

int Jobs(const std::string& dir) {
  machine_admin::UseMachine(dir);
  std::printf("%-5s %-24s %-20s %-10s %-20s %10s %10s %s\n", "ID", "PRINTER", "DOCUMENT", "STATE", "STATUS", "SIZE",
              "SENT", "OWNER");
  for (const spooler::JobRecord& j : spooler::Jobs("")) {
    std::string owner = std::to_string(j.ownerPid) + (spooler::ProcessAlive(j.ownerPid) ? "" : " (gone)");
    std::string state = j.state;
    if (j.lastError) state += " " + std::to_string(j.lastError);
    std::printf("%-5u %-24s %-20s %-10s %-20s %10u %10u %s\n", static_cast<unsigned>(j.id), j.printer.c_str(),
                j.document.c_str(), state.c_str(), StatusNames(j.status).c_str(), static_cast<unsigned>(j.size),
                static_cast<unsigned>(j.sent), owner.c_str());
  }
  return 0;
}

int Despool(const std::string& dir, const std::vector<std::string>& args, size_t first) {
  machine_admin::UseMachine(dir);
  std::vector<DWORD> ids;
  for (size_t i = first; i < args.size(); ++i) {
    char* end = nullptr;
    unsigned long id = std::strtoul(args[i].c_str(), &end, 10);
    if (args[i].empty() || *end || id == 0 || id > 0xFFFFFFFFul) {
      std::fprintf(stderr, "winmachine: %s: not a job id\n", args[i].c_str());
      return 2;
    }
    ids.push_back(static_cast<DWORD>(id));
  }
  int rc = 0;
  std::vector<spooler::JobRecord> jobs = spooler::Jobs("");
  for (DWORD id : ids)
    if (std::none_of(jobs.begin(), jobs.end(), [&](const spooler::JobRecord& j) { return j.id == id; })) {
      std::fprintf(stderr, "winmachine: no job %u\n", static_cast<unsigned>(id));
      rc = 1;
    }
  for (const spooler::JobRecord& j : jobs) {
    bool named = std::find(ids.begin(), ids.end(), j.id) != ids.end();
    if (!ids.empty() && !named) continue;
    if (!LeftBehind(j)) {
      // Another process is sending it (or still writing it): sending it here too would print it twice.
      if (named) {
        std::fprintf(stderr, "winmachine: job %u is %s by process %u\n", static_cast<unsigned>(j.id),
                     j.state == "spooling" ? "being written" : "being sent", static_cast<unsigned>(j.ownerPid));
        rc = 1;
      }
      continue;
    }
    DWORD error = 0;
    if (spooler::DespoolNow(j.id, &error)) {
      std::printf("job %u sent\n", static_cast<unsigned>(j.id));
    } else {
      if (error == ERROR_INVALID_PRINTER_STATE)
        std::printf("job %u not sent (paused)\n", static_cast<unsigned>(j.id));
      else
        std::printf("job %u not sent (error %u)\n", static_cast<unsigned>(j.id), static_cast<unsigned>(error));
      rc = 1;
    }
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir = getenv("WINROOT") ? getenv("WINROOT") : "";
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--machine") {
    dir = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return Usage();
  std::string command = args[i++];
  if (command == "demo") {
    if (i < args.size()) {
      dir = args[i];
    } else {
      char tmpl[] = "/tmp/winmachine-demo-XXXXXX";
      if (!mkdtemp(tmpl)) return 1;
      dir = tmpl;
    }
    if (int rc = Create(dir, args, args.size()); rc != 0) return rc;
    std::fputs(machine_admin::Summary(dir).c_str(), stdout);
    return 0;
  }
  if (dir.empty()) {
    std::fprintf(stderr, "winmachine: no machine (use --machine DIR or set WINROOT)\n");
    return 2;
  }
  if (command == "create") return Create(dir, args, i);
  if (command == "show") {
    machine_admin::UseMachine(dir);
    std::fputs(machine_admin::Summary(dir).c_str(), stdout);
    return 0;
  }
  if (command == "set") return Set(dir, args, i);
  if (command == "reg") return Reg(dir, args, i);
  if (command == "run") return Run(dir, args, i);
  if (command == "install") return Install(dir, args, i);
  if (command == "jobs") return Jobs(dir);
  if (command == "despool") return Despool(dir, args, i);
  if (command == "devicehost" || command == "usb") {
    int rc = command == "usb" ? machine_admin::UsbCommand(dir, args, i)
                              : machine_admin::DeviceHostCommand(dir, args, i);
    return rc == 2 ? Usage() : rc;
  }
  if (command == "stop") {
    machine_admin::StopMachine(dir);
    return 0;
  }
  return Usage();
}
