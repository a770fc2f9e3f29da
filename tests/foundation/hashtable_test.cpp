/*
 * Tests the chained hash table of string keys and the environment table built on it. The tests
 * cover the bucket count limits, the ELF hash, how AddKey appends to a bucket's chain and counts
 * collisions, how Remove unlinks one item, and the saved record layout with its load-time checks.
 * Chain and CollidingKeys derive the expected chain contents from ElfHash modulo the bucket count,
 * so no test depends on which keys happen to collide. ItemRecord and TableRecord build object
 * records by hand, so loads can be fed damaged or reordered data. The environment tests cover name
 * normalisation, nested $...$ and %...% expansion, and saving values.
 */
#include "foundation/hashtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/arrayansistring.h"
#include "foundation/coll.h"
#include "tests/foundation/test_objects.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/processvars.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::AppendLEInt32;
using test::PutString;
using test::RemoveProcessVariable;
using test::ResourceWith;
using test::SavedBytes;
using test::SetProcessVariable;
using test::TempDir;
using Keys = std::vector<std::string>;

// Walks one bucket from its head through Next and returns the keys in chain order, or an empty
// list for an empty bucket. The cast assumes every item is a string item, which holds for the
// tables these tests build.
Keys Chain(const THASHTABLE& table, int32_t bucket) {
  Keys keys;
  for (THASHTABLEITEM* i = table.Bucket(bucket); i != nullptr; i = i->Next())
    keys.push_back(static_cast<THASHTABLEANSISTRINGITEM*>(i)->Key());
  return keys;
}

// Keys of two letters that share one bucket of `buckets`, at least `count`.
Keys CollidingKeys(int32_t buckets, size_t count) {
  // Groups all 676 two-letter keys by bucket and returns the first bucket to reach count keys. Its
  // keys come in the loop's alphabetical order. If no bucket ever reaches count, the result is
  // empty, which AddFilesAtTheChainEnd guards with an ASSERT.
  std::map<uint32_t, Keys> byBucket;
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) {
      std::string key{a, b};
      // This must match the table's own bucket choice: "abc" hashes to 26499, and 26499 % 113 =
      // 57, the HashValue asserted in AddFilesAtTheChainEnd.
      Keys& keys = byBucket[ElfHash(key) % static_cast<uint32_t>(buckets)];
      keys.push_back(key);
      // Returning as soon as one bucket fills keeps both the choice of bucket and the key order
      // deterministic.
      if (keys.size() == count) return keys;
    }
  return {};
}

// Requests below 113, negative ones included, are raised to 113, while larger requests are kept as
// given.
TEST(HashTable, BucketCountHasAMinimum) {
  EXPECT_EQ(THASHTABLEANSISTRING(10).BucketCount(), 113);
  EXPECT_EQ(THASHTABLEANSISTRING(-4).BucketCount(), 113);
  EXPECT_EQ(THASHTABLEANSISTRING(500).BucketCount(), 500);
}

// Fixed values pin the hash function, because every bucket number these tests assert is derived
// from it. The empty string hashes to 0.
TEST(HashTable, ElfHashKnownAnswers) {
  EXPECT_EQ(ElfHash(""), 0u);
  EXPECT_EQ(ElfHash("abc"), 26499u);
  EXPECT_EQ(ElfHash("printf"), 0x077905A6u);
  EXPECT_EQ(ElfHash("abcdefghijklmnopqrstuvwxyz"), 147972106u);
  EXPECT_EQ(ElfHash(std::string(8, '\xFF')), 4335u);  // bytes count as unsigned
}

