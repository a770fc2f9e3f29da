/*
 * Tests the balanced name tree that indexes one filebank directory. Entries live in an array of
 * 128-byte slots, linked by left and right slot numbers, and each holds a balance. Freed slots
 * wait in a first-in-first-out queue that runs through their left links. Height and
 * ExpectTreeHolds walk a tree and check its AVL balance, its name order, its item count and that
 * each used slot is either linked or queued. The save and load helpers turn a tree into the bytes
 * its save writes and back again, so tests can compare byte images, patch single fields and see
 * which damage the load refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/rscbuffer.h"
#include "foundation/rscfilebank.h"
#include "tests/foundation/filebank_testing.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"

namespace kvx {
namespace {

using test::Bytes;
using test::GetLEInt32;
using test::PutLEInt32;

// Bytes as the tree's save writes them: a 28-byte header of seven little-endian 32-bit values,
// then 128 bytes per used slot, then the subdirectory records.
Bytes SaveToBytes(const TFILEBANKTREE& tree) { return test::TreeBytes(tree); }

// Loads a tree from its saved bytes (class id first, as saved).
std::unique_ptr<TFILEBANKTREE> LoadFromBytes(const Bytes& bytes) {
  TBINARYBUFFER buffer;
  buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // The buffer is rewound after writing; without it the load would start reading at the end of the
  // data.
  buffer.SetPosition(0);
  return CreateLoadChecked<TFILEBANKTREE>(buffer);
}

// Height of the subtree at `slot`; checks order bounds and every balance on
// the way and collects the names reached in order.
int Height(const TFILEBANKTREE& tree, int32_t slot, std::vector<std::string>& names) {
  // -1 marks an absent child and counts as an empty subtree of height 0.
  if (slot == -1) return 0;
  const TFILEBANKENTRY& e = tree.Entry(slot);
  int hl = Height(tree, e.Left(), names);
  // Visiting left, self, then right collects the names in sorted order, so comparing the list with
  // a std::set checks the order rule.
  names.emplace_back(e.EntryName());
  int hr = Height(tree, e.Right(), names);
  // A balance is the right height minus the left; a leaf has 0 on both sides, so its stored
  // balance must be 0.
  EXPECT_EQ(e.Balance(), hr - hl) << "slot " << slot;
  EXPECT_LE(std::abs(hr - hl), 1) << "slot " << slot;
  return std::max(hl, hr) + 1;
}

// The tree holds exactly `expected`, as a sound AVL tree, with every used
// slot linked or queued.
void ExpectTreeHolds(const TFILEBANKTREE& tree, const std::set<std::string>& expected) {
  std::vector<std::string> names;
  Height(tree, tree.Root(), names);
  EXPECT_EQ(names, std::vector<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(tree.ItemCount(), static_cast<int32_t>(expected.size()));
  int32_t queued = 0;
  // Queued slots are chained through their Left fields, and the chain ends at -1.
  for (int32_t q = tree.FreeHead(); q != -1; q = tree.Entry(q).Left()) {
    // A cycle in the queue would never reach -1, so the walk stops fatally after SlotsUsed steps
    // instead of looping.
    ASSERT_LT(queued, tree.SlotsUsed());
    ++queued;
    if (tree.Entry(q).Left() == -1) {
      EXPECT_EQ(q, tree.FreeTail());
    }
  }
  // Each used slot is either an item or queued; for example, 3 used slots after one delete gives 2
  // items plus 1 queued.
  EXPECT_EQ(tree.ItemCount() + queued, tree.SlotsUsed());
  for (const std::string& name : expected) {
    EXPECT_TRUE(tree.Exists(name)) << name;
  }
}

TEST(FileBankTree, NewTreeSavesHeaderOnly) {
  TFILEBANKTREE tree;
  // A default tree starts with room for 10 slots and grows by 10 at a time.
  EXPECT_EQ(tree.Capacity(), 10);
  EXPECT_EQ(tree.Delta(), 10);
  Bytes bytes = SaveToBytes(tree);
  ASSERT_EQ(bytes.size(), 28u);
  // Header values in order: the leading value that the save writes first, delta 10, slot count 0,
  // item count 0, root -1, free head -1 and free tail 0. The damaged-array test patches these same
  // positions.
  const int32_t expected[] = {104080102, 10, 0, 0, -1, -1, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetLEInt32(bytes, 4 * i), expected[i]) << i;
  // A delta of -5 is stored as 1, so growth still adds a slot.
  EXPECT_EQ(TFILEBANKTREE(0, -5).Delta(), 1);
}

TEST(FileBankTree, EntrySlotBytes) {
  TFILEBANKTREE tree;
  // Slot layout: the name and its NUL in bytes 0 to 102 and the directory flag at byte 103. After
  // that come 32-bit little-endian fields: the sub tree at 104 (saved as 0), the offset at 108,
  // the size at 112, left at 116, right at 120 and the balance at 124.
  int32_t slot = tree.AddItem("name.wav");
  TFILEBANKENTRY& e = tree.Entry(slot);
  e.SetOffset(0x01020304);
  e.SetSize(-2);
  const uint8_t* b = e.Bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b)), "name.wav");
  for (int i = 8; i < 104; ++i) EXPECT_EQ(b[i], 0) << i;  // rest of the name, IsDirectory
  // 0x01020304 appears as 04 03 02 01 and -2 as FE FF FF FF; a lone leaf has left and right of -1
  // and a balance of 0.
  const uint8_t tail[] = {0,    0,    0,    0,    4,    3,    2,    1,    0xFE, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
  EXPECT_EQ(std::memcmp(b + 104, tail, sizeof tail), 0);
}

TEST(FileBankTree, ThreeNamesAndDuplicate) {
  TFILEBANKTREE tree;
  // Slots are handed out as 0, 1, 2. 'b' becomes the root, with 'a' on its left and 'c' on its
  // right, so no rotation is needed.
  EXPECT_EQ(tree.AddItem("b"), 0);
  EXPECT_EQ(tree.AddItem("a"), 1);
  EXPECT_EQ(tree.AddItem("c"), 2);
  EXPECT_EQ(tree.Root(), 0);
  EXPECT_EQ(tree.Entry(0).Left(), 1);
  EXPECT_EQ(tree.Entry(0).Right(), 2);
  for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(tree.Entry(s).Balance(), 0);
  Bytes before = SaveToBytes(tree);
  // The duplicate is refused before any slot is taken, so the saved bytes equal those from before.
  EXPECT_THROW_MSG(tree.AddItem("a"), EDUPLICATEERROR, "Duplicate filebank tree item \"a\"");
  EXPECT_EQ(SaveToBytes(tree), before);
  EXPECT_EQ(tree.Find("c"), 2);
  EXPECT_EQ(tree.Find("d"), -1);
}

TEST(FileBankTree, CaseAndByteOrder) {
  TFILEBANKTREE tree;
  tree.AddItem("a");
  tree.AddItem("A");
  tree.AddItem("\xE4");  // above every ASCII byte when compared unsigned
  tree.AddItem("ab");
  std::vector<std::string> names;
  Height(tree, tree.Root(), names);
  // Names compare byte by byte as unsigned values: 'A' (0x41) comes before 'a' (0x61), a prefix
  // comes before its longer forms, and 0xE4 comes after all of them.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "ab", "\xE4"}));
  // The empty name sorts before any other.
  EXPECT_LT(CompareEntryName("", "a"), 0);
  EXPECT_EQ(CompareEntryName("a", "a"), 0);
  EXPECT_GT(CompareEntryName("ab", "a"), 0);
}

TEST(FileBankTree, FreeSlotQueue) {
  TFILEBANKTREE tree;
  tree.AddItem("b");
  tree.AddItem("a");
  tree.AddItem("c");
  // Slot 1 is not the last used one: it is queued.
  tree.DeleteItem("a");
  EXPECT_EQ(tree.SlotsUsed(), 3);
  EXPECT_EQ(tree.FreeHead(), 1);
  EXPECT_EQ(tree.FreeTail(), 1);
  // The queued slot 1 is reused before the array is extended.
  EXPECT_EQ(tree.AddItem("d"), 1);
  EXPECT_EQ(tree.SlotsUsed(), 3);
  EXPECT_EQ(tree.FreeHead(), -1);
  // The last used slot is given back instead of queued.
  tree.DeleteItem("c");
  // Slot 2 was the highest slot in use, so SlotsUsed drops from 3 to 2 instead of the slot being
  // queued.
  EXPECT_EQ(tree.SlotsUsed(), 2);
  EXPECT_EQ(tree.FreeHead(), -1);
  ExpectTreeHolds(tree, {"b", "d"});

  // First in, first out.
  for (const char* n : {"e", "f", "g", "h"}) tree.AddItem(n);  // slots 2..5
  tree.DeleteItem("f");                                        // slot 3
  tree.DeleteItem("b");                                        // slot 0
  // Slot 3 was deleted before slot 0, so 3 heads the queue and 0 is its tail. 'x' and 'y' take
  // them in that order, and 'z' finds the queue empty and takes the new slot 6.
  EXPECT_EQ(tree.FreeHead(), 3);
  EXPECT_EQ(tree.FreeTail(), 0);
  EXPECT_EQ(tree.AddItem("x"), 3);
  EXPECT_EQ(tree.AddItem("y"), 0);
  EXPECT_EQ(tree.AddItem("z"), 6);
}

TEST(FileBankTree, FailedAddLeavesQueueAsItWas) {
  TFILEBANKTREE tree;
  // The names take slots 0 to 3. Deleting 'a' and 'b' queues slot 0 and then slot 1, because
  // neither is the last used slot.
  for (const char* n : {"a", "b", "c", "d"}) tree.AddItem(n);
  tree.DeleteItem("a");
  tree.DeleteItem("b");
  Bytes before = SaveToBytes(tree);
  // The failed insert must not take a queued slot, so the next two inserts still get 0 and 1 in
  // queue order.
  EXPECT_THROW(tree.AddItem("c"), EDUPLICATEERROR);
  EXPECT_EQ(SaveToBytes(tree), before);
  EXPECT_EQ(tree.AddItem("e"), 0);
  EXPECT_EQ(tree.AddItem("f"), 1);
}

TEST(FileBankTree, DeleteSingleAndMissing) {
  TFILEBANKTREE tree;
  tree.AddItem("only");
  EXPECT_THROW_MSG(tree.DeleteItem("other"), ENOTFOUND, "Filebank item \"other\" not found");
  EXPECT_TRUE(tree.Exists("only"));
  // The only item is also the last used slot, so deleting it empties the array instead of queuing
  // slot 0.
  tree.DeleteItem("only");
  EXPECT_EQ(tree.Root(), -1);
  EXPECT_EQ(tree.ItemCount(), 0);
  EXPECT_EQ(tree.SlotsUsed(), 0);
  EXPECT_THROW_MSG(tree.DeleteItem("only"), ENOTFOUND, "Filebank item \"only\" not found");
}

TEST(FileBankTree, NameLength) {
  TFILEBANKTREE tree;
  // 102 bytes is the longest allowed name; together with its NUL it fills bytes 0 to 102 of the
  // slot.
  std::string longest(102, 'n');
  int32_t slot = tree.AddItem(longest);
  EXPECT_EQ(tree.Entry(slot).EntryName(), longest);
  EXPECT_EQ(tree.Find(longest), slot);
  std::string tooLong(103, 'n');
  EXPECT_THROW_MSG(tree.AddItem(tooLong), ERSCFILEBANKPATHINVALID,
                   "Filebank item name \"" + tooLong + "\" is longer than 102 bytes");
  // A name with an embedded NUL is also refused, because the slot stores names up to their first
  // NUL.
  EXPECT_THROW(tree.AddItem(std::string("a\0b", 3)), ERSCFILEBANKPATHINVALID);
  // Neither refused name took an item or a slot.
  EXPECT_EQ(tree.ItemCount(), 1);
  EXPECT_EQ(tree.SlotsUsed(), 1);
}

TEST(FileBankTree, ThousandAscendingNames) {
  TFILEBANKTREE tree;
  std::set<std::string> names;
  char name[16];
  // Inserting in ascending order keeps adding on the right, which exercises the rotations on that
  // side.
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "%04d", i);
    tree.AddItem(name);
    names.insert(name);
  }
  ExpectTreeHolds(tree, names);
  // With a delta of 10 the array grows in steps of ten, so 1000 slots fit with none to spare.
  EXPECT_EQ(tree.Capacity(), 1000);
  std::vector<std::string> inOrder;
  // An AVL tree of 1000 entries is at most 14 levels high.
  EXPECT_LE(Height(tree, tree.Root(), inOrder), 14);
}

TEST(FileBankTree, RandomInsertDeleteAgainstSet) {
  // A fixed seed makes every run follow the same sequence.
  std::mt19937 random(20240607);
  // Small, middle and large key ranges: dense and sparse trees.
  for (int keys : {16, 120, 600}) {
    // The deltas are 3, 2 and 6 (1 + 16 % 7, 1 + 120 % 7 and 1 + 600 % 7), so the array grows in
    // small, uneven steps.
    TFILEBANKTREE tree(0, 1 + keys % 7);
    std::set<std::string> model;
    std::uniform_int_distribution<int> key(0, keys - 1);
    for (int step = 0; step < 1500; ++step) {
      std::string name = std::string("k").append(std::to_string(key(random)));
      bool present = model.count(name) > 0;
      // About half the steps insert and half delete. The std::set model decides whether a success
      // or the matching exception is expected.
      if (random() % 2 != 0) {
        if (present) {
          EXPECT_THROW(tree.AddItem(name), EDUPLICATEERROR);
        } else {
          int32_t slot = tree.AddItem(name);
          // Distinct sizes make the slots' bytes differ, so the save-and-load comparison would
          // notice a slot that lands in the wrong place.
          tree.Entry(slot).SetSize(step);
          model.insert(name);
        }
      } else if (present) {
        tree.DeleteItem(name);
        model.erase(name);
      } else {
        EXPECT_THROW(tree.DeleteItem(name), ENOTFOUND);
      }
      // A fatal failure inside ExpectTreeHolds returns only from that helper. Checking HasFailure
      // ends the test at the first broken step instead of reporting every later one.
      ASSERT_NO_FATAL_FAILURE(ExpectTreeHolds(tree, model));
      if (HasFailure()) return;
    }
    // The slot array survives a save and load unchanged.
    Bytes saved = SaveToBytes(tree);
    EXPECT_EQ(SaveToBytes(*LoadFromBytes(saved)), saved);
  }
}

TEST(FileBankTree, ForEachIsPreOrder) {
  TFILEBANKTREE tree;
  // This insertion order builds a full three-level tree without rotations: d at the root, b and f
  // below it, and leaves a, c, e, g. ForEach visits a node before its children, which gives
  // "dbacfeg".
  for (const char* n : {"d", "b", "f", "a", "c", "e", "g"}) tree.AddItem(n);
  std::string visited;
  tree.ForEach([&](int32_t slot) { visited += tree.Entry(slot).EntryName(); });
  EXPECT_EQ(visited, "dbacfeg");
}

// Builds root {dir1 {x, sub {y}}, file, dir2 {}} with files carrying sizes.
std::unique_ptr<TFILEBANKTREE> SampleTree() {
  auto root = std::make_unique<TFILEBANKTREE>();
  auto dir1 = std::make_unique<TFILEBANKTREE>();
  // sub has capacity 1 and delta 3; the delta must survive the round trip.
  auto sub = std::make_unique<TFILEBANKTREE>(1, 3);
  sub->Entry(sub->AddItem("y")).SetSize(7);
  dir1->Entry(dir1->AddItem("x")).SetOffset(13);
  // Attaching the moved subtree to the slot just added turns that entry into a directory.
  dir1->SetSubTree(dir1->AddItem("sub"), std::move(sub));
  root->SetSubTree(root->AddItem("dir1"), std::move(dir1));
  root->Entry(root->AddItem("file")).SetSize(5);
  root->SetSubTree(root->AddItem("dir2"), std::make_unique<TFILEBANKTREE>());
  return root;
}

TEST(FileBankTree, SubdirectoriesRoundTrip) {
  std::unique_ptr<TFILEBANKTREE> root = SampleTree();
  Bytes saved = SaveToBytes(*root);
  std::unique_ptr<TFILEBANKTREE> loaded = LoadFromBytes(saved);
  // Loading sizes each slot array to exactly the number of slots saved.
  EXPECT_EQ(loaded->Capacity(), loaded->SlotsUsed());
  EXPECT_EQ(SaveToBytes(*loaded), saved);
  int32_t dir1 = loaded->Find("dir1");
  int32_t dir2 = loaded->Find("dir2");
  ASSERT_NE(loaded->SubTree(dir1), nullptr);
  ASSERT_NE(loaded->SubTree(dir2), nullptr);
  // Each directory gets its own loaded subtree.
  EXPECT_NE(loaded->SubTree(dir1), loaded->SubTree(dir2));
  EXPECT_EQ(loaded->SubTree(loaded->Find("file")), nullptr);
  TFILEBANKTREE* sub = loaded->SubTree(dir1)->SubTree(loaded->SubTree(dir1)->Find("sub"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Entry(sub->Find("y")).Size(), 7);
  EXPECT_EQ(sub->Delta(), 3);
  EXPECT_EQ(loaded->SubTree(dir2)->ItemCount(), 0);

  // Stored SubTree fields are ignored on reading and written as 0.
  Bytes garbage = saved;
  size_t slotsAt = 28;
  // Offset 104 of the first slot is its SubTree field. A huge value there must be neither followed
  // nor written back.
  PutLEInt32(garbage, slotsAt + 104, 0x7FFFFFF0);
  EXPECT_EQ(SaveToBytes(*LoadFromBytes(garbage)), saved);
}

TEST(FileBankTree, DeleteHandsBackSubdirectory) {
  std::unique_ptr<TFILEBANKTREE> root = SampleTree();
  // Deleting a directory entry hands its subtree back to the caller; deleting a file entry returns
  // null.
  std::unique_ptr<TFILEBANKTREE> dir2 = root->DeleteItem("dir2");
  ASSERT_NE(dir2, nullptr);
  EXPECT_EQ(dir2->ItemCount(), 0);
  EXPECT_EQ(root->DeleteItem("file"), nullptr);
}

TEST(FileBankTree, DamagedSlotArraysAreRefused) {
  TFILEBANKTREE tree;
  for (const char* n : {"b", "a", "c", "d"}) tree.AddItem(n);  // slots 0..3, then queue slot 1
  tree.DeleteItem("a");
  const Bytes good = SaveToBytes(tree);
  ASSERT_NO_THROW(LoadFromBytes(good));
  // The header fields follow the 4-byte leading value: delta at h, slot count at h+4, item count
  // at h+8, root at h+12, free head at h+16 and free tail at h+20. Slot i starts at 28 + 128 * i.
  const size_t h = 4, s = 28;  // header and slots
  auto slot = [&](int32_t i, size_t field) { return s + 128 * static_cast<size_t>(i) + field; };
  // Each case changes one value so that only one rule is broken: an out-of-range link, a link to
  // the queued slot, a slot reached twice, a wrong balance, names out of order, or counts and
  // queue ends that disagree.
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  } cases[] = {
      {"delta 0", h + 0, 0},
      {"root out of range", h + 12, 4},
      {"root below -1", h + 12, -2},
      {"item count off", h + 8, 2},
      {"free head out of range", h + 16, 9},
      {"free tail wrong", h + 20, 2},
      {"queued slot dropped", h + 16, -1},
      {"left link out of range", slot(0, 116), 77},
      {"slot linked twice", slot(3, 116), 0},
      {"link to the queued slot", slot(3, 116), 1},
      {"balance wrong", slot(0, 124), 1},
      {"names out of order", slot(2, 0), 'z'},
      {"queue runs into the tree", slot(1, 116), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    // An offset at the start of a slot is the first byte of its name, so only that byte is
    // replaced; every other case overwrites a 32-bit value.
    if (c.at >= s && (c.at - s) % 128 == 0)
      bad[c.at] = static_cast<uint8_t>(c.value);
    else
      PutLEInt32(bad, c.at, c.value);
    // Every such load fails with the same invalid-filebank error, which names the buffer as
    // "mem:".
    EXPECT_THROW_MSG(LoadFromBytes(bad), ERSCFILEBANKINVALID, "Filebank \"mem:\" is invalid");
  }
  // A name without its terminating NUL.
  Bytes unterminated = good;
  // 103 non-NUL bytes fill the whole name field and leave no terminator.
  std::memset(unterminated.data() + slot(0, 0), 'b', 103);
  EXPECT_THROW(LoadFromBytes(unterminated), ERSCFILEBANKINVALID);
  // A slot count beyond the data is refused before it sizes anything.
  Bytes huge = good;
  PutLEInt32(huge, h + 4, 0x7FFFFFFF);
  EXPECT_THROW(LoadFromBytes(huge), ERSCREADPASTEND);
}

TEST(FileBankTree, DamagedSubdirectoryRecords) {
  Bytes saved = SaveToBytes(*SampleTree());
  // The first subdirectory record follows the root's slots.
  std::unique_ptr<TFILEBANKTREE> root = SampleTree();
  // The root's slots end at 28 + 128 * SlotsUsed. The first subdirectory record starts there with
  // the same leading value as the whole save.
  size_t first = 28 + 128 * static_cast<size_t>(root->SlotsUsed());
  ASSERT_EQ(GetLEInt32(saved, first), 104080102);
  Bytes wrongClass = saved;
  // With any other leading value, the load fails with an error caught as EXCEPTION.
  PutLEInt32(wrongClass, first, 104080021);
  EXPECT_THROW(LoadFromBytes(wrongClass), EXCEPTION);
  // Cutting 10 bytes off the end shortens the last record, so reading runs past the end.
  Bytes truncated(saved.begin(), saved.end() - 10);
  EXPECT_THROW(LoadFromBytes(truncated), ERSCREADPASTEND);
}

TEST(FileBankTree, NestingDepthIsBounded) {
  // A chain of single subdirectories one level deeper than allowed.
  auto chain = [](int levels) {
    // chain(n) builds the top tree plus n nested trees; each tree holds one directory entry named
    // "d".
    auto top = std::make_unique<TFILEBANKTREE>(1, 1);
    TFILEBANKTREE* tree = top.get();
    for (int i = 0; i < levels; ++i) {
      auto next = std::make_unique<TFILEBANKTREE>(1, 1);
      TFILEBANKTREE* raw = next.get();
      tree->SetSubTree(tree->AddItem("d"), std::move(next));
      // The loop descends through a raw pointer because ownership has moved into the parent.
      tree = raw;
    }
    return top;
  };
  // kMaxDepth nested levels load; one level more is refused as invalid.
  EXPECT_NO_THROW(LoadFromBytes(SaveToBytes(*chain(TFILEBANKTREE::kMaxDepth))));
  EXPECT_THROW(LoadFromBytes(SaveToBytes(*chain(TFILEBANKTREE::kMaxDepth + 1))),
               ERSCFILEBANKINVALID);
}

}  // namespace
}  // namespace kvx
