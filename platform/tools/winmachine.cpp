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
//   winmachine demo [DIR]          create a machine (a fresh temporary one without DIR) and show it
//
// DIR defaults to $WINROOT.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "tools/install_manifest.h"
#include "tools/machine_admin.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: winmachine [--machine DIR] create|show|set|stop|run ...\n"
               "       winmachine [--machine DIR] reg query KEY [/s] | set KEY NAME TYPE VALUE |"
               " delete KEY [NAME]\n"
               "       winmachine [--machine DIR] install MANIFEST  (files from beside winmachine)\n"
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
  if (command == "install") {
    if (i >= args.size()) return Usage();
    machine_admin::UseMachine(dir);
    std::string error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    if (!machine_admin::InstallManifest(args[i], self.parent_path(), &error)) {
      std::fprintf(stderr, "winmachine: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "stop") {
    machine_admin::StopMachine(dir);
    return 0;
  }
  return Usage();
}
