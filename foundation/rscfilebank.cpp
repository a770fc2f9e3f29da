// TFILEBANK and TBANKEDBINARYFILE: a container of items and the resource
// through which one item is read and written.

#include "foundation/rscfilebank.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <tuple>
#include <utility>

#include "foundation/arrayansistring.h"
#include "foundation/lebytes.h"
#include "foundation/paths.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscopen.h"

namespace kvx {

namespace {

constexpr auto kTable = RscFileBankMessages();

constexpr uint8_t kTag[4] = {'B', 'N', 'K', 0x1A};
// Byte offsets of the header fields inside the 13-byte header: DataEnd at 4, the Actual byte at 8
// and LastItemOffset at 9, whose four bytes end at 13, which is kHeaderSize.
constexpr int kDataEndAt = 4;
constexpr int kActualAt = 8;
constexpr uint8_t kActualMark = 1;
constexpr int kLastItemOffsetAt = 9;
constexpr std::string_view kPathSeparators = "\\/";
// Bytes moved or zeroed per transfer inside the container.
constexpr int32_t kCopyChunk = 65536;

// Splits at either separator character, so "a/b\c" gives the three components a, b and c.
std::unique_ptr<TARRAYANSISTRING> SplitItemPath(std::string_view itemPath) {
  return TTOKENIZERANSISTRING::Split(itemPath, kPathSeparators);
}

}  // namespace

// ---- TFILEBANK: opening and closing ----

std::unique_ptr<TFILEBANK> TFILEBANK::Create(std::string_view path) {
  // The constructor is private, hence the plain new. If ReadDirectory raises, the unique_ptr
  // destroys the bank while actual_ still holds its default true, so Destroy writes nothing back
  // and only closes the owned container.
  std::unique_ptr<TFILEBANK> bank(new TFILEBANK);
  std::unique_ptr<TBINARYRESOURCE> container = OpenBinary(path, ModeReadWrite, true);
  bank->resource_ = container.get();
  bank->ownedResource_ = std::move(container);
  bank->ReadDirectory();
  return bank;
}

// The resource is borrowed, not owned. Its read mode is checked before ReadDirectory touches it.
std::unique_ptr<TFILEBANK> TFILEBANK::CreateOn(TRESOURCE& resource) {
  std::unique_ptr<TFILEBANK> bank(new TFILEBANK);
  bank->resource_ = &resource;
  if (!resource.CanRead())
    Raise<ERSCINVALIDMODE>(kTable, "srscfilebankparentresourcemodeinvalid", {resource.Name()});
  bank->ReadDirectory();
  return bank;
}

// With an empty tree and directoryAt_/directoryEnd_ both 0, FindFreeSpace finds no used range:
// dataEnd_ = tailAt_ = 13 and arenaEnd_ = kNoLimit. WriteBack then places the empty root's block
// at 13 and writes a header naming 13.
std::unique_ptr<TFILEBANK> TFILEBANK::CreateNew(std::string_view path) {
  std::unique_ptr<TFILEBANK> bank(new TFILEBANK);
  std::unique_ptr<TBINARYRESOURCE> container = OpenBinary(path, ModeCreate, true);
  bank->resource_ = container.get();
  bank->ownedResource_ = std::move(container);
  bank->tree_ = std::make_unique<TFILEBANKTREE>();
  bank->FindFreeSpace();
  bank->WriteBack();
  return bank;
}

TFILEBANK::~TFILEBANK() {
  try {
    Destroy();
  } catch (...) {
    // Nothing can report here; owners call Destroy() to see failures.
  }
}

// destroyed_ is set only after WriteBack has succeeded, so a failed write-back leaves the bank
// changed and a later Destroy tries again.
void TFILEBANK::Destroy() {
  if (destroyed_) return;
  assert(openFiles_.empty());
  if (!actual_) WriteBack();
  destroyed_ = true;
  DestroyResource(ownedResource_);
}

void TFILEBANK::AdoptResource(std::unique_ptr<TRESOURCE> resource) {
  assert(resource.get() == resource_);
  ownedResource_ = std::move(resource);
}

// ---- Header and directory ----

void TFILEBANK::ReadDirectory() {
  auto invalid = [&] {
    Raise<ERSCFILEBANKINVALID>(kTable, "srscfilebankinvalid", {resource_->Name()});
  };
  uint8_t header[kHeaderSize];
  resource_->SetPosition(0);
  // The length is checked before reading, so a file shorter than 13 bytes reports an invalid bank
  // rather than a read past the end.
  if (resource_->GetLength() < kHeaderSize) invalid();
  resource_->Read(header, kHeaderSize);
  if (std::memcmp(header, kTag, sizeof kTag) != 0) invalid();
  if (header[kActualAt] == 0)
    Raise<ERSCFILEBANKNOTACTUAL>(kTable, "srscfilebanknotactual", {resource_->Name()});
  const int32_t directoryAt = GetLEInt32(header + kDataEndAt);
  const int32_t lastItemOffset = GetLEInt32(header + kLastItemOffsetAt);
  // LastItemOffset 0 means no item. Any other value must lie in [13, directoryAt]. For example,
  // directoryAt 13 with LastItemOffset 0 is a bank without items.
  if (directoryAt < kHeaderSize ||
      (lastItemOffset != 0 && (lastItemOffset < kHeaderSize || lastItemOffset > directoryAt)))
    invalid();

  // The unpacked block and the trees loaded from it are one load.
  LoadMemoryScope account;
  TBINARYBUFFER buffer;
  resource_->SetPosition(directoryAt);
  ReadHRCClaimed(*resource_, buffer);
  // The read leaves the position just after the compressed block, which is where the named
  // directory ends. FindFreeSpace treats [directoryAt, directoryEnd) as used.
  const int64_t directoryEnd = resource_->GetPosition();
  buffer.SetPosition(0);
  try {
    ClaimLoadMemory(buffer, TFILEBANKTREE::kClass.instanceSize);
    tree_ = CreateLoadChecked<TFILEBANKTREE>(buffer);
  } catch (const EOBJECTLOADMEMORYTOOLARGE&) {
    // Quoted, like the block's own claim, at the directory's start.
    resource_->SetPosition(directoryAt);
    // Repositioned so that the error quotes the directory's start, the same place the block's own
    // claim is checked at.
    RaiseLoadMemoryTooLarge(*resource_);
  } catch (const EXCEPTION&) {
    // Whatever is wrong with the directory's records, quote the container
    // rather than the scratch buffer they were unpacked into.
    invalid();
  }
  actual_ = true;
  // Items must end at or before the directory's start. The named-state fields are stored only
  // after this check passes.
  CheckItemBounds(directoryAt);
  directoryAt_ = directoryAt;
  directoryEnd_ = directoryEnd;
  lastItemOffset_ = lastItemOffset;
  FindFreeSpace();
}

void TFILEBANK::ForEachFile(const std::function<void(const TFILEBANKENTRY&)>& visit) const {
  // Walks with an explicit stack instead of recursion. Directories are visited in stack order, not
  // in name order; every caller here only accumulates, so the order does not matter.
  std::vector<const TFILEBANKTREE*> pending{tree_.get()};
  while (!pending.empty()) {
    const TFILEBANKTREE* tree = pending.back();
    pending.pop_back();
    tree->ForEach([&](int32_t slot) {
      if (tree->Entry(slot).IsDirectory()) {
        pending.push_back(tree->SubTree(slot));
      } else {
        visit(tree->Entry(slot));
      }
    });
  }
}

// Every file entry must lie inside the data area, so that no item reaches
// into the header or the directory.
void TFILEBANK::CheckItemBounds(int64_t limit) const {
  bool sound = true;
  ForEachFile([&](const TFILEBANKENTRY& e) {
    // The sum is taken in int64. In int32, offset 2,000,000,000 plus size 500,000,000 would
    // overflow instead of being caught as past the limit.
    if (e.Offset() < kHeaderSize || e.Size() < 0 || int64_t{e.Offset()} + e.Size() > limit)
      sound = false;
  });
  if (!sound) Raise<ERSCFILEBANKINVALID>(kTable, "srscfilebankinvalid", {resource_->Name()});
}

int64_t TFILEBANK::ItemsEnd() const {
  int64_t end = kHeaderSize;
  ForEachFile(
      [&](const TFILEBANKENTRY& e) { end = std::max(end, int64_t{e.Offset()} + e.Size()); });
  return end;
}

// Example: items [13,100) and [200,300), directory [300,350). free moves 13→100, the gap [100,200)
// is recorded, then free moves to 300 and then 350. tailAt_ becomes 350, and the first gap becomes
// the arena (dataEnd_ 100, arenaEnd_ 200). Zero-size items are skipped so they do not split a gap.
// Overlapping ranges merge through the max.
void TFILEBANK::FindFreeSpace() {
  std::vector<std::pair<int64_t, int64_t>> used;
  ForEachFile([&](const TFILEBANKENTRY& e) {
    if (e.Size() > 0) used.emplace_back(e.Offset(), int64_t{e.Offset()} + e.Size());
  });
  if (directoryEnd_ > directoryAt_) used.emplace_back(directoryAt_, directoryEnd_);
  std::sort(used.begin(), used.end());
  gaps_.clear();
  int64_t free = kHeaderSize;
  for (const auto& [from, to] : used) {
    if (from > free) gaps_.emplace_back(free, from);
    free = std::max(free, to);
  }
  tailAt_ = free;
  if (gaps_.empty()) {
    dataEnd_ = tailAt_;
    arenaEnd_ = kNoLimit;
  } else {
    std::tie(dataEnd_, arenaEnd_) = gaps_.front();
    gaps_.erase(gaps_.begin());
  }
}

// Searches the arena first, then the remaining gaps in offset order, then the tail. Example with
// the arena [100,200) and tail 350: from 300 and count 60 gives max(100,300)+60 = 360 > 200, so
// the result is max(350,300) = 350.
int64_t TFILEBANK::FreePlaceAfter(int64_t from, int64_t count) const {
  auto fits = [&](int64_t start, int64_t end) {
    const int64_t at = std::max(start, from);
    return at + count <= end;
  };
  if (arenaEnd_ != kNoLimit && fits(dataEnd_, arenaEnd_)) return std::max(dataEnd_, from);
  for (const auto& [start, end] : gaps_) {
    if (fits(start, end)) return std::max(start, from);
  }
  return std::max(TailAt(), from);
}

int64_t TFILEBANK::SaveDirectory() {
  // The block is made first: its size decides where it fits.
  TBINARYBUFFER records;
  tree_->Save(records);
  TBINARYBUFFER packed;
  records.WriteHRC(packed, false);
  // The packed block is copied out so that its length is known before a place is chosen for it.
  std::vector<uint8_t> block(static_cast<size_t>(packed.GetLength()));
  packed.SetPosition(0);
  packed.Read(block.data(), static_cast<int32_t>(block.size()));
  // After every item, as the header's DataEnd declares; in space that the
  // named state leaves free, so that until the header names the new block
  // the old one and its items stay whole.
  const int64_t at = FreePlaceAfter(ItemsEnd(), static_cast<int64_t>(block.size()));
  // Checked before anything is written, so a bank too large for the int32 header is left
  // unchanged.
  if (at > kMaxDataEnd) RaiseTooLarge();
  resource_->SetPosition(at);
  resource_->Write(block.data(), static_cast<int32_t>(block.size()));
  return at;
}

void TFILEBANK::WriteBack() {
  // The data, then the directory, then the header that names it: each on
  // the device before the next is written.
  resource_->Flush();
  const int64_t at = SaveDirectory();
  // SaveDirectory leaves the position at the block's end, which becomes the new directoryEnd_.
  const int64_t end = resource_->GetPosition();
  resource_->Flush();
  WriteHeader(static_cast<int32_t>(at));
  // Whoever reads the file now finds the new block named.
  directoryAt_ = static_cast<int32_t>(at);
  directoryEnd_ = end;
  // Recomputed against the new block, so the previous directory's bytes and erased items become
  // free space.
  FindFreeSpace();
  resource_->Flush();
  // Set last, so a failure anywhere above leaves the bank marked changed for a later retry.
  actual_ = true;
}

void TFILEBANK::WriteHeader(int32_t directoryAt) {
  uint8_t header[kHeaderSize];
  std::memcpy(header, kTag, sizeof kTag);
  PutLEInt32(header + kDataEndAt, directoryAt);
  header[kActualAt] = kActualMark;
  // An item placed after the directory's place (and since erased) is no
  // longer the last one.
  PutLEInt32(header + kLastItemOffsetAt, lastItemOffset_ <= directoryAt ? lastItemOffset_ : 0);
  resource_->SetPosition(0);
  resource_->Write(header, kHeaderSize);
}

// ---- Paths ----

std::string TFILEBANK::GetItemName(std::string_view itemPath) const {
  return NormalizeResourceName(resource_->Name() + ">" + std::string(itemPath));
}

// Every component but the last must name a directory and the last must name a file. For "a/b", a
// must be a directory and b a file.
TFILEBANK::Walked TFILEBANK::Walk(std::string_view itemPath, TFILEBANKITEMREF& item,
                                  std::vector<TFILEBANKITEMREF>* passed) const {
  std::unique_ptr<TARRAYANSISTRING> parts = SplitItemPath(itemPath);
  if (parts->Count() == 0) return Walked::kEmpty;
  TFILEBANKTREE* tree = tree_.get();
  for (int32_t i = 0; i < parts->Count(); ++i) {
    int32_t slot = tree->Find(parts->Get(i));
    if (slot < 0) return Walked::kMissing;
    bool last = i == parts->Count() - 1;
    bool directory = tree->Entry(slot).IsDirectory();
    if (last) {
      if (directory) return Walked::kLastIsDirectory;
      item = {tree, slot};
      return Walked::kFile;
    }
    if (!directory) return Walked::kMiddleIsFile;
    if (passed != nullptr) passed->push_back({tree, slot});
    tree = tree->SubTree(slot);
  }
  return Walked::kEmpty;  // not reached: the last component returns above
}

void TFILEBANK::RaisePath(Walked result, std::string_view itemPath) const {
  // Only kMissing maps to path-not-found. Every other result passed in raises path-invalid.
  if (result == Walked::kMissing)
    Raise<ERSCFILEBANKPATHNOTFOUND>(kTable, "srscfilebankpathnotfound",
                                    {itemPath, resource_->Name()});
  Raise<ERSCFILEBANKPATHINVALID>(kTable, "srscfilebankpathinvalid", {itemPath, resource_->Name()});
}

bool TFILEBANK::ItemExists(std::string_view itemPath) const {
  TFILEBANKITEMREF item;
  // Any outcome other than kFile, including an empty or malformed path, gives false without
  // raising.
  return Walk(itemPath, item, nullptr) == Walked::kFile;
}

TFILEBANKITEMREF TFILEBANK::FindItem(std::string_view itemPath) const {
  TFILEBANKITEMREF item;
  Walked result = Walk(itemPath, item, nullptr);
  if (result != Walked::kFile) RaisePath(result, itemPath);
  return item;
}

void TFILEBANK::RaiseTooLarge() const {
  Raise<EFORMATLIMITERROR>(kTable, "srscfilebanktoolarge", {resource_->Name()});
}

void TFILEBANK::CheckModifiable() const {
  if (!resource_->CanWrite())
    Raise<ERSCWRITEDENIED>(kTable, "srscfilebankwritedenied", {resource_->Name()});
}

TFILEBANKITEMREF TFILEBANK::CreateItem(std::string_view itemPath) {
  CheckModifiable();
  std::unique_ptr<TARRAYANSISTRING> parts = SplitItemPath(itemPath);
  // Refused before anything is added, so a bad path leaves no directories.
  if (parts->Count() == 0 || parts->Count() - 1 > TFILEBANKTREE::kMaxDepth)
    RaisePath(Walked::kEmpty, itemPath);
  for (int32_t i = 0; i < parts->Count(); ++i) {
    if (parts->Get(i).size() > static_cast<size_t>(TFILEBANKENTRY::kMaxNameLength))
      Raise<ERSCFILEBANKPATHINVALID>(kTable, "srscfilebankitemnametoolong",
                                     {parts->Get(i), TFILEBANKENTRY::kMaxNameLength});
  }
  // Marked changed only after the path checks, so a refused path leaves actual_ as it was.
  MarkChanged();

  TFILEBANKTREE* tree = tree_.get();
  for (int32_t i = 0; i + 1 < parts->Count(); ++i) {
    int32_t slot = tree->Find(parts->Get(i));
    if (slot < 0) {
      slot = tree->AddItem(parts->Get(i));
      tree->SetSubTree(slot, std::make_unique<TFILEBANKTREE>());
    } else if (!tree->Entry(slot).IsDirectory()) {
      RaisePath(Walked::kMiddleIsFile, itemPath);
    }
    tree = tree->SubTree(slot);
  }
  const std::string& name = parts->Get(parts->Count() - 1);
  int32_t slot = tree->Find(name);
  if (slot >= 0) {
    if (tree->Entry(slot).IsDirectory()) RaisePath(Walked::kLastIsDirectory, itemPath);
    // Banked files open on the old item are marked lost before the entry is reused as a fresh
    // empty item.
    ForgetItem(tree, slot);  // its old data is abandoned
  } else {
    slot = tree->AddItem(name);
  }
  // A place the int32 offset can hold; growing from there is checked.
  const int32_t at = static_cast<int32_t>(std::min<int64_t>(dataEnd_, kMaxDataEnd));
  TFILEBANKENTRY& entry = tree->Entry(slot);
  entry.SetSize(0);
  entry.SetOffset(at);
  lastItemOffset_ = at;
  return {tree, slot};
}

void TFILEBANK::EraseItem(std::string_view itemPath) {
  CheckModifiable();
  TFILEBANKITEMREF item;
  std::vector<TFILEBANKITEMREF> passed;
  Walked result = Walk(itemPath, item, &passed);
  if (result != Walked::kFile) RaisePath(result, itemPath);
  MarkChanged();

  // Open files are detached first, while the tree and slot still identify this entry. DeleteItem
  // may hand the slot to a later AddItem.
  ForgetItem(item.tree, item.slot);
  item.tree->DeleteItem(std::string(item.Entry().EntryName()));
  // Directories left empty go too, innermost first; the root stays.
  for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
    if (it->tree->SubTree(it->slot)->ItemCount() > 0) break;
    it->tree->DeleteItem(std::string(it->Entry().EntryName()));  // the empty tree is freed
  }
}