// Each collision counts an item added to a bucket that already held one. A refused duplicate
// changes neither the count of items nor the count of collisions.
TEST(HashTable, AddFilesAtTheChainEnd) {
  THASHTABLEANSISTRING table(113);
  THASHTABLEANSISTRINGITEM* abc = table.AddKey("abc");
  EXPECT_EQ(abc->HashValue(), 57);
  EXPECT_EQ(table.Bucket(57), abc);
  // Count stays at 1 after the throw, so the failed add stores nothing.
  EXPECT_THROW_MSG(table.AddKey("abc"), EDUPLICATEERROR, "Duplicate hash table item");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Collisions(), 0);

  Keys same = CollidingKeys(113, 3);
  ASSERT_EQ(same.size(), 3u);
  int32_t bucket = static_cast<int32_t>(ElfHash(same[0]) % 113);
  for (const std::string& key : same) table.AddKey(key);
  // The chain order equals the insertion order, which shows that new items go to the tail, not the
  // head. Three keys in one bucket give two collisions.
  EXPECT_EQ(Chain(table, bucket), same);
  EXPECT_EQ(table.Collisions(), 2);
  EXPECT_EQ(table.Count(), 4);
  // A duplicate found in the middle of a chain is refused too, and both the collision count and
  // the chain order stay unchanged.
  EXPECT_THROW(table.AddKey(same[1]), EDUPLICATEERROR);
  EXPECT_EQ(table.Collisions(), 2);
  EXPECT_EQ(Chain(table, bucket), same);

  // Letter case counts.
  table.AddKey("Path");
  // Keys that differ only in letter case are distinct, so both adds succeed and Count goes from 4
  // to 6.
  table.AddKey("path");
  EXPECT_EQ(table.Count(), 6);
  EXPECT_EQ(table.FindKey("Path")->Key(), "Path");
  EXPECT_EQ(table.FindKey("PATH"), nullptr);
  // FindKey returns the very item stored third in the chain, the same pointer reached by two Next
  // steps from the bucket head.
  EXPECT_EQ(table.FindKey(same[2]), table.Bucket(bucket)->Next()->Next());
  // Contains compares by key through a temporary item. The empty key was never added here.
  EXPECT_TRUE(table.Contains(THASHTABLEANSISTRINGITEM("abc")));
  EXPECT_FALSE(table.Contains(THASHTABLEANSISTRINGITEM("")));

  // FreeAll empties every bucket and resets Count and Collisions, and the table takes keys again
  // afterwards.
  table.FreeAll();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Collisions(), 0);
  EXPECT_EQ(table.Bucket(57), nullptr);
  EXPECT_EQ(table.FindKey("abc"), nullptr);
  table.AddKey("abc");
  EXPECT_EQ(table.Count(), 1);
}

// Remove unlinks exactly the given node, whether it is the head, in the middle or at the tail.
// Collisions drops by one only while the bucket still holds another item, so it tracks the items
// beyond the first in each bucket.
TEST(HashTable, RemoveUnlinksThatVeryItem) {
  THASHTABLEANSISTRING table(113);
  Keys same = CollidingKeys(113, 4);
  int32_t bucket = static_cast<int32_t>(ElfHash(same[0]) % 113);
  std::vector<THASHTABLEANSISTRINGITEM*> items;
  for (const std::string& key : same) items.push_back(table.AddKey(key));
  table.AddKey("abc");
  ASSERT_EQ(table.Collisions(), 3);

  // Ownership comes back as a unique_ptr, and the removed item's Next is cleared, so it no longer
  // reaches its old followers.
  std::unique_ptr<THASHTABLEITEM> head = table.Remove(*items[0]);  // head with followers
  EXPECT_EQ(head.get(), items[0]);
  EXPECT_EQ(head->Next(), nullptr);
  EXPECT_EQ(Chain(table, bucket), (Keys{same[1], same[2], same[3]}));
  EXPECT_EQ(table.Collisions(), 2);
  // RemoveFree unlinks and deletes in one call, so items[2] must not be touched afterwards.
  table.RemoveFree(*items[2]);  // middle
  EXPECT_EQ(Chain(table, bucket), (Keys{same[1], same[3]}));
  EXPECT_EQ(table.Collisions(), 1);
  table.RemoveFree(*items[3]);  // tail
  EXPECT_EQ(table.Collisions(), 0);
  // Removing the last item of a bucket empties it, and Collisions stays at 0.
  table.RemoveFree(*items[1]);  // the only item of its bucket
  EXPECT_EQ(table.Collisions(), 0);
  EXPECT_EQ(table.Bucket(bucket), nullptr);
  // Only "abc" in bucket 57 remains.
  EXPECT_EQ(table.Count(), 1);
}

