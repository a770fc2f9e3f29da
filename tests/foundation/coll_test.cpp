/*
 * Tests TCOLLECTION and its sorted subclasses. These cover growth by delta, index and range
 * checks, who owns items on each removal, the positions binary-search insertion and lookup find,
 * the unique rule, and the saved record layout with loading of damaged records. Items are TTESTINT
 * objects; a static counter of destroyed instances shows when the collection frees them.
 */
#include "foundation/coll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "foundation/arrayansistring.h"
#include "tests/foundation/test_objects.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::AppendLEInt32;
using test::Int;
using test::ResourceWith;
using test::SavedBytes;
using test::TempDir;
using test::TTESTINT;
using test::TTESTSORTED;
using test::ValueOf;
using test::Values;
using Ints = std::vector<int32_t>;

void Fill(TCOLLECTION& collection, const Ints& values) {
  // Calling the TCOLLECTION::Add by its qualified name skips virtual dispatch, so sorted
  // subclasses get the values appended in the given order; sorted tests must therefore pass values
  // already in order.
  for (int32_t v : values) collection.TCOLLECTION::Add(Int(v));
}

TEST(Collection, GrowsByDelta) {
  TCOLLECTION collection;
  EXPECT_EQ(collection.Capacity(), 0);
  EXPECT_EQ(collection.Delta(), 32);
  // The first Add allocates one delta of 32 slots; Add returns the new index, so the 33rd item
  // gets index 32 and makes capacity 64.
  collection.Add(Int(0));
  EXPECT_EQ(collection.Capacity(), 32);
  for (int i = 1; i < 32; ++i) collection.Add(Int(i));
  EXPECT_EQ(collection.Capacity(), 32);
  EXPECT_EQ(collection.Add(Int(32)), 32);
  EXPECT_EQ(collection.Capacity(), 64);

  for (int32_t delta : {0, -5}) {
    TCOLLECTION c;
    c.SetDelta(delta);
    // A delta of zero or below is raised to 1.
    EXPECT_EQ(c.Delta(), 1);
  }
  TCOLLECTION sized(3, 2);
  EXPECT_EQ(sized.Capacity(), 3);
  EXPECT_EQ(sized.Delta(), 2);
  Fill(sized, {1, 2, 3, 4});
  // Starting at capacity 3 with delta 2, the fourth item grows the capacity to 5.
  EXPECT_EQ(sized.Capacity(), 5);
}

TEST(Collection, IndexChecks) {
  TCOLLECTION collection;
  Fill(collection, {10, 11, 12, 13, 14});
  auto extra = Int(99);
  // Insertion may go at index Count, here 5, but not past it.
  EXPECT_THROW_MSG(collection.InsertAt(6, std::move(extra)), ERANGEERROR,
                   "Collection index 6 out of range [0; 5)");
  ASSERT_NE(extra, nullptr);  // a refused item stays with the caller
  EXPECT_THROW_MSG(collection.GetItem(-1), ERANGEERROR, "Collection index -1 out of range [0; 5)");
  EXPECT_THROW_MSG(collection.GetItem(5), ERANGEERROR, "Collection index 5 out of range [0; 5)");
  EXPECT_THROW_MSG(collection.PutItem(5, Int(1)), ERANGEERROR,
                   "Collection index 5 out of range [0; 5)");
  EXPECT_THROW_MSG(collection.DeleteAt(5), ERANGEERROR, "Collection index 5 out of range [0; 5)");
  EXPECT_THROW_MSG(collection.FreeAt(-1), ERANGEERROR, "Collection index -1 out of range [0; 5)");
  EXPECT_THROW_MSG(collection.InsertCollection(6, collection), ERANGEERROR,
                   "Collection index 6 out of range [0; 5)");
  // The index is tested before the range.
  EXPECT_THROW_MSG(collection.FreeRange(5, 0), ERANGEERROR,
                   "Collection index 5 out of range [0; 5)");
  EXPECT_THROW_MSG(collection.FreeRange(0, -1), ERANGEERROR, "Collection item count -1 is invalid");
  EXPECT_THROW_MSG(collection.FreeRange(3, 3), ERANGEERROR,
                   "Collection array 3/3 out of range [0; 5)");
  // 1 + INT_MAX does not fit in 32 bits, yet the range is still refused with both numbers in the
  // message.
  EXPECT_THROW_MSG(collection.FreeRange(1, INT_MAX), ERANGEERROR,
                   "Collection array 1/2147483647 out of range [0; 5)");
  // The capacity may not drop below the 5 items held.
  EXPECT_THROW_MSG(collection.SetCapacity(4), ERANGEERROR, "Collection item count 4 is invalid");
  EXPECT_EQ(Values(collection), (Ints{10, 11, 12, 13, 14}));

  collection.InsertAt(5, std::move(extra));
  collection.InsertAt(0, Int(9));
  EXPECT_EQ(Values(collection), (Ints{9, 10, 11, 12, 13, 14, 99}));
}

