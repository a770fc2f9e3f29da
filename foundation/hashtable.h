// Chained hash tables of streamable items, the string-keyed table, and the
// environment table of named string variables with $NAME$ / %NAME%
// expansion.
//
//   item:   int32 class id | int32 HashValue [| string Key [| string Value]]
//   table:  int32 class id | int32 BucketCount | int32 Count
//           | Count item records: bucket 0's chain head to tail, then bucket 1's, ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/baseobject.h"

namespace kvx {

class THASHTABLEITEM : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;  // id 104080051

  THASHTABLEITEM() = default;
  explicit THASHTABLEITEM(LoadTag) {}

  const ObjectClass& Class() const override { return kClass; }

  // Next item of the same bucket, nullptr at the chain's end.
  THASHTABLEITEM* Next() const { return next_; }
  // The bucket the item was filed under.
  int32_t HashValue() const { return hashValue_; }

  void Load(TRESOURCE& resource) override;
  void Save(TRESOURCE& resource) const override;

 private:
  friend class THASHTABLE;
  THASHTABLEITEM* next_ = nullptr;  // not owned: the table owns every item
  int32_t hashValue_ = 0;
};

class THASHTABLEANSISTRINGITEM : public THASHTABLEITEM {
 public:
  static const ObjectClass kClass;  // id 104080052

  explicit THASHTABLEANSISTRINGITEM(std::string_view key) : key_(key) {}
  explicit THASHTABLEANSISTRINGITEM(LoadTag tag) : THASHTABLEITEM(tag) {}

  const ObjectClass& Class() const override { return kClass; }
  const std::string& Key() const { return key_; }

  void Load(TRESOURCE& resource) override;
  void Save(TRESOURCE& resource) const override;

 private:
  std::string key_;
};

class TENVIRONMENTITEM : public THASHTABLEANSISTRINGITEM {
 public:
  static const ObjectClass kClass;  // id 106280009

  // `key` is the normalised variable name.
  TENVIRONMENTITEM(std::string_view key, std::string_view value)
      : THASHTABLEANSISTRINGITEM(key), value_(value) {}
  explicit TENVIRONMENTITEM(LoadTag tag) : THASHTABLEANSISTRINGITEM(tag) {}

  const ObjectClass& Class() const override { return kClass; }
  const std::string& Value() const { return value_; }
  void SetValue(std::string_view value) { value_.assign(value); }

  void Load(TRESOURCE& resource) override;
  void Save(TRESOURCE& resource) const override;

 private:
  std::string value_;
};

// Owns its items: FreeAll, RemoveFree and destruction free them. Hashing
// and equality come from a subclass.
class THASHTABLE : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;  // id 104080002 (inherited), abstract
  static constexpr int32_t kMinBucketCount = 113;
  // The most buckets a table may have, made or loaded.
  static constexpr int32_t kMaxBucketCount = 1 << 24;

  // bucketCount buckets, but at least 113. More than kMaxBucketCount raises
  // ERANGEERROR (the bucket count error) before anything is allocated.
  explicit THASHTABLE(int32_t bucketCount);
  explicit THASHTABLE(LoadTag) : THASHTABLE(kMinBucketCount) {}
  ~THASHTABLE() override;

  const ObjectClass& Class() const override { return kClass; }

  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  // Items filed behind another item of their bucket.
  int32_t Collisions() const { return collisions_; }
  int32_t Count() const { return count_; }
  // Head of a bucket's chain (nullptr when empty). Requires: 0 <= index < BucketCount.
  THASHTABLEITEM* Bucket(int32_t index) const { return buckets_[static_cast<size_t>(index)]; }

  // Files the item at the end of its bucket's chain and returns it. An
  // equal item already held raises EDUPLICATEERROR; `item` then stays with
  // the caller and nothing changes.
  THASHTABLEITEM* Add(std::unique_ptr<THASHTABLEITEM>&& item);
  // The first item of the key's bucket that Compare finds equal, or nullptr.
  THASHTABLEITEM* Find(const THASHTABLEITEM& key) const;
  bool Contains(const THASHTABLEITEM& key) const { return Find(key) != nullptr; }
  // Unlinks that very item (found through its HashValue) and hands it back.
  // ENOTFOUND when no item of its bucket is equal; EOBJECTCLASSERROR when
  // the bucket is out of range or the equal item is another object.
  std::unique_ptr<THASHTABLEITEM> Remove(const THASHTABLEITEM& item);
  void RemoveFree(const THASHTABLEITEM& item) { Remove(item).reset(); }
  void FreeAll();

  // 0 when a and b are equal.
  virtual int32_t Compare(const THASHTABLEITEM& a, const THASHTABLEITEM& b) const = 0;
  // The item's bucket, 0 .. BucketCount - 1.
  virtual int32_t Hash(const THASHTABLEITEM& item) const = 0;

  // Load refuses damaged records: a bucket count below 1 or above
  // kMaxBucketCount, a negative item count, an item of another class than
  // ItemClass(), or a stored HashValue outside the buckets. The bucket
  // array counts against the load's memory allowance (ClaimLoadMemory).
  void Load(TRESOURCE& resource) override;
  // Refuses, writing nothing, a table whose loading would claim more than
  // the allowance (LoadClaim), with the allowance's message.
  void Save(TRESOURCE& resource) const override;
  // The memory that loading this table's record on its own claims: the
  // table, its bucket array and its items.
  int64_t LoadClaim() const;

 protected:
  // The class every item of the table is of (or descends from).
  virtual const ObjectClass& ItemClass() const { return THASHTABLEITEM::kClass; }

 private:
  void CheckHashValue(int32_t hashValue) const;

  std::vector<THASHTABLEITEM*> buckets_;  // owns every item of every chain
  int32_t collisions_ = 0;
  int32_t count_ = 0;
};

