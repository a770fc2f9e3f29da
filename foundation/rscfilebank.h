// File banks: many files ("items") packed into one container resource under
// a tree of directories, read and written through banked-file resources.
//
// Container layout (integers little-endian):
//        0   4  tag "BNK" 1A
//        4   4  DataEnd: start of the directory block; every item lies before
//        8   1  Actual: 1. A 0 marks a bank whose writer ended while
//                 changing it and may have written over its directory: refused
//        9   4  LastItemOffset: the item last placed at the end of the data
//       13  ..  item data; bytes that no entry covers are free
//  DataEnd  ..  one HRC block holding the root TFILEBANKTREE's object record;
//               bytes after it are free
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/baseobject.h"
#include "foundation/rsc.h"

namespace kvx {

class TFILEBANKTREE;

// One directory entry: a 128-byte slot holding the same bytes in memory and
// in the bank (the tree writes its slot array as it is).
//     0  103  EntryName: NUL-terminated, at most 102 bytes of name
//   103    1  IsDirectory: 1 subdirectory, 0 file
//   104    4  SubTree: always 0 here; the tree holds the subdirectory object
//   108    4  Offset: file data offset in the container (directories: 0)
//   112    4  Size: file data size in bytes (directories: 0)
//   116    4  Left: left child slot, -1 none; queued free slot: next in queue
//   120    4  Right: right child slot, -1 none
//   124    4  Balance: height(right) - height(left), -1 .. +1
class TFILEBANKENTRY {
 public:
  static constexpr int32_t kSize = 128;
  static constexpr int32_t kMaxNameLength = 102;

  std::string_view EntryName() const;
  bool IsDirectory() const { return bytes_[kIsDirectoryAt] != 0; }
  int32_t Offset() const { return Get(kOffsetAt); }
  int32_t Size() const { return Get(kSizeAt); }
  int32_t Left() const { return Get(kLeftAt); }
  int32_t Right() const { return Get(kRightAt); }
  int32_t Balance() const { return Get(kBalanceAt); }

  void SetOffset(int32_t offset) { Put(kOffsetAt, offset); }
  void SetSize(int32_t size) { Put(kSizeAt, size); }

  const uint8_t* Bytes() const { return bytes_.data(); }

 private:
  friend class TFILEBANKTREE;

  static constexpr int kLeft = 0;
  static constexpr int kRight = 1;

  static constexpr int kIsDirectoryAt = 103;
  static constexpr int kSubTreeAt = 104;
  static constexpr int kOffsetAt = 108;
  static constexpr int kSizeAt = 112;
  static constexpr int kLeftAt = 116;
  static constexpr int kRightAt = 120;
  static constexpr int kBalanceAt = 124;

  int32_t Get(int at) const;
  void Put(int at, int32_t value);
  // All 128 bytes zero, then the name. Requires: name fits and holds no NUL.
  void Reset(std::string_view name);
  void SetIsDirectory(bool directory) { bytes_[kIsDirectoryAt] = directory ? 1 : 0; }
  void SetLeft(int32_t slot) { Put(kLeftAt, slot); }
  // Child on `side` (kLeft or kRight); Right follows Left in the slot.
  int32_t Child(int side) const { return Get(kLeftAt + 4 * side); }
  void SetChild(int side, int32_t slot) { Put(kLeftAt + 4 * side, slot); }
  void SetRight(int32_t slot) { Put(kRightAt, slot); }
  void SetBalance(int32_t balance) { Put(kBalanceAt, balance); }

