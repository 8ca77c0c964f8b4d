// Installing from an install manifest: what a deliverable family's setup would place on a
// machine, written as directives one a line (the tool knows nothing of the package):
//
//   # comment
//   file     from=NAME to=FOLDER                  copy NAME from the source folder into FOLDER
//   zerofile to=PATH size=N                       a file of N zero bytes
//   driver   name=NAME path=FILE data=FILE config=FILE depends="A;B" [monitor=NAME]
//   regvalue key=KEY name=NAME type=TYPE value=VALUE   (types and keys as `winmachine reg set`)
//   printer  name=NAME port=PORT driver=NAME
//   printerdata printer=NAME name=NAME dword=N
//
// Values with spaces are quoted. In folders and paths, %DRIVERS% is the printer driver folder.
// Runs on the current machine (machine_admin::UseMachine first).
#pragma once

#include <filesystem>
#include <string>

namespace machine_admin {

// Installs everything the manifest says, files taken from sourceDir. A printer that exists is
// left as it is, so that installing twice works. Returns false with the line and the reason in
// *error.
bool InstallManifest(const std::filesystem::path& manifest, const std::filesystem::path& sourceDir,
                     std::string* error);

}  // namespace machine_admin
