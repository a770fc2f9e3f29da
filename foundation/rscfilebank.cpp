// TFILEBANK and TBANKEDBINARYFILE: a container of items and the resource
// through which one item is read and written.

#include "foundation/rscfilebank.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "foundation/arrayansistring.h"
#include "foundation/lebytes.h"
#include "foundation/paths.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscopen.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"srscfilebanknotactual", "Filebank \"%s\" is not actual"},
    {"srscfilebankinvalid", "Filebank \"%s\" is invalid"},
    {"srscfilebankpathnotfound", "Filebank path \"%s\" was not found in \"%s\""},
    {"srscfilebankpathinvalid", "Filebank path \"%s\" in \"%s\" is invalid"},
    {"srscfilebankparentresourcemodeinvalid", "Parental filebank resource \"%s\" cannot be read"},
    {"srscfilebankwritedenied", "Filebank \"%s\" cannot be modified"},
    {"srscfilebankitemduplicate", "Duplicate filebank tree item \"%s\""},
    {"srscfilebankitemnotfound", "Filebank item \"%s\" not found"},
    {"srscfilebankitemnametoolong", "Filebank item name \"%s\" is longer than %d bytes"},
    {"srscfilebankitemnamezero", "Filebank item name \"%s\" holds a zero byte"},
    {"srscfilebankitemgone", "Filebank item of \"%s\" was erased or created anew while open"},
    {"srscfilebanktoolarge", "Filebank \"%s\" is too large for the filebank format"},
    {"srscfilebankitemtoolarge", "Filebank item \"%s\" is too large for the filebank format"},
};

constexpr MessageTable kTable{kMessages};

constexpr uint8_t kTag[4] = {'B', 'N', 'K', 0x1A};
constexpr int kDataEndAt = 4;
constexpr int kActualAt = 8;
constexpr int kLastItemOffsetAt = 9;
constexpr std::string_view kPathSeparators = "\\/";
// Bytes moved or zeroed per transfer inside the container.
constexpr int32_t kCopyChunk = 65536;

std::unique_ptr<TARRAYANSISTRING> SplitItemPath(std::string_view itemPath) {
  return TTOKENIZERANSISTRING::Split(itemPath, kPathSeparators);
}

}  // namespace

const MessageTable& RscFileBankMessages() { return kTable; }

// ---- TFILEBANK: opening and closing ----

std::unique_ptr<TFILEBANK> TFILEBANK::Create(std::string_view path) {
  std::unique_ptr<TFILEBANK> bank(new TFILEBANK);
  std::unique_ptr<TBINARYRESOURCE> container = OpenBinary(path, ModeReadWrite, true);
  bank->resource_ = container.get();
  bank->ownedResource_ = std::move(container);
  bank->ReadDirectory();
  return bank;
}

std::unique_ptr<TFILEBANK> TFILEBANK::CreateOn(TRESOURCE& resource) {
  std::unique_ptr<TFILEBANK> bank(new TFILEBANK);
  bank->resource_ = &resource;
  if (!resource.CanRead())
    Raise<ERSCINVALIDMODE>(kTable, "srscfilebankparentresourcemodeinvalid", {resource.Name()});
  bank->ReadDirectory();
  return bank;
}

std::unique_ptr<TFILEBANK> TFILEBANK::CreateNew(std::string_view path) {
  std::unique_ptr<TFILEBANK> bank(new TFILEBANK);
  std::unique_ptr<TBINARYRESOURCE> container = OpenBinary(path, ModeCreate, true);
  bank->resource_ = container.get();
  bank->ownedResource_ = std::move(container);
  bank->tree_ = std::make_unique<TFILEBANKTREE>();
  bank->dataEnd_ = kHeaderSize;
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
  if (resource_->GetLength() < kHeaderSize) invalid();
  resource_->Read(header, kHeaderSize);
  if (std::memcmp(header, kTag, sizeof kTag) != 0) invalid();
  if (header[kActualAt] == 0)
    Raise<ERSCFILEBANKNOTACTUAL>(kTable, "srscfilebanknotactual", {resource_->Name()});
  int32_t dataEnd = GetLEInt32(header + kDataEndAt);
  int32_t lastItemOffset = GetLEInt32(header + kLastItemOffsetAt);
  if (dataEnd < kHeaderSize ||
      (lastItemOffset != 0 && (lastItemOffset < kHeaderSize || lastItemOffset > dataEnd)))
    invalid();

  // The unpacked block and the trees loaded from it are one load.
  LoadMemoryScope account;
  TBINARYBUFFER buffer;
  resource_->SetPosition(dataEnd);
  ReadHRCClaimed(*resource_, buffer);
  buffer.SetPosition(0);
  try {
    ClaimLoadMemory(buffer, TFILEBANKTREE::kClass.instanceSize);
    tree_ = CreateLoadChecked<TFILEBANKTREE>(buffer);
  } catch (const EOBJECTLOADMEMORYTOOLARGE&) {
    // Quoted, like the block's own claim, at the directory's start.
    resource_->SetPosition(dataEnd);
    RaiseLoadMemoryTooLarge(*resource_);
  } catch (const EXCEPTION&) {
    // Whatever is wrong with the directory's records, quote the container
    // rather than the scratch buffer they were unpacked into.
    invalid();
  }
  actual_ = true;
  dataEnd_ = dataEnd;
  lastItemOffset_ = lastItemOffset;
  CheckItemBounds();
}

