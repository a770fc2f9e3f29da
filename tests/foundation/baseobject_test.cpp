#include "baseobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "arrayansistring.h"
#include "coll.h"
#include "hashtable.h"
#include "support/expect_throw.h"
#include "support/tempdir.h"
#include "test_objects.h"

namespace kvx {
namespace {

using test::PutLE32;
using test::ResourceWith;
using test::SavedBytes;
using test::TempDir;
using test::TTESTINT;
using test::TTESTSORTED;
using Bytes = std::vector<uint8_t>;

// Checks every red-black property of the registry tree; returns the black
// height below `node`.
int BlackHeight(const TOBJECTCLASSTREE& tree, int32_t node, int32_t parent, int64_t low, int64_t high) {
  if (node == 0) return 1;
  const TOBJECTCLASSTREE::Node& n = tree.NodeAt(node);
  EXPECT_EQ(n.parent, parent);
  EXPECT_GT(n.id, low);
  EXPECT_LT(n.id, high);
  if (n.color == TOBJECTCLASSTREE::kRed) {
    EXPECT_EQ(tree.NodeAt(n.left).color, TOBJECTCLASSTREE::kBlack);
    EXPECT_EQ(tree.NodeAt(n.right).color, TOBJECTCLASSTREE::kBlack);
  }
  int left = BlackHeight(tree, n.left, node, low, n.id);
  int right = BlackHeight(tree, n.right, node, n.id, high);
  EXPECT_EQ(left, right);
  return left + (n.color == TOBJECTCLASSTREE::kBlack ? 1 : 0);
}

void ExpectValidTree(const TOBJECTCLASSTREE& tree) {
  const TOBJECTCLASSTREE::Node& sentinel = tree.NodeAt(0);
  EXPECT_EQ(sentinel.color, TOBJECTCLASSTREE::kBlack);
  EXPECT_EQ(sentinel.left, 0);
  EXPECT_EQ(sentinel.right, 0);
  EXPECT_EQ(sentinel.parent, -1);
  if (tree.Root() == 0) return;
  EXPECT_EQ(tree.NodeAt(tree.Root()).color, TOBJECTCLASSTREE::kBlack);
  BlackHeight(tree, tree.Root(), -1, INT64_MIN, INT64_MAX);
}

TEST(ClassRegistry, GrowsBy128SlotsAndFindsEveryId) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<int32_t> ids(300);
    std::iota(ids.begin(), ids.end(), -150);
    if (seed == 2) std::reverse(ids.begin(), ids.end());
    if (seed == 3) std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    std::vector<ObjectClass> classes;
    for (int32_t id : ids) classes.push_back(ObjectClass{id, "TSOME", nullptr, nullptr});

    TOBJECTCLASSTREE tree(129, 128);
    EXPECT_EQ(tree.Used(), 1);
    EXPECT_EQ(tree.Find(0), nullptr);
    for (size_t i = 0; i < classes.size(); ++i) {
      tree.Add(classes[i].id, classes[i]);
      int32_t expectedCapacity = i < 128 ? 129 : i < 256 ? 257 : 385;
      ASSERT_EQ(tree.Capacity(), expectedCapacity) << i;
      if (i % 37 == 0) ExpectValidTree(tree);
    }
    ExpectValidTree(tree);
    EXPECT_EQ(tree.Used(), 301);
    for (const ObjectClass& c : classes) EXPECT_EQ(tree.Find(c.id), &c);
    EXPECT_EQ(tree.Find(150), nullptr);
    EXPECT_EQ(tree.Find(-151), nullptr);

    EXPECT_THROW_MSG(tree.Add(7, TCOLLECTION::kClass), EOBJECTCLASSALREADYREGISTERED,
                     "Object class \"TCOLLECTION\" (id 7) already registered");
    EXPECT_EQ(tree.Used(), 301);
  }
}

