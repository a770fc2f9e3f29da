// Streamable objects and the process-wide class registry.
//
// An object streams as an object record: its int32 class id, then the
// payload its class's Save chain writes, base first. A loader reads the id,
// finds the class in the registry and lets a new object of that class read
// its payload. In place of an object record a resource may hold an HRC block
// (tag "HRC" 1A) whose content is one object record; the loaders unpack it.
//
//   object record:  int32 class id | payload
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/baseexceptions.h"
#include "foundation/rsc.h"
#include "foundation/rscopen.h"

namespace kvx {

class TBASEOBJECT;
class TBINARYBUFFER;

// What the registry knows of a class. C++ has no class references, so each
// streamable class describes itself with one of these (its `kClass`).
struct ObjectClass {
  int32_t id;                 // class id written in object records
  std::string_view name;      // upper-case class name, as messages print it
  const ObjectClass* parent;  // the class it derives from; nullptr for TBASEOBJECT
  // Creates an empty object of the class and lets it Load its payload from
  // the resource. nullptr for abstract classes, which cannot be loaded.
  std::unique_ptr<TBASEOBJECT> (*createLoad)(TRESOURCE& resource);
  // Bytes of one object of the class (sizeof), which every object the
  // loader creates claims from the load's memory allowance. 0 for abstract
  // classes.
  int64_t instanceSize = 0;

  // True for the class itself and for every class below it.
  bool DescendsFrom(const ObjectClass& ancestor) const;
};

// The 32-bit value of an HRC block's tag where a class id is expected.
inline constexpr int32_t kHrcTagAsClassId = 0x1A435248;

// Root of every streamable class. Each subclass defines its own `kClass`
// (with its parent's as `parent`) and returns it from Class().
class TBASEOBJECT {
 public:
  // Selects the loading constructor: an object whose fields Load will set.
  struct LoadTag {};

  static const ObjectClass kClass;  // id 104080002

  TBASEOBJECT() = default;
  explicit TBASEOBJECT(LoadTag) {}
  virtual ~TBASEOBJECT() = default;
  TBASEOBJECT(const TBASEOBJECT&) = delete;
  TBASEOBJECT& operator=(const TBASEOBJECT&) = delete;

  virtual const ObjectClass& Class() const { return kClass; }
  int32_t ClassId() const { return Class().id; }

  // Reads the payload. A subclass runs the inherited Load first, then reads
  // its own fields; Load sets every field.
  virtual void Load(TRESOURCE& resource);
  // Writes the class id; a subclass runs the inherited Save first, then
  // writes its own fields.
  virtual void Save(TRESOURCE& resource) const;

  // Reads a class id (or an HRC block holding the record) and, when it is
  // this object's ClassId, the payload. Raises EOBJECTCLASSNOTEXPECTED
  // otherwise.
  void LoadChecked(TRESOURCE& resource);
  // Saves into the named resource, created (or emptied) through the opener.
  void SaveToName(std::string_view name) const;
  // Saves the object record wrapped in one HRC block (fast mode).
  void SaveHRC(TRESOURCE& resource) const;
  void SaveHRC(std::string_view name) const;
};

// The loading constructor of T: a new T that has read its payload (the
// class id already consumed). T must be concrete.
template <class T>
std::unique_ptr<T> CreateLoad(TRESOURCE& resource) {
  auto object = std::make_unique<T>(TBASEOBJECT::LoadTag{});
  object->Load(resource);
  return object;
}

// A new T that has run LoadChecked on the resource.
template <class T>
std::unique_ptr<T> CreateLoadChecked(TRESOURCE& resource) {
  auto object = std::make_unique<T>(TBASEOBJECT::LoadTag{});
  object->LoadChecked(resource);
  return object;
}

// Opens the named resource for reading through the opener, runs LoadChecked
// on a new T, and destroys the resource (also on failure).
template <class T>
std::unique_ptr<T> CreateLoadChecked(std::string_view name) {
  std::unique_ptr<TBINARYRESOURCE> resource = OpenBinary(name, ModeRead);
  std::unique_ptr<T> object = CreateLoadChecked<T>(*resource);
  DestroyResource(resource);
  return object;
}

// The factory the registry entry of a concrete class points at.
template <class T>
std::unique_ptr<TBASEOBJECT> CreateLoadObject(TRESOURCE& resource) {
  return CreateLoad<T>(resource);
}

// The class registry: a red-black tree of (class id -> class) whose nodes
// live in one growable array. Node 0 is the black sentinel; nodes are never
// removed.
class TOBJECTCLASSTREE {
 public:
  struct Node {
    int32_t id = 0;
    const ObjectClass* classRef = nullptr;
    int32_t left = 0;     // node index, 0 = none
    int32_t right = 0;    // node index, 0 = none
    int32_t parent = -1;  // node index, -1 = none
    int32_t color = 1;    // kRed or kBlack
  };
  static constexpr int32_t kRed = 0;
  static constexpr int32_t kBlack = 1;

  // Requires: capacity >= 1 (the sentinel's slot). A delta below 1 counts as 1.
  TOBJECTCLASSTREE(int32_t capacity, int32_t delta);

  // Adds (id -> objectClass). Raises EOBJECTCLASSALREADYREGISTERED when the
  // id is held already (by this or another class); nothing changes then.
  void Add(int32_t id, const ObjectClass& objectClass);
  // The class registered under id, or nullptr.
  const ObjectClass* Find(int32_t id) const;

  int32_t Capacity() const { return static_cast<int32_t>(nodes_.size()); }
  int32_t Delta() const { return delta_; }
  int32_t Root() const { return root_; }
  // Slots in use, the sentinel included.
  int32_t Used() const { return used_; }
  // Requires: 0 <= index < Used().
  const Node& NodeAt(int32_t index) const { return nodes_[static_cast<size_t>(index)]; }

