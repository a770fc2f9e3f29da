/*
 * Registers object classes by id and loads stored object records. A record starts with its class
 * id, which is looked up in a registry kept as a red-black tree in an array; the class's
 * createLoad then builds the object from the rest of the record. An id equal to the HRC tag
 * instead means the record is packed in an HRC block, which is unpacked into a buffer and read
 * from there. Every loader holds a NestingGuard, which bounds recursion and keeps a per-thread
 * memory account open, so the instance sizes and buffers claimed by one load add up against an
 * allowance. Saving writes the class id first, and integers are stored little-endian.
 */
#include "foundation/baseobject.h"

#include <cassert>
#include <climits>
#include <utility>

#include "foundation/hrc.h"
#include "foundation/redblackslots.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscopen.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"sobjectclassidnotregistered",
     "Object class with id %d not registered (resource \"%s\" at pos %d)"},
    {"sobjectclassidnotregisteredhrc",
     "Object class with id %d not registered (HRC block in resource \"%s\" at pos %d)"},
    {"sobjectclassalreadyregistered", "Object class \"%s\" (id %d) already registered"},
    {"sobjectclassnotexpected",
     "Unexpected object class \"%s\" (expected \"%s\") in resource \"%s\" at pos %d"},
    {"sobjectclassnotexpectedhrc",
     "Unexpected object class \"%s\" (expected \"%s\") in HRC block in resource \"%s\" at pos %d"},
    {"sobjectclassidnotexpected",
     "Unexpected object class id %d (expected %d \"%s\") in resource \"%s\" at pos %d"},
    {"sobjectclassidnotexpectedhrc",
     "Unexpected object class id %d (expected %d \"%s\") in HRC block in resource \"%s\" at pos "
     "%d"},
    {"sobjectclassabstract", "Object class \"%s\" (id %d) is abstract and cannot be registered"},
    {"sobjectnestingtoodeep",
     "Object records nested deeper than %d levels (resource \"%s\" at pos %d)"},
    {"sobjectloadmemorytoolarge",
     "Object records claim more than %d bytes of memory (resource \"%s\" at pos %d)"},
};

constexpr UnitMessageTable<kMessages> kTable{};

// Registry capacity: 128 classes plus the sentinel, growing by 128.
constexpr int32_t kRegistryCapacity = 129;
constexpr int32_t kRegistryDelta = 128;

// Records nest (collections of collections ...) and every level is one
// recursion of the loader; a damaged or hostile record must not exhaust
// the stack.
constexpr int kMaxNesting = 1000;

// The registry is created by the first RegisterObjectClass and reset by
// DestroyObjectClassRegistry; while it is absent FindClass answers null.
std::unique_ptr<TOBJECTCLASSTREE>& Registry() {
  static std::unique_ptr<TOBJECTCLASSTREE> registry;
  return registry;
}

const ObjectClass* FindClass(int32_t id) {
  const TOBJECTCLASSTREE* registry = Registry().get();
  return registry != nullptr ? registry->Find(id) : nullptr;
}

// The memory claimed by the load whose account is open on this thread, and
// how many accounts are open (nested loaders each open one).
thread_local int openAccounts = 0;
thread_local int64_t claimed = 0;
// The allowance is per thread; ScopedLoadMemoryAllowance replaces it for a scope and restores the
// previous value.
thread_local int64_t allowance = kLoadMemoryAllowance;

// Counts the loaders active on this thread, each also holding the load's
// memory account open.
class NestingGuard {
 public:
  // The depth is checked before it is counted, so at most kMaxNesting loaders are active on a
  // thread, and the next one raises before reading anything. The account_ member opens with the
  // guard, so the outermost loader's account starts at zero.
  explicit NestingGuard(TRESOURCE& resource) {
    if (depth_ >= kMaxNesting)
      Raise<EDATAFORMATERROR>(kTable, "sobjectnestingtoodeep",
                              {kMaxNesting, resource.Name(), resource.GetPosition()});
    ++depth_;
  }
  // Destructors also run when a load throws, so a failed load leaves the depth and the open
  // accounts as they were.
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  static thread_local int depth_;
  LoadMemoryScope account_;
};

thread_local int NestingGuard::depth_ = 0;

std::unique_ptr<TBASEOBJECT> CreateFromClass(const ObjectClass& found, TRESOURCE& resource) {
  assert(found.createLoad != nullptr);  // abstract classes are refused at registration
  // The instance size is claimed before the object is built, so records that each build an object
  // count against the allowance even when their payload is tiny.
  ClaimLoadMemory(resource, found.instanceSize);
  std::unique_ptr<TBASEOBJECT> object = found.createLoad(resource);
  assert(&object->Class() == &found);
  return object;
}

