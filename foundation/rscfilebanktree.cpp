// TFILEBANKTREE: one directory of a file bank, an AVL tree over an array of
// 128-byte slots linked by slot index.

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "foundation/lebytes.h"
#include "foundation/rscfilebank.h"

namespace kvx {

namespace {

constexpr int32_t kNone = -1;
constexpr int32_t kHeaderInts = 6;  // Delta, SlotsUsed, ItemCount, Root, FreeHead, FreeTail
constexpr int32_t kHeaderSize = kHeaderInts * 4;

// Where a loaded slot has been met by the checks of a loaded tree.
enum : uint8_t { kUnseen, kInTree, kQueued };

[[noreturn]] void RaiseBankInvalid(const TRESOURCE& resource) {
  Raise<ERSCFILEBANKINVALID>(RscFileBankMessages(), "srscfilebankinvalid", {resource.Name()});
}

}  // namespace

// ---- TFILEBANKENTRY ----

int32_t TFILEBANKENTRY::Get(int at) const { return GetLEInt32(bytes_.data() + at); }

void TFILEBANKENTRY::Put(int at, int32_t value) { PutLEInt32(bytes_.data() + at, value); }

std::string_view TFILEBANKENTRY::EntryName() const {
  const auto* name = reinterpret_cast<const char*>(bytes_.data());
  return std::string_view(name, strnlen(name, kMaxNameLength + 1));
}

void TFILEBANKENTRY::Reset(std::string_view name) {
  assert(name.size() <= static_cast<size_t>(kMaxNameLength));
  bytes_.fill(0);
  std::memcpy(bytes_.data(), name.data(), name.size());
}

int32_t CompareEntryName(std::string_view stored, std::string_view key) {
  // string_view compares as unsigned bytes, the shorter first on a tie.
  int c = stored.compare(key);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- TFILEBANKTREE ----

const ObjectClass TFILEBANKTREE::kClass{104080102, "TFILEBANKTREE", &TBASEOBJECT::kClass,
                                        &CreateLoadObject<TFILEBANKTREE>, sizeof(TFILEBANKTREE)};

void RegisterFileBankClasses() { RegisterObjectClass(TFILEBANKTREE::kClass); }

TFILEBANKTREE::TFILEBANKTREE() : TFILEBANKTREE(kDefaultCapacity, kDefaultDelta) {}

TFILEBANKTREE::TFILEBANKTREE(int32_t capacity, int32_t delta) : delta_(std::max(delta, 1)) {
  assert(capacity >= 0);
  SetCapacity(capacity);
}

TFILEBANKTREE::TFILEBANKTREE(LoadTag tag) : TBASEOBJECT(tag) {}

TFILEBANKTREE::~TFILEBANKTREE() = default;

void TFILEBANKTREE::SetCapacity(int32_t n) {
  assert(n >= slotsUsed_);
  entries_.resize(static_cast<size_t>(n));
  subTrees_.resize(static_cast<size_t>(n));
}

void TFILEBANKTREE::SetSubTree(int32_t slot, std::unique_ptr<TFILEBANKTREE> tree) {
  Entry(slot).SetIsDirectory(true);
  subTrees_[static_cast<size_t>(slot)] = std::move(tree);
}

int32_t TFILEBANKTREE::Find(std::string_view name) const {
  int32_t p = root_;
  while (p != kNone) {
    const TFILEBANKENTRY& entry = Entry(p);
    int32_t c = CompareEntryName(entry.EntryName(), name);
    if (c == 0) return p;
    p = c > 0 ? entry.Left() : entry.Right();
  }
  return kNone;
}

void TFILEBANKTREE::ForEach(const std::function<void(int32_t slot)>& visit) const {
  // Explicit stack: pre-order without recursion.
  std::vector<int32_t> pending;
  if (root_ != kNone) pending.push_back(root_);
  while (!pending.empty()) {
    int32_t p = pending.back();
    pending.pop_back();
    visit(p);
    const TFILEBANKENTRY& entry = Entry(p);
    if (entry.Right() != kNone) pending.push_back(entry.Right());
    if (entry.Left() != kNone) pending.push_back(entry.Left());
  }
}

int32_t TFILEBANKTREE::TakeSlot(bool& fresh) {
  if (freeHead_ != kNone) {
    fresh = false;
    int32_t slot = freeHead_;
    freeHead_ = Entry(slot).Left();
    return slot;
  }
  fresh = true;
  if (slotsUsed_ == Capacity()) {
    int64_t grown = static_cast<int64_t>(Capacity()) + delta_;
    SetCapacity(static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX)));
  }
  return slotsUsed_;
}

