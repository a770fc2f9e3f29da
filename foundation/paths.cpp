#include "foundation/paths.h"

#include <climits>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/rscopen.h"

namespace kvx {

std::string NormalizePath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsPathSeparator(c)) {
      if (!out.empty() && out.back() == kNativeSeparator) continue;
      out += kNativeSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

bool SplitAtGt(std::string_view text, std::string& before, std::string& after) {
  size_t gt = text.find('>');
  if (gt == std::string_view::npos) {
    before.assign(text);
    after.clear();
    return false;
  }
  before.assign(text.substr(0, gt));
  after.assign(text.substr(gt + 1));
  return true;
}

bool SplitResourceName(std::string_view text, std::string& container, std::string& item) {
  return SplitAtGt(NormalizePath(text), container, item);
}

std::string NormalizeResourceName(std::string_view text) {
  std::string before, after;
  if (!SplitAtGt(text, before, after)) return NormalizePath(before);
  return NormalizePath(before) + '>' + NormalizePath(after);
}

std::string ExpandFullPath(std::string_view path) {
  std::string absolute;
  if (path.empty() || !IsPathSeparator(path.front())) {
    absolute = FileSystem().CurrentDirectory();
    absolute += kNativeSeparator;
  }
  absolute += path;

  std::vector<std::string_view> parts;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    size_t cut = 0;
    while (cut < rest.size() && !IsPathSeparator(rest[cut])) ++cut;
    std::string_view part = rest.substr(0, cut);
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full;
  for (std::string_view part : parts) {
    full += kNativeSeparator;
    full += part;
  }
  if (full.empty()) full = kNativeSeparator;
  // PATH_MAX counts the terminating NUL.
  if (full.size() >= PATH_MAX)
    Raise<ERSCPATHTOOLONG>(RscOpenMessages(), "srscpathtoolong", {std::string(path)});
  return full;
}

}  // namespace kvx