TFILEBANKITEMREF TFILEBANK::OpenItem(std::string_view itemPath, int32_t mode) {
  // No write check is needed here, since CreateItem itself calls CheckModifiable.
  if (mode == ModeCreate) return CreateItem(itemPath);
  TFILEBANKITEMREF item = FindItem(itemPath);
  if (!resource_->CanWrite() && (mode == ModeWrite || mode == ModeReadWrite || mode == ModeAppend))
    Raise<ERSCINVALIDMODE>(RscMessages(), "srscinvalidmodewrite", {GetItemName(itemPath), mode});
  return item;
}

// ---- Item data ----

void TFILEBANK::ReadItem(TFILEBANKITEMREF item, void* buffer, int32_t offset, int32_t count) {
  // The container's position is shared by every banked file, so each transfer sets it first.
  resource_->SetPosition(item.Entry().Offset() + offset);
  resource_->Read(buffer, count);
}

void TFILEBANK::WriteItem(TFILEBANKITEMREF item, const void* buffer, int32_t offset,
                          int32_t count) {
  const int64_t end = static_cast<int64_t>(offset) + count;
  const int32_t oldSize = item.Entry().Size();
  if (end > oldSize) {
    if (end > kMaxDataEnd) RaiseTooLarge();
    // Example: item size 10, writing 5 bytes at 20. end 25 > 10, so the size becomes 25 and
    // [10,20) is zeroed. Growing comes first because it may move the item, and ZeroItem and the
    // write below use the new offset.
    SetItemSize(item, static_cast<int32_t>(end));
    if (offset > oldSize) ZeroItem(item, oldSize, offset);
  }
  resource_->SetPosition(item.Entry().Offset() + offset);
  resource_->Write(buffer, count);
}

