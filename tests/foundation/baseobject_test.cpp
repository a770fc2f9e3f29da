/*
 * Tests the object class registry and the object loader. The registry is a red-black tree kept in
 * an index-addressed node array, with node 0 as a shared black sentinel. The loader reads a 32-bit
 * class id, either plainly or from inside an HRC block, finds the class and builds the object. Its
 * checks cover expected classes, nesting depth and a memory allowance that adds up over the whole
 * load. Helpers from the test support write records to a temporary directory, and the error
 * messages name the resource and position where loading failed.
 */
#include "foundation/baseobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "foundation/arrayansistring.h"
#include "foundation/coll.h"
#include "foundation/hashtable.h"
#include "foundation/rscbuffer.h"
#include "tests/foundation/hrc_runs.h"
#include "tests/foundation/test_objects.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::AppendLEInt32;
using test::Bytes;
using test::ResourceWith;
using test::SavedBytes;
using test::TempDir;
using test::TTESTINT;
using test::TTESTSORTED;

// Checks every red-black property of the registry tree; returns the black
// height below `node`.
int BlackHeight(const TOBJECTCLASSTREE& tree, int32_t node, int32_t parent, int64_t low,
                int64_t high) {
  // Index 0 is the sentinel, which stands for every empty child and counts as one black level.
  if (node == 0) return 1;
  const TOBJECTCLASSTREE::Node& n = tree.NodeAt(node);
  EXPECT_EQ(n.parent, parent);
  // The strict bounds check search-tree order and also rule out duplicate ids.
  EXPECT_GT(n.id, low);
  EXPECT_LT(n.id, high);
  if (n.color == TOBJECTCLASSTREE::kRed) {
    EXPECT_EQ(tree.NodeAt(n.left).color, TOBJECTCLASSTREE::kBlack);
    EXPECT_EQ(tree.NodeAt(n.right).color, TOBJECTCLASSTREE::kBlack);
  }
  int left = BlackHeight(tree, n.left, node, low, n.id);
  int right = BlackHeight(tree, n.right, node, n.id, high);
  // Every path down from a node must pass the same number of black nodes; a mismatch here means a
  // rotation or recolouring went wrong.
  EXPECT_EQ(left, right);
  return left + (n.color == TOBJECTCLASSTREE::kBlack ? 1 : 0);
}

void ExpectValidTree(const TOBJECTCLASSTREE& tree) {
  const TOBJECTCLASSTREE::Node& sentinel = tree.NodeAt(0);
  EXPECT_EQ(sentinel.color, TOBJECTCLASSTREE::kBlack);
  EXPECT_EQ(sentinel.left, 0);
  EXPECT_EQ(sentinel.right, 0);
  // The sentinel's parent is -1, the same value the root gets as its parent below.
  EXPECT_EQ(sentinel.parent, -1);
  if (tree.Root() == 0) return;
  EXPECT_EQ(tree.NodeAt(tree.Root()).color, TOBJECTCLASSTREE::kBlack);
  BlackHeight(tree, tree.Root(), -1, INT64_MIN, INT64_MAX);
}

