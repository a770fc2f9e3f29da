// Resource names and disk paths.
//
// A resource name is "container path[>item path]" (or begins with "mem:").
// In the container path (a disk path) the system's separators divide folders:
// on POSIX systems '/' only, so '\' is an ordinary file-name character; on
// Windows '/' and '\', and a path may begin with a drive ("C:") or a network
// share ("\\server\share"). Item paths inside a file bank are split at both
// on every system. Separators normalise to the native one ('\' on Windows,
// '/' elsewhere) and runs collapse to one. Letter case is always kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

#ifdef _WIN32
inline constexpr std::string_view kDiskPathSeparators = "/\\";
#else
inline constexpr std::string_view kDiskPathSeparators = "/";
#endif
inline constexpr std::string_view kItemPathSeparators = "/\\";

inline bool IsPathSeparator(char c) {
  return kDiskPathSeparators.find(c) != std::string_view::npos;
}

// A disk path: every separator of the system becomes the native one; runs
// collapse to one. The two backslashes that open a network path on Windows
// stay as they are.
std::string NormalizePath(std::string_view text);

// An item path inside a bank: '/' and '\' become the native separator; runs
// collapse to one.
std::string NormalizeItemPath(std::string_view text);

// Splits at the first '>': true with `before`/`after` set; without '>'
// `before` is the whole text, `after` empty, and the result false.
bool SplitAtGt(std::string_view text, std::string& before, std::string& after);

// SplitAtGt, then NormalizePath of the container path and NormalizeItemPath
// of the item path.
bool SplitResourceName(std::string_view text, std::string& container, std::string& item);

// Both parts normalised as SplitResourceName does, joined again by the first
// '>'.
std::string NormalizeResourceName(std::string_view text);

// The path made absolute against the current directory (on Windows, a path
// without a drive takes the current one, and a path relative to another
// drive starts at that drive's root), without "." components. ".." is
// resolved as the system resolves it: on Windows on the text, never above
// the volume; on POSIX systems through symbolic links, the folder up to the
// last ".." being replaced by its full path as the system reaches it (when
// it cannot be reached, the ".." steps stay in the text). Raises
// ERSCPATHTOOLONG when the result is longer than the system accepts (a path
// is never cut), and ERSCFILEOPENFAILED (quoting `path` and `mode`) for a
// relative path when the current directory cannot be read: such a path has
// no place to go.
std::string ExpandFullPath(std::string_view path, int32_t mode = 0);

}  // namespace kvx