  std::array<uint8_t, kSize> bytes_;
};
static_assert(sizeof(TFILEBANKENTRY) == TFILEBANKENTRY::kSize);

// One directory of a bank: entries in a growable array of slots, linked by
// slot index into an AVL tree ordered by name (bytes, unsigned, letter case
// significant). Entries never move: deletion relinks and queues the slot for
// reuse (first in, first out), growth only appends slots. The tree owns its
// subdirectory trees.
//
// Serialized form: int32 class id 104080102 | int32 Delta, SlotsUsed,
// ItemCount, Root, FreeHead, FreeTail | SlotsUsed slots of 128 bytes | the
// same form for every subdirectory, in pre-order of the directory entries.
class TFILEBANKTREE : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;  // id 104080102
  static constexpr int32_t kDefaultCapacity = 10;
  static constexpr int32_t kDefaultDelta = 10;
  // Directory levels below the root that a bank may hold; deeper trees are
  // refused on reading and on creating, so recursion stays bounded.
  static constexpr int32_t kMaxDepth = 256;

  // Empty: capacity 10, Delta 10.
  TFILEBANKTREE();
  // Empty; Delta is at least 1. Requires: capacity >= 0.
  TFILEBANKTREE(int32_t capacity, int32_t delta);
  // For loading: an empty tree whose Load sets everything.
  explicit TFILEBANKTREE(LoadTag);
  ~TFILEBANKTREE() override;

  const ObjectClass& Class() const override { return kClass; }

  int32_t Capacity() const { return static_cast<int32_t>(entries_.size()); }
  int32_t Delta() const { return delta_; }
  int32_t ItemCount() const { return itemCount_; }
  int32_t Root() const { return root_; }
  int32_t SlotsUsed() const { return slotsUsed_; }
  int32_t FreeHead() const { return freeHead_; }
  int32_t FreeTail() const { return freeTail_; }

  // Resizes the slot array to n slots, keeping the contents of the first
  // ones. Requires: SlotsUsed() <= n.
  void SetCapacity(int32_t n);

  // Requires: 0 <= slot < Capacity().
  TFILEBANKENTRY& Entry(int32_t slot) { return entries_[static_cast<size_t>(slot)]; }
  const TFILEBANKENTRY& Entry(int32_t slot) const { return entries_[static_cast<size_t>(slot)]; }
  // The subdirectory of a directory entry; nullptr for a file.
  TFILEBANKTREE* SubTree(int32_t slot) const { return subTrees_[static_cast<size_t>(slot)].get(); }
  // Makes the entry at `slot` a directory holding `tree`.
  void SetSubTree(int32_t slot, std::unique_ptr<TFILEBANKTREE> tree);

  // Slot of the entry named `name`, or -1.
  int32_t Find(std::string_view name) const;
  bool Exists(std::string_view name) const { return Find(name) >= 0; }

  // Adds a file entry, all fields zero but the name and the links, and
  // returns its slot. Raises ERSCFILEBANKPATHINVALID for a name longer than
  // 102 bytes or holding a NUL, EDUPLICATEERROR for a name present; the tree
  // is then as before.
  int32_t AddItem(std::string_view name);
  // Unlinks the entry and queues its slot for reuse (the last used slot is
  // given back instead). Returns the subdirectory tree it held (nullptr for
  // a file); the caller decides its fate. Raises ENOTFOUND for a name not
  // present; the tree is then as before.
  std::unique_ptr<TFILEBANKTREE> DeleteItem(std::string_view name);

  // Calls visit(slot) for every linked entry in pre-order: an entry, its
  // left subtree, its right subtree. `visit` must not add or delete.
  void ForEach(const std::function<void(int32_t slot)>& visit) const;

  // Writes the class id and the serialized tree with every subdirectory.
  void Save(TRESOURCE& resource) const override;
  // Reads the serialized tree after the class id, replacing the contents.
  // Raises ERSCFILEBANKINVALID (quoting the resource) for a header or slot
  // array that is not a sound AVL tree with a sound free-slot queue, or for
  // directories nested deeper than kMaxDepth; EOBJECTCLASSNOTEXPECTED for a
  // subdirectory record of another class. Errors of the resource pass on.
  void Load(TRESOURCE& resource) override;