void TFILEBANK::SetItemSize(TFILEBANKITEMREF item, int32_t n) {
  assert(n >= 0);
  TFILEBANKENTRY& entry = item.Entry();
  const int32_t size = entry.Size();
  // The item can stay in place only if it is the one last placed and its end is exactly dataEnd_.
  const bool endsArena =
      entry.Offset() == lastItemOffset_ && int64_t{entry.Offset()} + size == dataEnd_;
  // In place while the item is the last one of the arena and fits it;
  // otherwise it moves to the free tail, which becomes the arena.
  const bool inPlace = endsArena && int64_t{entry.Offset()} + n <= arenaEnd_;
  // Example: arena [100,200) with the item at 100 and size 50. Growing to 80 ends at 180 ≤ 200 and
  // stays in place. Growing to 120 ends at 220, so the item moves to TailAt(). An item that does
  // not end the arena moves even when it shrinks.
  const int64_t at = inPlace ? entry.Offset() : TailAt();
  // DataEnd, item offsets and sizes are int32 in the container.
  if (at + std::max(n, size) > kMaxDataEnd) RaiseTooLarge();
  MarkChanged();
  if (!inPlace) {
    // The old bytes stay where they are. They belong to the named state until the next write-back.
    CopyData(entry.Offset(), at, size);
    lastItemOffset_ = static_cast<int32_t>(at);
    entry.SetOffset(static_cast<int32_t>(at));
    // The tail becomes the arena, so later growth of this item can stay in place.
    arenaEnd_ = kNoLimit;
  }
  entry.SetSize(n);
  dataEnd_ = int64_t{entry.Offset()} + n;
}