int32_t TFILEBANKTREE::AddItem(std::string_view name) {
  constexpr auto table = RscFileBankMessages();
  if (name.size() > static_cast<size_t>(TFILEBANKENTRY::kMaxNameLength))
    Raise<ERSCFILEBANKPATHINVALID>(table, "srscfilebankitemnametoolong",
                                   {name, TFILEBANKENTRY::kMaxNameLength});
  if (name.find('\0') != std::string_view::npos)
    Raise<ERSCFILEBANKPATHINVALID>(table, "srscfilebankitemnamezero", {name});

  bool fresh = false;
  int32_t previousHead = freeHead_;
  int32_t slot = TakeSlot(fresh);
  // A queued slot's bytes (its queue link among them) are put back if the
  // insertion fails.
  TFILEBANKENTRY previous = Entry(slot);
  Entry(slot).Reset(name);
  try {
    bool grown = false;
    root_ = Insert(root_, slot, name, grown);
  } catch (...) {
    // Nothing was relinked (a duplicate is found on the way down); give
    // the slot back where it came from.
    if (!fresh) {
      Entry(slot) = previous;
      freeHead_ = previousHead;
    }
    throw;
  }
  ++itemCount_;
  if (fresh) ++slotsUsed_;
  return slot;
}

int32_t TFILEBANKTREE::Insert(int32_t p, int32_t slot, std::string_view name, bool& grown) {
  if (p == kNone) {
    TFILEBANKENTRY& entry = Entry(slot);
    entry.SetLeft(kNone);
    entry.SetRight(kNone);
    entry.SetBalance(0);
    grown = true;
    return slot;
  }
  int32_t c = CompareEntryName(Entry(p).EntryName(), name);
  if (c == 0) Raise<EDUPLICATEERROR>(RscFileBankMessages(), "srscfilebankitemduplicate", {name});
  int side = c > 0 ? TFILEBANKENTRY::kLeft : TFILEBANKENTRY::kRight;
  int32_t child = Insert(Entry(p).Child(side), slot, name, grown);
  Entry(p).SetChild(side, child);
  return grown ? AfterGrowth(p, side, grown) : p;
}

// The subtree on `side` of p grew by one level.
int32_t TFILEBANKTREE::AfterGrowth(int32_t p, int side, bool& grown) {
  const int other = 1 - side;
  const int32_t s = side == TFILEBANKENTRY::kLeft ? -1 : 1;  // balance leaning to `side`
  TFILEBANKENTRY& e = Entry(p);
  if (e.Balance() == -s) {
    e.SetBalance(0);
    grown = false;
    return p;
  }
  if (e.Balance() == 0) {
    e.SetBalance(s);
    return p;
  }
  int32_t p1 = e.Child(side);
  TFILEBANKENTRY& e1 = Entry(p1);
  if (e1.Balance() == s) {
    // Single rotation.
    e.SetChild(side, e1.Child(other));
    e1.SetChild(other, p);
    e.SetBalance(0);
    e1.SetBalance(0);
    p = p1;
  } else {
    p = RotateDouble(p, side);
  }
  grown = false;
  return p;
}

