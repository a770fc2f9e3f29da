// The process environment on Windows, read in UTF-16 and handed on as UTF-8.
#include <windows.h>

#include <memory>

#include "foundation/platform/processenv.h"
#include "foundation/platform/text_win32.h"

namespace kvx {

namespace {

wchar_t FoldCase(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

struct EnvironmentBlockFree {
  void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
};

}  // namespace

std::optional<std::string> ProcessEnvironmentValue(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::optional<std::wstring> wanted = WideFromUtf8(name);
  if (!wanted) return std::nullopt;
  std::unique_ptr<wchar_t, EnvironmentBlockFree> block(::GetEnvironmentStringsW());
  if (!block) return std::nullopt;
  // Entries are NAME=VALUE, each NUL-terminated, the block ends with an
  // empty one. Entries such as "=C:=C:\x" (a drive's current directory)
  // begin with '=' and name no variable.
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text(entry);
    const size_t equals = text.find(L'=', 1);
    if (equals != std::wstring_view::npos && SameName(text.substr(0, equals), *wanted))
      return Utf8FromWide(text.substr(equals + 1));
    entry += text.size() + 1;
  }
  return std::nullopt;
}

}  // namespace kvx