 private:
  Node& At(int32_t index) { return nodes_[static_cast<size_t>(index)]; }

  int32_t delta_;
  std::vector<Node> nodes_;  // size() is the capacity
  int32_t root_ = 0;
  int32_t used_ = 1;
};

// The registry, or nullptr before the first registration and after
// DestroyObjectClassRegistry.
const TOBJECTCLASSTREE* ObjectClassRegistry();
// Creates the registry (129 slots, delta 128) when there is none, then adds
// the class under its id.
void RegisterObjectClass(const ObjectClass& objectClass);
void DestroyObjectClassRegistry();

// Writes the object's record. Requires: object is not null.
void SaveObject(const TBASEOBJECT* object, TRESOURCE& resource);

// Reads one object record, or one HRC block holding one, and returns a new
// object of the registered class; the caller owns it.
std::unique_ptr<TBASEOBJECT> LoadObject(TRESOURCE& resource);
std::unique_ptr<TBASEOBJECT> LoadObject(std::string_view name);
// As LoadObject, but the class found must be `expected` or descend from it.
std::unique_ptr<TBASEOBJECT> LoadObjectOfClass(TRESOURCE& resource, const ObjectClass& expected);
std::unique_ptr<TBASEOBJECT> LoadObjectOfClass(std::string_view name, const ObjectClass& expected);

// Typed form: T's class or a descendant, returned as a T.
template <class T>
std::unique_ptr<T> LoadObjectOfClass(TRESOURCE& resource) {
  std::unique_ptr<TBASEOBJECT> object = LoadObjectOfClass(resource, T::kClass);
  assert(dynamic_cast<T*>(object.get()) != nullptr);  // entries mirror the C++ classes
  return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

// Checks a count read from a record before it sizes anything: when `count`
// records of at least `minBytesEach` bytes cannot fit in what is left of
// the resource, raises ERSCREADPASTEND (the failure reading them would end
// in) without allocating. Requires: count >= 0, minBytesEach >= 1.
void CheckRecordsFit(TRESOURCE& resource, int32_t count, int32_t minBytesEach);

// Memory a load allocates beyond the bytes it reads: every HRC block it
// unpacks, every object it creates and every array a record sizes from a
// count (collection slots, strings, bucket arrays, directory slots). All of
// one load together may claim at most the allowance, so that a few bytes of
// a damaged or hostile record cannot make the loader allocate without
// bound. A Load calls ClaimLoadMemory before such an allocation; going over
// raises EOBJECTLOADMEMORYTOOLARGE, naming the allowance in force, and
// allocates nothing. String bytes are not claimed: they copy bytes read,
// which an unpacked block has claimed already or the caller's resource holds.
inline constexpr int64_t kLoadMemoryAllowance = int64_t{1} << 27;  // 128 MiB
// The allowance in force on this thread: kLoadMemoryAllowance unless a
// ScopedLoadMemoryAllowance holds another.
int64_t LoadMemoryAllowance();
// Replaces the allowance on this thread while it lives: a fuzzer's smaller
// bound, under which huge but valid records are refused at once instead of
// slowing every run. Requires: 0 <= bytes <= INT32_MAX.
class ScopedLoadMemoryAllowance {
 public:
  explicit ScopedLoadMemoryAllowance(int64_t bytes);
  ~ScopedLoadMemoryAllowance();
  ScopedLoadMemoryAllowance(const ScopedLoadMemoryAllowance&) = delete;
  ScopedLoadMemoryAllowance& operator=(const ScopedLoadMemoryAllowance&) = delete;

 private:
  int64_t previous_;
};
void ClaimLoadMemory(TRESOURCE& resource, int64_t bytes);
// Raises the allowance's error when `bytes` exceed the allowance; for a
// Save that must not write what no load would accept.
void CheckLoadMemory(TRESOURCE& resource, int64_t bytes);
// The allowance's error, quoting the resource at its position.
[[noreturn]] void RaiseLoadMemoryTooLarge(TRESOURCE& resource);

// One load's memory account. The loaders open one themselves; claims made
// while any is open on this thread add up, and the outermost one starts
// from nothing. Open one around work that belongs to one load but is not a
// single loader call (unpacking a block, then loading from it). Claims
// outside any account stand alone.
class LoadMemoryScope {
 public:
  LoadMemoryScope();
  ~LoadMemoryScope();
  LoadMemoryScope(const LoadMemoryScope&) = delete;
  LoadMemoryScope& operator=(const LoadMemoryScope&) = delete;
};

// Unpacks the HRC block at the resource's position into `buffer` at its
// position, after claiming the block's unpacked size from the load's
// allowance; afterwards the resource stands just after the block.
void ReadHRCClaimed(TRESOURCE& resource, TBINARYBUFFER& buffer);

// Little-endian fields of object records.
int32_t ReadInt32(TRESOURCE& resource);
void WriteInt32(TRESOURCE& resource, int32_t value);
bool ReadByteBool(TRESOURCE& resource);
void WriteByteBool(TRESOURCE& resource, bool value);

KVX_DECLARE_EXCEPTION(EOBJECTCLASSIDNOTREGISTERED, EXCEPTION);
KVX_DECLARE_EXCEPTION(EOBJECTCLASSALREADYREGISTERED, EXCEPTION);
KVX_DECLARE_EXCEPTION(EOBJECTCLASSNOTEXPECTED, EXCEPTION);
// Records that claim more than the load's memory allowance.
KVX_DECLARE_EXCEPTION(EOBJECTLOADMEMORYTOOLARGE, EDATAFORMATERROR);

}  // namespace kvx