TEST(ClassRegistry, RefusesASecondClassUnderOneId) {
  EXPECT_THROW_MSG(RegisterObjectClass(TCOLLECTIONSORTED::kClass), EOBJECTCLASSALREADYREGISTERED,
                   "Object class \"TCOLLECTIONSORTED\" (id 104080021) already registered");
  EXPECT_THROW_MSG(RegisterObjectClass(TCOLLECTION::kClass), EOBJECTCLASSALREADYREGISTERED,
                   "Object class \"TCOLLECTION\" (id 104080021) already registered");
  EXPECT_EQ(ObjectClassRegistry()->Find(104080021), &TCOLLECTION::kClass);
  // An abstract class cannot be loaded, so it cannot be registered.
  static const ObjectClass abstractClass{990000077, "TABSTRACT", &TBASEOBJECT::kClass, nullptr};
  EXPECT_THROW_MSG(RegisterObjectClass(abstractClass), EOBJECTCLASSERROR,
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
  std::string name = dir.Path() + "/record.obj";
  Bytes bytes;
  PutLE32(bytes, 12345);
  PutLE32(bytes, 0);
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(bytes)), EOBJECTCLASSIDNOTREGISTERED,
                   "Object class with id 12345 not registered (resource \"" + name + "\" at pos 4)");
  // TCOLLECTIONSORTED shares its id with TCOLLECTION: a saved one loads as a TCOLLECTION.
  TTESTSORTED sorted;
  EXPECT_EQ(&LoadObject(*ResourceWith(SavedBytes(sorted)))->Class(), &TCOLLECTION::kClass);
}

TEST(ObjectLoader, OfClassAcceptsTheClassAndItsDescendants) {
  TempDir dir;
  std::string name = dir.Path() + "/record.obj";
  // Three records in a row; the unexpected one is the second.
  TARRAYANSISTRING strings;
  THASHTABLEANSISTRINGITEM item("key");
  TENVIRONMENTITEM variable("KEY", "value");
  Bytes bytes = SavedBytes(strings);
  Bytes second = SavedBytes(item);
  Bytes third = SavedBytes(variable);
  int32_t secondAt = static_cast<int32_t>(bytes.size());
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), third.begin(), third.end());

  auto in = ResourceWith(bytes);
  EXPECT_NE(LoadObjectOfClass(*in, TBASEOBJECT::kClass), nullptr);
  EXPECT_THROW_MSG(LoadObjectOfClass(*in, TENVIRONMENTITEM::kClass), EOBJECTCLASSNOTEXPECTED,
                   "Unexpected object class \"THASHTABLEANSISTRINGITEM\" (expected \"TENVIRONMENTITEM\") "
                   "in resource \"" + name + "\" at pos " + std::to_string(secondAt));
  EXPECT_EQ(in->GetPosition(), secondAt + 4);
  in->SetPosition(secondAt);
  auto asItem = LoadObjectOfClass<THASHTABLEITEM>(*in);
  EXPECT_EQ(static_cast<THASHTABLEANSISTRINGITEM*>(asItem.get())->Key(), "key");
  auto asVariable = LoadObjectOfClass<THASHTABLEANSISTRINGITEM>(*in);
  EXPECT_EQ(static_cast<TENVIRONMENTITEM*>(asVariable.get())->Value(), "value");
  EXPECT_TRUE(in->AtEnd());
}

TEST(ObjectLoader, LoadCheckedComparesWithItsOwnId) {
  TempDir dir;
  std::string name = dir.Path() + "/record.obj";
  TCOLLECTION stored;
  stored.Add(std::make_unique<TTESTINT>(5));
  TCOLLECTION target;
  target.LoadChecked(*ResourceWith(SavedBytes(stored)));
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(test::ValueOf(target.GetItem(0)), 5);

  TARRAYANSISTRING strings;
  EXPECT_THROW_MSG(target.LoadChecked(*ResourceWith(SavedBytes(strings))), EOBJECTCLASSNOTEXPECTED,
                   "Unexpected object class id 104080025 (expected 104080021 \"TCOLLECTION\") in resource \"" +
                       name + "\" at pos 0");
  EXPECT_EQ(target.Count(), 1);

  EXPECT_THROW(CreateLoadChecked<TCOLLECTION>("saved.obj"), EOBJECTCLASSNOTEXPECTED);  // the strings
  stored.SaveToName("stored.obj");
  EXPECT_EQ(CreateLoadChecked<TCOLLECTION>("stored.obj")->Count(), 1);
}

TEST(ObjectLoader, ByNameClosesTheResourceAlsoOnFailure) {
  TempDir dir;
  Bytes bytes;
  PutLE32(bytes, 12345);
  test::WriteFileBytes("bad.obj", bytes);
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
    PutLE32(bytes, 104080021);
    PutLE32(bytes, 1);
    PutLE32(bytes, 1);
  }
  PutLE32(bytes, 104080002);
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(bytes)), EDATAFORMATERROR,
                   "Object records nested deeper than 1000 levels (resource \"" + dir.Path() +
                       "/record.obj\" at pos 12000)");

  Bytes shallow(bytes.end() - 12 * 100 - 4, bytes.end());
  auto loaded = LoadObjectOfClass<TCOLLECTION>(*ResourceWith(shallow, "shallow.obj"));
  EXPECT_EQ(loaded->Count(), 1);
}

}  // namespace
}  // namespace kvx