// Every file entry must lie inside the data area, so that no item reaches
// into the header or the directory.
void TFILEBANK::CheckItemBounds() const {
  std::vector<const TFILEBANKTREE*> pending{tree_.get()};
  bool sound = true;
  while (!pending.empty() && sound) {
    const TFILEBANKTREE* tree = pending.back();
    pending.pop_back();
    tree->ForEach([&](int32_t slot) {
      const TFILEBANKENTRY& e = tree->Entry(slot);
      if (e.IsDirectory()) {
        pending.push_back(tree->SubTree(slot));
      } else if (e.Offset() < kHeaderSize || e.Size() < 0 ||
                 static_cast<int64_t>(e.Offset()) + e.Size() > dataEnd_) {
        sound = false;
      }
    });
  }
  if (!sound) Raise<ERSCFILEBANKINVALID>(kTable, "srscfilebankinvalid", {resource_->Name()});
}

void TFILEBANK::SaveDirectory() {
  TBINARYBUFFER buffer;
  resource_->SetPosition(dataEnd_);
  tree_->Save(buffer);
  buffer.WriteHRC(*resource_, false);
  actual_ = true;
}

void TFILEBANK::WriteBack() {
  SaveDirectory();  // sets Actual, which the header then carries
  try {
    // The data and the directory reach the device before the header that
    // declares them actual, and that header before the bank is left.
    resource_->Flush();
    WriteHeader();
    resource_->Flush();
  } catch (...) {
    actual_ = false;  // the disk still says changed: a retry writes both again
    throw;
  }
}

void TFILEBANK::WriteHeader() {
  uint8_t header[kHeaderSize];
  std::memcpy(header, kTag, sizeof kTag);
  PutLEInt32(header + kDataEndAt, dataEnd_);
  header[kActualAt] = actual_ ? 1 : 0;
  PutLEInt32(header + kLastItemOffsetAt, lastItemOffset_);
  resource_->SetPosition(0);
  resource_->Write(header, kHeaderSize);
}

void TFILEBANK::MarkChanged() {
  if (!actual_) return;
  actual_ = false;
  try {
    WriteHeader();
    // On the device before the first change, so that a power loss in the
    // middle of the changes leaves a bank that says so.
    resource_->Flush();
  } catch (...) {
    // The header still says actual: the change must not go ahead.
    actual_ = true;
    throw;
  }
}

// ---- Paths ----

std::string TFILEBANK::GetItemName(std::string_view itemPath) const {
  return NormalizeResourceName(resource_->Name() + ">" + std::string(itemPath));
}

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
  if (result == Walked::kMissing)
    Raise<ERSCFILEBANKPATHNOTFOUND>(kTable, "srscfilebankpathnotfound",
                                    {itemPath, resource_->Name()});
  Raise<ERSCFILEBANKPATHINVALID>(kTable, "srscfilebankpathinvalid", {itemPath, resource_->Name()});
}

bool TFILEBANK::ItemExists(std::string_view itemPath) const {
  TFILEBANKITEMREF item;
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
    ForgetItem(tree, slot);  // its old data is abandoned
  } else {
    slot = tree->AddItem(name);
  }
  TFILEBANKENTRY& entry = tree->Entry(slot);
  entry.SetSize(0);
  entry.SetOffset(dataEnd_);
  lastItemOffset_ = dataEnd_;
  return {tree, slot};
}

