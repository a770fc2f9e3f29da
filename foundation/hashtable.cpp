/*
 * Implements chained hash tables whose items are streamable objects. THASHTABLE owns every item
 * through singly linked chains, one per bucket; a subclass supplies Hash, which picks the bucket,
 * and Compare, which decides equality. Add appends to the end of a chain, Find walks one chain,
 * and Remove unlinks that very object. Load builds a complete new bucket array and only then swaps
 * it in. THASHTABLEANSISTRING hashes string keys with ElfHash. TENVIRONMENT stores normalised
 * variable names and expands references to them and to the process environment, with a limit on
 * nesting.
 */
#include "foundation/hashtable.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "foundation/arrayansistring.h"
#include "foundation/platform/processenv.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"shashtableitemduplicateerror", "Duplicate hash table item"},
    {"shashtableitemnotfound", "Item with hashval %d not found"},
    {"shashtableitemillegalremove", "Illegal item with hashval %d for remove"},
    {"shashtablebucketcounterror", "Hash table bucket count %d is invalid"},
    {"shashtablecounterror", "Hash table item count %d is invalid"},
    {"shashtablehashvalueerror", "Hash table item hashval %d out of range [0; %d)"},
};

constexpr UnitMessageTable<kMessages> kTable{};

// Bytes of the smallest item record: class id and HashValue.
constexpr int32_t kMinItemRecord = 8;

// Compare and Hash require string items. The assert checks this only when assertions are enabled.
const THASHTABLEANSISTRINGITEM& AsStringItem(const THASHTABLEITEM& item) {
  assert(dynamic_cast<const THASHTABLEANSISTRINGITEM*>(&item) != nullptr);
  return static_cast<const THASHTABLEANSISTRINGITEM&>(item);
}

// The characters of a key up to its first NUL.
std::string_view UpToNul(std::string_view key) { return key.substr(0, key.find('\0')); }

}  // namespace

// Each entry gives the class id, the name, the parent class, a load factory and the instance size;
// LoadClaim adds up the sizes. THASHTABLE has no factory because it is abstract.
constinit const ObjectClass THASHTABLEITEM::kClass{
    104080051, "THASHTABLEITEM", &TBASEOBJECT::kClass, &CreateLoadObject<THASHTABLEITEM>,
    sizeof(THASHTABLEITEM)};
constinit const ObjectClass THASHTABLEANSISTRINGITEM::kClass{
    104080052, "THASHTABLEANSISTRINGITEM", &THASHTABLEITEM::kClass,
    &CreateLoadObject<THASHTABLEANSISTRINGITEM>, sizeof(THASHTABLEANSISTRINGITEM)};
constinit const ObjectClass TENVIRONMENTITEM::kClass{
    106280009, "TENVIRONMENTITEM", &THASHTABLEANSISTRINGITEM::kClass,
    &CreateLoadObject<TENVIRONMENTITEM>, sizeof(TENVIRONMENTITEM)};
constinit const ObjectClass THASHTABLE::kClass{104080002, "THASHTABLE", &TBASEOBJECT::kClass,
                                               nullptr};
constinit const ObjectClass THASHTABLEANSISTRING::kClass{
    104080053, "THASHTABLEANSISTRING", &THASHTABLE::kClass, &CreateLoadObject<THASHTABLEANSISTRING>,
    sizeof(THASHTABLEANSISTRING)};
constinit const ObjectClass TENVIRONMENT::kClass{
    106280005, "TENVIRONMENT", &THASHTABLEANSISTRING::kClass, &CreateLoadObject<TENVIRONMENT>,
    sizeof(TENVIRONMENT)};

// ---- items ----

void THASHTABLEITEM::Load(TRESOURCE& resource) {
  TBASEOBJECT::Load(resource);
  hashValue_ = ReadInt32(resource);
  // Chain links are not stored; the loading table relinks the item.
  next_ = nullptr;
}

void THASHTABLEITEM::Save(TRESOURCE& resource) const {
  TBASEOBJECT::Save(resource);
  WriteInt32(resource, hashValue_);
}

void THASHTABLEANSISTRINGITEM::Load(TRESOURCE& resource) {
  THASHTABLEITEM::Load(resource);
  key_ = ReadString(resource);
}

void THASHTABLEANSISTRINGITEM::Save(TRESOURCE& resource) const {
  THASHTABLEITEM::Save(resource);
  WriteString(resource, key_);
}

void TENVIRONMENTITEM::Load(TRESOURCE& resource) {
  THASHTABLEANSISTRINGITEM::Load(resource);
  value_ = ReadString(resource);
}