TEST(ClassRegistry, GrowsBy128SlotsAndFindsEveryId) {
  // The ids are added ascending, descending and shuffled, because each order drives the balancing
  // down different paths.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<int32_t> ids(300);
    std::iota(ids.begin(), ids.end(), -150);
    if (seed == 2) std::reverse(ids.begin(), ids.end());
    if (seed == 3) std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    std::vector<ObjectClass> classes;
    for (int32_t id : ids) classes.push_back(ObjectClass{id, "TSOME", nullptr, nullptr});

    // Slot 0 is taken by the sentinel, so Used starts at 1 and 129 slots hold 128 classes.
    TOBJECTCLASSTREE tree(129, 128);
    EXPECT_EQ(tree.Used(), 1);
    EXPECT_EQ(tree.Find(0), nullptr);
    for (size_t i = 0; i < classes.size(); ++i) {
      tree.Add(classes[i].id, classes[i]);
      // With 128 free slots, adds 0 to 127 fit in 129; the add at i = 128 grows the array by 128
      // to 257, and i = 256 grows it to 385.
      int32_t expectedCapacity = i < 128 ? 129 : i < 256 ? 257 : 385;
      ASSERT_EQ(tree.Capacity(), expectedCapacity) << i;
      if (i % 37 == 0) ExpectValidTree(tree);
    }
    ExpectValidTree(tree);
    EXPECT_EQ(tree.Used(), 301);
    for (const ObjectClass& c : classes) EXPECT_EQ(tree.Find(c.id), &c);
    EXPECT_EQ(tree.Find(150), nullptr);
    EXPECT_EQ(tree.Find(-151), nullptr);

    // Id 7 lies in -150..149 and is already held. The message names the class offered, and Used
    // stays at 301, so nothing was inserted.
    EXPECT_THROW_MSG(tree.Add(7, TCOLLECTION::kClass), EOBJECTCLASSALREADYREGISTERED,
                     "Object class \"TCOLLECTION\" (id 7) already registered");
    EXPECT_EQ(tree.Used(), 301);
  }
}

TEST(ClassRegistry, RefusesASecondClassUnderOneId) {
  // TCOLLECTIONSORTED has the same id as TCOLLECTION, and the entry already registered under
  // 104080021 stays TCOLLECTION.
  EXPECT_THROW_MSG(RegisterObjectClass(TCOLLECTIONSORTED::kClass), EOBJECTCLASSALREADYREGISTERED,
                   "Object class \"TCOLLECTIONSORTED\" (id 104080021) already registered");
  EXPECT_THROW_MSG(RegisterObjectClass(TCOLLECTION::kClass), EOBJECTCLASSALREADYREGISTERED,
                   "Object class \"TCOLLECTION\" (id 104080021) already registered");
  EXPECT_EQ(ObjectClassRegistry()->Find(104080021), &TCOLLECTION::kClass);
  // An abstract class cannot be loaded, so it cannot be registered.
  static const ObjectClass abstractClass{990000077, "TABSTRACT", &TBASEOBJECT::kClass, nullptr};
  EXPECT_THROW_MSG(
      RegisterObjectClass(abstractClass), EOBJECTCLASSERROR,
      "Object class \"TABSTRACT\" (id 990000077) is abstract and cannot be registered");
  EXPECT_EQ(ObjectClassRegistry()->Find(990000077), nullptr);
}

TEST(ClassRegistry, EntriesDescribeTheirClasses) {
  struct Case {
    const ObjectClass* entry;
    int32_t id;
    const ObjectClass* parent;
  } cases[] = {
      {&TBASEOBJECT::kClass, 104080002, nullptr},
      {&TARRAYANSISTRING::kClass, 104080025, &TBASEOBJECT::kClass},
      {&TCOLLECTION::kClass, 104080021, &TBASEOBJECT::kClass},
      {&TCOLLECTIONSORTED::kClass, 104080021, &TCOLLECTION::kClass},
      {&TCOLLECTIONSORTEDBINARY::kClass, 104080021, &TCOLLECTIONSORTED::kClass},
      {&THASHTABLEITEM::kClass, 104080051, &TBASEOBJECT::kClass},
      {&THASHTABLEANSISTRINGITEM::kClass, 104080052, &THASHTABLEITEM::kClass},
      {&TENVIRONMENTITEM::kClass, 106280009, &THASHTABLEANSISTRINGITEM::kClass},
      {&THASHTABLE::kClass, 104080002, &TBASEOBJECT::kClass},
      {&THASHTABLEANSISTRING::kClass, 104080053, &THASHTABLE::kClass},
      {&TENVIRONMENT::kClass, 106280005, &THASHTABLEANSISTRING::kClass},
  };
  // Each class must descend from TBASEOBJECT and from itself; the checks after the loop show that
  // descent only goes toward parents.
  for (const Case& c : cases) {
    EXPECT_EQ(c.entry->id, c.id) << c.entry->name;
    EXPECT_EQ(c.entry->parent, c.parent) << c.entry->name;
    EXPECT_TRUE(c.entry->DescendsFrom(TBASEOBJECT::kClass));
    EXPECT_TRUE(c.entry->DescendsFrom(*c.entry));
  }
  EXPECT_FALSE(TCOLLECTION::kClass.DescendsFrom(TCOLLECTIONSORTED::kClass));
  EXPECT_FALSE(THASHTABLEITEM::kClass.DescendsFrom(THASHTABLE::kClass));

  // Objects report the entry of their own class.
  TENVIRONMENT environment(113);
  EXPECT_EQ(&environment.Class(), &TENVIRONMENT::kClass);
  EXPECT_EQ(environment.ClassId(), 106280005);
  TTESTSORTED sorted;
  EXPECT_EQ(sorted.ClassId(), 104080021);
  EXPECT_EQ(sorted.Class().name, "TTESTSORTED");
}

