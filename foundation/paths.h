// Resource names and disk paths.
//
// A resource name is "container path[>item path]" (or begins with "mem:").
// Both '/' and '\' separate components and normalise to the native
// separator ('\' on Windows, '/' elsewhere); runs of separators collapse to
// one. Letter case is always kept. On Windows a path may begin with a volume,
// a drive ("C:") or a network share ("\\server\share").
#pragma once

#include <string>
#include <string_view>

namespace kvx {

#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Every separator becomes the native one; runs collapse to one. The two
// backslashes that open a network path on Windows stay as they are.
std::string NormalizePath(std::string_view text);

// Splits at the first '>': true with `before`/`after` set; without '>'
// `before` is the whole text, `after` empty, and the result false.
bool SplitAtGt(std::string_view text, std::string& before, std::string& after);

// NormalizePath, then SplitAtGt: container path and item path.
bool SplitResourceName(std::string_view text, std::string& container, std::string& item);

// NormalizePath of both parts, joined again by the first '>'.
std::string NormalizeResourceName(std::string_view text);

// The path made absolute against the current directory (on Windows, a path
// without a drive takes the current one, and a path relative to another
// drive starts at that drive's root), with "." and ".." resolved lexically
// and never above the volume (symbolic links are not followed). Raises
// ERSCPATHTOOLONG when the result is longer than the system accepts; a path
// is never cut.
std::string ExpandFullPath(std::string_view path);

}  // namespace kvx