// Unpacks the HRC block starting at blockStart into a new buffer, positioned
// at its first byte; the resource is left just after the block.
std::unique_ptr<TBINARYBUFFER> UnpackBlock(TRESOURCE& resource, int64_t blockStart) {
  resource.SetPosition(blockStart);
  auto buffer = std::make_unique<TBINARYBUFFER>();
  ReadHRCClaimed(resource, *buffer);
  buffer->SetPosition(0);
  return buffer;
}

// The record inside the HRC block whose tag was just read in place of a class id.
std::unique_ptr<TBASEOBJECT> LoadRecordFromHrc(TRESOURCE& resource, const ObjectClass* expected) {
  // The four tag bytes were already read as a class id; stepping back lets the HRC reader see the
  // block from its tag.
  const int64_t blockStart = resource.GetPosition() - 4;
  std::unique_ptr<TBINARYBUFFER> buffer = UnpackBlock(resource, blockStart);
  int32_t id = ReadInt32(*buffer);
  const ObjectClass* found = FindClass(id);
  if (found == nullptr)
    Raise<EOBJECTCLASSIDNOTREGISTERED>(kTable, "sobjectclassidnotregisteredhrc",
                                       {id, resource.Name(), resource.GetPosition()});
  if (expected != nullptr && !found->DescendsFrom(*expected))
    Raise<EOBJECTCLASSNOTEXPECTED>(kTable, "sobjectclassnotexpectedhrc",
                                   {found->name, expected->name, resource.Name(), blockStart});
  // The object reads its payload from the unpacked buffer, so it cannot read past the block; the
  // outer resource is already past it.
  std::unique_ptr<TBASEOBJECT> object = CreateFromClass(*found, *buffer);
  DestroyResource(buffer);
  return object;
}

void LoadCheckedFromHrc(TBASEOBJECT& object, TRESOURCE& resource) {
  const int64_t blockStart = resource.GetPosition() - 4;
  std::unique_ptr<TBINARYBUFFER> buffer = UnpackBlock(resource, blockStart);
  int32_t id = ReadInt32(*buffer);
  // Only the object's own class id is accepted here; unlike LoadRecordFromHrc, a descendant class
  // is refused.
  if (id != object.ClassId())
    Raise<EOBJECTCLASSNOTEXPECTED>(
        kTable, "sobjectclassidnotexpectedhrc",
        {id, object.ClassId(), object.Class().name, resource.Name(), blockStart});
  object.Load(*buffer);
  DestroyResource(buffer);
}

// The loader shared by LoadObject and LoadObjectOfClass; `expected` may be null.
std::unique_ptr<TBASEOBJECT> LoadRecord(TRESOURCE& resource, const ObjectClass* expected) {
  NestingGuard nesting(resource);
  int32_t id = ReadInt32(resource);
  // A registered id is tried before the HRC tag, so the tag is only recognised while no class is
  // registered under it.
  if (const ObjectClass* found = FindClass(id)) {
    if (expected != nullptr && !found->DescendsFrom(*expected))
      Raise<EOBJECTCLASSNOTEXPECTED>(
          kTable, "sobjectclassnotexpected",
          {found->name, expected->name, resource.Name(), resource.GetPosition() - 4});
    return CreateFromClass(*found, resource);
  }
  if (id == kHrcTagAsClassId) return LoadRecordFromHrc(resource, expected);
  Raise<EOBJECTCLASSIDNOTREGISTERED>(kTable, "sobjectclassidnotregistered",
                                     {id, resource.Name(), resource.GetPosition()});
}

}  // namespace

bool ObjectClass::DescendsFrom(const ObjectClass& ancestor) const {
  for (const ObjectClass* c = this; c != nullptr; c = c->parent)
    if (c == &ancestor) return true;
  return false;
}

// ---- little-endian fields ----

int32_t ReadInt32(TRESOURCE& resource) {
  uint8_t b[4];
  resource.Read(b, 4);
  // Example: bytes 01 00 00 00 read as 1, and FF FF FF FF read as -1; assembling in uint32 keeps
  // the shifts out of the sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24);
}

void WriteInt32(TRESOURCE& resource, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  resource.Write(b, 4);
}

bool ReadByteBool(TRESOURCE& resource) {
  uint8_t b;
  resource.Read(&b, 1);
  // Any non-zero byte reads as true; WriteByteBool writes only 0 or 1.
  return b != 0;
}

void WriteByteBool(TRESOURCE& resource, bool value) {
  uint8_t b = value ? 1 : 0;
  resource.Write(&b, 1);
}

// ---- the load's memory account ----

LoadMemoryScope::LoadMemoryScope() {
  // Only the outermost scope resets the running total; nested loaders add to the same claims.
  if (openAccounts == 0) claimed = 0;
  ++openAccounts;
}