TEST(Collection, OwnsItsItems) {
  TTESTINT::destroyed = 0;
  {
    TCOLLECTION collection;
    Fill(collection, {0, 1, 2, 3, 4, 5, 6});
    // The values go 0..6 → FreeAt(1) destroys 1; DeleteAt(0) hands 0 back without destroying it;
    // PutItem destroys 2. That leaves 20, 3, 4, 5, 6 before FreeRange(1, 2) destroys 3 and 4.
    collection.FreeAt(1);
    EXPECT_EQ(TTESTINT::destroyed, 1);
    std::unique_ptr<TBASEOBJECT> kept = collection.DeleteAt(0);
    EXPECT_EQ(TTESTINT::destroyed, 1);
    EXPECT_EQ(ValueOf(kept.get()), 0);
    collection.PutItem(0, Int(20));  // frees the 2 it replaces
    EXPECT_EQ(TTESTINT::destroyed, 2);
    collection.FreeRange(1, 2);
    EXPECT_EQ(TTESTINT::destroyed, 4);
    EXPECT_EQ(Values(collection), (Ints{20, 5, 6}));
    EXPECT_EQ(collection.IndexOf(collection.GetItem(2)), 2);
    EXPECT_EQ(collection.IndexOf(kept.get()), -1);
    kept.reset();
    EXPECT_EQ(TTESTINT::destroyed, 5);

    // Items inserted from another collection are held twice until the
    // other forgets them.
    TCOLLECTION other;
    Fill(other, {7, 8});
    collection.InsertCollection(1, other);
    other.ClearStorage();
    EXPECT_EQ(other.Count(), 0);
    EXPECT_EQ(other.Capacity(), 0);
    EXPECT_EQ(Values(collection), (Ints{20, 7, 8, 5, 6}));
    EXPECT_EQ(TTESTINT::destroyed, 5);
  }
  // When the collection goes out of scope it destroys its five items, 20, 7, 8, 5 and 6, which
  // also shows that ClearStorage dropped the pointers in `other` without destroying them.
  EXPECT_EQ(TTESTINT::destroyed, 10);

  TCOLLECTION all;
  Fill(all, {1, 2, 3});
  // FreeAll destroys every item and also frees the storage, so capacity goes back to 0.
  all.FreeAll();
  EXPECT_EQ(TTESTINT::destroyed, 13);
  EXPECT_EQ(all.Count(), 0);
  EXPECT_EQ(all.Capacity(), 0);
}

TEST(Collection, InsertCollectionGrowsExactly) {
  TCOLLECTION collection(2, 10);
  Fill(collection, {1, 4});
  TCOLLECTION other;
  Fill(other, {2, 3});
  collection.InsertCollection(1, other);
  // Capacity goes from 2 to exactly 4 and not 2 + 10, because inserting a collection grows by the
  // count inserted, not by delta.
  EXPECT_EQ(collection.Capacity(), 4);
  EXPECT_EQ(Values(collection), (Ints{1, 2, 3, 4}));
  other.ClearStorage();
  collection.AddCollection(TCOLLECTION());
  EXPECT_EQ(collection.Capacity(), 4);
}

// Sorted insertion, positions as the binary search finds them.
TEST(SortedCollection, AddFindsTheDocumentedPosition) {
  struct Case {
    Ints held;
    int32_t added;
    int32_t position;
  } cases[] = {
      {{}, 5, 0},
      {{5}, 5, 0},
      {{5}, 4, 0},
      {{5}, 6, 1},
      {{1, 2, 2, 2, 3}, 2, 2},
      {{2, 2}, 2, 0},
      {{1, 3, 5, 7}, 6, 3},
      {{1, 3, 5, 7}, 0, 0},
      {{1, 3, 5, 7}, 8, 4},
      {{1, 3, 5, 7}, 4, 2},
      {{1, 3, 5, 7}, 2, 1},
      {{1, 3}, 2, 1},
      {{1, 3, 5}, 4, 2},
      {{1, 3, 5}, 2, 1},
      {{1, 1, 1, 1}, 1, 0},
      {{0, 2, 2, 2, 2, 2, 4}, 2, 3},
  };
  for (const Case& c : cases) {
    // Ascending and not unique. The held values are appended already in order, and Add must return
    // where the binary search places the new one.
    TTESTSORTED sorted(true, false);
    Fill(sorted, c.held);
    EXPECT_EQ(sorted.Add(Int(c.added)), c.position) << "adding " << c.added;
    Ints expected = c.held;
    expected.insert(expected.begin() + c.position, c.added);
    EXPECT_EQ(Values(sorted), expected);
  }
}