std::unique_ptr<TFILEBANKTREE> TFILEBANKTREE::DeleteItem(std::string_view name) {
  // Always searched by name, also for a single entry, so that a name not
  // present never deletes another entry.
  int32_t deleted = kNone;
  bool shrunk = false;
  root_ = Remove(root_, name, deleted, shrunk);
  --itemCount_;
  std::unique_ptr<TFILEBANKTREE> subTree = std::move(subTrees_[static_cast<size_t>(deleted)]);
  if (deleted == slotsUsed_ - 1) {
    --slotsUsed_;
  } else {
    Entry(deleted).SetLeft(kNone);
    if (freeHead_ == kNone)
      freeHead_ = deleted;
    else
      Entry(freeTail_).SetLeft(deleted);
    freeTail_ = deleted;
  }
  return subTree;
}

int32_t TFILEBANKTREE::Remove(int32_t p, std::string_view name, int32_t& deleted, bool& shrunk) {
  if (p == kNone) Raise<ENOTFOUND>(RscFileBankMessages(), "srscfilebankitemnotfound", {name});
  int32_t c = CompareEntryName(Entry(p).EntryName(), name);
  if (c != 0) {
    int side = c > 0 ? TFILEBANKENTRY::kLeft : TFILEBANKENTRY::kRight;
    int32_t child = Remove(Entry(p).Child(side), name, deleted, shrunk);
    Entry(p).SetChild(side, child);
    return shrunk ? AfterShrink(p, side, shrunk) : p;
  }
  deleted = p;
  TFILEBANKENTRY& e = Entry(p);
  shrunk = true;
  if (e.Right() == kNone) return e.Left();
  if (e.Left() == kNone) return e.Right();
  // Two children: the in-order predecessor takes p's place and links, so
  // no entry is copied and every other slot index stays valid.
  int32_t t = kNone;
  int32_t left = RemoveRightmost(e.Left(), t, shrunk);
  TFILEBANKENTRY& et = Entry(t);
  et.SetLeft(left);
  et.SetRight(e.Right());
  et.SetBalance(e.Balance());
  return shrunk ? AfterShrink(t, TFILEBANKENTRY::kLeft, shrunk) : t;
}

int32_t TFILEBANKTREE::RemoveRightmost(int32_t p, int32_t& removed, bool& shrunk) {
  TFILEBANKENTRY& e = Entry(p);
  if (e.Right() == kNone) {
    removed = p;
    shrunk = true;
    return e.Left();
  }
  int32_t right = RemoveRightmost(e.Right(), removed, shrunk);
  e.SetRight(right);
  return shrunk ? AfterShrink(p, TFILEBANKENTRY::kRight, shrunk) : p;
}

// The subtree on `side` of p became one level lower.
int32_t TFILEBANKTREE::AfterShrink(int32_t p, int side, bool& shrunk) {
  const int other = 1 - side;
  const int32_t s = side == TFILEBANKENTRY::kLeft ? -1 : 1;  // balance leaning to `side`
  TFILEBANKENTRY& e = Entry(p);
  if (e.Balance() == s) {
    e.SetBalance(0);
    return p;
  }
  if (e.Balance() == 0) {
    e.SetBalance(-s);
    shrunk = false;
    return p;
  }
  int32_t p1 = e.Child(other);
  TFILEBANKENTRY& e1 = Entry(p1);
  int32_t b1 = e1.Balance();
  if (b1 != s) {
    // Single rotation; a balanced p1 leaves the height unchanged.
    e.SetChild(other, e1.Child(side));
    e1.SetChild(side, p);
    if (b1 == 0) {
      e.SetBalance(-s);
      e1.SetBalance(s);
      shrunk = false;
    } else {
      e.SetBalance(0);
      e1.SetBalance(0);
    }
    return p1;
  }
  return RotateDouble(p, other);
}

