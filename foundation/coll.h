// Collections: a growable array of owned objects, and its sorted forms.
//
// TCOLLECTION keeps items in insertion order; TCOLLECTIONSORTED adds the
// Ascending and Unique options and an abstract Compare; TCOLLECTIONSORTEDBINARY
// keeps its items in Compare order on Add and finds them by binary search.
// All three stream under one class id:
//
//   int32 class id 104080021 | int32 Delta | int32 Count | Count object records
//   | sorted classes only: byte Ascending | byte Unique
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/baseobject.h"

namespace kvx {

// Owns its items: FreeAt, FreeRange, FreeAll, PutItem (for the item it
// replaces) and destruction free them. DeleteAt and ClearStorage only forget
// them; the caller then owns what they held.
class TCOLLECTION : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;  // id 104080021
  static constexpr int32_t kDefaultDelta = 32;

  // Empty; Delta 32, Capacity 0.
  TCOLLECTION() = default;
  // Empty; SetDelta(delta), then SetCapacity(capacity).
  TCOLLECTION(int32_t capacity, int32_t delta);
  explicit TCOLLECTION(LoadTag) {}
  ~TCOLLECTION() override;

  const ObjectClass& Class() const override { return kClass; }

  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  int32_t Delta() const { return delta_; }
  int32_t Count() const { return count_; }

  // Index arguments must lie in [0; Count) (InsertAt, InsertCollection: [0;
  // Count]), else ERANGEERROR "Collection index %d out of range [0; %d)".
  TBASEOBJECT* GetItem(int32_t index) const;
  // Frees the item held at index and stores `item`. On failure `item` is
  // left with the caller.
  void PutItem(int32_t index, std::unique_ptr<TBASEOBJECT>&& item);
  // Grows by Delta when full. On failure `item` is left with the caller.
  void InsertAt(int32_t index, std::unique_ptr<TBASEOBJECT>&& item);
  // Removes the item without freeing it and hands it back.
  std::unique_ptr<TBASEOBJECT> DeleteAt(int32_t index);
  void FreeAt(int32_t index);
  // n < 0: count error; index outside [0; Count): index error;
  // index + n > Count: array error.
  void FreeRange(int32_t index, int32_t n);
  void FreeAll();
  // Count and Capacity become 0; the items are NOT freed. Only for items
  // that are also held elsewhere (see InsertCollection).
  void ClearStorage();
  // Resizes the storage to n slots. Raises the count error when n < Count
  // (items would be lost).
  void SetCapacity(int32_t n);
  // Delta := n, or 1 when n < 1.
  void SetDelta(int32_t n);
  // Copies other's item pointers in at index, growing to exactly Count + n
  // when needed. `other` is not changed, so the items are then held twice:
  // the caller must ClearStorage one of the two before either is destroyed.
  void InsertCollection(int32_t index, const TCOLLECTION& other);
  void AddCollection(const TCOLLECTION& other);

  // First index holding that very object, or -1.
  virtual int32_t IndexOf(const TBASEOBJECT* item) const;
  // Appends; returns the index. On failure `item` is left with the caller.
  virtual int32_t Add(std::unique_ptr<TBASEOBJECT>&& item);

  // Load refuses a negative stored count with the count error; the items
  // are rebuilt through the class registry. Save requires every item to be
  // set (not null).
  void Load(TRESOURCE& resource) override;
  void Save(TRESOURCE& resource) const override;

 protected:
  void CheckIndex(int32_t index, int32_t limit) const;

 private:
  TBASEOBJECT*& Slot(int32_t index) { return items_[static_cast<size_t>(index)]; }
  void GrowTo(int64_t capacity);

  int32_t delta_ = kDefaultDelta;
  int32_t count_ = 0;
  std::vector<TBASEOBJECT*> items_;  // size() is the capacity; slots 0 .. count_-1 owned
};

// Adds the two options and the abstract Compare; does not sort by itself.
class TCOLLECTIONSORTED : public TCOLLECTION {
 public:
  static const ObjectClass kClass;  // id 104080021 (inherited), abstract

  // Both options true.
  TCOLLECTIONSORTED() = default;
  TCOLLECTIONSORTED(bool ascending, bool unique) : ascending_(ascending), unique_(unique) {}
  // Both options true.
  TCOLLECTIONSORTED(int32_t capacity, int32_t delta) : TCOLLECTION(capacity, delta) {}
  // Unique true.
  TCOLLECTIONSORTED(int32_t capacity, int32_t delta, bool ascending)
      : TCOLLECTION(capacity, delta), ascending_(ascending) {}
  TCOLLECTIONSORTED(int32_t capacity, int32_t delta, bool ascending, bool unique)
      : TCOLLECTION(capacity, delta), ascending_(ascending), unique_(unique) {}
  explicit TCOLLECTIONSORTED(LoadTag tag) : TCOLLECTION(tag) {}

  const ObjectClass& Class() const override { return kClass; }

  bool Ascending() const { return ascending_; }
  bool Unique() const { return unique_; }

  // Negative when a sorts before b, 0 when equal, positive when after. A
  // subclass uses Ascending to choose the direction.
  virtual int32_t Compare(const TBASEOBJECT* a, const TBASEOBJECT* b) const = 0;

  void Load(TRESOURCE& resource) override;
  void Save(TRESOURCE& resource) const override;

 private:
  bool ascending_ = true;
  bool unique_ = true;
};

// Keeps the items in Compare order on Add and searches them in IndexOf.
class TCOLLECTIONSORTEDBINARY : public TCOLLECTIONSORTED {
 public:
  static const ObjectClass kClass;  // id 104080021 (inherited), abstract

  using TCOLLECTIONSORTED::TCOLLECTIONSORTED;

  const ObjectClass& Class() const override { return kClass; }

  // Index of an item that Compare finds equal to `key`, or -1. Among equal
  // items, whichever the search meets first.
  int32_t IndexOf(const TBASEOBJECT* key) const override;
  // Inserts in Compare order, just before the first equal item the search
  // meets. With Unique, an equal item raises EDUPLICATEERROR "Duplicate item
  // found at index %d" and nothing is inserted (`item` stays with the caller).
  int32_t Add(std::unique_ptr<TBASEOBJECT>&& item) override;
};

}  // namespace kvx