void TENVIRONMENTITEM::Save(TRESOURCE& resource) const {
  THASHTABLEANSISTRINGITEM::Save(resource);
  WriteString(resource, value_);
}

// ---- THASHTABLE ----

namespace {

// Only an oversized count raises; anything below 113, zero and negative counts included, is raised
// to 113. For example, 50 gives 113 and 1000 stays 1000.
int32_t CheckedBucketCount(int32_t bucketCount) {
  if (bucketCount > THASHTABLE::kMaxBucketCount)
    Raise<ERANGEERROR>(kTable, "shashtablebucketcounterror", {bucketCount});
  return std::max(bucketCount, THASHTABLE::kMinBucketCount);
}

}  // namespace

// The count is checked in the initializer, before the vector allocates its buckets.
THASHTABLE::THASHTABLE(int32_t bucketCount)
    : buckets_(static_cast<size_t>(CheckedBucketCount(bucketCount)), nullptr) {}

THASHTABLE::~THASHTABLE() { FreeAll(); }

void THASHTABLE::CheckHashValue(int32_t hashValue) const {
  if (hashValue < 0 || hashValue >= BucketCount())
    Raise<ERANGEERROR>(kTable, "shashtablehashvalueerror", {hashValue, BucketCount()});
}

THASHTABLEITEM* THASHTABLE::Add(std::unique_ptr<THASHTABLEITEM>&& item) {
  assert(item && item->Class().DescendsFrom(ItemClass()));
  int32_t h = Hash(*item);
  // Guards against a subclass Hash that returns a value outside 0 .. BucketCount - 1.
  CheckHashValue(h);
  THASHTABLEITEM* head = buckets_[static_cast<size_t>(h)];
  THASHTABLEITEM* last = nullptr;
  // The whole chain is checked before `item` is released, so a duplicate leaves both `item` and
  // the table untouched. `last` ends at the chain's tail, where the new item is appended.
  for (THASHTABLEITEM* i = head; i != nullptr; i = i->next_) {
    if (Compare(*i, *item) == 0) Raise<EDUPLICATEERROR>(kTable, "shashtableitemduplicateerror");
    last = i;
  }
  THASHTABLEITEM* added = item.release();
  added->hashValue_ = h;
  added->next_ = nullptr;
  if (last == nullptr) {
    buckets_[static_cast<size_t>(h)] = added;
  } else {
    last->next_ = added;
    // Collisions counts every item that is not the head of its chain.
    ++collisions_;
  }
  ++count_;
  return added;
}

THASHTABLEITEM* THASHTABLE::Find(const THASHTABLEITEM& key) const {
  int32_t h = Hash(key);
  CheckHashValue(h);
  for (THASHTABLEITEM* i = buckets_[static_cast<size_t>(h)]; i != nullptr; i = i->next_)
    if (Compare(*i, key) == 0) return i;
  return nullptr;
}

std::unique_ptr<THASHTABLEITEM> THASHTABLE::Remove(const THASHTABLEITEM& item) {
  // The stored HashValue picks the bucket; Hash is not called again.
  int32_t h = item.hashValue_;
  // A negative HashValue is as foreign to the table as one past the end.
  if (h < 0 || h >= BucketCount())
    Raise<EOBJECTCLASSERROR>(kTable, "shashtableitemillegalremove", {h});
  THASHTABLEITEM*& head = buckets_[static_cast<size_t>(h)];
  THASHTABLEITEM* previous = nullptr;
  THASHTABLEITEM* found = head;
  while (found != nullptr && Compare(*found, item) != 0) {
    previous = found;
    found = found->next_;
  }
  if (found == nullptr) Raise<ENOTFOUND>(kTable, "shashtableitemnotfound", {h});
  // An equal probe object, such as the one FindKey builds, is refused. This keeps a caller from
  // freeing an object the table does not hold while the table's own item stays linked.
  if (found != &item) Raise<EOBJECTCLASSERROR>(kTable, "shashtableitemillegalremove", {h});
  // The count drops unless the item was the only one in its bucket. For a chain A→B, removing A
  // makes B the head, and Collisions goes from 1 to 0.
  if (!(found == head && found->next_ == nullptr)) --collisions_;
  if (previous == nullptr)
    head = found->next_;
  else
    previous->next_ = found->next_;
  // The returned item no longer points into the table.
  found->next_ = nullptr;
  --count_;
  return std::unique_ptr<THASHTABLEITEM>(found);
}

