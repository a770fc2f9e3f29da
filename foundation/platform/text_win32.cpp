/*
 * Converts text between UTF-8 and the UTF-16 that the Windows API takes, and maps Win32 error
 * codes to errno values. Each conversion first measures with a null output buffer, then fills a
 * string of exactly that size.
 */
#include "foundation/platform/text_win32.h"

#include <windows.h>

#include <cerrno>
#include <climits>

namespace kvx {

std::optional<std::wstring> WideFromUtf8(std::string_view text) {
  // The API fails on a zero length, so empty input is answered here without a call.
  if (text.empty()) return std::wstring();
  // The API counts in int. An embedded NUL would shorten the name the system sees, so it is
  // refused.
  if (text.size() > INT_MAX || text.find('\0') != std::string_view::npos) return std::nullopt;
  const int bytes = static_cast<int>(text.size());
  const int units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
  // MB_ERR_INVALID_CHARS makes ill-formed UTF-8 return 0, which becomes nullopt rather than a
  // replaced character.
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, wide.data(),
                            units) != units)
    return std::nullopt;
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  // Empty input, input past INT_MAX units and a failed measurement all give an empty string.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int units = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

void SetErrnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILE_TOO_LARGE:
      errno = EFBIG;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_NO_UNICODE_TRANSLATION:
    case ERROR_INVALID_NAME:
      errno = EINVAL;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_NEGATIVE_SEEK:
      errno = EINVAL;
      break;
    default:
      // Any code not listed above maps to EIO.
      errno = EIO;
      break;
  }
}

}  // namespace kvx
