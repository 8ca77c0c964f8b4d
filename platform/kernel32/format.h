// The wsprintf formatter: Windows' format subset over a bounded buffer.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#define PLATFORM_FORMAT_API __attribute__((visibility("default")))

namespace platform {

// wsprintf never writes more than this many characters, terminator included.
constexpr size_t kWsprintfLimit = 1024;

// Formats `format` with `args` into out[0, capacity): at most capacity - 1 characters and a
// terminator (nothing when capacity is 0). Returns the characters written, terminator not
// counted. Text of the other width is converted through the machine's ANSI code page; a
// double-byte character that would be cut at the end is left out whole.
PLATFORM_FORMAT_API int FormatWindows(char* out, size_t capacity, const char* format, va_list args);
PLATFORM_FORMAT_API int FormatWindows(char16_t* out, size_t capacity, const char16_t* format,
                                      va_list args);

}  // namespace platform
