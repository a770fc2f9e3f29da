/*
 * Looks up a variable by walking environ and returning the text after '=' of the first entry whose
 * name matches, with only ASCII letters folded to upper case.
 */
#include "foundation/platform/processenv.h"

extern char** environ;

namespace kvx {

namespace {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::string> ProcessEnvironmentValue(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The name ends at the first '=', so a value may itself hold '='; an entry without '=' is
    // skipped.
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (SameName(text.substr(0, equals), name)) return std::string(text.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace kvx