// The table that saw these items must refuse each of them and stay untouched. The messages show
// that the item's HashValue selects the bucket to search.
TEST(HashTable, RemoveErrors) {
  THASHTABLEANSISTRING table(113);
  THASHTABLEANSISTRINGITEM* held = table.AddKey("abc");
  // Items filed (with their HashValue) in another table of the same size.
  THASHTABLEANSISTRING other(113);
  // twin has the same key and the same HashValue 57 as held but is a different object. Remove
  // finds bucket 57 occupied by another item and reports an illegal item rather than a missing
  // one.
  THASHTABLEANSISTRINGITEM* twin = other.AddKey("abc");
  THASHTABLEANSISTRINGITEM* stranger = other.AddKey("xyz");
  int32_t strangerBucket = static_cast<int32_t>(ElfHash("xyz") % 113);

  EXPECT_THROW_MSG(table.Remove(*twin), EOBJECTCLASSERROR,
                   "Illegal item with hashval 57 for remove");
  EXPECT_THROW_MSG(table.Remove(*stranger), ENOTFOUND,
                   "Item with hashval " + std::to_string(strangerBucket) + " not found");
  THASHTABLEANSISTRING wide(500);
  // This key's hash modulo 500 is at least 113, so its HashValue indexes past the 113 buckets of
  // table. The ASSERT fails the test if the key stops qualifying.
  THASHTABLEANSISTRINGITEM* far = wide.AddKey("zzzzzz");
  ASSERT_GE(far->HashValue(), 113);
  EXPECT_THROW_MSG(table.Remove(*far), EOBJECTCLASSERROR,
                   "Illegal item with hashval " + std::to_string(far->HashValue()) + " for remove");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Bucket(57), held);
}

// One string item record: a fixed leading int32, the stored HashValue, then the key as PutString
// writes it.
std::vector<uint8_t> ItemRecord(int32_t hashValue, const std::string& key) {
  std::vector<uint8_t> bytes;
  AppendLEInt32(bytes, 104080052);
  AppendLEInt32(bytes, hashValue);
  PutString(bytes, key);
  return bytes;
}

// One table record: a fixed leading int32, the bucket count at byte 4, the item count at byte 8,
// then the item records back to back.
std::vector<uint8_t> TableRecord(int32_t buckets, const std::vector<std::vector<uint8_t>>& items) {
  std::vector<uint8_t> bytes;
  AppendLEInt32(bytes, 104080053);
  AppendLEInt32(bytes, buckets);
  AppendLEInt32(bytes, static_cast<int32_t>(items.size()));
  for (const auto& item : items) bytes.insert(bytes.end(), item.begin(), item.end());
  return bytes;
}

// Save writes the items bucket by bucket from bucket 0 upward, and in chain order within a bucket.
// The empty key, whose hash is 0, therefore comes first.
TEST(HashTable, SavesBucketsInOrderAndLoadsThemBack) {
  TempDir dir;
  THASHTABLEANSISTRING table(113);
  Keys same = CollidingKeys(113, 3);
  int32_t bucket = static_cast<int32_t>(ElfHash(same[0]) % 113);
  // The branch below needs three distinct buckets: 0 for the empty key, 57 for "abc", and the
  // colliding bucket.
  ASSERT_TRUE(bucket != 0 && bucket != 57);
  table.AddKey("abc");
  for (const std::string& key : same) table.AddKey(key);
  table.AddKey("");

  std::vector<std::vector<uint8_t>> items{ItemRecord(0, "")};
  auto abc = ItemRecord(57, "abc");
  // Whichever of "abc" and the colliding keys has the smaller bucket number is written first.
  if (bucket < 57) {
    for (const std::string& key : same) items.push_back(ItemRecord(bucket, key));
    items.push_back(abc);
  } else {
    items.push_back(abc);
    for (const std::string& key : same) items.push_back(ItemRecord(bucket, key));
  }
  EXPECT_EQ(SavedBytes(table), TableRecord(113, items));

  std::unique_ptr<THASHTABLEANSISTRING> loaded =
      LoadObjectOfClass<THASHTABLEANSISTRING>(*OpenBinary("saved.obj"));
  // Loading rebuilds the same bucket count, chains and collision count, and the loaded table still
  // refuses a duplicate.
  EXPECT_EQ(loaded->BucketCount(), 113);
  EXPECT_EQ(loaded->Count(), 5);
  EXPECT_EQ(loaded->Collisions(), 2);
  EXPECT_EQ(Chain(*loaded, bucket), same);
  EXPECT_EQ(Chain(*loaded, 57), (Keys{"abc"}));
  EXPECT_NE(loaded->FindKey(""), nullptr);
  EXPECT_THROW(loaded->AddKey(same[2]), EDUPLICATEERROR);

  // The stored bucket count is taken as it is, and HashValue is not recomputed.
  auto small = ResourceWith(
      TableRecord(7, {ItemRecord(3, "abc"), ItemRecord(3, "q"), ItemRecord(6, "r")}), "small.obj");
  // The items go into buckets 3 and 6 exactly as stored, which gives one collision in bucket 3.
  // FindKey recomputes the bucket from the hash and so looks in another bucket for "abc".
  auto seven = LoadObjectOfClass<THASHTABLEANSISTRING>(*small);
  EXPECT_EQ(seven->BucketCount(), 7);
  EXPECT_EQ(Chain(*seven, 3), (Keys{"abc", "q"}));
  EXPECT_EQ(seven->Collisions(), 1);
  EXPECT_EQ(seven->FindKey("abc"), nullptr);  // 26499 % 7 = 4, not 3
}