 private:
  int32_t TakeSlot(bool& fresh);
  // The AVL steps work on a link and return what the link holds afterwards.
  // `side` is kLeft or kRight of TFILEBANKENTRY; the other side mirrors it.
  int32_t Insert(int32_t p, int32_t slot, std::string_view name, bool& grown);
  int32_t AfterGrowth(int32_t p, int side, bool& grown);
  int32_t Remove(int32_t p, std::string_view name, int32_t& deleted, bool& shrunk);
  int32_t RemoveRightmost(int32_t p, int32_t& removed, bool& shrunk);
  int32_t AfterShrink(int32_t p, int side, bool& shrunk);
  int32_t RotateDouble(int32_t p, int heavy);
  void CheckLoaded(TRESOURCE& resource) const;
  // CheckLoaded's walks over the tree and over the free-slot queue; each
  // marks the slots it meets in `state` (one entry per used slot) and
  // returns how many it met.
  int32_t CheckLoadedTree(TRESOURCE& resource, std::vector<uint8_t>& state) const;
  int32_t CheckLoadedFreeQueue(TRESOURCE& resource, std::vector<uint8_t>& state) const;
  // True for kNone and for a slot in use.
  bool IsSlotOrNone(int32_t slot) const;

  int32_t delta_ = kDefaultDelta;
  int32_t itemCount_ = 0;
  std::vector<TFILEBANKENTRY> entries_;  // size() is the capacity
  // subTrees_[slot]: the subdirectory of a directory entry; same size as entries_.
  std::vector<std::unique_ptr<TFILEBANKTREE>> subTrees_;
  int32_t root_ = -1;
  int32_t slotsUsed_ = 0;
  int32_t freeHead_ = -1;
  int32_t freeTail_ = 0;
  int32_t depth_ = 0;  // levels below the bank's root; counted while loading
};

// Registers TFILEBANKTREE with the class registry (a start-up step).
void RegisterFileBankClasses();

// Where an item's directory entry lives: its directory and slot. Slot
// indexes stay valid when the directory's slot array grows.
struct TFILEBANKITEMREF {
  TFILEBANKTREE* tree = nullptr;
  int32_t slot = -1;

  TFILEBANKENTRY& Entry() const { return tree->Entry(slot); }
  explicit operator bool() const { return tree != nullptr; }
};

class TBANKEDBINARYFILE;

// One bank over its container resource. The directory is held in memory
// and written back, compressed, when the bank is destroyed.
//
// The directory that the header on disk names, and every item it lists,
// stay as they are until a new directory has replaced them: new data goes
// only where the named state leaves the container free (gaps between its
// items and its directory, and the tail after all of them). The first free
// stretch is the arena: items are placed one after another in it, an item
// created or rewritten at the arena's end; an item that must grow but is
// not the last one, or would outgrow the arena, moves to the free tail,
// which is then the arena. Writing back puts the new directory in free
// space after every item, then the header naming it, each on the device
// before the next is written: a program that ends at any point leaves the
// bank as its last write-back made it. Space that the new state no longer
// uses (an older directory, items erased or rewritten) is free from then on.
//
// Item paths are split at '/' and '\'; empty components are dropped; names
// compare byte for byte with letter case significant.
class TFILEBANK {
 public:
  static constexpr int32_t kHeaderSize = 13;
  // DataEnd, item offsets and sizes are int32: the data area ends by here.
  // Growing past it raises EFORMATLIMITERROR and changes nothing.
  static constexpr int32_t kMaxDataEnd = INT32_MAX;

  // Opens the bank in the disk file `path`, looked up through the opener
  // (ModeReadWrite, disk names only); the bank owns the container.
  static std::unique_ptr<TFILEBANK> Create(std::string_view path);
  // Opens the bank stored in `resource`, which is not owned (see
  // AdoptResource) and must outlive the bank. ERSCINVALIDMODE when the
  // resource cannot be read.
  static std::unique_ptr<TFILEBANK> CreateOn(TRESOURCE& resource);
  // Creates (or empties) the disk file `path` as a new, empty bank: the
  // header (tag, 13, 1, 0) and the block of an empty root directory.
  static std::unique_ptr<TFILEBANK> CreateNew(std::string_view path);

