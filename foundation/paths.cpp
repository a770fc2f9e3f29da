#include "foundation/paths.h"

#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/platform/pathrules.h"
#include "foundation/rscopen.h"

namespace kvx {

namespace {

// The first `kept` characters stay as they are (the two backslashes that
// open a network path on Windows); after them every separator becomes the
// native one and runs collapse to one.
std::string NormalizeSeparators(std::string_view text, std::string_view separators, size_t kept) {
  std::string out(text.substr(0, kept));
  out.reserve(text.size());
  for (char c : text.substr(kept)) {
    if (separators.find(c) != std::string_view::npos) {
      if (out.size() > kept && out.back() == kNativeSeparator) continue;
      out += kNativeSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string NormalizePath(std::string_view text) {
  return NormalizeSeparators(text, kDiskPathSeparators, KeptLeadingSeparators(text));
}

std::string NormalizeItemPath(std::string_view text) {
  return NormalizeSeparators(text, kItemPathSeparators, 0);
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

namespace {

// `path` joined to the current directory when it is relative; volumes as
// VolumeLength cuts them (a path rooted without one takes the current
// directory's, which on POSIX is none). Without a current directory a
// relative path has no place to go (it would land under the root): the open
// fails.
std::string AbsolutePath(std::string_view path, int32_t mode) {
  const size_t volume = VolumeLength(path);
  const std::string_view rest = path.substr(volume);
  const bool rooted = !rest.empty() && IsPathSeparator(rest.front());
  if (rooted && volume > 0) return std::string(path);
  const std::string current = FileSystem().CurrentDirectory();
  const std::string_view currentVolume = std::string_view(current).substr(0, VolumeLength(current));
  if (rooted) return std::string(currentVolume) + std::string(path);
  if (current.empty())
    Raise<ERSCFILEOPENFAILED>(RscMessages(), "srscfileopenfailed", {std::string(path), mode});
  if (volume > 0 && !SameVolume(path.substr(0, volume), currentVolume))
    return std::string(path.substr(0, volume)) + kNativeSeparator + std::string(rest);
  return current + kNativeSeparator + std::string(rest);
}

}  // namespace

std::string ExpandFullPath(std::string_view path, int32_t mode) {
  const std::string absolute = AbsolutePath(path, mode);
  const size_t volume = VolumeLength(absolute);

  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(absolute).substr(volume);
  while (!rest.empty()) {
    size_t cut = 0;
    while (cut < rest.size() && !IsPathSeparator(rest[cut])) ++cut;
    std::string_view part = rest.substr(0, cut);
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !ParentStepFollowsLinks()) {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full = NormalizePath(std::string_view(absolute).substr(0, volume));
  size_t next = 0;
  if (ParentStepFollowsLinks()) {
    // The folder up to the last ".." as the system reaches it; where it
    // cannot be reached the steps stay as they are written, and the system
    // refuses the name as it would.
    size_t steps = parts.size();
    while (steps > 0 && parts[steps - 1] != "..") --steps;
    if (steps > 0) {
      std::string folder;
      for (size_t i = 0; i < steps; ++i) (folder += kNativeSeparator) += parts[i];
      if (std::string resolved = FileSystem().ResolveFolder(folder.c_str()); !resolved.empty()) {
        full = std::move(resolved);
        if (full.size() == 1) full.clear();  // the root: its separator comes with the next part
        next = steps;
      }
    }
  }
  for (size_t i = next; i < parts.size(); ++i) {
    full += kNativeSeparator;
    full += parts[i];
  }
  if (full.size() == volume) full += kNativeSeparator;
  if (FullPathTooLong(full))
    Raise<ERSCPATHTOOLONG>(RscOpenMessages(), "srscpathtoolong", {std::string(path)});
  return full;
}

}  // namespace kvx