TEST(HashTable, LoadRefusesDamagedRecords) {
  TempDir dir;
  std::string name = dir / "record.obj";
  // Load refuses a bucket count of 0, although the constructor would raise such a request to 113.
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(TableRecord(0, {}))), ERANGEERROR,
                   "Hash table bucket count 0 is invalid");
  // One past kMaxBucketCount is refused, and the message shows that this value is 16777217.
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(TableRecord(THASHTABLE::kMaxBucketCount + 1, {}))),
                   ERANGEERROR, "Hash table bucket count 16777217 is invalid");
  std::vector<uint8_t> negative = TableRecord(113, {});
  // Overwriting the four bytes of the item count with 0xFE makes it negative: read as a
  // little-endian int32, that is -16843010.
  negative[8] = negative[9] = negative[10] = negative[11] = 0xFE;
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(negative)), ERANGEERROR,
                   "Hash table item count -16843010 is invalid");
  std::vector<uint8_t> tooMany = TableRecord(113, {ItemRecord(0, "")});
  // Setting the top byte of the count to 0x10 claims more than 268 million items while only one
  // follows, so the load runs out of bytes.
  tooMany[11] = 0x10;
  EXPECT_THROW(LoadObject(*ResourceWith(tooMany)), ERSCREADPASTEND);

  // HashValue must lie in [0, bucket count): 113 is one past the end and -1 is below it. The first
  // item being valid shows that each item is checked, not just the first.
  EXPECT_THROW_MSG(
      LoadObject(*ResourceWith(TableRecord(113, {ItemRecord(1, "a"), ItemRecord(113, "b")}))),
      ERANGEERROR, "Hash table item hashval 113 out of range [0; 113)");
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(TableRecord(113, {ItemRecord(-1, "a")}))), ERANGEERROR,
                   "Hash table item hashval -1 out of range [0; 113)");

  // An item of the wrong class.
  TARRAYANSISTRING strings;
  // The record of an empty string array stands where an item is expected. The error quotes pos 12,
  // just after the table's three int32 fields.
  std::vector<uint8_t> stringsRecord = SavedBytes(strings);
  EXPECT_THROW_MSG(
      LoadObject(*ResourceWith(TableRecord(113, {stringsRecord}))), EOBJECTCLASSNOTEXPECTED,
      "Unexpected object class \"TARRAYANSISTRING\" (expected \"THASHTABLEANSISTRINGITEM\") "
      "in resource \"" +
          name + "\" at pos 12");

  // Items stored out of bucket order still land in their own chains.
  auto shuffled =
      ResourceWith(TableRecord(113, {ItemRecord(5, "a"), ItemRecord(7, "b"), ItemRecord(5, "c")}));
  // Items arrive for buckets 5, 7 and 5. Each is filed by its stored HashValue and appended to
  // that chain, so a and c share bucket 5 in record order.
  auto table = LoadObjectOfClass<THASHTABLEANSISTRING>(*shuffled);
  EXPECT_EQ(Chain(*table, 5), (Keys{"a", "c"}));
  EXPECT_EQ(Chain(*table, 7), (Keys{"b"}));
  EXPECT_EQ(table->Collisions(), 1);
}