LoadMemoryScope::~LoadMemoryScope() { --openAccounts; }

int64_t LoadMemoryAllowance() { return allowance; }

ScopedLoadMemoryAllowance::ScopedLoadMemoryAllowance(int64_t bytes) : previous_(allowance) {
  // The upper bound lets RaiseLoadMemoryTooLarge pass the allowance as an int32.
  assert(bytes >= 0 && bytes <= INT32_MAX);
  allowance = bytes;
}

ScopedLoadMemoryAllowance::~ScopedLoadMemoryAllowance() { allowance = previous_; }

void RaiseLoadMemoryTooLarge(TRESOURCE& resource) {
  Raise<EOBJECTLOADMEMORYTOOLARGE>(
      kTable, "sobjectloadmemorytoolarge",
      {static_cast<int32_t>(allowance), resource.Name(), resource.GetPosition()});
}

void CheckLoadMemory(TRESOURCE& resource, int64_t bytes) {
  if (bytes < 0 || bytes > allowance) RaiseLoadMemoryTooLarge(resource);
}

void ClaimLoadMemory(TRESOURCE& resource, int64_t bytes) {
  // Outside any account (a Load called directly) the claim stands alone.
  const int64_t before = openAccounts > 0 ? claimed : 0;
  // A negative claim is checked as it is and always raises; otherwise the new total is checked.
  // Example: with 600 bytes claimed and an allowance of 1000, claiming 500 raises.
  CheckLoadMemory(resource, bytes < 0 ? bytes : before + bytes);
  // The total changes only after the check has passed, so a refused claim leaves it as it was.
  if (openAccounts > 0) claimed = before + bytes;
}

void ReadHRCClaimed(TRESOURCE& resource, TBINARYBUFFER& buffer) {
  // The packed block's size is peeked and claimed before the buffer is filled.
  ClaimLoadMemory(resource, PeekHRCSize(resource));
  buffer.ReadHRC(resource);
}

void CheckRecordsFit(TRESOURCE& resource, int32_t count, int32_t minBytesEach) {
  assert(count >= 0 && minBytesEach >= 1);
  int64_t remaining = static_cast<int64_t>(resource.GetLength()) - resource.GetPosition();
  // The product is taken in 64 bits, so a large count cannot wrap. Example: 10 records of at least
  // 4 bytes with 30 bytes left raises.
  if (static_cast<int64_t>(count) * minBytesEach > remaining)
    Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {resource.Name()});
}

// ---- TBASEOBJECT ----

constinit const ObjectClass TBASEOBJECT::kClass{
    104080002, "TBASEOBJECT", nullptr, &CreateLoadObject<TBASEOBJECT>, sizeof(TBASEOBJECT)};

void TBASEOBJECT::Load(TRESOURCE&) {}

// The class id written here is the one that LoadObject and LoadChecked read first; a derived Save,
// such as TARRAYANSISTRING's, calls this before writing its payload.
void TBASEOBJECT::Save(TRESOURCE& resource) const { WriteInt32(resource, ClassId()); }

// Fills an existing object rather than creating one, and accepts only its own class id or the HRC
// tag.
void TBASEOBJECT::LoadChecked(TRESOURCE& resource) {
  NestingGuard nesting(resource);
  int32_t id = ReadInt32(resource);
  if (id == ClassId()) {
    Load(resource);
    return;
  }
  if (id == kHrcTagAsClassId) {
    LoadCheckedFromHrc(*this, resource);
    return;
  }
  Raise<EOBJECTCLASSNOTEXPECTED>(
      kTable, "sobjectclassidnotexpected",
      {id, ClassId(), Class().name, resource.Name(), resource.GetPosition() - 4});
}

void TBASEOBJECT::SaveToName(std::string_view name) const {
  std::unique_ptr<TBINARYRESOURCE> resource = CreateBinary(name);
  Save(*resource);
  DestroyResource(resource);
}

void TBASEOBJECT::SaveHRC(TRESOURCE& resource) const {
  TBINARYBUFFER buffer;
  // The record is saved into a buffer first so that the whole record can be packed as one HRC
  // block.
  Save(buffer);
  buffer.WriteHRC(resource);
  buffer.Destroy();
}

void TBASEOBJECT::SaveHRC(std::string_view name) const {
  TBINARYBUFFER buffer;
  Save(buffer);
  buffer.WriteHRC(name);
  buffer.Destroy();
}

// ---- registry routines ----

const TOBJECTCLASSTREE* ObjectClassRegistry() { return Registry().get(); }