TEST(ObjectLoader, NamesTheUnregisteredId) {
  TempDir dir;
  std::string name = dir / "record.obj";
  Bytes bytes;
  // A class id no class holds, followed by four more bytes. The message gives pos 4, which is just
  // past the id, and quotes the default name ResourceWith gives, record.obj in the temporary
  // directory.
  AppendLEInt32(bytes, 12345);
  AppendLEInt32(bytes, 0);
  EXPECT_THROW_MSG(
      LoadObject(*ResourceWith(bytes)), EOBJECTCLASSIDNOTREGISTERED,
      "Object class with id 12345 not registered (resource \"" + name + "\" at pos 4)");
  // TCOLLECTIONSORTED shares its id with TCOLLECTION: a saved one loads as a TCOLLECTION.
  TTESTSORTED sorted;
  // The loader picks the class by id alone, so the sorted subclass comes back as a plain
  // TCOLLECTION.
  EXPECT_EQ(&LoadObject(*ResourceWith(SavedBytes(sorted)))->Class(), &TCOLLECTION::kClass);
}

TEST(ObjectLoader, OfClassAcceptsTheClassAndItsDescendants) {
  TempDir dir;
  std::string name = dir / "record.obj";
  // Three records in a row; the unexpected one is the second.
  TARRAYANSISTRING strings;
  THASHTABLEANSISTRINGITEM item("key");
  TENVIRONMENTITEM variable("KEY", "value");
  Bytes bytes = SavedBytes(strings);
  Bytes second = SavedBytes(item);
  Bytes third = SavedBytes(variable);
  // The second record starts where the first one ends, and the expected error position is that
  // offset.
  int32_t secondAt = static_cast<int32_t>(bytes.size());
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), third.begin(), third.end());

  auto in = ResourceWith(bytes);
  EXPECT_NE(LoadObjectOfClass(*in, TBASEOBJECT::kClass), nullptr);
  // THASHTABLEANSISTRINGITEM is the parent of TENVIRONMENTITEM, not a descendant of it, so the
  // record is refused.
  EXPECT_THROW_MSG(
      LoadObjectOfClass(*in, TENVIRONMENTITEM::kClass), EOBJECTCLASSNOTEXPECTED,
      "Unexpected object class \"THASHTABLEANSISTRINGITEM\" (expected \"TENVIRONMENTITEM\") "
      "in resource \"" +
          name + "\" at pos " + std::to_string(secondAt));
  // The failed call has already read the 4-byte class id, so the resource must be moved back
  // before the record can be read again.
  EXPECT_EQ(in->GetPosition(), secondAt + 4);
  in->SetPosition(secondAt);
  // A descendant is accepted, and the cast back to the real class reaches data only that class
  // holds.
  auto asItem = LoadObjectOfClass<THASHTABLEITEM>(*in);
  EXPECT_EQ(static_cast<THASHTABLEANSISTRINGITEM*>(asItem.get())->Key(), "key");
  auto asVariable = LoadObjectOfClass<THASHTABLEANSISTRINGITEM>(*in);
  EXPECT_EQ(static_cast<TENVIRONMENTITEM*>(asVariable.get())->Value(), "value");
  EXPECT_TRUE(in->AtEnd());
}