void TFILEBANK::CopyData(int64_t from, int64_t to, int32_t count) {
  // Example: count 150000 is copied as 65536, 65536 and 18928 bytes. The buffer is no larger than
  // one chunk. Reading and writing share one position, so each is repositioned.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
  for (int32_t done = 0; done < count;) {
    int32_t part = std::min(count - done, kCopyChunk);
    resource_->SetPosition(from + done);
    resource_->Read(chunk.data(), part);
    resource_->SetPosition(to + done);
    resource_->Write(chunk.data(), part);
    done += part;
  }
}

void TFILEBANK::ZeroItem(TFILEBANKITEMREF item, int32_t from, int32_t to) {
  if (from >= to) return;
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min(to - from, kCopyChunk)), 0);
  // Positioned once: only writes follow, each continuing where the previous one left the position.
  resource_->SetPosition(item.Entry().Offset() + from);
  for (int32_t done = from; done < to;) {
    int32_t part = std::min(to - done, kCopyChunk);
    resource_->Write(zeros.data(), part);
    done += part;
  }
}

// ---- Open banked files ----

void TFILEBANK::Register(TBANKEDBINARYFILE* file) { openFiles_.push_back(file); }

void TFILEBANK::Unregister(TBANKEDBINARYFILE* file) {
  auto it = std::find(openFiles_.begin(), openFiles_.end(), file);
  // A file that is not registered is ignored.
  if (it != openFiles_.end()) openFiles_.erase(it);
}