  // Destroy(), swallowing its errors.
  ~TFILEBANK();
  TFILEBANK(const TFILEBANK&) = delete;
  TFILEBANK& operator=(const TFILEBANK&) = delete;

  // Writes the directory and the header back when the bank was changed,
  // then destroys an owned container. If writing fails, the failure passes
  // on and the bank stays whole (a later Destroy tries again). Idempotent.
  // Requires: no banked file open on the bank.
  void Destroy();

  // For an owner that goes away while banked files are still open: the
  // bank stays alive and the last of those files, when released, destroys
  // it (writing it back). Requires: OpenCount() > 0; the caller gives the
  // bank up.
  void LeaveToOpenFiles() { orphaned_ = true; }

  // Makes the bank own the container it was opened on.
  // Requires: resource.get() == &Resource().
  void AdoptResource(std::unique_ptr<TRESOURCE> resource);

  TRESOURCE& Resource() const { return *resource_; }
  TFILEBANKTREE& Tree() const { return *tree_; }
  bool Actual() const { return actual_; }
  // The end of the data placed in the arena: where the next item goes.
  int64_t DataEnd() const { return dataEnd_; }
  int32_t LastItemOffset() const { return lastItemOffset_; }
  // The directory block the header on disk names: [DirectoryAt,
  // DirectoryEnd). Both 0 before a new bank's first write-back.
  int32_t DirectoryAt() const { return directoryAt_; }
  int64_t DirectoryEnd() const { return directoryEnd_; }
  bool OwnsResource() const { return ownedResource_ != nullptr; }
  // Banked files currently open on the bank.
  int32_t OpenCount() const { return static_cast<int32_t>(openFiles_.size()); }

  // Reads the header and the directory, and finds the free space they leave.
  // ERSCFILEBANKINVALID for a container that is not a bank (also for damaged
  // item bounds or directory slots), ERSCFILEBANKNOTACTUAL for one whose
  // header carries Actual 0.
  void ReadDirectory();
  // Flushes the item data; writes the directory as one HRC block (full
  // mode) at the lowest free place after every item; flushes; writes the
  // header naming the new block; flushes. On failure the header on disk
  // still names the old directory, whose items are untouched, and the bank
  // stays changed.
  void WriteBack();
  // Notes that the bank differs from its directory on disk; nothing is
  // written until WriteBack.
  void MarkChanged() { actual_ = false; }

  // The container's normalised name, ">", and the item path.
  std::string GetItemName(std::string_view itemPath) const;
  // True when the path leads to a file entry.
  bool ItemExists(std::string_view itemPath) const;
  // The file entry of the path: ERSCFILEBANKPATHINVALID for an empty path,
  // a middle component that is a file or a last one that is a directory;
  // ERSCFILEBANKPATHNOTFOUND for a missing component.
  TFILEBANKITEMREF FindItem(std::string_view itemPath) const;
  // Creates the file item (and missing directories) or empties an existing
  // one, placing it at the end of the data. ERSCWRITEDENIED when the
  // container cannot be written; ERSCFILEBANKPATHINVALID as FindItem, for a
  // name longer than 102 bytes or a path deeper than kMaxDepth directories.
  // Banked files open on an emptied item lose it.
  TFILEBANKITEMREF CreateItem(std::string_view itemPath);
  // Removes the file item and every directory this leaves empty (never the
  // root); its data is abandoned. Marks the bank changed. ERSCWRITEDENIED
  // when the container cannot be written; path failures as FindItem.
  // Banked files open on the item lose it.
  void EraseItem(std::string_view itemPath);
  // ModeCreate: CreateItem; otherwise FindItem, and for a writing mode on a
  // container that cannot be written ERSCINVALIDMODE.
  TFILEBANKITEMREF OpenItem(std::string_view itemPath, int32_t mode);

