// The model description built from a model ini file and its label ini files as installation
// media could hold them: values of any length and content, sections in any number, label names
// that try to leave the folder. A description that is built is never longer than its 8192 bytes
// and reads back field by field to its exact end; a label name that is not a plain file name
// fails the build.
//
// The files live in a machine root made once; every input rewrites them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "model_description.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

fs::path root, setup;

void RemoveMachine() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A value: mostly short text, sometimes longer than the 2047 characters read.
std::string Value(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return std::string(in.ConsumeIntegralInRange<size_t>(1, 2300), 'v');
  std::string v = in.ConsumeRandomLengthString(40);
  for (char& c : v)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  return v;
}

bool Plain(const std::string& name) {
  if (name.empty() || name.size() >= MAX_PATH) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') return false;
  }
  return true;
}

struct Reader {
  std::span<const uint8_t> d;
  size_t at = 0;
  bool Skip(size_t n) {
    if (n > d.size() - at) return false;
    at += n;
    return true;
  }
  bool U32(uint32_t* v) {
    if (4 > d.size() - at) return false;
    *v = uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
    at += 4;
    return true;
  }
  bool Text() {
    const void* end = std::memchr(d.data() + at, 0, d.size() - at);
    if (!end) return false;
    at = static_cast<const uint8_t*>(end) - d.data() + 1;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/model_description_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) return 0;
  root = pattern;
  setup = root / "drive_c" / "Setup";
  std::error_code ec;
  fs::create_directories(setup / "Label", ec);
  Write(root / "machine.ini", "[machine]\n");
  setenv("WINROOT", pattern, 1);
  std::atexit(RemoveMachine);
  rqp::SetModelDescriptionFolders("C:\\Setup", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The model file: its INFO with the label names, and its error sections.
  std::string model = "[INFO]\nTYPE=" + Value(in) + "\nLANG=" + Value(in) + "\n";
  std::vector<std::string> labels;
  int labelCount = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < labelCount; ++i) {
    std::string name = "L" + std::to_string(i) + ".ini";
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      static const char* const kOdd[] = {"..\\x.ini", "../x.ini", "C:x.ini", "a\\b.ini", "..", "x..ini", "Label.ini"};
      name = kOdd[in.ConsumeIntegralInRange<int>(0, 6)];
    }
    labels.push_back(name);
    char key[16];
    std::snprintf(key, sizeof key, "TAPE_%02d", i);
    model += std::string(key) + "=" + name + "\n";
  }
  int errors = in.ConsumeIntegralInRange<int>(0, 40);
  for (int i = 0; i < errors; ++i) {
    char section[16];
    std::snprintf(section, sizeof section, "[ERR_%03d]\n", i);
    model += section;
    model += "ERR=" + Value(in) + "\nSTA=" + Value(in) + "\nMSG=" + Value(in) + "\nADV=" + Value(in) + "\n";
  }
  if (in.ConsumeBool()) model += in.ConsumeRandomLengthString(200);  // whatever else the file holds
  Write(setup / "Model.ini", model);

  // The label files, for the names that stay in the folder.
  std::vector<fs::path> written;
  for (const std::string& name : labels) {
    if (!Plain(name)) continue;
    std::string label = "[INFO]\nLANG=" + Value(in) + "\n";
    int tapes = in.ConsumeIntegralInRange<int>(0, 30);
    for (int t = 0; t < tapes; ++t) {
      char section[16];
      std::snprintf(section, sizeof section, "[TAPE_%03d]\n", t);
      label += section;
      label += "TYPE=" + Value(in) + "\nSIZE=" + Value(in) + "\nNAME=" + Value(in) + "\n";
    }
    written.push_back(setup / "Label" / name);
    Write(written.back(), label);
  }

  BOOL built = BuildModelDescription(nullptr, "Model");
  DWORD error = built ? 0 : GetLastError();
  for (const fs::path& p : written) fs::remove(p);
  if (!built) {
    Check(error == ERROR_INVALID_NAME || error == ERROR_FILE_NOT_FOUND || error == ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Every label the build read was a plain name of a file that is there.
  for (const std::string& name : labels) Check(Plain(name));

  std::span<const uint8_t> d = rqp::ModelDescription();
  Check(d.size() <= rqp::kModelDescriptionMax);
  Reader r{d};
  uint32_t count = 0;
  Check(r.Skip(8) && r.U32(&count));
  for (uint32_t i = 0; i < count; ++i) Check(r.Skip(8) && r.Text() && r.Text());
  while (r.at < d.size()) {
    uint32_t tapes = 0;
    Check(r.U32(&tapes) && r.Skip(4));
    for (uint32_t t = 0; t < tapes; ++t) Check(r.Skip(4) && r.Text());
  }
  return 0;
}
