#include "rscopen.h"

#include "paths.h"
#include "platform/filesystem.h"
#include "rscbuffer.h"
#include "rscfile.h"
#include "startup_foundation.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"srscbankedfilesstillused", "Not all banked files were disposed in \"%s\"!"},
    {"srscnotfound", "Resource \"%s\" not found"},
    {"srscpathtoolong", "Path too long (\"%s\")"},
};

constexpr MessageTable kTable{kMessages};

constexpr std::string_view kMemoryPrefix = "mem:";

// Prefixes tried in front of a name when it is looked up, in order: the
// process-wide SearchPrefixes, or the empty prefix alone before the
// environment has started (or after it stopped).
const TARRAYANSISTRING& PrefixesInForce() {
  if (const TARRAYANSISTRING* prefixes = SearchPrefixes()) return *prefixes;
  static const TARRAYANSISTRING emptyPrefixOnly = [] {
    TARRAYANSISTRING prefixes;
    prefixes.Add("");
    return prefixes;
  }();
  return emptyPrefixOnly;
}

struct SplitName {
  std::string container;
  std::string item;
};

// Finds the first prefix under which `name` is present.
bool LookUp(std::string_view name, bool diskOnly, SplitName& found) {
  const TARRAYANSISTRING& prefixes = PrefixesInForce();
  for (int32_t i = 0; i < prefixes.Count(); ++i) {
    const std::string& prefix = prefixes.Get(i);
    SplitName split;
    SplitResourceName(prefix + std::string(name), split.container, split.item);
    if (diskOnly && !split.item.empty()) continue;
    if (ResourcePresent(split.container, split.item)) {
      found = std::move(split);
      return true;
    }
  }
  return false;
}

}  // namespace

const MessageTable& RscOpenMessages() { return kTable; }

bool ResourcePresent(const std::string& containerPath, const std::string& itemPath) {
  if (containerPath.empty()) return false;
  if (itemPath.empty()) return FileSystem().EntryExists(containerPath.c_str());
  return false;  // names inside file banks are not supported yet
}

std::unique_ptr<TBINARYRESOURCE> OpenBinary(std::string_view name, int32_t mode, bool diskOnly) {
  // A memory name gives a new, empty buffer whatever the mode; the rest of
  // the name is not used.
  if (name.starts_with(kMemoryPrefix)) return std::make_unique<TBINARYBUFFER>();
  SplitName split;
  if (mode == ModeCreate || mode == ModeErase) {
    SplitResourceName(name, split.container, split.item);
  } else if (!LookUp(name, diskOnly, split)) {
    Raise<ERSCNOTFOUND>(kTable, "srscnotfound", {std::string(name)});
  }
  std::string fullPath = ExpandFullPath(split.container);
  if (split.item.empty()) return std::make_unique<TBINARYFILE>(fullPath, mode);
  // Names inside file banks are not supported yet: such a name is absent.
  Raise<ERSCNOTFOUND>(kTable, "srscnotfound", {std::string(name)});
}

std::unique_ptr<TBINARYRESOURCE> CreateBinary(std::string_view name) {
  return OpenBinary(name, ModeCreate);
}

std::unique_ptr<TBINARYRESOURCE> AppendBinary(std::string_view name) {
  return OpenBinary(name, ModeAppend);
}

void EraseResource(std::string_view name) {
  std::unique_ptr<TBINARYRESOURCE> erased = OpenBinary(name, ModeErase);
  DestroyResource(erased);
}

std::unique_ptr<TTEXTFILE> OpenText(std::string_view name, int32_t mode, int32_t bufferSize) {
  std::unique_ptr<TBINARYRESOURCE> binary = OpenBinary(name, mode);
  auto text = std::make_unique<TTEXTFILE>(*binary, mode, bufferSize);
  text->SetOwnsChainedTo(true);
  binary.release();  // now owned by the text file
  return text;
}

std::unique_ptr<TTEXTFILE> CreateText(std::string_view name, int32_t bufferSize) {
  return OpenText(name, ModeCreate, bufferSize);
}

std::unique_ptr<TTEXTFILE> AppendText(std::string_view name, int32_t bufferSize) {
  return OpenText(name, ModeAppend, bufferSize);
}

bool ResourceExists(std::string_view name) {
  SplitName found;
  return LookUp(name, false, found);
}

}  // namespace kvx
