// Resource names and disk paths.
//
// A resource name is "container path[>item path]" (or begins with "mem:").
// Both '/' and '\' separate components and normalise to the native '/';
// runs of separators collapse to one. Letter case is always kept.
#pragma once

#include <string>
#include <string_view>

namespace kvx {

inline constexpr char kNativeSeparator = '/';

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Every separator becomes the native one; runs collapse to one.
std::string NormalizePath(std::string_view text);

// Splits at the first '>': true with `before`/`after` set; without '>'
// `before` is the whole text, `after` empty, and the result false.
bool SplitAtGt(std::string_view text, std::string& before, std::string& after);

// NormalizePath, then SplitAtGt: container path and item path.
bool SplitResourceName(std::string_view text, std::string& container, std::string& item);

// NormalizePath of both parts, joined again by the first '>'.
std::string NormalizeResourceName(std::string_view text);

// The path made absolute against the current directory, with "." and ".."
// resolved lexically (symbolic links are not followed). Raises
// ERSCPATHTOOLONG when the result is longer than the system accepts; a path
// is never cut.
std::string ExpandFullPath(std::string_view path);

}  // namespace kvx
