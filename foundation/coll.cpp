/*
 * Implements a growable array of owned object pointers and its streaming, plus a sorted form that
 * streams two order flags and a binary form that searches and inserts by Compare. items_ holds raw
 * pointers; its size is the capacity, the first count_ slots are in use and each owns its object,
 * and the slots past count_ stay null. FreeAll, FreeAt and FreeRange delete items, while DeleteAt
 * hands the removed one back. Load reads the delta, the count and then one object record per item
 * through LoadObject; the sorted form reads its flags after that, so Save must write the fields in
 * the same order.
 */
#include "foundation/coll.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace kvx {

namespace {

// Each %d is filled in order from the brace list that is passed to Raise.
constexpr MessageEntry kMessages[] = {
    {"scollectionindexerror", "Collection index %d out of range [0; %d)"},
    {"scollectioncounterror", "Collection item count %d is invalid"},
    {"scollectionarrayerror", "Collection array %d/%d out of range [0; %d)"},
    {"scollectionitemduplicate", "Duplicate item found at index %d"},
};

constexpr UnitMessageTable<kMessages> kTable{};

[[noreturn]] void RaiseCountError(int32_t n) {
  Raise<ERANGEERROR>(kTable, "scollectioncounterror", {n});
}

// Bytes of the smallest object record: the class id alone.
constexpr int32_t kMinObjectRecord = 4;

}  // namespace

constinit const ObjectClass TCOLLECTION::kClass{104080021, "TCOLLECTION", &TBASEOBJECT::kClass,
                                                &CreateLoadObject<TCOLLECTION>,
                                                sizeof(TCOLLECTION)};
// These entries carry no factory and no instance size, which marks the classes as abstract in the
// registry's terms.
constinit const ObjectClass TCOLLECTIONSORTED::kClass{104080021, "TCOLLECTIONSORTED",
                                                      &TCOLLECTION::kClass, nullptr};
constinit const ObjectClass TCOLLECTIONSORTEDBINARY::kClass{104080021, "TCOLLECTIONSORTEDBINARY",
                                                            &TCOLLECTIONSORTED::kClass, nullptr};

// ---- TCOLLECTION ----

TCOLLECTION::TCOLLECTION(int32_t capacity, int32_t delta) {
  // The delta is set first so it is clamped to at least 1; a negative capacity raises the count
  // error, since count_ is still 0 here.
  SetDelta(delta);
  SetCapacity(capacity);
}

TCOLLECTION::~TCOLLECTION() { FreeAll(); }

void TCOLLECTION::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    Raise<ERANGEERROR>(kTable, "scollectionindexerror", {index, count_});
}

// Capped at INT32_MAX, so a capacity of INT32_MAX-3 plus a delta of 10 grows to INT32_MAX instead
// of overflowing.
void TCOLLECTION::GrowTo(int64_t capacity) {
  items_.resize(static_cast<size_t>(std::min<int64_t>(capacity, INT32_MAX)), nullptr);
}

TBASEOBJECT* TCOLLECTION::GetItem(int32_t index) const {
  CheckIndex(index, count_);
  return items_[static_cast<size_t>(index)];
}

void TCOLLECTION::PutItem(int32_t index, std::unique_ptr<TBASEOBJECT>&& item) {
  CheckIndex(index, count_);
  // The old object is deleted when `replaced` leaves scope, after the new pointer has been stored.
  std::unique_ptr<TBASEOBJECT> replaced(Slot(index));
  Slot(index) = item.release();
}

void TCOLLECTION::InsertAt(int32_t index, std::unique_ptr<TBASEOBJECT>&& item) {
  // An index equal to count_ is allowed and appends the item.
  CheckIndex(index, count_ + 1);
  // Grows only when full, by delta: four items at capacity 4 with a delta of 8 grow to 12 slots.
  if (count_ == Capacity()) {
    if (count_ == INT32_MAX) RaiseCountError(count_);
    GrowTo(static_cast<int64_t>(Capacity()) + delta_);
  }
  auto at = items_.begin() + index;
  // Shifts [index, count_) one slot right; the slot at count_ exists because capacity now exceeds
  // count_.
  std::copy_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
  *at = item.release();
  ++count_;
}

std::unique_ptr<TBASEOBJECT> TCOLLECTION::DeleteAt(int32_t index) {
  CheckIndex(index, count_);
  std::unique_ptr<TBASEOBJECT> removed(Slot(index));
  auto at = items_.begin() + index;
  std::copy(at + 1, items_.begin() + count_, at);
  --count_;
  // Clearing the vacated last slot keeps every slot past count_ null.
  Slot(count_) = nullptr;
  return removed;
}

