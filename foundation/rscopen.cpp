#include "foundation/rscopen.h"

#include <cstdio>
#include <exception>

#include "foundation/arrayansistring.h"
#include "foundation/paths.h"
#include "foundation/platform/filesystem.h"
#include "foundation/rscbanklist.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscfile.h"
#include "foundation/rscfilebank.h"
#include "foundation/startup_foundation.h"

namespace kvx {

namespace {

constexpr auto kTable = RscOpenMessages();

constexpr std::string_view kMemoryPrefix = "mem:";
constexpr int32_t kBankListCapacity = 10;
constexpr int32_t kBankListDelta = 10;

std::unique_ptr<TBANKLIST> gBankList;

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

// Finds the first prefix under which `name` is present; `found` then holds
// the expanded container path, the one the presence test took and the one
// to open, so that both agree whatever symbolic links lie on the way.
bool LookUp(std::string_view name, int32_t mode, bool diskOnly, SplitName& found) {
  const TARRAYANSISTRING& prefixes = PrefixesInForce();
  for (int32_t i = 0; i < prefixes.Count(); ++i) {
    const std::string& prefix = prefixes.Get(i);
    SplitName split;
    SplitResourceName(prefix + std::string(name), split.container, split.item);
    if (diskOnly && !split.item.empty()) continue;
    if (split.container.empty()) continue;
    split.container = ExpandFullPath(split.container, mode);
    if (ResourcePresent(split.container, split.item)) {
      found = std::move(split);
      return true;
    }
  }
  return false;
}

// A container path that cannot name a file: one that ends in a separator or
// in a "." or ".." component (expanding it would name a different file), or
// a name holding a NUL (the system would see only the part before it).
bool NamesNoFile(std::string_view name, const std::string& container) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (container.empty()) return false;
  if (IsPathSeparator(container.back())) return true;
  size_t cut = container.size();
  while (cut > 0 && !IsPathSeparator(container[cut - 1])) --cut;
  std::string_view last = std::string_view(container).substr(cut);
  return last == "." || last == "..";
}

// Raises what a disk file raises when `name` cannot be opened (or erased) in
// `mode`, quoting the name with a NUL shown as "\0".
[[noreturn]] void RaiseUnusableName(std::string_view name, int32_t mode) {
  std::string quoted;
  for (char c : name) {
    if (c == '\0')
      quoted += "\\0";
    else
      quoted += c;
  }
  if (mode == ModeErase) Raise<ERSCFILEERASEERROR>(RscMessages(), "srscfileeraseerror", {quoted});
  Raise<ERSCFILEOPENFAILED>(RscMessages(), "srscfileopenfailed", {quoted, mode});
}

TBANKLIST& RequireBankList(const std::string& containerPath) {
  if (gBankList == nullptr) Raise<ERSCNOBANKLIST>(kTable, "srscnobanklist", {containerPath});
  return *gBankList;
}

// The listed item of a full container path, or nullptr.
TBANKLISTITEM* FindListed(const std::string& fullPath) {
  if (gBankList == nullptr) return nullptr;
  // The search key is a temporary item that holds no bank.
  TBANKLISTITEM key(fullPath, nullptr);
  int32_t index = gBankList->IndexOf(&key);
  return index < 0 ? nullptr : gBankList->Item(index);
}

// Lists `bank` under `fullPath`; the list then owns it.
TFILEBANK& ListBank(TBANKLIST& list, const std::string& fullPath,
                    std::unique_ptr<TFILEBANK>& bank) {
  auto item = std::make_unique<TBANKLISTITEM>(fullPath, bank.get());
  TBANKLISTITEM* listed = item.get();
  list.Add(std::move(item));
  listed->SetOwnsBank(true);
  return *bank.release();
}

// A banked file for `itemPath` in the bank stored at `fullPath`, opening and
// listing the bank when it is not listed yet.
std::unique_ptr<TBINARYRESOURCE> OpenBanked(const std::string& fullPath,
                                            const std::string& itemPath, int32_t mode) {
  if (TBANKLISTITEM* listed = FindListed(fullPath))
    return std::make_unique<TBANKEDBINARYFILE>(*listed->Bank(), itemPath, mode);

  TBANKLIST& list = RequireBankList(fullPath);
  ReleaseIdleBanks();
  std::unique_ptr<TBINARYFILE> container;
  bool createNew = false;
  try {
    container = std::make_unique<TBINARYFILE>(fullPath, ModeReadWrite);
  } catch (const ERSCFILEOPENFAILED&) {
    if (mode != ModeCreate) throw;
    createNew = true;
  }
  std::unique_ptr<TFILEBANK> bank;
  if (createNew) {
    bank = TFILEBANK::CreateNew(fullPath);
  } else {
    bank = TFILEBANK::CreateOn(*container);
    bank->AdoptResource(std::move(container));
  }
  // On failure the file goes first, then the bank (written back if the
  // attempt changed it) with its container.
  auto file = std::make_unique<TBANKEDBINARYFILE>(*bank, itemPath, mode);
  try {
    ListBank(list, fullPath, bank);
  } catch (...) {
    file.reset();
    throw;
  }
  return file;
}

}  // namespace

// ---- Bank list ----