void TFILEBANK::ForgetItem(TFILEBANKTREE* tree, int32_t slot) {
  for (TBANKEDBINARYFILE* file : openFiles_) {
    // Files are matched by directory and slot. Clearing item_ and setting lost_ makes their next
    // transfer raise ERSCFILEBANKITEMGONE.
    if (file->item_.tree == tree && file->item_.slot == slot) {
      file->item_ = {};
      file->lost_ = true;
    }
  }
}

// ---- TBANKEDBINARYFILE ----

TBANKEDBINARYFILE::TBANKEDBINARYFILE(TFILEBANK& bank, std::string_view itemPath, int32_t mode)
    : TBINARYRESOURCE(bank.GetItemName(itemPath), mode), bank_(&bank) {
  if (mode == ModeErase) {
    bank.EraseItem(itemPath);
    erased_ = true;
  } else {
    item_ = bank.OpenItem(itemPath, mode);
    if (mode == ModeAppend) position_ = item_.Entry().Size();
  }
  // Registered only after the erase or open succeeded, so a constructor that raises leaves nothing
  // in openFiles_.
  bank.Register(this);
}

TBANKEDBINARYFILE::~TBANKEDBINARYFILE() {
  try {
    ReleaseMedium();
  } catch (...) {
    // An orphaned bank that could not be written back; nothing can report
    // it here.
  }
}

