// The bytes of an LPR job as the line printer daemon receives them: the commands, the file names
// and the control file, with every name made safe for the control file's line format.
#pragma once

#include <windows.h>

#include <string>

namespace cvnsmon {

// RFC 1179's limits: H and P lines 31 bytes, J and N lines 99.
inline constexpr size_t kLprShortField = 31;
inline constexpr size_t kLprLongField = 99;

// A name in the ANSI code page for one control-file line or command: control characters (a line
// feed would start a control line of its own) become spaces, and the text is cut to `maxBytes`
// without splitting a character. NULL gives the empty text.
std::string LprFieldText(const char16_t* text, size_t maxBytes);
// The PC's host name as it goes into the H line and the file names: no spaces or control
// characters, at most 31 bytes.
std::string LprHostText(const char* host);

// "dfA" or "cfA", the job id modulo 1000 in three digits, the host.
std::string LprFileName(const char* prefix, DWORD jobId, const std::string& host);
// H host, P user, J document, f and U the data file, N document; one LF-ended line each.
std::string LprControlFile(const std::string& host, const std::string& user, const std::string& document,
                           DWORD jobId);
// 02 queue LF: receive a printer job.
std::string LprReceiveJobCommand(const std::string& queue);
// 03 (data file) or 02 (control file), the size in decimal, a space, the file's name, LF.
std::string LprFileCommand(char code, DWORD size, const std::string& fileName);

}  // namespace cvnsmon