// Rebalances p, two levels higher on `heavy` where its child leans the other
// way: that child's inner child becomes the subtree's balanced root.
int32_t TFILEBANKTREE::RotateDouble(int32_t p, int heavy) {
  const int inner = 1 - heavy;
  const int32_t s = heavy == TFILEBANKENTRY::kLeft ? -1 : 1;  // balance leaning to `heavy`
  TFILEBANKENTRY& e = Entry(p);
  const int32_t p1 = e.Child(heavy);
  TFILEBANKENTRY& e1 = Entry(p1);
  const int32_t p2 = e1.Child(inner);
  TFILEBANKENTRY& e2 = Entry(p2);
  e1.SetChild(inner, e2.Child(heavy));
  e2.SetChild(heavy, p1);
  e.SetChild(heavy, e2.Child(inner));
  e2.SetChild(inner, p);
  e.SetBalance(e2.Balance() == s ? -s : 0);
  e1.SetBalance(e2.Balance() == -s ? s : 0);
  e2.SetBalance(0);
  return p2;
}

// ---- Streaming ----

void TFILEBANKTREE::Save(TRESOURCE& resource) const {
  TBASEOBJECT::Save(resource);
  uint8_t header[kHeaderSize];
  const int32_t fields[kHeaderInts] = {delta_, slotsUsed_, itemCount_, root_, freeHead_, freeTail_};
  for (int i = 0; i < kHeaderInts; ++i) PutLEInt32(header + 4 * i, fields[i]);
  resource.Write(header, sizeof header);
  // Slots are bytes already, laid out one after another.
  if (slotsUsed_ > 0) resource.Write(entries_.front().Bytes(), slotsUsed_ * TFILEBANKENTRY::kSize);
  ForEach([&](int32_t slot) {
    if (Entry(slot).IsDirectory()) SubTree(slot)->Save(resource);
  });
}

void TFILEBANKTREE::Load(TRESOURCE& resource) {
  if (depth_ > kMaxDepth) RaiseBankInvalid(resource);
  root_ = kNone;
  TBASEOBJECT::Load(resource);
  uint8_t header[kHeaderSize];
  resource.Read(header, kHeaderSize);
  int32_t delta = GetLEInt32(header);
  int32_t slotsUsed = GetLEInt32(header + 4);
  if (delta < 1 || slotsUsed < 0) RaiseBankInvalid(resource);
  // The slots must be there before they size the array.
  int64_t left = static_cast<int64_t>(resource.GetLength()) - resource.GetPosition();
  if (static_cast<int64_t>(slotsUsed) * TFILEBANKENTRY::kSize > left)
    Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {resource.Name()});

  ClaimLoadMemory(resource, int64_t{slotsUsed} * int64_t{sizeof(TFILEBANKENTRY) +
                                                         sizeof(std::unique_ptr<TFILEBANKTREE>)});
  subTrees_.clear();
  slotsUsed_ = 0;
  SetCapacity(slotsUsed);
  if (slotsUsed > 0) {
    static_assert(sizeof(TFILEBANKENTRY) == TFILEBANKENTRY::kSize);
    resource.Read(entries_.data(), slotsUsed * TFILEBANKENTRY::kSize);
  }
  delta_ = delta;
  slotsUsed_ = slotsUsed;
  itemCount_ = GetLEInt32(header + 8);
  root_ = GetLEInt32(header + 12);
  freeHead_ = GetLEInt32(header + 16);
  freeTail_ = GetLEInt32(header + 20);
  CheckLoaded(resource);

  // Stored SubTree values mean nothing; directories get new trees below.
  for (TFILEBANKENTRY& entry : entries_) entry.Put(TFILEBANKENTRY::kSubTreeAt, 0);
  std::vector<int32_t> directories;
  ForEach([&](int32_t slot) {
    if (Entry(slot).IsDirectory()) directories.push_back(slot);
  });
  for (int32_t slot : directories) {
    ClaimLoadMemory(resource, kClass.instanceSize);
    auto subTree = std::make_unique<TFILEBANKTREE>(LoadTag{});
    subTree->depth_ = depth_ + 1;
    subTree->LoadChecked(resource);
    subTrees_[static_cast<size_t>(slot)] = std::move(subTree);
  }
}