TEST(ObjectLoader, LoadCheckedComparesWithItsOwnId) {
  TempDir dir;
  std::string name = dir / "record.obj";
  TCOLLECTION stored;
  stored.Add(std::make_unique<TTESTINT>(5));
  TCOLLECTION target;
  // LoadChecked fills the existing object only when the record's id equals its own class id.
  target.LoadChecked(*ResourceWith(SavedBytes(stored)));
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(test::ValueOf(target.GetItem(0)), 5);

  TARRAYANSISTRING strings;
  EXPECT_THROW_MSG(
      target.LoadChecked(*ResourceWith(SavedBytes(strings))), EOBJECTCLASSNOTEXPECTED,
      "Unexpected object class id 104080025 (expected 104080021 \"TCOLLECTION\") in resource \"" +
          name + "\" at pos 0");
  // The refused load leaves the target's earlier contents in place.
  EXPECT_EQ(target.Count(), 1);

  // saved.obj holds the record SavedBytes wrote last, the string array, so the check by file name
  // fails too.
  EXPECT_THROW(CreateLoadChecked<TCOLLECTION>("saved.obj"),
               EOBJECTCLASSNOTEXPECTED);  // the strings
  stored.SaveToName("stored.obj");
  EXPECT_EQ(CreateLoadChecked<TCOLLECTION>("stored.obj")->Count(), 1);
}

TEST(ObjectLoader, ByNameClosesTheResourceAlsoOnFailure) {
  TempDir dir;
  Bytes bytes;
  AppendLEInt32(bytes, 12345);
  test::WriteFileBytes("bad.obj", bytes);
  // Each by-name loader fails on a record that is not a collection; the reopen that follows would
  // fail if one of them had left the file open.
  EXPECT_THROW(LoadObject("bad.obj"), EOBJECTCLASSIDNOTREGISTERED);
  EXPECT_THROW(LoadObjectOfClass("bad.obj", TCOLLECTION::kClass), EOBJECTCLASSIDNOTREGISTERED);
  EXPECT_THROW(CreateLoadChecked<TCOLLECTION>("bad.obj"), EOBJECTCLASSNOTEXPECTED);
  // Disk files are held exclusively: this open fails if a loader left one open.
  auto reopened = OpenBinary("bad.obj", ModeReadWrite);
  DestroyResource(reopened);
  EXPECT_THROW_MSG(LoadObject("missing.obj"), ERSCNOTFOUND, "Resource \"missing.obj\" not found");

  TTESTINT value(77);
  value.SaveToName("value.obj");
  auto loaded = LoadObjectOfClass<TTESTINT>(*OpenBinary("value.obj"));
  EXPECT_EQ(loaded->value, 77);
}

TEST(ObjectLoader, RefusesRecordsNestedTooDeeply) {
  TempDir dir;
  // Collections each holding the next, 2000 deep.
  Bytes bytes;
  for (int i = 0; i < 2000; ++i) {
    // Each level is a collection header of class id, delta 1 and count 1, with its one item being
    // the next level.
    AppendLEInt32(bytes, 104080021);
    AppendLEInt32(bytes, 1);
    AppendLEInt32(bytes, 1);
  }
  AppendLEInt32(bytes, 104080002);
  // 1000 headers of 12 bytes each end at byte 12000, so the record that would go one level too
  // deep starts there.
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(bytes)), EDATAFORMATERROR,
                   "Object records nested deeper than 1000 levels (resource \"" +
                       (dir / "record.obj") + "\" at pos 12000)");

  // The last 100 headers and the final 4-byte base-object id give 100 levels, well within the
  // limit.
  Bytes shallow(bytes.end() - 12 * 100 - 4, bytes.end());
  auto loaded = LoadObjectOfClass<TCOLLECTION>(*ResourceWith(shallow, "shallow.obj"));
  EXPECT_EQ(loaded->Count(), 1);
}

// ---- records wrapped in HRC blocks ----

// A resource of `prefix` filler bytes, then one HRC block holding `record`,
// then `suffix` filler bytes; returns the block's start and end.
struct Wrapped {
  std::unique_ptr<TBINARYRESOURCE> resource;
  int64_t blockStart;
  int64_t blockEnd;
};