void RegisterObjectClass(const ObjectClass& objectClass) {
  std::unique_ptr<TOBJECTCLASSTREE>& registry = Registry();
  // Created on the first registration with room for 128 classes plus the sentinel.
  if (!registry) registry = std::make_unique<TOBJECTCLASSTREE>(kRegistryCapacity, kRegistryDelta);
  // A duplicate id is reported as such, also for an abstract class.
  assert(objectClass.createLoad == nullptr || objectClass.instanceSize > 0);
  // The abstract check applies only to a new id: a duplicate id falls through to Add, which raises
  // the already-registered error even for an abstract class.
  if (objectClass.createLoad == nullptr && registry->Find(objectClass.id) == nullptr)
    Raise<EOBJECTCLASSERROR>(kTable, "sobjectclassabstract", {objectClass.name, objectClass.id});
  registry->Add(objectClass.id, objectClass);
}

void DestroyObjectClassRegistry() { Registry().reset(); }

void SaveObject(const TBASEOBJECT* object, TRESOURCE& resource) {
  assert(object != nullptr);
  object->Save(resource);
}

std::unique_ptr<TBASEOBJECT> LoadObject(TRESOURCE& resource) {
  return LoadRecord(resource, nullptr);
}

std::unique_ptr<TBASEOBJECT> LoadObjectOfClass(TRESOURCE& resource, const ObjectClass& expected) {
  return LoadRecord(resource, &expected);
}

std::unique_ptr<TBASEOBJECT> LoadObject(std::string_view name) {
  std::unique_ptr<TBINARYRESOURCE> resource = OpenBinary(name, ModeRead);
  std::unique_ptr<TBASEOBJECT> object = LoadObject(*resource);
  DestroyResource(resource);
  return object;
}

std::unique_ptr<TBASEOBJECT> LoadObjectOfClass(std::string_view name, const ObjectClass& expected) {
  std::unique_ptr<TBINARYRESOURCE> resource = OpenBinary(name, ModeRead);
  std::unique_ptr<TBASEOBJECT> object = LoadObjectOfClass(*resource, expected);
  DestroyResource(resource);
  return object;
}

// ---- TOBJECTCLASSTREE ----

namespace {

using ClassNode = TOBJECTCLASSTREE::Node;
constexpr RedBlackLinks<ClassNode> kLinks{
    .left = &ClassNode::left,
    .right = &ClassNode::right,
    .parent = &ClassNode::parent,
    .color = &ClassNode::color,
    .red = TOBJECTCLASSTREE::kRed,
    .black = TOBJECTCLASSTREE::kBlack,
};

}  // namespace

// Capacity and delta are raised to at least 1, so the sentinel slot exists and growth always adds
// slots.
TOBJECTCLASSTREE::TOBJECTCLASSTREE(int32_t capacity, int32_t delta)
    : delta_(delta < 1 ? 1 : delta), nodes_(static_cast<size_t>(capacity < 1 ? 1 : capacity)) {
  // nodes_[0] is the sentinel: black, no children, no parent (the defaults).
}

const ObjectClass* TOBJECTCLASSTREE::Find(int32_t id) const {
  int32_t n = root_;
  // Slot 0 is the sentinel, so reaching index 0 means the id is not there; smaller ids go left and
  // larger ones go right.
  while (n != 0) {
    const Node& node = NodeAt(n);
    if (node.id > id)
      n = node.left;
    else if (node.id < id)
      n = node.right;
    else
      return node.classRef;
  }
  return nullptr;
}

void TOBJECTCLASSTREE::Add(int32_t id, const ObjectClass& objectClass) {
  int32_t last = 0;
  // Descends as Find does, remembering the last node visited as the new node's parent; it stays 0
  // for an empty tree.
  for (int32_t n = root_; n != 0;) {
    const Node& node = NodeAt(n);
    if (node.id == id)
      Raise<EOBJECTCLASSALREADYREGISTERED>(kTable, "sobjectclassalreadyregistered",
                                           {objectClass.name, id});
    last = n;
    n = id < node.id ? node.left : node.right;
  }
  // Storage grows by delta_ slots only when every slot is in use; nodes refer to each other by
  // index, so resizing leaves the links valid.
  if (used_ == Capacity()) nodes_.resize(nodes_.size() + static_cast<size_t>(delta_));

  const int32_t x = used_;
  At(x) = Node{id, &objectClass, 0, 0, -1, kRed};
  ++used_;
  // The side repeats the comparison that ended the descent, so the new node goes where the walk
  // stopped.
  const bool leftOfParent = last != 0 && id < At(last).id;
  // The node was made red before linking; RedBlackSlots links it under last and rebalances the
  // tree within the array.
  RedBlackSlots<Node>(nodes_.data(), root_, kLinks)
      .Insert(x, last, leftOfParent ? &Node::left : &Node::right);
}

}  // namespace kvx