// A few bytes may ask for a large bucket array; the tables of one load
// share one allowance with the objects and slots the load creates, checked
// before anything is allocated.
TEST(HashTable, TablesOfOneLoadShareAMemoryAllowance) {
  TempDir dir;
  // Wraps the given table records in a collection record with a 12-byte head, so that all tables
  // are loaded in one load.
  auto collectionOf = [](std::vector<std::vector<uint8_t>> tables) {
    std::vector<uint8_t> bytes;
    AppendLEInt32(bytes, 104080021);  // TCOLLECTION
    AppendLEInt32(bytes, 1);
    AppendLEInt32(bytes, static_cast<int32_t>(tables.size()));
    for (const auto& table : tables) bytes.insert(bytes.end(), table.begin(), table.end());
    return bytes;
  };
  // The collection, its two slots and the two tables claim memory too.
  const int64_t objects = TCOLLECTION::kClass.instanceSize + 2 * int64_t{sizeof(void*)} +
                          2 * THASHTABLEANSISTRING::kClass.instanceSize;
  // Each bucket costs one pointer, so this is the largest total number of buckets that still fits
  // the allowance beside the objects counted above. It is then split between the two tables.
  const auto buckets = static_cast<int32_t>((kLoadMemoryAllowance - objects) / sizeof(void*));
  const int32_t first = buckets / 2;
  const auto fits = collectionOf({TableRecord(first, {}), TableRecord(buckets - first, {})});
  // over asks for a single bucket more than fits, and the second table is the one that pushes the
  // claim past the allowance.
  const auto over = collectionOf({TableRecord(first, {}), TableRecord(buckets - first + 1, {})});
  // The position is 36: 12 bytes of collection head, 12 bytes for the first empty table, then the
  // second table's three int32 fields.
  const std::string refused =
      "Object records claim more than 134217728 bytes of memory (resource \"" +
      (dir / "record.obj") + "\" at pos 36)";

  auto loaded = LoadObjectOfClass<TCOLLECTION>(*ResourceWith(fits));
  ASSERT_EQ(loaded->Count(), 2);
  EXPECT_EQ(static_cast<THASHTABLE*>(loaded->GetItem(1))->BucketCount(), buckets - first);
  // Releases the loaded bucket arrays before the next load.
  loaded.reset();
  EXPECT_THROW_MSG(LoadObject(*ResourceWith(over)), EOBJECTLOADMEMORYTOOLARGE, refused);
  // LoadChecked fills an existing collection, whose own memory is not claimed.
  const int32_t moreForChecked =
      static_cast<int32_t>(TCOLLECTION::kClass.instanceSize / int64_t{sizeof(void*)});
  TCOLLECTION target;
  EXPECT_NO_THROW(target.LoadChecked(*ResourceWith(over)));
  const auto overChecked =
      collectionOf({TableRecord(first, {}), TableRecord(buckets - first + 1 + moreForChecked, {})});
  // Empties target after the successful load, so that Count can show the failed load adds nothing.
  target.FreeAll();
  EXPECT_THROW_MSG(target.LoadChecked(*ResourceWith(overChecked)), EDATAFORMATERROR, refused);
  EXPECT_EQ(target.Count(), 0);
  // Every load starts with the whole allowance again.
  EXPECT_EQ(LoadObjectOfClass<TCOLLECTION>(*ResourceWith(fits))->Count(), 2);
}

// The constructor applies the same upper limit as load, for one past the limit and for INT32_MAX
// alike.
TEST(HashTable, ConstructorRefusesBucketCountsLoadRefuses) {
  for (int32_t count : {THASHTABLE::kMaxBucketCount + 1, INT32_MAX})
    EXPECT_THROW_MSG(THASHTABLEANSISTRING{count}, ERANGEERROR,
                     "Hash table bucket count " + std::to_string(count) + " is invalid");
}