void TCOLLECTION::FreeAt(int32_t index) { DeleteAt(index).reset(); }

void TCOLLECTION::FreeRange(int32_t index, int32_t n) {
  if (n < 0) RaiseCountError(n);
  CheckIndex(index, count_);
  // The sum is taken in 64 bits so it cannot overflow: index 2 with n 3 and count 4 raises.
  if (static_cast<int64_t>(index) + n > count_)
    Raise<ERANGEERROR>(kTable, "scollectionarrayerror", {index, n, count_});
  auto first = items_.begin() + index;
  auto end = items_.begin() + count_;
  // Deletes the n items, moves the tail left, then nulls the n slots it vacated.
  for (auto it = first; it != first + n; ++it) delete std::exchange(*it, nullptr);
  std::copy(first + n, end, first);
  std::fill(end - n, end, nullptr);
  count_ -= n;
}

void TCOLLECTION::FreeAll() {
  for (int32_t i = 0; i < count_; ++i) delete std::exchange(Slot(i), nullptr);
  ClearStorage();
}

void TCOLLECTION::ClearStorage() {
  count_ = 0;
  // With the storage released, Capacity() drops to 0.
  items_.clear();
  items_.shrink_to_fit();
}

void TCOLLECTION::SetCapacity(int32_t n) {
  // Capacity can never drop below count_, so shrinking discards only null slots.
  if (n < count_) RaiseCountError(n);
  items_.resize(static_cast<size_t>(n), nullptr);
}

void TCOLLECTION::SetDelta(int32_t n) { delta_ = std::max(n, 1); }

void TCOLLECTION::InsertCollection(int32_t index, const TCOLLECTION& other) {
  CheckIndex(index, count_ + 1);
  int32_t n = other.count_;
  if (n == 0) return;
  if (static_cast<int64_t>(count_) + n > INT32_MAX) RaiseCountError(n);
  // Taken before the storage moves: `other` may be this collection.
  std::vector<TBASEOBJECT*> inserted(other.items_.begin(), other.items_.begin() + n);
  // Grows to exactly the size needed rather than by delta.
  if (count_ + n > Capacity()) GrowTo(count_ + n);
  auto at = items_.begin() + index;
  std::copy_backward(at, items_.begin() + count_, items_.begin() + count_ + n);
  std::copy(inserted.begin(), inserted.end(), at);
  count_ += n;
}

void TCOLLECTION::AddCollection(const TCOLLECTION& other) { InsertCollection(count_, other); }

int32_t TCOLLECTION::IndexOf(const TBASEOBJECT* item) const {
  for (int32_t i = 0; i < count_; ++i)
    if (items_[static_cast<size_t>(i)] == item) return i;
  return -1;
}

int32_t TCOLLECTION::Add(std::unique_ptr<TBASEOBJECT>&& item) {
  int32_t index = count_;
  InsertAt(index, std::move(item));
  return index;
}

void TCOLLECTION::Load(TRESOURCE& resource) {
  TBASEOBJECT::Load(resource);
  // The fields come in the order Save writes them: delta, count, then count object records.
  int32_t delta = ReadInt32(resource);
  int32_t n = ReadInt32(resource);
  if (n < 0) RaiseCountError(n);
  // Each item needs at least 4 bytes, so a count of 1000 with 100 bytes left raises before
  // anything is reserved.
  CheckRecordsFit(resource, n, kMinObjectRecord);
  // Claims only the pointer array; the objects that LoadObject creates are claimed as they load.
  ClaimLoadMemory(resource, int64_t{n} * int64_t{sizeof(TBASEOBJECT*)});
  // The slots are filled apart and become the storage whole, so a failure
  // leaves the collection as it was.
  std::vector<TBASEOBJECT*> loaded;
  loaded.reserve(static_cast<size_t>(n));
  try {
    for (int32_t i = 0; i < n; ++i) loaded.push_back(LoadObject(resource).release());
  } catch (...) {
    for (TBASEOBJECT* item : loaded) delete item;
    throw;
  }
  // The old items are freed only after every new item has loaded.
  FreeAll();
  SetDelta(delta);
  // The storage becomes `loaded`, so the capacity is exactly n afterwards.
  items_.swap(loaded);
  count_ = n;
}

void TCOLLECTION::Save(TRESOURCE& resource) const {
  TBASEOBJECT::Save(resource);
  WriteInt32(resource, delta_);
  WriteInt32(resource, count_);
  for (int32_t i = 0; i < count_; ++i) SaveObject(items_[static_cast<size_t>(i)], resource);
}

