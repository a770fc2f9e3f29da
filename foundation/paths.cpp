#include "foundation/paths.h"

#include <climits>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/rscopen.h"

namespace kvx {

namespace {

std::string NormalizeSeparators(std::string_view text, std::string_view separators) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (!out.empty() && out.back() == kNativeSeparator) continue;
      out += kNativeSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string NormalizePath(std::string_view text) {
  return NormalizeSeparators(text, kDiskPathSeparators);
}

std::string NormalizeItemPath(std::string_view text) {
  return NormalizeSeparators(text, kItemPathSeparators);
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
  bool hasGt = SplitAtGt(text, container, item);
  container = NormalizePath(container);
  item = NormalizeItemPath(item);
  return hasGt;
}

std::string NormalizeResourceName(std::string_view text) {
  std::string container, item;
  if (!SplitResourceName(text, container, item)) return container;
  return container + '>' + item;
}

std::string ExpandFullPath(std::string_view path, int32_t mode) {
  std::string absolute;
  if (path.empty() || !IsPathSeparator(path.front())) {
    absolute = FileSystem().CurrentDirectory();
    // Without a current directory the path would land under the root.
    if (absolute.empty())
      Raise<ERSCFILEOPENFAILED>(RscMessages(), "srscfileopenfailed", {std::string(path), mode});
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