Wrapped WrapInBlock(const Bytes& record, int32_t prefix, int32_t suffix = 0) {
  // The returned resource is placed at the block start, past `prefix` filler bytes; the caller
  // must rewind to that point itself to read again.
  auto out = CreateBinary("wrapped.obj");
  Bytes filler(static_cast<size_t>(prefix), 0xEE);
  if (prefix > 0) out->Write(filler.data(), prefix);
  TBINARYBUFFER content;
  // The record goes through a memory buffer so that WriteHRC writes it as one block to the file.
  if (!record.empty()) content.Write(record.data(), static_cast<int32_t>(record.size()));
  content.WriteHRC(*out);
  const int64_t blockEnd = out->GetPosition();
  filler.assign(static_cast<size_t>(suffix), 0xEE);
  if (suffix > 0) out->Write(filler.data(), suffix);
  // The writer is closed before the reopen, because disk files are held exclusively.
  DestroyResource(out);
  auto in = OpenBinary("wrapped.obj");
  in->SetPosition(prefix);
  return {std::move(in), prefix, blockEnd};
}

// Every streamable class, filled, and its record re-saved after loading:
// plain and wrapped records must come back as the same object.
TEST(ObjectLoader, BlocksLoadLikePlainRecords) {
  TempDir dir;
  std::vector<std::unique_ptr<TBASEOBJECT>> objects;
  objects.push_back(std::make_unique<TBASEOBJECT>());
  auto strings = std::make_unique<TARRAYANSISTRING>(2, 3);
  strings->Add("alpha");
  strings->Add(std::string(3000, 'r'));  // compresses to far less
  auto collection = std::make_unique<TCOLLECTION>(0, 4);
  collection->Add(std::make_unique<TTESTINT>(-8));
  collection->Add(std::make_unique<TARRAYANSISTRING>(*strings));
  objects.push_back(std::move(strings));
  objects.push_back(std::move(collection));
  auto item = std::make_unique<THASHTABLEITEM>();
  objects.push_back(std::move(item));
  objects.push_back(std::make_unique<THASHTABLEANSISTRINGITEM>("key"));
  objects.push_back(std::make_unique<TENVIRONMENTITEM>("KEY", "value"));
  auto table = std::make_unique<THASHTABLEANSISTRING>(113);
  for (const char* key : {"abc", "aa", "gr", "hb", ""}) table->AddKey(key);
  objects.push_back(std::move(table));
  auto environment = std::make_unique<TENVIRONMENT>(300);
  environment->SetVariable("home", "/home/ann");
  environment->SetVariable("shell", "$HOME$/sh");
  objects.push_back(std::move(environment));

  for (const auto& object : objects) {
    SCOPED_TRACE(std::string(object->Class().name));
    Bytes plain = SavedBytes(*object);
    object->SaveHRC("wrapped.obj");
    Bytes block = test::ReadFileBytes("wrapped.obj");
    // A block starts with a 4-byte tag and, at offset 4, the 32-bit length of its unpacked
    // content, here the plain record's size.
    ASSERT_GE(block.size(), 12u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{'H', 'R', 'C', 0x1A}));
    EXPECT_EQ(test::GetLE32(block, 4), plain.size());

    std::unique_ptr<TBASEOBJECT> fromPlain = LoadObject("saved.obj");
    std::unique_ptr<TBASEOBJECT> fromBlock = LoadObject("wrapped.obj");
    EXPECT_EQ(&fromPlain->Class(), &object->Class());
    EXPECT_EQ(&fromBlock->Class(), &object->Class());
    // Saving the loaded objects again must give the plain bytes back, which shows that the block
    // was unpacked exactly.
    EXPECT_EQ(SavedBytes(*fromBlock), plain);
    EXPECT_EQ(SavedBytes(*fromPlain), plain);

    // LoadChecked and LoadObjectOfClass take the block too, and leave the
    // resource just after it.
    Wrapped wrapped = WrapInBlock(plain, 5, 3);
    fromBlock->LoadChecked(*wrapped.resource);
    EXPECT_EQ(wrapped.resource->GetPosition(), wrapped.blockEnd);
    EXPECT_EQ(SavedBytes(*fromBlock), plain);
    wrapped.resource->SetPosition(wrapped.blockStart);
    EXPECT_NE(LoadObjectOfClass(*wrapped.resource, object->Class()), nullptr);
    EXPECT_EQ(wrapped.resource->GetPosition(), wrapped.blockEnd);
  }

  // The sorted classes, which only LoadChecked can rebuild.
  TTESTSORTED sorted(3, 9, false, false);
  sorted.Add(std::make_unique<TTESTINT>(1));
  sorted.Add(std::make_unique<TTESTINT>(4));
  Bytes plain = SavedBytes(sorted);
  sorted.SaveHRC("sorted.obj");
  auto loaded = CreateLoadChecked<TTESTSORTED>("sorted.obj");
  EXPECT_EQ(SavedBytes(*loaded), plain);
  // The flags are false, false, so the order is descending and the values come back as 4, 1.
  EXPECT_EQ(test::Values(*loaded), (std::vector<int32_t>{4, 1}));

  // Blocks nested in a plain record: a collection whose items were saved wrapped.
  Bytes outer;
  // A collection header with delta 32 and count 2; each item that follows is an HRC block holding
  // a TTESTINT record.
  AppendLEInt32(outer, 104080021);
  AppendLEInt32(outer, 32);
  AppendLEInt32(outer, 2);
  for (int32_t v : {11, 12}) {
    TTESTINT value(v);
    value.SaveHRC("item.obj");
    Bytes itemBlock = test::ReadFileBytes("item.obj");
    outer.insert(outer.end(), itemBlock.begin(), itemBlock.end());
  }
  auto nested = LoadObjectOfClass<TCOLLECTION>(*ResourceWith(outer, "outer.obj"));
  EXPECT_EQ(test::Values(*nested), (std::vector<int32_t>{11, 12}));
}

