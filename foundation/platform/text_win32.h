// Conversions between the program's byte strings (UTF-8) and the UTF-16 of
// the Windows API, and the error numbers the shared code expects from the
// system's error codes. Used by the Win32 sources of this folder only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvx {

// The UTF-16 form of `text`; nullopt when it is not valid UTF-8 (or holds a
// NUL), so that a name is never altered on its way to the system.
std::optional<std::wstring> WideFromUtf8(std::string_view text);

// The UTF-8 form of `text`; unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// Sets errno from a Win32 error code (GetLastError()).
void SetErrnoFromWin32(unsigned long error);

}  // namespace kvx