TEST(SortedCollection, UniqueRefusesAnEqualItem) {
  TTESTSORTED sorted;  // Ascending and Unique
  EXPECT_TRUE(sorted.Ascending());
  EXPECT_TRUE(sorted.Unique());
  Fill(sorted, {1, 3, 5, 7, 9});
  TTESTINT::destroyed = 0;
  for (int32_t held : {1, 3, 5, 7, 9}) {
    auto duplicate = Int(held);
    // In 1, 3, 5, 7, 9, value v sits at (v - 1) / 2; for example 7 is at 3.
    int32_t index = (held - 1) / 2;
    EXPECT_THROW_MSG(sorted.Add(std::move(duplicate)), EDUPLICATEERROR,
                     "Duplicate item found at index " + std::to_string(index));
    EXPECT_NE(duplicate, nullptr);
  }
  EXPECT_EQ(Values(sorted), (Ints{1, 3, 5, 7, 9}));
  // The refused items stay with the caller, and each is destroyed when its unique_ptr goes out of
  // scope at the end of its loop pass.
  EXPECT_EQ(TTESTINT::destroyed, 5);  // the refused items, freed by the test
  TTESTSORTED single;
  single.Add(Int(4));
  EXPECT_THROW_MSG(single.Add(Int(4)), EDUPLICATEERROR, "Duplicate item found at index 0");
}

TEST(SortedCollection, KeepsCompareOrderInBothDirections) {
  // A fixed seed keeps the 400 random adds the same on every run.
  std::mt19937 random(20240611);
  for (bool ascending : {true, false}) {
    for (bool unique : {false, true}) {
      TTESTSORTED sorted(ascending, unique);
      Ints reference;
      for (int i = 0; i < 400; ++i) {
        int32_t v = static_cast<int32_t>(random() % 60);
        bool held = std::find(reference.begin(), reference.end(), v) != reference.end();
        if (unique && held) {
          EXPECT_THROW(sorted.Add(Int(v)), EDUPLICATEERROR);
          continue;
        }
        int32_t at = sorted.Add(Int(v));
        // Add returns the index where the item now sits.
        EXPECT_EQ(ValueOf(sorted.GetItem(at)), v);
        reference.push_back(v);
      }
      if (ascending)
        std::sort(reference.begin(), reference.end());
      else
        std::sort(reference.rbegin(), reference.rend());
      EXPECT_EQ(Values(sorted), reference) << ascending << unique;
    }
  }
}

TEST(SortedCollection, BinaryIndexOf) {
  TTESTSORTED sorted(true, false);
  TTESTINT key(5);
  EXPECT_EQ(sorted.IndexOf(&key), -1);
  sorted.Add(Int(4));
  EXPECT_EQ(sorted.IndexOf(&key), -1);
  key.value = 4;
  EXPECT_EQ(sorted.IndexOf(&key), 0);

  sorted.FreeAll();
  Fill(sorted, {1, 3, 5, 7, 9, 11, 13, 15, 17});
  for (int32_t v = 0; v <= 18; ++v) {
    key.value = v;
    // Odd values are held at (v - 1) / 2; the even values between them, and the ends 0 and 18,
    // must give -1.
    int32_t found = sorted.IndexOf(&key);
    if (v % 2 == 1)
      EXPECT_EQ(found, (v - 1) / 2) << v;
    else
      EXPECT_EQ(found, -1) << v;
  }

  // With equal items, whichever the ends or midpoints meet first.
  sorted.FreeAll();
  Fill(sorted, {1, 2, 2, 2, 3});
  key.value = 2;
  EXPECT_EQ(sorted.IndexOf(&key), 2);
  sorted.FreeAll();
  Fill(sorted, {2, 2, 3});
  EXPECT_EQ(sorted.IndexOf(&key), 0);
  sorted.FreeAll();
  Fill(sorted, {1, 1, 2});
  EXPECT_EQ(sorted.IndexOf(&key), 2);
}