TEST(ObjectLoader, BlockMessagesNameTheirPositions) {
  TempDir dir;
  std::string name = dir / "wrapped.obj";
  Bytes unknown;
  AppendLEInt32(unknown, 12345);
  AppendLEInt32(unknown, 0);
  {
    // When the id inside a block is not registered, the message gives the resource position after
    // the block, since the whole block was read to reach the id.
    Wrapped wrapped = WrapInBlock(unknown, 7, 2);
    EXPECT_THROW_MSG(LoadObject(*wrapped.resource), EOBJECTCLASSIDNOTREGISTERED,
                     "Object class with id 12345 not registered (HRC block in resource \"" + name +
                         "\" at pos " + std::to_string(wrapped.blockEnd) + ")");
  }
  TARRAYANSISTRING strings;
  Bytes stringsRecord = SavedBytes(strings);
  {
    // A wrong class inside a block is reported at the block's start, here the 9 filler bytes.
    Wrapped wrapped = WrapInBlock(stringsRecord, 9);
    EXPECT_THROW_MSG(
        LoadObjectOfClass(*wrapped.resource, TCOLLECTION::kClass), EOBJECTCLASSNOTEXPECTED,
        "Unexpected object class \"TARRAYANSISTRING\" (expected \"TCOLLECTION\") in HRC block in "
        "resource \"" +
            name + "\" at pos 9");
  }
  {
    Wrapped wrapped = WrapInBlock(stringsRecord, 11);
    TCOLLECTION collection;
    EXPECT_THROW_MSG(
        collection.LoadChecked(*wrapped.resource), EOBJECTCLASSNOTEXPECTED,
        "Unexpected object class id 104080025 (expected 104080021 \"TCOLLECTION\") in HRC block "
        "in resource \"" +
            name + "\" at pos 11");
  }
  {
    // A block too short to hold a class id fails as reading past its end.
    Wrapped wrapped = WrapInBlock(Bytes{1, 2}, 0);
    EXPECT_THROW_MSG(LoadObject(*wrapped.resource), ERSCREADPASTEND,
                     "Read past end of resource \"mem:\"");
  }
  {
    // A damaged block: the tag, then nothing that decodes.
    Bytes tagOnly{'H', 'R', 'C', 0x1A, 0xFF, 0xFF};
    // The tag is recognised, but the two 0xFF bytes after it cannot be decoded as a block.
    EXPECT_THROW(LoadObject(*ResourceWith(tagOnly)), ERSCREADPASTEND);
  }
}

