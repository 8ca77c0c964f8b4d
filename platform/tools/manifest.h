// Install manifests: what a deliverable family puts on a machine, the way its own setup would
// place it (files into folders, registry values, a monitor through AddMonitor, a driver through
// AddPrinterDriver, printers on ports with their printer data). The format is described in
// platform/tools/README.md. Host-side code: it knows nothing of what it installs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace machine_admin {

// One parsed manifest: its sections in file order, each with its entries in file order (a key
// may repeat). A section header "[kind name]" gives kind (lower case) and name.
struct ManifestSection {
  std::string kind, name;
  int line = 0;
  std::vector<std::pair<std::string, std::string>> entries;
  const std::string* Find(const std::string& key) const;  // the first entry of `key` (any case)
};
struct Manifest {
  std::filesystem::path path;
  std::vector<ManifestSection> sections;
};

// Reads a manifest; false with "file:line: reason" in *error.
bool ParseManifest(const std::filesystem::path& path, Manifest* out, std::string* error);

// Installs the manifest (and the ones it includes, each once) into the current machine (the one
// UseMachine pointed this process at). Built files named without a folder are taken from
// `binDir`, others relative to the manifest's folder. One line per action goes to *log. Returns
// false with the reason in *error at the first step that fails.
bool InstallManifest(const std::filesystem::path& manifest, const std::filesystem::path& binDir,
                     std::string* log, std::string* error);

}  // namespace machine_admin