// Save writes no table that loading it would refuse: the table, its buckets
// and its items must fit the allowance.
TEST(HashTable, SaveRefusesTablesOverTheAllowance) {
  TempDir dir;
  // The claim of one table holding one item, before its buckets are added.
  const int64_t objects =
      THASHTABLEANSISTRING::kClass.instanceSize + THASHTABLEANSISTRINGITEM::kClass.instanceSize;
  const auto buckets = static_cast<int32_t>((kLoadMemoryAllowance - objects) / sizeof(void*));
  {
    THASHTABLEANSISTRING table(buckets);
    table.AddKey("abc");
    // LoadClaim adds one pointer per bucket to the instance sizes, so this table sits exactly at
    // the allowance and still saves and loads.
    EXPECT_EQ(table.LoadClaim(), objects + int64_t{buckets} * int64_t{sizeof(void*)});
    table.SaveToName("fits.obj");
    auto loaded = LoadObjectOfClass<THASHTABLEANSISTRING>(*OpenBinary("fits.obj"));
    EXPECT_EQ(loaded->BucketCount(), buckets);
    EXPECT_NE(loaded->FindKey("abc"), nullptr);
  }
  // One bucket more, or the largest count the constructor accepts, goes past the allowance.
  for (int32_t count : {buckets + 1, THASHTABLE::kMaxBucketCount}) {
    THASHTABLEANSISTRING table(count);
    table.AddKey("abc");
    auto out = CreateBinary("over.obj");
    // The three bytes written first show that the error quotes pos 3 and that Save leaves the
    // length at 3.
    out->Write("pre", 3);
    EXPECT_THROW_MSG(table.Save(*out), EOBJECTLOADMEMORYTOOLARGE,
                     "Object records claim more than 134217728 bytes of memory (resource \"" +
                         dir / "over.obj" + "\" at pos 3)");
    EXPECT_EQ(out->GetLength(), 3);
    DestroyResource(out);
  }
}

// Keys added through the string table's AddKey hold no value.
TEST(Environment, KeysWithoutValuesReadAsUnset) {
  // Names match without regard to letter case: bare and BARE reach the same item, and setting it
  // keeps Count at 2.
  TENVIRONMENT environment(113);
  for (const char* key : {"BARE", "OTHER"}) environment.AddKey(key);
  EXPECT_EQ(environment.GetVariable("bare"), "");
  EXPECT_EQ(environment.Expand("[$BARE$]"), "[]");
  environment.SetVariable("bare", "set");
  EXPECT_EQ(environment.GetVariable("BARE"), "set");
  EXPECT_EQ(environment.Count(), 2);
  EXPECT_EQ(environment.GetVariable("OTHER"), "");
}