void THASHTABLE::FreeAll() {
  for (THASHTABLEITEM*& head : buckets_) {
    while (head != nullptr) delete std::exchange(head, head->next_);
  }
  count_ = 0;
  collisions_ = 0;
}

void THASHTABLE::Load(TRESOURCE& resource) {
  TBASEOBJECT::Load(resource);
  int32_t bucketCount = ReadInt32(resource);
  int32_t n = ReadInt32(resource);
  if (bucketCount < 1 || bucketCount > kMaxBucketCount)
    Raise<ERANGEERROR>(kTable, "shashtablebucketcounterror", {bucketCount});
  if (n < 0) Raise<ERANGEERROR>(kTable, "shashtablecounterror", {n});
  // The stored count is checked against the resource using the smallest record size, before any
  // item is read.
  CheckRecordsFit(resource, n, kMinItemRecord);
  // The product is taken in int64, so 2^24 buckets times the pointer size cannot overflow.
  ClaimLoadMemory(resource, int64_t{bucketCount} * int64_t{sizeof(THASHTABLEITEM*)});

  // Built apart and swapped in whole, so a failure leaves the table as it was.
  // Each item is pushed onto the front of its bucket's chain and every chain
  // is turned round at the end: items keep their stored order within their
  // bucket, even when stored out of bucket order, with no second array.
  std::vector<THASHTABLEITEM*> buckets(static_cast<size_t>(bucketCount), nullptr);
  int32_t collisions = 0;
  auto freeLoaded = [&] {
    for (THASHTABLEITEM*& head : buckets)
      while (head != nullptr) delete std::exchange(head, head->next_);
  };
  try {
    for (int32_t i = 0; i < n; ++i) {
      std::unique_ptr<THASHTABLEITEM> item(
          static_cast<THASHTABLEITEM*>(LoadObjectOfClass(resource, ItemClass()).release()));
      int32_t h = item->hashValue_;
      // Items are filed under their stored HashValue, checked against the loaded bucket count, not
      // under a recomputed Hash.
      if (h < 0 || h >= bucketCount)
        Raise<ERANGEERROR>(kTable, "shashtablehashvalueerror", {h, bucketCount});
      THASHTABLEITEM*& head = buckets[static_cast<size_t>(h)];
      // An item pushed onto a non-empty chain ends up behind at least one other item after the
      // reversal, so it is counted here.
      if (head != nullptr) ++collisions;
      item->next_ = head;
      // The item is released only once it is linked, so freeLoaded can free every item read so
      // far.
      head = item.release();
    }
  } catch (...) {
    freeLoaded();
    throw;
  }
  // Suppose bucket 3 is stored as A then B. Pushing gives B→A, and turning the chain round
  // restores A→B.
  for (THASHTABLEITEM*& head : buckets) {
    THASHTABLEITEM* reversed = nullptr;
    while (head != nullptr) {
      THASHTABLEITEM* next = head->next_;
      head->next_ = reversed;
      reversed = std::exchange(head, next);
    }
    head = reversed;
  }
  // The old items are freed first. After the swap, the local vector holds the old, now empty
  // bucket array and is destroyed on return.
  FreeAll();
  buckets_.swap(buckets);
  collisions_ = collisions;
  count_ = n;
}

int64_t THASHTABLE::LoadClaim() const {
  // The table's instance size, plus one pointer per bucket, plus each item's instance size, all in
  // int64.
  int64_t bytes = Class().instanceSize + int64_t{BucketCount()} * int64_t{sizeof(THASHTABLEITEM*)};
  for (THASHTABLEITEM* head : buckets_)
    for (THASHTABLEITEM* i = head; i != nullptr; i = i->next_) bytes += i->Class().instanceSize;
  return bytes;
}

void THASHTABLE::Save(TRESOURCE& resource) const {
  // The check comes before the first write, so a refused table leaves the resource unchanged.
  CheckLoadMemory(resource, LoadClaim());
  TBASEOBJECT::Save(resource);
  WriteInt32(resource, BucketCount());
  WriteInt32(resource, count_);
  // Items are written bucket by bucket, each chain from head to tail, which is the order Load
  // restores.
  for (THASHTABLEITEM* head : buckets_)
    for (THASHTABLEITEM* i = head; i != nullptr; i = i->next_) SaveObject(i, resource);
}

// ---- THASHTABLEANSISTRING ----

uint32_t ElfHash(std::string_view key) {
  uint32_t h = 0;
  for (char ch : key) {
    // After each byte, the top nibble is folded into bits 4 .. 7 and then cleared, so h stays
    // below 2^28. For example, "A" gives 0x41.
    h = (h << 4) + static_cast<unsigned char>(ch);
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h ^= g;
  }
  return h;
}