void TFILEBANK::EraseItem(std::string_view itemPath) {
  CheckModifiable();
  TFILEBANKITEMREF item;
  std::vector<TFILEBANKITEMREF> passed;
  Walked result = Walk(itemPath, item, &passed);
  if (result != Walked::kFile) RaisePath(result, itemPath);
  MarkChanged();

  ForgetItem(item.tree, item.slot);
  item.tree->DeleteItem(std::string(item.Entry().EntryName()));
  // Directories left empty go too, innermost first; the root stays.
  for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
    if (it->tree->SubTree(it->slot)->ItemCount() > 0) break;
    it->tree->DeleteItem(std::string(it->Entry().EntryName()));  // the empty tree is freed
  }
}

TFILEBANKITEMREF TFILEBANK::OpenItem(std::string_view itemPath, int32_t mode) {
  if (mode == ModeCreate) return CreateItem(itemPath);
  TFILEBANKITEMREF item = FindItem(itemPath);
  if (!resource_->CanWrite() && (mode == ModeWrite || mode == ModeReadWrite || mode == ModeAppend))
    Raise<ERSCINVALIDMODE>(RscMessages(), "srscinvalidmodewrite", {GetItemName(itemPath), mode});
  return item;
}

// ---- Item data ----

void TFILEBANK::ReadItem(TFILEBANKITEMREF item, void* buffer, int32_t offset, int32_t count) {
  resource_->SetPosition(item.Entry().Offset() + offset);
  resource_->Read(buffer, count);
}

void TFILEBANK::WriteItem(TFILEBANKITEMREF item, const void* buffer, int32_t offset,
                          int32_t count) {
  const int64_t end = static_cast<int64_t>(offset) + count;
  const int32_t oldSize = item.Entry().Size();
  if (end > oldSize) {
    if (end > kMaxDataEnd) RaiseTooLarge();
    SetItemSize(item, static_cast<int32_t>(end));
    if (offset > oldSize) ZeroItem(item, oldSize, offset);
  }
  resource_->SetPosition(item.Entry().Offset() + offset);
  resource_->Write(buffer, count);
}

void TFILEBANK::SetItemSize(TFILEBANKITEMREF item, int32_t n) {
  assert(n >= 0);
  TFILEBANKENTRY& entry = item.Entry();
  bool endsData = entry.Offset() == lastItemOffset_ &&
                  static_cast<int64_t>(entry.Offset()) + entry.Size() == dataEnd_;
  const int64_t newOffset = endsData ? entry.Offset() : dataEnd_;
  // DataEnd, item offsets and sizes are int32 in the container.
  if (newOffset + std::max(n, entry.Size()) > kMaxDataEnd) RaiseTooLarge();
  // Before any byte lands where the directory lies on disk.
  MarkChanged();
  if (!endsData) {
    CopyData(entry.Offset(), dataEnd_, entry.Size());
    lastItemOffset_ = dataEnd_;
    entry.SetOffset(dataEnd_);
    dataEnd_ += entry.Size();
  }
  entry.SetSize(n);
  dataEnd_ = entry.Offset() + n;
}

void TFILEBANK::CopyData(int32_t from, int32_t to, int32_t count) {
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
  if (it != openFiles_.end()) openFiles_.erase(it);
}

void TFILEBANK::ForgetItem(TFILEBANKTREE* tree, int32_t slot) {
  for (TBANKEDBINARYFILE* file : openFiles_) {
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
  TFILEBANK* bank = std::exchange(bank_, nullptr);
  if (bank == nullptr) return;
  item_ = {};
  bank->Unregister(this);
  if (bank->orphaned_ && bank->OpenCount() == 0) {
    std::unique_ptr<TFILEBANK> last(bank);
    last->Destroy();
  }
}

void TBANKEDBINARYFILE::CheckItem() const {
  if (erased_ || bank_ == nullptr) Raise<ERSCERASED>(RscMessages(), "srscerased", {Name()});
  if (lost_) Raise<ERSCFILEBANKITEMGONE>(kTable, "srscfilebankitemgone", {Name()});
}

bool TBANKEDBINARYFILE::AtEnd() { return GetLength() <= position_; }

int64_t TBANKEDBINARYFILE::GetPosition() {
  CheckItem();
  return position_;
}

void TBANKEDBINARYFILE::SetPosition(int64_t position) {
  CheckItem();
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
  bank_->ZeroItem(item_, oldSize, static_cast<int32_t>(length));
}

void TBANKEDBINARYFILE::CheckItemEnd(int64_t offset, int32_t count) const {
  if (offset > TFILEBANK::kMaxDataEnd - count)
    Raise<EFORMATLIMITERROR>(kTable, "srscfilebankitemtoolarge", {Name()});
}

void TBANKEDBINARYFILE::Read(void* buffer, int32_t count) {
  CheckReadable();
  CheckCount(count);
  CheckItem();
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