// ---- the load's memory allowance ----

Bytes Header(std::initializer_list<int32_t> fields) {
  // Each field becomes a little-endian 32-bit integer, so the results can be joined into records
  // by hand.
  Bytes bytes;
  for (int32_t field : fields) AppendLEInt32(bytes, field);
  return bytes;
}

constexpr int32_t kStringArrayId = 104080025;
constexpr int32_t kCollectionId = 104080021;

// A collection record holding `count` copies of `item`.
Bytes CollectionOf(const Bytes& item, int count) {
  // A collection header with delta 1 and count `count`, then the item's bytes repeated as they
  // are.
  Bytes bytes = Header({kCollectionId, 1, count});
  for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), item.begin(), item.end());
  return bytes;
}

// A string array record of one string of `length` bytes 'x', in a block.
Bytes BlockOfOneString(int32_t length) {
  // The header declares one string of `length` bytes, and the run supplies those bytes, so a few
  // bytes unpack to `length`.
  return test::RunBlock(Header({kStringArrayId, 1, 1, length}), length, 'x');
}

std::string OverAllowance(const std::string& resource, int64_t position) {
  // 134217728 is 128 MiB, that is 1 << 27.
  return "Object records claim more than 134217728 bytes of memory (resource \"" + resource +
         "\" at pos " + std::to_string(position) + ")";
}

TEST(LoadAllowance, RunBlocksHoldTheirContent) {
  TempDir dir;
  // Each pair of literal-prefix length and run length must unpack to the prefix followed by the
  // run, with the input read to its end.
  for (size_t literals : {size_t{0}, size_t{3}, size_t{7}, size_t{30}}) {
    for (int64_t run : {11, 25, 4000}) {
      Bytes prefix(literals);
      for (size_t i = 0; i < literals; ++i) prefix[i] = static_cast<uint8_t>(i + 1);
      Bytes expected = prefix;
      expected.insert(expected.end(), static_cast<size_t>(run), 0xA5);
      auto in = ResourceWith(test::RunBlock(prefix, run, 0xA5));
      TBINARYBUFFER content;
      content.ReadHRC(*in);
      EXPECT_TRUE(in->AtEnd());
      content.SetPosition(0);
      Bytes got(static_cast<size_t>(content.GetLength()));
      content.Read(got.data(), static_cast<int32_t>(got.size()));
      EXPECT_EQ(got, expected) << literals << " literals, run " << run;
    }
  }
}