void TBANKEDBINARYFILE::ReleaseMedium() {
  // The exchange makes a second release do nothing.
  TFILEBANK* bank = std::exchange(bank_, nullptr);
  if (bank == nullptr) return;
  item_ = {};
  bank->Unregister(this);
  if (bank->orphaned_ && bank->OpenCount() == 0) {
    std::unique_ptr<TFILEBANK> last(bank);
    // If Destroy raises, `last` still deletes the bank. Its destructor then calls Destroy once
    // more and swallows any error.
    last->Destroy();
  }
}

void TBANKEDBINARYFILE::CheckItem() const {
  // An erased or released file is reported before a lost item.
  if (erased_ || bank_ == nullptr) Raise<ERSCERASED>(RscMessages(), "srscerased", {Name()});
  if (lost_) Raise<ERSCFILEBANKITEMGONE>(kTable, "srscfilebankitemgone", {Name()});
}

// Goes through GetLength, so an erased or lost file raises here too.
bool TBANKEDBINARYFILE::AtEnd() { return GetLength() <= position_; }

int64_t TBANKEDBINARYFILE::GetPosition() {
  CheckItem();
  return position_;
}

void TBANKEDBINARYFILE::SetPosition(int64_t position) {
  CheckItem();
  // A position past the end is accepted. A later Write zero-fills up to it.
  CheckPosition(position);
  position_ = position;
}