// A slot array read from a bank is used as links and sizes only after this
// check: every link in range, every slot at most once in the tree or the
// queue, names NUL-terminated, strictly ascending in order, and balances
// equal to the real height differences (which bounds the depth).
void TFILEBANKTREE::CheckLoaded(TRESOURCE& resource) const {
  if (!IsSlotOrNone(root_) || !IsSlotOrNone(freeHead_) || itemCount_ < 0 || itemCount_ > slotsUsed_)
    RaiseBankInvalid(resource);
  std::vector<uint8_t> state(static_cast<size_t>(slotsUsed_), kUnseen);
  const int32_t linked = CheckLoadedTree(resource, state);
  if (linked != itemCount_) RaiseBankInvalid(resource);
  const int32_t queued = CheckLoadedFreeQueue(resource, state);
  // Every used slot is either linked or queued.
  if (linked + queued != slotsUsed_) RaiseBankInvalid(resource);
}

bool TFILEBANKTREE::IsSlotOrNone(int32_t slot) const {
  return slot == kNone || (slot >= 0 && slot < slotsUsed_);
}

int32_t TFILEBANKTREE::CheckLoadedTree(TRESOURCE& resource, std::vector<uint8_t>& state) const {
  std::vector<int32_t> height(static_cast<size_t>(slotsUsed_), 0);
  // Iterative walk; each slot enters the stack once at most. Phase 0: first
  // visit; phase 1: left subtree done, the slot's turn in order; phase 2:
  // both subtrees done, its height is known.
  std::vector<std::pair<int32_t, int>> stack;
  int32_t linked = 0;
  std::string_view previous;
  bool havePrevious = false;
  if (root_ != kNone) stack.emplace_back(root_, 0);
  while (!stack.empty()) {
    auto& [p, phase] = stack.back();
    const TFILEBANKENTRY& e = Entry(p);
    if (phase == 0) {
      if (state[static_cast<size_t>(p)] != kUnseen) RaiseBankInvalid(resource);
      state[static_cast<size_t>(p)] = kInTree;
      if (std::memchr(e.Bytes(), 0, TFILEBANKENTRY::kMaxNameLength + 1) == nullptr)
        RaiseBankInvalid(resource);
      if (!IsSlotOrNone(e.Left()) || !IsSlotOrNone(e.Right())) RaiseBankInvalid(resource);
      phase = 1;
      if (e.Left() != kNone) stack.emplace_back(e.Left(), 0);
    } else if (phase == 1) {
      if (havePrevious && CompareEntryName(previous, e.EntryName()) >= 0)
        RaiseBankInvalid(resource);
      previous = e.EntryName();
      havePrevious = true;
      ++linked;
      phase = 2;
      if (e.Right() != kNone) stack.emplace_back(e.Right(), 0);
    } else {
      int32_t hl = e.Left() == kNone ? 0 : height[static_cast<size_t>(e.Left())];
      int32_t hr = e.Right() == kNone ? 0 : height[static_cast<size_t>(e.Right())];
      if (hr - hl != e.Balance()) RaiseBankInvalid(resource);
      height[static_cast<size_t>(p)] = std::max(hl, hr) + 1;
      stack.pop_back();
    }
  }
  return linked;
}

int32_t TFILEBANKTREE::CheckLoadedFreeQueue(TRESOURCE& resource,
                                            std::vector<uint8_t>& state) const {
  // Slots not in the tree, each once, ending at FreeTail.
  int32_t queued = 0;
  for (int32_t q = freeHead_, last = kNone;; last = q, q = Entry(q).Left()) {
    if (q == kNone) {
      if (freeHead_ != kNone && last != freeTail_) RaiseBankInvalid(resource);
      break;
    }
    if (!IsSlotOrNone(q) || state[static_cast<size_t>(q)] != kUnseen) RaiseBankInvalid(resource);
    state[static_cast<size_t>(q)] = kQueued;
    ++queued;
  }
  return queued;
}

}  // namespace kvx