// Records of a few dozen bytes that unpack to hundreds of megabytes or ask
// for gigabytes are refused before the memory is taken; what their blocks
// and arrays claim adds up over the whole load.
TEST(LoadAllowance, SmallBlocksThatUnpackHugelyAreRefused) {
  TempDir dir;
  const std::string file = dir / "record.obj";
  // Each such block unpacks to a little over 40 MiB.
  const Bytes fortyMiBString = BlockOfOneString(40 << 20);
  struct Case {
    const char* what;
    Bytes bytes;
    std::string resource;  // the one the message quotes
    int64_t position;
  };
  const Case cases[] = {
      // 16.7 million empty strings: 64 MiB unpacked, 512 MiB of strings.
      {"strings", test::RunBlock(Header({kStringArrayId, 1, 1 << 24}), int64_t{4} << 24, 0),
       "mem:", 12},
      // 16.7 million item slots: 64 MiB unpacked, 128 MiB of slots.
      {"slots", test::RunBlock(Header({kCollectionId, 1, 1 << 24}), int64_t{4} << 24, 0),
       "mem:", 12},
      // A block that alone unpacks to more than the allowance.
      {"block", test::RunBlock(Header({104080002}), int64_t{1} << 27, 0), file, 0},
      // Sixteen blocks of a 40 MiB string each: three fit, the fourth does not.
      {"blocks", CollectionOf(fortyMiBString, 16), file,
       12 + 3 * static_cast<int64_t>(fortyMiBString.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every input stays under 1000 bytes, so the refusal must come from what the records claim,
    // not from how long the input is.
    EXPECT_LT(c.bytes.size(), 1000u);
    EXPECT_THROW_MSG(LoadObject(*ResourceWith(c.bytes)), EOBJECTLOADMEMORYTOOLARGE,
                     OverAllowance(c.resource, c.position));
  }
  TCOLLECTION target;
  // A LoadChecked refused for memory leaves the target empty, as it was.
  EXPECT_THROW_MSG(target.LoadChecked(*ResourceWith(cases[3].bytes)), EOBJECTLOADMEMORYTOOLARGE,
                   OverAllowance(file, cases[3].position));
  EXPECT_EQ(target.Count(), 0);

  // Within the allowance the same shapes load.
  auto loaded =
      LoadObjectOfClass<TCOLLECTION>(*ResourceWith(CollectionOf(BlockOfOneString(1 << 20), 3)));
  ASSERT_EQ(loaded->Count(), 3);
  const auto* strings = static_cast<const TARRAYANSISTRING*>(loaded->GetItem(2));
  ASSERT_EQ(strings->Count(), 1);
  EXPECT_EQ(strings->Get(0), std::string(1 << 20, 'x'));
}

TEST(LoadAllowance, AScopedAllowanceReplacesTheDefault) {
  TempDir dir;
  // 40 string slots of 32 bytes and more: over 1000 bytes.
  Bytes forty = Header({kStringArrayId, 1, 40});
  // Forty zero lengths make forty empty strings; at 32 bytes each they claim 1280 bytes, more than
  // 1000.
  forty.resize(forty.size() + 40 * 4);
  {
    ScopedLoadMemoryAllowance small(1000);
    EXPECT_EQ(LoadMemoryAllowance(), 1000);
    EXPECT_THROW_MSG(LoadObject(*ResourceWith(forty)), EOBJECTLOADMEMORYTOOLARGE,
                     "Object records claim more than 1000 bytes of memory (resource \"" +
                         dir / "record.obj" + "\" at pos 12)");
  }
  // When the scope ends, the default allowance is back.
  EXPECT_EQ(LoadMemoryAllowance(), kLoadMemoryAllowance);
  EXPECT_EQ(LoadObjectOfClass<TARRAYANSISTRING>(*ResourceWith(forty))->Count(), 40);
}

class TTAGGED : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;
  // Constructed only by the loader, through the LoadTag constructor that CreateLoadObject calls.
  explicit TTAGGED(LoadTag) {}
  const ObjectClass& Class() const override { return kClass; }
};

// The class takes the HRC tag value as its class id.
const ObjectClass TTAGGED::kClass{kHrcTagAsClassId, "TTAGGED", &TBASEOBJECT::kClass,
                                  &CreateLoadObject<TTAGGED>, sizeof(TTAGGED)};

// Registers TTAGGED and loads a record that starts with the tag value.
bool TagValueLoadsAsClass() {
  RegisterObjectClass(TTAGGED::kClass);
  // The tag bytes followed by four zero bytes.
  auto in = ResourceWith(Bytes{'H', 'R', 'C', 0x1A, 0, 0, 0, 0});
  std::unique_ptr<TBASEOBJECT> loaded = LoadObject(*in);
  // Position 4 shows that the tag was read as a class id and the record ended there, instead of a
  // block being unpacked.
  return &loaded->Class() == &TTAGGED::kClass && in->GetPosition() == 4;
}

// The tag value counts as a class id once a class holds it; run apart, so
// that the registration does not outlive the test.
TEST(ObjectLoaderDeathTest, ARegisteredTagValueIsAClassId) {
  TempDir dir;
  // EXPECT_EXIT runs the call in a child process, so the tag stays unregistered in this test
  // process.
  EXPECT_EXIT(std::exit(TagValueLoadsAsClass() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvx
