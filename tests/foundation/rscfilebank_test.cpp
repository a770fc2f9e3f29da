#include "foundation/rscfilebank.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscfile.h"
#include "foundation/rscopen.h"
#include "tests/foundation/filebank_testing.h"
#include "tests/foundation/hrc_runs.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::Bytes;
using test::GetLEInt32;
using test::kHeldFilesReadable;
using test::NativePath;
using test::PutLEInt32;
using test::ReadFileBytes;
using test::TempDir;
using test::TreeBytes;
using test::WriteFileBytes;

// The directory block of a bank file, unpacked.
Bytes DirectoryBytes(const std::string& path, int32_t at) {
  TBINARYFILE file(path, ModeRead);
  file.SetPosition(at);
  TBINARYBUFFER buffer;
  buffer.ReadHRC(file);
  EXPECT_TRUE(file.AtEnd()) << "the directory block ends the file";
  return test::AllBytes(buffer);
}

std::string Contents(TRESOURCE& resource) {
  std::string text(static_cast<size_t>(resource.GetLength()), '\0');
  resource.SetPosition(0);
  resource.Read(text.data(), static_cast<int32_t>(text.size()));
  return text;
}

// prefix followed by the number (built by appending, which keeps g++ 12's
// -Wrestrict quiet at -O3).
std::string Numbered(std::string prefix, int number) {
  return prefix.append(std::to_string(number));
}

void WriteText(TRESOURCE& resource, std::string_view text) {
  resource.Write(text.data(), static_cast<int32_t>(text.size()));
}

// A bank file "b.bnk" in a temporary folder; Open() reopens it on disk.
class FileBankTest : public testing::Test {
 protected:
  std::string Path() const { return dir_ / "b.bnk"; }
  std::unique_ptr<TFILEBANK> New() { return TFILEBANK::CreateNew(Path()); }
  std::unique_ptr<TFILEBANK> Open() { return TFILEBANK::Create(Path()); }
  static void Close(std::unique_ptr<TFILEBANK>& bank) {
    bank->Destroy();
    bank.reset();
  }

  TempDir dir_;
};

TEST_F(FileBankTest, NewBankIsHeaderAndEmptyDirectory) {
  std::unique_ptr<TFILEBANK> bank = New();
  Close(bank);
  Bytes file = ReadFileBytes(Path());
  const Bytes header = {'B', 'N', 'K', 0x1A, 13, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 13), header);
  EXPECT_EQ(GetLEInt32(file, 13), 0x1A435248);  // "HRC" 1A
  EXPECT_EQ(DirectoryBytes(Path(), 13), TreeBytes(TFILEBANKTREE()));

  // Opening and closing without a change writes nothing.
  bank = Open();
  EXPECT_TRUE(bank->Actual());
  EXPECT_EQ(bank->DirectoryAt(), 13);
  EXPECT_EQ(bank->DirectoryEnd(), static_cast<int64_t>(file.size()));
  EXPECT_EQ(bank->DataEnd(), bank->DirectoryEnd());
  Close(bank);
  EXPECT_EQ(ReadFileBytes(Path()), file);
}

TEST_F(FileBankTest, PathsWalkDirectories) {
  std::unique_ptr<TFILEBANK> bank = New();
  bank->CreateItem("a\\b\\c.txt");
  TFILEBANKTREE& root = bank->Tree();
  int32_t a = root.Find("a");
  ASSERT_GE(a, 0);
  EXPECT_TRUE(root.Entry(a).IsDirectory());
  EXPECT_TRUE(root.SubTree(a)->Exists("b"));
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {{"a/b//c.txt", true}, {"/a\\b\\c.txt/", true},  {"a\\b", false},
               {"a", false},         {"a\\B\\c.txt", false},   {"", false},
               {"//", false},        {"a\\b\\c.txt\\d", false}};
  for (const Case& c : cases) EXPECT_EQ(bank->ItemExists(c.path), c.exists) << c.path;

  const std::string name = Path();
  EXPECT_THROW_MSG(bank->FindItem("a\\b"), ERSCFILEBANKPATHINVALID,
                   "Filebank path \"a\\b\" in \"" + name + "\" is invalid");
  EXPECT_THROW_MSG(bank->FindItem("a\\b\\c.txt\\d"), ERSCFILEBANKPATHINVALID,
                   "Filebank path \"a\\b\\c.txt\\d\" in \"" + name + "\" is invalid");
  EXPECT_THROW_MSG(bank->FindItem(""), ERSCFILEBANKPATHINVALID,
                   "Filebank path \"\" in \"" + name + "\" is invalid");
  EXPECT_THROW_MSG(bank->FindItem("a/x/c.txt"), ERSCFILEBANKPATHNOTFOUND,
                   "Filebank path \"a/x/c.txt\" was not found in \"" + name + "\"");
  EXPECT_THROW(bank->CreateItem("a\\b"), ERSCFILEBANKPATHINVALID);
  EXPECT_THROW(bank->CreateItem("a\\b\\c.txt\\d"), ERSCFILEBANKPATHINVALID);
  EXPECT_THROW(bank->CreateItem("\\/"), ERSCFILEBANKPATHINVALID);
  EXPECT_EQ(bank->GetItemName("x\\\\y//z"), name + ">" + NativePath("x/y/z"));
}

TEST_F(FileBankTest, LongNamesAreRefusedWholly) {
  std::unique_ptr<TFILEBANK> bank = New();
  std::string longest(102, 'n');
  std::string tooLong(103, 'n');
  bank->CreateItem("d\\" + longest);
  EXPECT_TRUE(bank->ItemExists("d\\" + longest));
  EXPECT_THROW_MSG(bank->CreateItem("e\\" + tooLong), ERSCFILEBANKPATHINVALID,
                   "Filebank item name \"" + tooLong + "\" is longer than 102 bytes");
  EXPECT_THROW(bank->CreateItem(tooLong + "\\x"), ERSCFILEBANKPATHINVALID);
  // Nothing of the refused paths was added.
  EXPECT_FALSE(bank->Tree().Exists("e"));
  EXPECT_EQ(bank->Tree().ItemCount(), 1);
  EXPECT_FALSE(bank->ItemExists(tooLong));

  std::string deep;
  for (int i = 0; i <= TFILEBANKTREE::kMaxDepth; ++i) deep += "d/";
  EXPECT_THROW(bank->CreateItem(deep + "x"), ERSCFILEBANKPATHINVALID);
  EXPECT_EQ(bank->Tree().SubTree(bank->Tree().Find("d"))->ItemCount(), 1);
}

// A new bank's directory is named by its header from the start, so the
// first item goes after it; the next write-back, with that item, frees the
// first directory's place, where the next item then goes.
TEST_F(FileBankTest, FirstItemsGoAfterTheNewBanksDirectoryThenIntoItsPlace) {
  std::unique_ptr<TFILEBANK> bank = New();
  EXPECT_EQ(bank->DirectoryAt(), 13);
  const int32_t first = static_cast<int32_t>(bank->DirectoryEnd());
  EXPECT_EQ(bank->DataEnd(), first);
  {
    TBANKEDBINARYFILE file(*bank, "x.bin", ModeCreate);
    EXPECT_EQ(file.Name(), Path() + ">x.bin");
    WriteText(file, "0123456789");
  }
  EXPECT_EQ(bank->DataEnd(), first + 10);
  Close(bank);
  Bytes bytes = ReadFileBytes(Path());
  EXPECT_EQ(GetLEInt32(bytes, 4), first + 10);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(GetLEInt32(bytes, 9), first);
  EXPECT_EQ(std::string(bytes.begin() + first, bytes.begin() + first + 10), "0123456789");
  Bytes directory = DirectoryBytes(Path(), first + 10);
  ASSERT_EQ(directory.size(), 28u + 128u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(directory.data()) + 28), "x.bin");
  EXPECT_EQ(GetLEInt32(directory, 28 + 108), first);  // Offset
  EXPECT_EQ(GetLEInt32(directory, 28 + 112), 10);     // Size

  bank = Open();
  EXPECT_EQ(bank->DataEnd(), 13);
  { TBANKEDBINARYFILE(*bank, "y.bin", ModeCreate).Write("abc", 3); }
  EXPECT_EQ(bank->FindItem("y.bin").Entry().Offset(), 13);
  Close(bank);
  bank = Open();
  EXPECT_EQ(test::ItemsOf(*bank),
            (std::map<std::string, std::string>{{"x.bin", "0123456789"}, {"y.bin", "abc"}}));
}

// DataEnd, item offsets and sizes are int32: a bank whose free tail starts
// 100 bytes before that limit (a sparse item "big" fills the container up to
// its directory) takes 100 more bytes and no more, and an item cannot grow
// past it either.
TEST_F(FileBankTest, GrowthPastTheFormatIsRefused) {
  TFILEBANKTREE tree;
  const int32_t big = tree.AddItem("big");
  tree.Entry(big).SetOffset(TFILEBANK::kHeaderSize);
  auto directoryBlock = [&](int32_t size) {
    tree.Entry(big).SetSize(size);
    TBINARYBUFFER records;
    TBINARYBUFFER block;
    tree.Save(records);
    records.WriteHRC(block, false);
    return test::AllBytes(block);
  };
  // The block's size depends on the size it records: settled in turns.
  Bytes directory = directoryBlock(1);
  int32_t directoryAt = 0;
  for (int turn = 0;; ++turn) {
    ASSERT_LT(turn, 10);
    const size_t blockSize = directory.size();
    directoryAt = TFILEBANK::kMaxDataEnd - 100 - static_cast<int32_t>(blockSize);
    directory = directoryBlock(directoryAt - TFILEBANK::kHeaderSize);
    if (directory.size() == blockSize) break;
  }
  const int32_t blockSize = static_cast<int32_t>(directory.size());
  {
    Bytes header = {'B', 'N', 'K', 0x1A, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    PutLEInt32(header, 4, directoryAt);
    TBINARYFILE container(Path(), ModeCreate);
    container.Write(header.data(), TFILEBANK::kHeaderSize);
    container.SetPosition(directoryAt);
    container.Write(directory.data(), blockSize);
  }

  const std::string bankTooLarge =
      "Filebank \"" + Path() + "\" is too large for the filebank format";
  const std::string itemTooLarge =
      "Filebank item \"" + Path() + ">a\" is too large for the filebank format";
  const std::string hundred(100, 'h');
  std::unique_ptr<TFILEBANK> bank = Open();
  EXPECT_EQ(bank->DataEnd(), TFILEBANK::kMaxDataEnd - 100);
  {
    TBANKEDBINARYFILE a(*bank, "a", ModeCreate);
    WriteText(a, hundred);
    EXPECT_EQ(bank->DataEnd(), TFILEBANK::kMaxDataEnd);
    EXPECT_THROW_MSG(WriteText(a, "x"), EFORMATLIMITERROR, bankTooLarge);
    EXPECT_THROW_MSG(a.SetLength(101), EFORMATLIMITERROR, bankTooLarge);
    for (const int64_t at : {int64_t{TFILEBANK::kMaxDataEnd}, int64_t{INT64_MAX}}) {
      a.SetPosition(at);
      EXPECT_THROW_MSG(WriteText(a, "x"), EFORMATLIMITERROR, itemTooLarge);
    }
    EXPECT_THROW_MSG(a.SetLength(int64_t{1} << 32), EFORMATLIMITERROR, itemTooLarge);
    // Reading anywhere past the item is reading past its end.
    const int64_t far = int64_t{5} << 30;
    a.SetPosition(far);
    char byte = 0;
    EXPECT_THROW(a.Read(&byte, 1), ERSCREADPASTEND);
    EXPECT_EQ(a.GetPosition(), far);
    EXPECT_TRUE(a.AtEnd());
    EXPECT_EQ(Contents(a), hundred);

    TBANKEDBINARYFILE b(*bank, "b", ModeCreate);
    EXPECT_THROW_MSG(WriteText(b, "x"), EFORMATLIMITERROR, bankTooLarge);
    EXPECT_EQ(b.GetLength(), 0);
  }
  EXPECT_EQ(bank->DataEnd(), TFILEBANK::kMaxDataEnd);
  Close(bank);
  bank = Open();
  EXPECT_EQ(bank->DirectoryAt(), TFILEBANK::kMaxDataEnd);
  TBANKEDBINARYFILE a(*bank, "a", ModeRead);
  EXPECT_EQ(Contents(a), hundred);
}

// While a bank is being changed its header keeps naming the last
// write-back, whose directory and items stay whole: a copy of the file taken
// then opens as the bank was.
TEST_F(FileBankTest, HeaderNamesTheLastWriteBackWhileChangesAreMade) {
  if (!kHeldFilesReadable) GTEST_SKIP() << "reads the bank's file while the bank holds it";
  std::unique_ptr<TFILEBANK> bank = New();
  { TBANKEDBINARYFILE(*bank, "kept", ModeCreate).Write("kept bytes", 10); }
  Close(bank);
  const Bytes closed = ReadFileBytes(Path());
  bank = Open();
  {
    TBANKEDBINARYFILE added(*bank, "added", ModeCreate);
    WriteText(added, std::string(5000, 'a'));
    TBANKEDBINARYFILE(*bank, "kept", ModeAppend).Write(" and more", 9);
    EXPECT_FALSE(bank->Actual());
    const Bytes whileChanged = ReadFileBytes(Path());
    EXPECT_TRUE(std::equal(closed.begin(), closed.begin() + 13, whileChanged.begin()));
    WriteFileBytes(dir_ / "copy.bnk", whileChanged);
  }
  std::unique_ptr<TFILEBANK> copy = TFILEBANK::Create(dir_ / "copy.bnk");
  EXPECT_EQ(test::ItemsOf(*copy), (std::map<std::string, std::string>{{"kept", "kept bytes"}}));
  Close(copy);
  Close(bank);
  EXPECT_EQ(ReadFileBytes(Path())[8], 1);
  bank = Open();
  EXPECT_EQ(test::ItemsOf(*bank),
            (std::map<std::string, std::string>{{"added", std::string(5000, 'a')},
                                                {"kept", "kept bytes and more"}}));
}

// A header carrying Actual 0 marks a bank whose writer ended while changing
// it in place: its directory cannot be trusted, and it is refused.
TEST_F(FileBankTest, BankMarkedAsLeftChangedIsRefused) {
  Bytes marked = test::kGaplessBank;
  marked[8] = 0;
  WriteFileBytes(Path(), marked);
  EXPECT_THROW_MSG(Open(), ERSCFILEBANKNOTACTUAL, "Filebank \"" + Path() + "\" is not actual");
}

// Banks laid out without free space open with every item, take changes,
// and keep every item through them.
TEST_F(FileBankTest, GaplessBanksReadAndChange) {
  WriteFileBytes(Path(), test::kGaplessBank);
  std::unique_ptr<TFILEBANK> bank = Open();
  EXPECT_EQ(test::ItemsOf(*bank), test::kGaplessBankItems);
  std::map<std::string, std::string> expected = test::kGaplessBankItems;
  { TBANKEDBINARYFILE(*bank, "fourth.txt", ModeCreate).Write("4", 1); }
  { TBANKEDBINARYFILE(*bank, "sub/second.txt", ModeAppend).Write("!", 1); }
  bank->EraseItem("sub/deeper/third.txt");
  expected["fourth.txt"] = "4";
  expected["sub/second.txt"] += "!";
  expected.erase("sub/deeper/third.txt");
  Close(bank);
  bank = Open();
  EXPECT_EQ(test::ItemsOf(*bank), expected);
}

TEST_F(FileBankTest, NotABankIsInvalid) {
  const Bytes notTagged = {'B', 'N', 'X', 0x1A, 13, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes tooShort = {'B', 'N', 'K', 0x1A, 13};
  const Bytes badDataEnd = {'B', 'N', 'K', 0x1A, 12, 0, 0, 0, 1, 0, 0, 0, 0};
  const Bytes badLastItem = {'B', 'N', 'K', 0x1A, 13, 0, 0, 0, 1, 5, 0, 0, 0};
  for (const Bytes& bytes : {notTagged, tooShort, badDataEnd, badLastItem}) {
    WriteFileBytes(Path(), bytes);
    EXPECT_THROW_MSG(Open(), ERSCFILEBANKINVALID, "Filebank \"" + Path() + "\" is invalid");
  }
  // Tagged, but no HRC block at DataEnd: the block's own error.
  WriteFileBytes(Path(), {'B', 'N', 'K', 0x1A, 13, 0, 0, 0, 1, 0, 0, 0, 0,
                          'x', 'x', 'x', 'x',  0,  0, 0, 0, 0, 0, 0, 0});
  EXPECT_THROW(Open(), EDATAFORMATERROR);
}

// Records the order in which writes and flushes reach the disk: "header0"
// and "header1" for a header carrying Actual 0 or 1, "data" for any other
// write (runs of them counted once), "sync" for a flush. A change writes its
// item data, then the directory, then the header, each flushed.
class OrderRecorder : public FileSystemApi {
 public:
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    const off_t at = FileSystemApi::Seek(fd, 0, SEEK_CUR);
    std::string event = "data";
    if (at == 0 && count >= 13)
      event = static_cast<const uint8_t*>(buffer)[8] ? "header1" : "header0";
    if (events.empty() || events.back() != event || event != "data") events.push_back(event);
    return FileSystemApi::Write(fd, buffer, count);
  }
  int Sync(int fd) override {
    events.push_back("sync");
    return FileSystemApi::Sync(fd);
  }
  std::vector<std::string> events;
};

TEST_F(FileBankTest, ChangesReachTheDeviceInTheOrderThatSurvivesAPowerLoss) {
  using Events = std::vector<std::string>;
  struct Case {
    bool create;  // a new bank, else one changed and closed
    Events events;
  } cases[] = {
      // The flush before the directory finds no item data to carry.
      {true, {"sync", "data", "sync", "header1", "sync"}},
      {false, {"data", "sync", "data", "sync", "header1", "sync"}},
  };
  for (const Case& c : cases) {
    if (!c.create) {
      std::unique_ptr<TFILEBANK> bank = New();
      Close(bank);
    }
    OrderRecorder recorder;
    {
      ScopedFileSystemOverride scoped(recorder);
      std::unique_ptr<TFILEBANK> bank = c.create ? New() : Open();
      if (!c.create) TBANKEDBINARYFILE(*bank, "item", ModeCreate).Write("bytes", 5);
      Close(bank);
    }
    EXPECT_EQ(recorder.events, c.events) << c.create;
  }
}

// The disk until the `at`-th write, flush or truncation; from that call on
// nothing more reaches it. kStop: each call seems to succeed, as nothing
// that a killed program would have done after that point counts; kFail:
// each fails, as on a full disk.
class EndsAt : public FileSystemApi {
 public:
  enum Kind { kStop, kFail };
  EndsAt(Kind kind, int at) : kind_(kind), left_(at) {}

  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (Ended()) return Refused(static_cast<ssize_t>(count), ENOSPC);
    return FileSystemApi::Write(fd, buffer, count);
  }
  int Sync(int fd) override { return Ended() ? Refused(0, EIO) : FileSystemApi::Sync(fd); }
  int Truncate(int fd, off_t length) override {
    return Ended() ? Refused(0, ENOSPC) : FileSystemApi::Truncate(fd, length);
  }

  bool ended = false;

 private:
  bool Ended() {
    if (!ended && --left_ == 0) ended = true;
    return ended;
  }
  template <class T>
  T Refused(T seeming, int error) {
    if (kind_ == kStop) return seeming;
    errno = error;
    return -1;
  }

  Kind kind_;
  int left_;
};

// Whatever point a change is cut off at, by a killed program or a full
// disk, the bank opens afterwards exactly as its last write-back left it,
// or, once the header naming the new directory is written, as the change
// made it: no earlier item is lost or damaged.
TEST_F(FileBankTest, EveryEarlierItemSurvivesAChangeCutOffAnywhere) {
  using Items = std::map<std::string, std::string>;
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  // A bank made here, with free space between its items from a rewrite.
  std::unique_ptr<TFILEBANK> made = New();
  { TBANKEDBINARYFILE(*made, "first.txt", ModeCreate).Write("one", 3); }
  { TBANKEDBINARYFILE(*made, "sub/second.txt", ModeCreate).Write("two", 3); }
  { TBANKEDBINARYFILE(*made, "sub/deeper/third.txt", ModeCreate).Write("three", 5); }
  Close(made);
  made = Open();
  { TBANKEDBINARYFILE(*made, "first.txt", ModeCreate).Write("ONE", 3); }
  Close(made);
  const Bytes madeHere = ReadFileBytes(Path());

  for (const Bytes& start : {madeHere, test::kGaplessBank}) {
    WriteFileBytes(Path(), start);
    std::unique_ptr<TFILEBANK> bank = Open();
    const Items before = test::ItemsOf(*bank);
    Close(bank);
    Items after = before;
    after["first.txt"] += " appended";
    after["sub/second.txt"] = "rewritten";
    after.erase("sub/deeper/third.txt");
    after["new/big.bin"] = big;

    for (const EndsAt::Kind kind : {EndsAt::kStop, EndsAt::kFail}) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(at));
        WriteFileBytes(Path(), start);
        EndsAt ends(kind, at);
        {
          ScopedFileSystemOverride scoped(ends);
          try {
            bank = Open();
            {
              TBANKEDBINARYFILE file(*bank, "new/big.bin", ModeCreate);
              for (size_t done = 0; done < big.size(); done += 10000)
                file.Write(big.data() + done, 10000);
            }
            TBANKEDBINARYFILE(*bank, "first.txt", ModeAppend).Write(" appended", 9);
            TBANKEDBINARYFILE(*bank, "sub/second.txt", ModeCreate).Write("rewritten", 9);
            bank->EraseItem("sub/deeper/third.txt");
            bank->Destroy();
          } catch (const EXCEPTION&) {
            ASSERT_EQ(kind, EndsAt::kFail);  // a stopped disk reports nothing
          }
          bank.reset();  // a retry in the destructor meets the same disk
        }
        bank = Open();
        const Items items = test::ItemsOf(*bank);
        Close(bank);
        if (!ends.ended) {
          EXPECT_EQ(items, after);
          break;
        }
        EXPECT_TRUE(items == before || items == after);
      }
    }
  }
}

// Space a write-back leaves unused (the directory it replaced, the data of
// items rewritten or erased) is free for the write-backs after it: a bank
// rewritten again and again keeps its size.
TEST_F(FileBankTest, SpaceLeftByEarlierWriteBacksIsReused) {
  std::unique_ptr<TFILEBANK> bank = New();
  { TBANKEDBINARYFILE(*bank, "keep", ModeCreate).Write("keep", 4); }
  Close(bank);
  std::vector<size_t> sizes;
  for (int round = 0; round < 30; ++round) {
    bank = Open();
    const std::string text = Numbered(round < 10 ? "rewritten 0" : "rewritten ", round);
    TBANKEDBINARYFILE(*bank, "x", ModeCreate).Write(text.data(), static_cast<int32_t>(text.size()));
    if (round % 3 == 0) bank->EraseItem("x");
    Close(bank);
    sizes.push_back(ReadFileBytes(Path()).size());
  }
  // The first rounds settle where items and directories take turns.
  for (size_t round = 10; round < sizes.size(); ++round) EXPECT_LE(sizes[round], sizes[9]);
  bank = Open();
  EXPECT_EQ(test::ItemsOf(*bank),
            (std::map<std::string, std::string>{{"keep", "keep"}, {"x", "rewritten 29"}}));
}

// A directory block that unpacks but does not hold a sound tree: the error
// names the bank file, not the buffer it was unpacked into.
TEST_F(FileBankTest, DamagedDirectoryRecordsNameTheBankFile) {
  TFILEBANKTREE tree;
  tree.AddItem("f");
  const Bytes whole = TreeBytes(tree);
  Bytes wrongClass = whole;
  wrongClass[0] ^= 0x55;
  const Bytes cases[] = {Bytes(whole.begin(), whole.begin() + whole.size() / 2), wrongClass, {}};
  for (const Bytes& records : cases) {
    {
      TBINARYFILE container(Path(), ModeCreate);
      const uint8_t header[13] = {'B', 'N', 'K', 0x1A, 13, 0, 0, 0, 1, 0, 0, 0, 0};
      container.Write(header, 13);
      TBINARYBUFFER directory;
      if (!records.empty()) directory.Write(records.data(), static_cast<int32_t>(records.size()));
      directory.WriteHRC(container, false);
    }
    EXPECT_THROW_MSG(Open(), ERSCFILEBANKINVALID, "Filebank \"" + Path() + "\" is invalid");
  }
}

// A directory block of a few dozen bytes may unpack to a block or a slot
// array beyond the load's memory allowance: refused before either is taken.
TEST_F(FileBankTest, DirectoriesBeyondTheAllowanceAreRefused) {
  auto treeHeader = [](int32_t slotsUsed) {
    Bytes bytes;
    // Class id, Delta, slots used, item count, root, free queue head and tail.
    for (int32_t field : {104080102, 16, slotsUsed, 0, -1, -1, -1})
      test::AppendLEInt32(bytes, field);
    return bytes;
  };
  const int32_t slotSize = TFILEBANKENTRY::kSize;
  // 600,000 slots: 77 MB unpacked, 82 MB of slots. 2^20 slots: the block alone.
  for (int32_t slots : {600000, 1 << 20}) {
    SCOPED_TRACE(slots);
    Bytes file{'B', 'N', 'K', 0x1A, 13, 0, 0, 0, 1, 0, 0, 0, 0};
    const Bytes block = test::RunBlock(treeHeader(slots), int64_t{slots} * slotSize, 0);
    EXPECT_LT(block.size(), 100u);
    file.insert(file.end(), block.begin(), block.end());
    WriteFileBytes(Path(), file);
    EXPECT_THROW_MSG(Open(), EOBJECTLOADMEMORYTOOLARGE,
                     "Object records claim more than 134217728 bytes of memory (resource \"" +
                         Path() + "\" at pos 13)");
  }
}

TEST_F(FileBankTest, ItemBoundsAreChecked) {
  // A directory whose only file starts inside the header.
  TFILEBANKTREE tree;
  tree.Entry(tree.AddItem("f")).SetOffset(5);
  TBINARYBUFFER container;
  const uint8_t header[13] = {'B', 'N', 'K', 0x1A, 13, 0, 0, 0, 1, 0, 0, 0, 0};
  container.Write(header, 13);
  TBINARYBUFFER directory;
  tree.Save(directory);
  directory.WriteHRC(container, false);
  EXPECT_THROW_MSG(TFILEBANK::CreateOn(container), ERSCFILEBANKINVALID,
                   "Filebank \"mem:\" is invalid");
}

TEST_F(FileBankTest, BankInsideMemoryAndUnreadableParent) {
  std::unique_ptr<TFILEBANK> bank = New();
  { TBANKEDBINARYFILE(*bank, "m", ModeCreate).Write("hi", 2); }
  Close(bank);
  Bytes bytes = ReadFileBytes(Path());
  TBINARYBUFFER memory;
  memory.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  bank = TFILEBANK::CreateOn(memory);
  EXPECT_FALSE(bank->OwnsResource());
  {
    TBANKEDBINARYFILE m(*bank, "m", ModeRead);
    EXPECT_EQ(Contents(m), "hi");
  }
  Close(bank);

  TBINARYFILE writeOnly(Path(), ModeWrite);
  EXPECT_THROW_MSG(TFILEBANK::CreateOn(writeOnly), ERSCINVALIDMODE,
                   "Parental filebank resource \"" + Path() + "\" cannot be read");
}

TEST_F(FileBankTest, GrowingAnItemThatIsNotLastMovesIt) {
  std::unique_ptr<TFILEBANK> bank = New();
  const int64_t start = bank->DataEnd();  // after the new bank's directory
  TBANKEDBINARYFILE a(*bank, "a", ModeCreate);
  WriteText(a, "AAAAA");
  TBANKEDBINARYFILE b(*bank, "b", ModeCreate);
  WriteText(b, "BBB");
  TFILEBANKITEMREF ia = bank->FindItem("a");
  EXPECT_EQ(ia.Entry().Offset(), start);
  EXPECT_EQ(bank->DataEnd(), start + 8);
  // "a" ends at start + 5, "b" lies behind it: "a" must move to grow.
  WriteText(a, "aa");
  EXPECT_EQ(ia.Entry().Offset(), start + 8);
  EXPECT_EQ(ia.Entry().Size(), 7);
  EXPECT_EQ(bank->LastItemOffset(), start + 8);
  EXPECT_EQ(bank->DataEnd(), start + 15);
  EXPECT_EQ(Contents(a), "AAAAAaa");
  EXPECT_EQ(Contents(b), "BBB");
  // Now last: growing again stays in place.
  a.SetPosition(7);
  WriteText(a, "!");
  EXPECT_EQ(ia.Entry().Offset(), start + 8);
  EXPECT_EQ(bank->DataEnd(), start + 16);
  // Shrinking the last item gives the bytes back to the data end.
  a.SetLength(2);
  EXPECT_EQ(bank->DataEnd(), start + 10);
  EXPECT_EQ(a.GetPosition(), 8);
  EXPECT_EQ(Contents(a), "AA");
}

TEST_F(FileBankTest, ItemsCreatedTogetherDoNotOverlap) {
  std::unique_ptr<TFILEBANK> bank = New();
  TBANKEDBINARYFILE first(*bank, "first", ModeCreate);
  TBANKEDBINARYFILE second(*bank, "second", ModeCreate);
  TFILEBANKITEMREF f = bank->FindItem("first");
  TFILEBANKITEMREF s = bank->FindItem("second");
  const int64_t start = bank->DataEnd();
  EXPECT_EQ(f.Entry().Offset(), start);
  EXPECT_EQ(s.Entry().Offset(), start);
  WriteText(first, "1111");
  EXPECT_EQ(f.Entry().Offset(), start);  // grown in place
  WriteText(second, "22");
  EXPECT_EQ(s.Entry().Offset(), start + 4);  // moved behind the first
  EXPECT_EQ(Contents(first), "1111");
  EXPECT_EQ(Contents(second), "22");
}

TEST_F(FileBankTest, AlternateWritesNeverOverwriteEachOther) {
  std::unique_ptr<TFILEBANK> bank = New();
  std::mt19937 random(7);
  const int kFiles = 3;
  std::vector<std::unique_ptr<TBANKEDBINARYFILE>> files;
  std::vector<std::string> expected(kFiles);
  for (int i = 0; i < kFiles; ++i)
    files.push_back(std::make_unique<TBANKEDBINARYFILE>(*bank, Numbered("f", i), ModeCreate));
  for (int round = 0; round < 60; ++round) {
    int i = static_cast<int>(random() % kFiles);
    std::string chunk(random() % 300, static_cast<char>('a' + random() % 26));
    if (random() % 4 == 0 && !expected[i].empty()) {
      // Overwrite inside the item from a random position.
      int32_t at = static_cast<int32_t>(random() % expected[i].size());
      files[i]->SetPosition(at);
      WriteText(*files[i], chunk);
      expected[i].resize(std::max(expected[i].size(), at + chunk.size()));
      expected[i].replace(static_cast<size_t>(at), chunk.size(), chunk);
    } else {
      files[i]->SetPosition(static_cast<int32_t>(expected[i].size()));
      WriteText(*files[i], chunk);
      expected[i] += chunk;
    }
    for (int j = 0; j < kFiles; ++j) ASSERT_EQ(Contents(*files[j]), expected[j]) << round;
  }
  files.clear();
  Close(bank);
  bank = Open();
  for (int i = 0; i < kFiles; ++i) {
    TBANKEDBINARYFILE file(*bank, Numbered("f", i), ModeRead);
    EXPECT_EQ(Contents(file), expected[i]);
  }
}

TEST_F(FileBankTest, ReadingAndPositions) {
  std::unique_ptr<TFILEBANK> bank = New();
  TBANKEDBINARYFILE file(*bank, "r", ModeCreate);
  WriteText(file, "abcdef");
  file.SetPosition(4);
  char out[4] = {'x', 'x', 'x', 'x'};
  const std::string name = Path() + ">r";
  EXPECT_THROW_MSG(file.Read(out, 3), ERSCREADPASTEND,
                   "Read past end of resource \"" + name + "\"");
  EXPECT_EQ(std::string(out, 4), "xxxx");
  EXPECT_EQ(file.GetPosition(), 4);
  file.Read(out, 2);
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_THROW_MSG(file.SetPosition(-1), ERANGEERROR,
                   "Invalid seek position -1 (\"" + name + "\")");
  EXPECT_THROW_MSG(file.Read(out, -1), ERANGEERROR, "Invalid data count -1 (\"" + name + "\")");
  EXPECT_THROW_MSG(file.SetLength(-3), ERANGEERROR, "Invalid new length -3 (\"" + name + "\")");
  // Beyond the end: the gap reads as zeros.
  file.SetPosition(8);
  WriteText(file, "Z");
  EXPECT_EQ(Contents(file), std::string("abcdef\0\0Z", 9));
  file.SetLength(11);
  EXPECT_EQ(Contents(file), std::string("abcdef\0\0Z\0\0", 11));

  TBANKEDBINARYFILE reader(*bank, "r", ModeRead);
  EXPECT_THROW_MSG(reader.Write("q", 1), ERSCWRITEDENIED,
                   "Resource \"" + name + "\" cannot be written");
  EXPECT_THROW(reader.SetLength(0), ERSCWRITEDENIED);
  TBANKEDBINARYFILE writer(*bank, "r", ModeWrite);
  EXPECT_THROW_MSG(writer.Read(out, 1), ERSCREADDENIED, "Resource \"" + name + "\" cannot be read");
}

TEST_F(FileBankTest, AppendAndCreateModes) {
  std::unique_ptr<TFILEBANK> bank = New();
  { TBANKEDBINARYFILE(*bank, "log", ModeCreate).Write("one", 3); }
  {
    TBANKEDBINARYFILE append(*bank, "log", ModeAppend);
    EXPECT_EQ(append.GetPosition(), 3);
    WriteText(append, "two");
  }
  {
    TBANKEDBINARYFILE read(*bank, "log", ModeRead);
    EXPECT_EQ(Contents(read), "onetwo");
  }
  TBANKEDBINARYFILE again(*bank, "log", ModeCreate);
  EXPECT_EQ(again.GetLength(), 0);
  EXPECT_EQ(bank->Tree().ItemCount(), 1);
  EXPECT_THROW(TBANKEDBINARYFILE(*bank, "missing", ModeRead), ERSCFILEBANKPATHNOTFOUND);
  EXPECT_EQ(bank->OpenCount(), 1);
}

TEST_F(FileBankTest, EraseRemovesItemAndEmptyDirectories) {
  std::unique_ptr<TFILEBANK> bank = New();
  for (const char* path : {"a\\b\\c.txt", "a\\keep.txt", "z.txt"})
    TBANKEDBINARYFILE(*bank, path, ModeCreate).Write("x", 1);
  Close(bank);

  // Erasing alone is written back.
  bank = Open();
  {
    TBANKEDBINARYFILE erased(*bank, "a/b/c.txt", ModeErase);
    EXPECT_TRUE(erased.Erased());
    const std::string message =
        "Cannot work with erased resource \"" + Path() + ">" + NativePath("a/b/c.txt") + "\"";
    EXPECT_THROW_MSG(erased.GetPosition(), ERSCERASED, message);
    EXPECT_THROW_MSG(erased.SetPosition(0), ERSCERASED, message);
    EXPECT_THROW_MSG(erased.GetLength(), ERSCERASED, message);
    EXPECT_FALSE(erased.CanRead());
    EXPECT_FALSE(erased.CanWrite());
  }
  EXPECT_FALSE(bank->Actual());
  Close(bank);
  bank = Open();
  TFILEBANKTREE& root = bank->Tree();
  ASSERT_TRUE(root.Exists("a"));
  EXPECT_FALSE(root.SubTree(root.Find("a"))->Exists("b"));  // left empty, removed
  EXPECT_TRUE(bank->ItemExists("a\\keep.txt"));
  bank->EraseItem("a\\keep.txt");
  EXPECT_FALSE(root.Exists("a"));
  EXPECT_TRUE(root.Exists("z.txt"));
  bank->EraseItem("z.txt");
  EXPECT_EQ(root.ItemCount(), 0);  // the root itself stays
  EXPECT_THROW(bank->EraseItem("z.txt"), ERSCFILEBANKPATHNOTFOUND);
  EXPECT_THROW(bank->EraseItem(""), ERSCFILEBANKPATHINVALID);
}

TEST_F(FileBankTest, ReadOnlyContainerRefusesChanges) {
  std::unique_ptr<TFILEBANK> bank = New();
  { TBANKEDBINARYFILE(*bank, "f", ModeCreate).Write("data", 4); }
  Close(bank);
  Bytes before = ReadFileBytes(Path());
  {
    TBINARYFILE readOnly(Path(), ModeRead);
    bank = TFILEBANK::CreateOn(readOnly);
    const std::string denied = "Filebank \"" + Path() + "\" cannot be modified";
    EXPECT_THROW_MSG(bank->EraseItem("f"), ERSCWRITEDENIED, denied);
    EXPECT_THROW_MSG(bank->CreateItem("g"), ERSCWRITEDENIED, denied);
    EXPECT_THROW_MSG(TBANKEDBINARYFILE(*bank, "f", ModeErase), ERSCWRITEDENIED, denied);
    for (int32_t mode : {ModeWrite, ModeReadWrite, ModeAppend}) {
      EXPECT_THROW_MSG(TBANKEDBINARYFILE(*bank, "f", mode), ERSCINVALIDMODE,
                       "Resource write open mode denied (\"" + Path() + ">f\", mode " +
                           std::to_string(mode) + ")");
    }
    {
      TBANKEDBINARYFILE reader(*bank, "f", ModeRead);
      EXPECT_EQ(Contents(reader), "data");
    }
    EXPECT_TRUE(bank->ItemExists("f"));
    EXPECT_TRUE(bank->Actual());
    bank.reset();  // before its container
  }
  EXPECT_EQ(ReadFileBytes(Path()), before);
}

TEST_F(FileBankTest, OpenFileLosesItemErasedOrCreatedAnew) {
  std::unique_ptr<TFILEBANK> bank = New();
  { TBANKEDBINARYFILE(*bank, "x", ModeCreate).Write("xxxx", 4); }
  TBANKEDBINARYFILE reader(*bank, "x", ModeRead);
  const std::string lost =
      "Filebank item of \"" + Path() + ">x\" was erased or created anew while open";
  // Erased, and its slot reused by another item with other data.
  bank->EraseItem("x");
  { TBANKEDBINARYFILE(*bank, "y", ModeCreate).Write("yyyy", 4); }
  ASSERT_EQ(bank->FindItem("y").slot, 0);
  char out[4];
  EXPECT_THROW_MSG(reader.Read(out, 4), ERSCFILEBANKITEMGONE, lost);
  EXPECT_THROW(reader.GetLength(), ERSCERASED);  // the parent class

  // Created anew through another file: the old handle cannot write into it.
  TBANKEDBINARYFILE writer(*bank, "y", ModeReadWrite);
  TBANKEDBINARYFILE recreated(*bank, "y", ModeCreate);
  EXPECT_THROW(writer.Write("!", 1), ERSCFILEBANKITEMGONE);
  WriteText(recreated, "new");
  EXPECT_EQ(Contents(recreated), "new");
  EXPECT_EQ(bank->OpenCount(), 3);
}

TEST_F(FileBankTest, ManyFilesRoundTripThroughClosedBank) {
  std::mt19937 random(99);
  std::vector<std::pair<std::string, std::string>> files;
  std::unique_ptr<TFILEBANK> bank = New();
  for (int i = 0; i < 120; ++i) {
    std::string path = Numbered("d", i % 7) + Numbered("/s", i % 3) + Numbered("/f", i);
    std::string data(random() % 5000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    TBANKEDBINARYFILE file(*bank, path, ModeCreate);
    // In pieces of random sizes, so that items grow in place.
    for (size_t done = 0; done < data.size();) {
      size_t part = std::min<size_t>(data.size() - done, 1 + random() % 1500);
      file.Write(data.data() + done, static_cast<int32_t>(part));
      done += part;
    }
    files.emplace_back(path, data);
  }
  Close(bank);
  bank = Open();
  for (const auto& [path, data] : files) {
    TBANKEDBINARYFILE file(*bank, path, ModeRead);
    ASSERT_EQ(Contents(file), data) << path;
  }
  EXPECT_EQ(bank->Tree().ItemCount(), 7);
}

}  // namespace
}  // namespace kvx