// ---- TCOLLECTIONSORTED ----

void TCOLLECTIONSORTED::Load(TRESOURCE& resource) {
  TCOLLECTION::Load(resource);
  // One byte per flag, after the whole base payload.
  ascending_ = ReadByteBool(resource);
  unique_ = ReadByteBool(resource);
}

void TCOLLECTIONSORTED::Save(TRESOURCE& resource) const {
  TCOLLECTION::Save(resource);
  WriteByteBool(resource, ascending_);
  WriteByteBool(resource, unique_);
}

// ---- TCOLLECTIONSORTEDBINARY ----

int32_t TCOLLECTIONSORTEDBINARY::IndexOf(const TBASEOBJECT* key) const {
  // A positive c(i) means item i sorts after the key; the search assumes the items are in the
  // order Compare gives.
  auto c = [&](int32_t i) { return Compare(GetItem(i), key); };
  if (Count() == 0) return -1;
  if (Count() == 1) return c(0) == 0 ? 0 : -1;
  int32_t lo = 0;
  int32_t hi = Count() - 1;
  int32_t cLo = c(lo);
  int32_t cHi = c(hi);
  for (;;) {
    // The key lies outside the range [lo, hi], so no equal item can be inside it.
    if (cLo > 0 || cHi < 0) return -1;
    if (cLo == 0) return lo;
    if (cHi == 0) return hi;
    // Example: for items 1,3,5,7,9 and key 7, mid 2 gives c<0, so lo=3 and hi=3, and c(3)==0
    // returns 3.
    int32_t mid = (lo + hi) / 2;
    int32_t cMid = c(mid);
    if (cMid == 0) return mid;
    // The end on the far side was compared already: step past it too.
    if (cMid > 0) {
      hi = mid - 1;
      lo = lo + 1;
    } else {
      lo = mid + 1;
      hi = hi - 1;
    }
    if (lo > hi) return -1;
    cLo = c(lo);
    cHi = c(hi);
  }
}

int32_t TCOLLECTIONSORTEDBINARY::Add(std::unique_ptr<TBASEOBJECT>&& item) {
  const TBASEOBJECT* x = item.get();
  auto c = [&](int32_t i) { return Compare(GetItem(i), x); };
  // An equal item at i: refused when Unique, else the new one goes before it.
  auto take = [&](int32_t i) {
    if (Unique()) Raise<EDUPLICATEERROR>(kTable, "scollectionitemduplicate", {i});
    return i;
  };
  auto position = [&]() -> int32_t {
    // With a single item, an equal key goes before it, a smaller key goes before it and a larger
    // key goes after it.
    if (Count() == 0) return 0;
    if (Count() == 1) {
      int32_t c0 = c(0);
      if (c0 == 0) return take(0);
      return c0 > 0 ? 0 : 1;
    }
    int32_t lo = 0;
    int32_t hi = Count() - 1;
    int32_t cLo = c(lo);
    int32_t cHi = c(hi);
    // The key sorts before the first item or after the last one.
    if (cLo > 0) return 0;
    if (cHi < 0) return Count();
    for (;;) {
      if (cLo == 0) return take(lo);
      if (cHi == 0) return take(hi);
      int32_t mid = (lo + hi) / 2;
      int32_t cMid = c(mid);
      if (cMid == 0) return take(mid);
      // Only the bound that moved is compared again; the other keeps its earlier result.
      if (cMid > 0) {
        hi = mid - 1;
        cHi = c(hi);
      } else {
        lo = mid + 1;
        cLo = c(lo);
      }
      // One candidate is left: insert before it when it is larger, otherwise after it.
      if (lo == hi) {
        if (cLo == 0) return take(lo);
        return cLo > 0 ? lo : lo + 1;
      }
      if (lo < hi) continue;
      // The bounds crossed: lo = hi + 1.
      if (cLo == 0) return take(lo);
      if (cHi == 0) return take(hi);
      // Example: adding 25 to 10,20,30,40 ends with lo=2 (30) and hi=1 (20); 30 is above 20 and
      // cHi<0, so it returns 2.
      if (Compare(GetItem(lo), GetItem(hi)) > 0) {
        if (cLo < 0) return lo + 1;
        if (cHi < 0) return lo;
        return hi;
      }
      if (cHi < 0) return hi + 1;
      if (cLo < 0) return hi;
      return lo;
    }
  };
  // The position is found before InsertAt shifts the items at and after it.
  int32_t at = position();
  InsertAt(at, std::move(item));
  return at;
}

}  // namespace kvx