// Keyed by the items' strings; letter case counts.
class THASHTABLEANSISTRING : public THASHTABLE {
 public:
  static const ObjectClass kClass;  // id 104080053

  explicit THASHTABLEANSISTRING(int32_t bucketCount) : THASHTABLE(bucketCount) {}
  explicit THASHTABLEANSISTRING(LoadTag tag) : THASHTABLE(tag) {}

  const ObjectClass& Class() const override { return kClass; }

  // Adds a new item of the table's item class with that key (in an
  // environment: a variable with an empty value); EDUPLICATEERROR when the
  // key is held.
  THASHTABLEANSISTRINGITEM* AddKey(std::string_view key);
  THASHTABLEANSISTRINGITEM* FindKey(std::string_view key) const;

  // Both keys empty: 0; only a's: -1; only b's: 1; otherwise the difference
  // of the first differing bytes (unsigned) up to the first NUL.
  // Requires: both items are string items.
  int32_t Compare(const THASHTABLEITEM& a, const THASHTABLEITEM& b) const override;
  // ELF hash of the key modulo BucketCount. Requires: a string item.
  int32_t Hash(const THASHTABLEITEM& item) const override;

 protected:
  const ObjectClass& ItemClass() const override { return THASHTABLEANSISTRINGITEM::kClass; }
  // The item AddKey inserts: always of ItemClass(), so that no item of a
  // foreign class enters a derived table.
  virtual std::unique_ptr<THASHTABLEANSISTRINGITEM> NewKeyItem(std::string_view key) const;
};

// The ELF (System V symbol) hash of every byte of `key`.
uint32_t ElfHash(std::string_view key);

// Named string variables. Names are normalised: leading and trailing
// blanks, tabs, '$' and '%' removed, a-z upper-cased.
class TENVIRONMENT : public THASHTABLEANSISTRING {
 public:
  static const ObjectClass kClass;  // id 106280005
  // Expansion stops at this depth of nested references.
  static constexpr int kMaxExpandDepth = 5;
  // At most this many characters of a process environment value are used.
  static constexpr size_t kMaxProcessValue = 255;

  explicit TENVIRONMENT(int32_t bucketCount) : THASHTABLEANSISTRING(bucketCount) {}
  explicit TENVIRONMENT(LoadTag tag) : THASHTABLEANSISTRING(tag) {}

  const ObjectClass& Class() const override { return kClass; }

  static std::string NormalizeName(std::string_view name);

  void SetVariable(std::string_view name, std::string_view value);
  // The value, or the empty string when the variable is not set.
  std::string GetVariable(std::string_view name) const;
  // The text with $NAME$ replaced by the variable's value and %NAME% by the
  // process environment's (name compared without regard to case), expanded
  // again in turn; values nest at most four deep. An unclosed reference
  // drops the rest of the text.
  std::string Expand(std::string_view text) const;

 protected:
  const ObjectClass& ItemClass() const override { return TENVIRONMENTITEM::kClass; }
  std::unique_ptr<THASHTABLEANSISTRINGITEM> NewKeyItem(std::string_view key) const override;

 private:
  std::string ExpandAt(std::string_view text, int depth) const;
};

}  // namespace kvx