  // Requires: offset >= 0, count >= 0, offset + count <= the item's Size.
  void ReadItem(TFILEBANKITEMREF item, void* buffer, int32_t offset, int32_t count);
  // Grows the item first when the write ends beyond it; bytes between the
  // old end and `offset` become zero. Requires: offset, count >= 0.
  void WriteItem(TFILEBANKITEMREF item, const void* buffer, int32_t offset, int32_t count);
  // Sets the item's size, moving it to the end of the data first unless it
  // is the item last placed there and ends the data; an item whose new size
  // would reach into the named directory moves after that directory. Bytes
  // beyond the old size are left as they are; EFORMATLIMITERROR when the
  // data would pass kMaxDataEnd. Requires: n >= 0.
  void SetItemSize(TFILEBANKITEMREF item, int32_t n);
  // Writes zeros into the item's bytes [from, to). Requires: 0 <= from <=
  // to <= the item's Size.
  void ZeroItem(TFILEBANKITEMREF item, int32_t from, int32_t to);

 private:
  friend class TBANKEDBINARYFILE;

  enum class Walked { kFile, kEmpty, kMissing, kMiddleIsFile, kLastIsDirectory };

  TFILEBANK() = default;
  // Follows the path; on kFile `item` is the file entry. `passed` (when
  // given) receives the directory entries walked through, outermost first.
  Walked Walk(std::string_view itemPath, TFILEBANKITEMREF& item,
              std::vector<TFILEBANKITEMREF>* passed) const;
  [[noreturn]] void RaisePath(Walked result, std::string_view itemPath) const;
  // EFORMATLIMITERROR: the data would pass kMaxDataEnd.
  [[noreturn]] void RaiseTooLarge() const;
  void CheckModifiable() const;
  // Calls visit(entry) for every file entry of every directory.
  void ForEachFile(const std::function<void(const TFILEBANKENTRY&)>& visit) const;
  // ERSCFILEBANKINVALID unless every file entry lies in [kHeaderSize,
  // limit).
  void CheckItemBounds(int64_t limit) const;
  // Where the last file entry ends (an empty one counts at its offset);
  // kHeaderSize without items.
  int64_t ItemsEnd() const;
  // The free space of the named state (the tree as read or last written
  // back, and the directory block the header names); the arena becomes its
  // first stretch.
  void FindFreeSpace();
  // Where the free tail starts.
  int64_t TailAt() const { return arenaEnd_ == kNoLimit ? dataEnd_ : tailAt_; }
  // The lowest place for `count` bytes at or after `from` that is free in
  // the named state and unused since.
  int64_t FreePlaceAfter(int64_t from, int64_t count) const;
  // Writes the directory as one HRC block (full mode) at the lowest free
  // place after every item and returns that place; the position is left at
  // the block's end.
  int64_t SaveDirectory();
  // The 13 header bytes naming the directory block at `directoryAt`.
  void WriteHeader(int32_t directoryAt);
  // Banked files open on the entry lose it.
  void ForgetItem(TFILEBANKTREE* tree, int32_t slot);
  void Register(TBANKEDBINARYFILE* file);
  void Unregister(TBANKEDBINARYFILE* file);
  // Copies `count` container bytes from `from` to `to` (non-overlapping).
  void CopyData(int64_t from, int64_t to, int32_t count);

  TRESOURCE* resource_ = nullptr;
  std::unique_ptr<TRESOURCE> ownedResource_;  // set when the bank owns resource_
  std::unique_ptr<TFILEBANKTREE> tree_;
  static constexpr int64_t kNoLimit = INT64_MAX;

