#include <windows.h>

#include <optional>
#include <string>

#include "foundation/platform/pathrules.h"
#include "foundation/platform/text_win32.h"

namespace kvx {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "\\server...": two backslashes and more after them; two slashes are not
// kept apart, since NormalizePath collapses them like any other run.
bool IsNetworkPath(std::string_view path) {
  return path.size() > 2 && path[0] == '\\' && path[1] == '\\';
}

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the first separator at or after `from`, or the text's length.
size_t NextSeparator(std::string_view text, size_t from) {
  while (from < text.size() && !IsSeparator(text[from])) ++from;
  return from;
}

}  // namespace

size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') return 2;
  if (IsNetworkPath(path) && !IsSeparator(path[2])) {
    const size_t serverEnd = NextSeparator(path, 2);
    if (serverEnd == path.size()) return serverEnd;
    return NextSeparator(path, serverEnd + 1);
  }
  return 0;
}

bool SameVolume(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsSeparator(a[i]) && IsSeparator(b[i])) continue;
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

size_t KeptLeadingSeparators(std::string_view path) { return IsNetworkPath(path) ? 2 : 0; }

// Without the "\\?\" prefix the file calls take at most MAX_PATH UTF-16
// units, the terminating NUL included; a name that is no valid UTF-8 cannot
// be opened at all, so its length is no concern here.
bool FullPathTooLong(std::string_view path) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  return (wide ? wide->size() : path.size()) >= MAX_PATH;
}

bool ParentStepFollowsLinks() { return false; }

}  // namespace kvx