// The layout: collection class id, delta and count, then each item as the TTESTINT class id
// followed by its value.
std::vector<uint8_t> CollectionRecord(int32_t delta, const Ints& values) {
  std::vector<uint8_t> bytes;
  AppendLEInt32(bytes, 104080021);
  AppendLEInt32(bytes, delta);
  AppendLEInt32(bytes, static_cast<int32_t>(values.size()));
  for (int32_t v : values) {
    AppendLEInt32(bytes, TTESTINT::kClass.id);
    AppendLEInt32(bytes, v);
  }
  return bytes;
}

TEST(Collection, SavesAndLoads) {
  TempDir dir;
  TCOLLECTION collection(0, 5);
  Fill(collection, {3, -1, 3});
  EXPECT_EQ(SavedBytes(collection), CollectionRecord(5, {3, -1, 3}));

  auto inner = std::make_unique<TARRAYANSISTRING>();
  inner->Add("nested");
  collection.Add(std::move(inner));
  collection.SaveToName("mixed.obj");
  std::unique_ptr<TCOLLECTION> loaded = LoadObjectOfClass<TCOLLECTION>(*OpenBinary("mixed.obj"));
  EXPECT_EQ(&loaded->Class(), &TCOLLECTION::kClass);
  EXPECT_EQ(loaded->Delta(), 5);
  ASSERT_EQ(loaded->Count(), 4);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(ValueOf(loaded->GetItem(i)), ValueOf(collection.GetItem(i)));
  auto* strings = dynamic_cast<TARRAYANSISTRING*>(loaded->GetItem(3));
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->Get(0), "nested");
}

TEST(SortedCollection, SavesTheFlagsAfterTheItems) {
  TempDir dir;
  TTESTSORTED sorted(4, 6, false, true);
  Fill(sorted, {9, 5});
  std::vector<uint8_t> expected = CollectionRecord(6, {9, 5});
  // After the items come one byte for Ascending and one for Unique.
  expected.push_back(0);  // Ascending
  expected.push_back(1);  // Unique
  EXPECT_EQ(SavedBytes(sorted), expected);

  auto loaded = CreateLoadChecked<TTESTSORTED>("saved.obj");
  EXPECT_FALSE(loaded->Ascending());
  EXPECT_TRUE(loaded->Unique());
  EXPECT_EQ(loaded->Delta(), 6);
  EXPECT_EQ(Values(*loaded), (Ints{9, 5}));
  // In the descending order 9, 5, the value 7 goes between them, at index 1.
  EXPECT_EQ(loaded->Add(Int(7)), 1);  // still ordered for its Compare
}

TEST(Collection, LoadRefusesDamagedRecords) {
  TempDir dir;
  std::vector<uint8_t> negative = CollectionRecord(32, {});
  // Bytes 8..11 are the count; all 0xFF reads as -1 in little-endian.
  negative[8] = 0xFF;  // count -1
  negative[9] = negative[10] = negative[11] = 0xFF;
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(negative)), ERANGEERROR,
                   "Collection item count -1 is invalid");

  std::vector<uint8_t> tooMany = CollectionRecord(32, {1, 2});
  tooMany[8] = 0x00;
  // With byte 8 cleared, byte 11 of 0x40 makes the count 0x40000000, which is 2^30.
  tooMany[11] = 0x40;  // 2^30 items in 16 bytes
  EXPECT_THROW(LoadObject(*ResourceWith(tooMany, "many.obj")), ERSCREADPASTEND);

  // An item that fails midway: those already loaded are freed, the error passes.
  std::vector<uint8_t> broken = CollectionRecord(32, {1, 2, 3});
  // Cutting two bytes leaves the third item's value incomplete.
  broken.resize(broken.size() - 2);
  TTESTINT::destroyed = 0;
  EXPECT_THROW(LoadObject(*ResourceWith(broken, "broken.obj")), ERSCREADPASTEND);
  EXPECT_EQ(TTESTINT::destroyed, 3);  // the two loaded and the half-loaded third

  // A failed LoadChecked leaves an existing collection as it was.
  TCOLLECTION existing;
  Fill(existing, {42});
  EXPECT_THROW(existing.LoadChecked(*ResourceWith(broken, "broken2.obj")), ERSCREADPASTEND);
  EXPECT_EQ(Values(existing), (Ints{42}));
  // A successful LoadChecked replaces both the items and the delta.
  existing.LoadChecked(*ResourceWith(CollectionRecord(3, {7, 8}), "good.obj"));
  EXPECT_EQ(Values(existing), (Ints{7, 8}));
  EXPECT_EQ(existing.Delta(), 3);
}

}  // namespace
}  // namespace kvx