// Names are upper-cased, surrounding whitespace and $ or % signs are dropped, and inner spaces,
// underscores and hyphens are kept. The bytes of a non-ASCII letter pass through unchanged.
TEST(Environment, NormalisesNames) {
  struct Case {
    const char* name;
    const char* normalized;
  } cases[] = {
      {"path", "PATH"}, {" $Path% ", "PATH"},          {"\t%%x$\t", "X"},  {"a b", "A B"},
      {"$$", ""},       {"Ümlaut1", "\xC3\x9CMLAUT1"}, {"_x-y_", "_X-Y_"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TENVIRONMENT::NormalizeName(c.name), c.normalized) << c.name;

  TENVIRONMENT environment(113);
  environment.SetVariable("path", "one");
  // Both spellings normalise to PATH, so the second call replaces the value instead of adding an
  // item.
  environment.SetVariable(" $Path% ", "two");
  EXPECT_EQ(environment.Count(), 1);
  EXPECT_EQ(environment.GetVariable("PATH"), "two");
  EXPECT_EQ(static_cast<TENVIRONMENTITEM*>(environment.FindKey("PATH"))->Value(), "two");
  // An unknown name reads as empty rather than failing.
  EXPECT_EQ(environment.GetVariable("never set"), "");
}

// An unclosed $ or % reference drops the rest of the text, and an empty or unknown name expands to
// nothing. The names inside references are normalised like keys, so "$ b $" reaches B.
TEST(Environment, ExpandsReferencesUpToFourDeep) {
  TENVIRONMENT environment(113);
  environment.SetVariable("A", "x$B$y");
  environment.SetVariable("B", "z");
  struct Case {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"$A$", "xzy"}, {"a$B", "a"},     {"$a$-$b$", "xzy-z"}, {"$$", ""},    {"plain", "plain"},
      {"", ""},       {"$NONE$!", "!"}, {"%%", ""},           {"50%", "50"}, {"$ b $", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment.Expand(c.text), c.expanded) << c.text;

  TENVIRONMENT chain(113);
  chain.SetVariable("A", "$B$");
  chain.SetVariable("B", "$C$");
  chain.SetVariable("C", "$D$");
  chain.SetVariable("D", "x");
  EXPECT_EQ(chain.Expand("$A$"), "x");
  EXPECT_EQ(chain.Expand("<$B$>"), "<x>");
  // Adding E makes A five levels deep. The reference past the limit expands to nothing, and since
  // every level holds only a reference, "$A$" becomes empty, while B is four deep and still
  // reaches x.
  chain.SetVariable("D", "$E$");
  chain.SetVariable("E", "x");
  EXPECT_EQ(chain.Expand("$A$"), "");
  EXPECT_EQ(chain.Expand("<$A$>"), "<>");
  EXPECT_EQ(chain.Expand("$B$"), "x");

  chain.SetVariable("SELF", "[$SELF$]");  // a loop ends at the depth limit
  // The four pairs of brackets are the four expansions that the limit allows.
  EXPECT_EQ(chain.Expand("$SELF$"), "[[[[]]]]");
}

// %NAME% reads the process environment, matching the name in any letter case. The value read is
// expanded against the table, so $USERNAME$ becomes ann, and the value is cut to 255 characters.
TEST(Environment, ReadsTheProcessEnvironmentWithoutRegardToCase) {
  ASSERT_TRUE(SetProcessVariable("KvxTestHome", "/home/$USERNAME$"));
  ASSERT_TRUE(SetProcessVariable("KVXTESTLONG", std::string(300, 'v')));
  TENVIRONMENT environment(113);
  environment.SetVariable("username", "ann");
  EXPECT_EQ(environment.Expand("%kvxtesthome%/x"), "/home/ann/x");
  EXPECT_EQ(environment.Expand("%KVXTESTHOME%"), "/home/ann");
  EXPECT_EQ(environment.Expand("%KvxTestLong%"), std::string(255, 'v'));
  EXPECT_EQ(environment.Expand("[%KVX_NOT_SET_ANYWHERE%]"), "[]");
  EXPECT_EQ(environment.Expand("$KvxTestHome$"), "");  // table references do not read the process
  // Removing the variables keeps them out of later tests in the same process.
  RemoveProcessVariable("KvxTestHome");
  RemoveProcessVariable("KVXTESTLONG");
}

TEST(Environment, SavesAndLoadsWithItsValues) {
  TempDir dir;
  TENVIRONMENT environment(200);
  environment.SetVariable("home", "/home/ann");
  environment.SetVariable("empty", "");
  // Only the record head is compared: a fixed leading int32, the bucket count 200 and the item
  // count 2. The round trip below checks the items.
  std::vector<uint8_t> bytes = SavedBytes(environment);
  std::vector<uint8_t> head;
  AppendLEInt32(head, 106280005);
  AppendLEInt32(head, 200);
  AppendLEInt32(head, 2);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));

  std::unique_ptr<TBASEOBJECT> loaded = LoadObject("saved.obj");
  // LoadObject chooses the class from the record, so the cast checks that an environment table
  // came back.
  auto* table = dynamic_cast<TENVIRONMENT*>(loaded.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->BucketCount(), 200);
  EXPECT_EQ(table->Count(), 2);
  EXPECT_EQ(table->GetVariable("HOME"), "/home/ann");
  // An item saved with an empty value still exists and expands to nothing, so x follows the slash
  // directly.
  EXPECT_EQ(table->Expand("$home$/$empty$x"), "/home/ann/x");

  // An environment record holding plain string items is refused.
  std::vector<uint8_t> plain;
  AppendLEInt32(plain, 106280005);
  AppendLEInt32(plain, 113);
  AppendLEInt32(plain, 1);
  auto item = ItemRecord(0, "HOME");
  plain.insert(plain.end(), item.begin(), item.end());
  // A plain string item fails the environment's check on its item class.
  EXPECT_THROW(LoadObject(*ResourceWith(plain)), EOBJECTCLASSNOTEXPECTED);
}

}  // namespace
}  // namespace kvx