THASHTABLEANSISTRINGITEM* THASHTABLEANSISTRING::AddKey(std::string_view key) {
  return static_cast<THASHTABLEANSISTRINGITEM*>(Add(NewKeyItem(key)));
}

std::unique_ptr<THASHTABLEANSISTRINGITEM> THASHTABLEANSISTRING::NewKeyItem(
    std::string_view key) const {
  return std::make_unique<THASHTABLEANSISTRINGITEM>(key);
}

THASHTABLEANSISTRINGITEM* THASHTABLEANSISTRING::FindKey(std::string_view key) const {
  THASHTABLEANSISTRINGITEM probe(key);
  return static_cast<THASHTABLEANSISTRINGITEM*>(Find(probe));
}

int32_t THASHTABLEANSISTRING::Compare(const THASHTABLEITEM& a, const THASHTABLEITEM& b) const {
  std::string_view ka = AsStringItem(a).Key();
  std::string_view kb = AsStringItem(b).Key();
  // An empty key sorts before any other key, and two empty keys are equal.
  if (ka.empty() || kb.empty()) return ka.empty() ? (kb.empty() ? 0 : -1) : 1;
  // Bytes after an embedded NUL take no part in the comparison.
  return CompareStrings(UpToNul(ka), UpToNul(kb));
}

int32_t THASHTABLEANSISTRING::Hash(const THASHTABLEITEM& item) const {
  // BucketCount is at least 1 here, so the unsigned modulo always yields a valid bucket.
  return static_cast<int32_t>(ElfHash(AsStringItem(item).Key()) %
                              static_cast<uint32_t>(BucketCount()));
}

// ---- TENVIRONMENT ----

std::string TENVIRONMENT::NormalizeName(std::string_view name) {
  // For example, " $path% " becomes "PATH".
  std::string normalized = TrimChars(name, " \t$%");
  for (char& c : normalized)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return normalized;
}

std::unique_ptr<THASHTABLEANSISTRINGITEM> TENVIRONMENT::NewKeyItem(std::string_view key) const {
  return std::make_unique<TENVIRONMENTITEM>(key, std::string_view());
}

// Every item is a variable (AddKey makes one with an empty value, loading
// refuses other classes); the class is still checked before an item is
// used as one.
void TENVIRONMENT::SetVariable(std::string_view name, std::string_view value) {
  std::string key = NormalizeName(name);
  if (THASHTABLEANSISTRINGITEM* held = FindKey(key)) {
    if (auto* variable = dynamic_cast<TENVIRONMENTITEM*>(held)) {
      variable->SetValue(value);
      return;
    }
    // `held` is the table's own object, so Remove's identity check passes. The item that is not a
    // variable is freed and then replaced by a variable.
    RemoveFree(*held);
  }
  Add(std::make_unique<TENVIRONMENTITEM>(key, value));
}

std::string TENVIRONMENT::GetVariable(std::string_view name) const {
  // A missing key gives nullptr, and dynamic_cast passes nullptr through.
  const auto* held = dynamic_cast<const TENVIRONMENTITEM*>(FindKey(NormalizeName(name)));
  return held != nullptr ? held->Value() : std::string();
}

std::string TENVIRONMENT::Expand(std::string_view text) const { return ExpandAt(text, 0); }

std::string TENVIRONMENT::ExpandAt(std::string_view text, int depth) const {
  std::string out;
  // Expand starts at depth 0, and values are expanded at depths 1 to 4. A reference found inside a
  // value at depth 4 yields a value that is expanded at depth 5, which returns the empty string
  // here.
  if (depth == kMaxExpandDepth) return out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '$' && c != '%') {
      out += c;
      continue;
    }
    // A reference closes only with the same character that opened it, so "$X%" is unclosed.
    size_t close = text.find(c, i + 1);
    if (close == std::string_view::npos) break;  // unclosed: the rest is dropped
    // "$$" yields an empty name, which is looked up like any other.
    std::string_view name = text.substr(i + 1, close - i - 1);
    std::string value;
    if (c == '$') {
      value = GetVariable(name);
    } else if (std::optional<std::string> fromProcess = ProcessEnvironmentValue(name)) {
      // The process value is cut to 255 characters before it is expanded further.
      value = fromProcess->substr(0, kMaxProcessValue);
    }
    // References inside the value are expanded in turn.
    out += ExpandAt(value, depth + 1);
    // Together with the loop's increment, this skips the closing character.
    i = close;
  }
  return out;
}

}  // namespace kvx