int64_t TBANKEDBINARYFILE::GetLength() {
  CheckItem();
  return item_.Entry().Size();
}

void TBANKEDBINARYFILE::SetLength(int64_t length) {
  CheckWritable();
  CheckLength(length);
  CheckItem();
  CheckItemEnd(length, 0);
  const int32_t oldSize = item_.Entry().Size();
  bank_->SetItemSize(item_, static_cast<int32_t>(length));
  // When shrinking, from ≥ to and ZeroItem returns at once. When growing from 10 to 16 bytes,
  // bytes [10,16) become zero.
  bank_->ZeroItem(item_, oldSize, static_cast<int32_t>(length));
}

void TBANKEDBINARYFILE::CheckItemEnd(int64_t offset, int32_t count) const {
  // Written as offset > max − count so nothing overflows. With count 10, offset INT32_MAX − 5
  // raises.
  if (offset > TFILEBANK::kMaxDataEnd - count)
    Raise<EFORMATLIMITERROR>(kTable, "srscfilebankitemtoolarge", {Name()});
}

void TBANKEDBINARYFILE::Read(void* buffer, int32_t count) {
  CheckReadable();
  CheckCount(count);
  CheckItem();
  // A position past the end makes the right side negative, so even a zero-count read raises there:
  // with size 10 and position 12 the limit is −2.
  if (count > item_.Entry().Size() - position_)
    Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {Name()});
  // The item's size is an int32, so the position is one too.
  bank_->ReadItem(item_, buffer, static_cast<int32_t>(position_), count);
  position_ += count;
}

void TBANKEDBINARYFILE::Write(const void* buffer, int32_t count) {
  CheckWritable();
  CheckCount(count);
  CheckItem();
  CheckItemEnd(position_, count);
  bank_->WriteItem(item_, buffer, static_cast<int32_t>(position_), count);
  position_ += count;
}

}  // namespace kvx