TBANKLISTITEM::~TBANKLISTITEM() {
  if (!ownsBank_ || bank_ == nullptr) return;
  if (bank_->OpenCount() > 0) {
    std::string line = kTable.Format("srscbankedfilesstillused", {name_}) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    bank_->LeaveToOpenFiles();
    return;
  }
  delete bank_;
}

int32_t TBANKLIST::Compare(const TBASEOBJECT* a, const TBASEOBJECT* b) const {
  return CompareStrings(static_cast<const TBANKLISTITEM*>(a)->Name(),
                        static_cast<const TBANKLISTITEM*>(b)->Name(), Ascending());
}

TBANKLIST* BankList() { return gBankList.get(); }

void CreateBankList() {
  gBankList = std::make_unique<TBANKLIST>(kBankListCapacity, kBankListDelta, true, false);
}

void DestroyBankList() {
  if (gBankList == nullptr) return;
  std::exception_ptr firstFailure;
  for (int32_t i = 0; i < gBankList->Count(); ++i) {
    TBANKLISTITEM* item = gBankList->Item(i);
    if (!item->OwnsBank() || item->Bank() == nullptr || item->Bank()->OpenCount() > 0) continue;
    try {
      item->Bank()->Destroy();
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  gBankList.reset();
  if (firstFailure) std::rethrow_exception(firstFailure);
}

TBANKLISTITEM* FindBank(std::string_view containerPath) {
  return FindListed(ExpandFullPath(containerPath));
}

void ReleaseIdleBanks() {
  if (gBankList == nullptr) return;
  for (int32_t i = 0; i < gBankList->Count();) {
    TBANKLISTITEM* item = gBankList->Item(i);
    TFILEBANK* bank = item->Bank();
    if (bank != nullptr && bank->OpenCount() > 0) {
      ++i;
      continue;
    }
    try {
      if (item->OwnsBank() && bank != nullptr) bank->Destroy();
    } catch (...) {
      // Kept with its changes; the next release or the exit tries again.
      ++i;
      continue;
    }
    gBankList->FreeAt(i);
  }
}

// ---- Opening ----

bool ResourcePresent(const std::string& containerPath, const std::string& itemPath) {
  if (containerPath.empty()) return false;
  if (itemPath.empty()) return FileSystem().EntryExists(containerPath.c_str());
  std::string fullPath;
  try {
    fullPath = ExpandFullPath(containerPath);
  } catch (const ERSCPATHTOOLONG&) {
    return false;
  }
  if (TBANKLISTITEM* listed = FindListed(fullPath)) return listed->Bank()->ItemExists(itemPath);
  if (!FileSystem().EntryExists(containerPath.c_str())) return false;

  TBANKLIST& list = RequireBankList(containerPath);
  ReleaseIdleBanks();
  std::unique_ptr<TFILEBANK> bank;
  try {
    bank = TFILEBANK::Create(containerPath);
  } catch (const ERSCFILEBANKNOTACTUAL&) {
    throw;  // a bank, but one that cannot be trusted: that is the answer
  } catch (...) {
    return false;  // not a usable bank: the name counts as absent
  }
  TFILEBANK* listed = nullptr;
  try {
    listed = &ListBank(list, fullPath, bank);
  } catch (...) {
    return false;
  }
  return listed->ItemExists(itemPath);
}

std::unique_ptr<TBINARYRESOURCE> OpenBinary(std::string_view name, int32_t mode, bool diskOnly) {
  // A memory name gives a new, empty buffer whatever the mode; the rest of
  // the name is not used.
  if (IsMemoryName(name)) return std::make_unique<TBINARYBUFFER>();
  SplitName split;
  SplitResourceName(name, split.container, split.item);
  if (NamesNoFile(name, split.container)) RaiseUnusableName(name, mode);
  std::string fullPath;
  if (mode == ModeCreate || mode == ModeErase) {
    fullPath = ExpandFullPath(split.container, mode);
  } else {
    // Opened under the very name whose presence was found.
    if (!LookUp(name, mode, diskOnly, split))
      Raise<ERSCNOTFOUND>(kTable, "srscnotfound", {std::string(name)});
    fullPath = split.container;
  }
  if (!split.item.empty()) return OpenBanked(fullPath, split.item, mode);
  // An idle bank kept listed still holds its container; erasing lets it go
  // first. A bank with files open keeps it, and the erase is refused.
  if (mode == ModeErase) {
    TBANKLISTITEM* listed = FindListed(fullPath);
    if (listed != nullptr && listed->Bank() != nullptr && listed->Bank()->OpenCount() == 0)
      ReleaseIdleBanks();
  }
  return std::make_unique<TBINARYFILE>(fullPath, mode);
}

bool IsMemoryName(std::string_view name) { return name.starts_with(kMemoryPrefix); }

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
  // The text file refuses these modes; refusing them before the binary
  // resource is opened keeps ModeErase from deleting the file first.
  if (mode != ModeRead && mode != ModeWrite && mode != ModeCreate && mode != ModeAppend)
    Raise<ERSCINVALIDMODE>(RscMessages(), "srscinvalidmode", {std::string(name), mode});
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
  try {
    return LookUp(name, ModeRead, false, found);
  } catch (const ERSCFILEOPENFAILED&) {
    return false;  // no current directory, or a path too long: nothing there
  } catch (const ERSCFILEBANKNOTACTUAL&) {
    return false;  // nothing that can be read
  }
}

}  // namespace kvx