  bool actual_ = true;  // false once changed and the directory not yet written back
  // The arena: [dataEnd_, arenaEnd_) is free; kNoLimit when it is the tail.
  int64_t dataEnd_ = kHeaderSize;
  int64_t arenaEnd_ = kNoLimit;
  int32_t lastItemOffset_ = 0;
  // Free stretches [first, second) of the named state above the arena and
  // below the tail, in offset order, and the tail's start while the arena
  // is a stretch.
  std::vector<std::pair<int64_t, int64_t>> gaps_;
  int64_t tailAt_ = kHeaderSize;
  // The block the header on disk names; empty before the first write-back.
  int32_t directoryAt_ = 0;
  int64_t directoryEnd_ = 0;
  std::vector<TBANKEDBINARYFILE*> openFiles_;
  bool orphaned_ = false;  // left alive with files open; the last one closing destroys it
  bool destroyed_ = false;
};

// One item of a bank as a binary resource. Its name is the bank's
// GetItemName of the item path. All banked files of a bank share the
// container; each transfer positions it first. The bank is not owned; it
// must outlive the file (the opener's bank list sees to that).
class TBANKEDBINARYFILE : public TBINARYRESOURCE {
 public:
  // ModeErase erases the item and leaves an erased resource; ModeAppend
  // stands at the item's end; ModeCreate creates or empties the item. Any
  // other mode number is taken as it is and allows neither reading nor
  // writing.
  TBANKEDBINARYFILE(TFILEBANK& bank, std::string_view itemPath, int32_t mode);
  ~TBANKEDBINARYFILE() override;

  bool AtEnd() override;
  // Position, length and seeking raise ERSCERASED on an erased resource.
  int64_t GetPosition() override;
  // Any position from 0 on, also beyond the end.
  void SetPosition(int64_t position) override;
  int64_t GetLength() override;
  // Growing adds zero bytes. An item longer than kMaxDataEnd raises
  // EFORMATLIMITERROR, as does a bank whose data would pass it.
  void SetLength(int64_t length) override;
  // Exactly `count` bytes, or ERSCREADPASTEND reading nothing.
  void Read(void* buffer, int32_t count) override;
  // Writing beyond the end fills the gap with zeros. Limits as SetLength.
  void Write(const void* buffer, int32_t count) override;
  void Flush() override {}

  TFILEBANK* Bank() const { return bank_; }
  bool Erased() const { return erased_; }

 protected:
  // Leaves the bank (its OpenCount falls); destroys a bank left orphaned
  // when this was its last open file.
  void ReleaseMedium() override;

 private:
  friend class TFILEBANK;

  // ERSCERASED or ERSCFILEBANKITEMGONE when there is no item to work on.
  void CheckItem() const;
  // EFORMATLIMITERROR when the item cannot reach `count` bytes past `offset`.
  void CheckItemEnd(int64_t offset, int32_t count) const;

  int64_t position_ = 0;
  TFILEBANK* bank_;        // not owned; nullptr once released
  TFILEBANKITEMREF item_;  // none after ModeErase or when the item was lost
  bool erased_ = false;
  bool lost_ = false;  // the item was erased or created anew by another file
};

// Byte order of names in a directory: negative when the stored name sorts
// before `key`, 0 when equal, positive when after.
int32_t CompareEntryName(std::string_view stored, std::string_view key);

inline constexpr MessageEntry kRscFileBankMessages[] = {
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
constexpr UnitMessageTable<kRscFileBankMessages> RscFileBankMessages() { return {}; }

KVX_DECLARE_EXCEPTION(ERSCFILEBANKINVALID, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(ERSCFILEBANKNOTACTUAL, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEBANKPATHNOTFOUND, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEBANKPATHINVALID, EXCEPTION);
// An open banked file whose item was erased or created anew through another
// banked file: it no longer reaches any item's data.
KVX_DECLARE_EXCEPTION(ERSCFILEBANKITEMGONE, ERSCERASED);

}  // namespace kvx
