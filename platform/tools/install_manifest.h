// Installing from an install manifest (the format is described in platform/tools/README.md),
// for callers that want only the outcome and not the log of steps.
#pragma once

#include <filesystem>
#include <string>

#include "tools/manifest.h"

namespace machine_admin {

// Installs the manifest (and the ones it includes) into the current machine (UseMachine first),
// built files taken from binDir. Installing twice works. Returns false with the reason in *error.
inline bool InstallManifest(const std::filesystem::path& manifest, const std::filesystem::path& binDir,
                            std::string* error) {
  std::string log;
  return InstallManifest(manifest, binDir, &log, error);
}

}  // namespace machine_admin
