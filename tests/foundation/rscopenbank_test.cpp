// The opener's roads into file banks and the bank list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/rscbanklist.h"
#include "foundation/rscfilebank.h"
#include "foundation/rscopen.h"
#include "tests/foundation/filebank_testing.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::Bytes;
using test::TempDir;
using test::WriteFileText;

std::string Contents(TRESOURCE& resource) {
  // Reads the whole resource from position 0 and leaves the position at its end.
  std::string text(static_cast<size_t>(resource.GetLength()), '\0');
  resource.SetPosition(0);
  resource.Read(text.data(), static_cast<int32_t>(text.size()));
  return text;
}

void WriteText(TRESOURCE& resource, std::string_view text) {
  resource.Write(text.data(), static_cast<int32_t>(text.size()));
}

// A temporary folder as the current directory and a bank list for the test.
class BankOpenerTest : public testing::Test {
 protected:
  // Each test starts with a fresh bank list. A test that destroys the list must create it again
  // before TearDown runs.
  void SetUp() override { CreateBankList(); }
  void TearDown() override { DestroyBankList(); }

  // The full path of a name in the test folder, as the opener reports it.
  std::string Full(const std::string& name) const { return dir_ / name; }
  static int32_t Listed() { return BankList()->Count(); }

  // The test folder is the current directory, so relative bank names resolve inside it.
  TempDir dir_;
};

TEST_F(BankOpenerTest, CreateBinaryMakesNewBank) {
  auto file = CreateBinary("new.bnk>a.txt");
  // A banked file's name is the container's full path, then '>', then the item path.
  EXPECT_EQ(file->Name(), Full("new.bnk") + ">a.txt");
  TBANKLISTITEM* listed = FindBank("new.bnk");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Name(), Full("new.bnk"));
  // The bank counts its open files. The count falls to 0 when the file is destroyed, but the bank
  // stays listed.
  EXPECT_EQ(listed->Bank()->OpenCount(), 1);
  WriteText(*file, "hello");
  DestroyResource(file);
  EXPECT_EQ(FindBank("new.bnk"), listed);  // stays listed while idle
  EXPECT_EQ(listed->Bank()->OpenCount(), 0);

  // Destroying the list writes the bank back, so a fresh TFILEBANK reads the item from disk.
  DestroyBankList();
  EXPECT_EQ(BankList(), nullptr);
  std::unique_ptr<TFILEBANK> bank = TFILEBANK::Create("new.bnk");
  TBANKEDBINARYFILE reread(*bank, "a.txt", ModeRead);
  EXPECT_EQ(Contents(reread), "hello");
}

TEST_F(BankOpenerTest, ContainerThatIsNotABank) {
  WriteFileText("x.bnk", "no bank at all");
  EXPECT_THROW_MSG(OpenBinary("x.bnk>a\\b.txt"), ERSCNOTFOUND,
                   "Resource \"x.bnk>a\\b.txt\" not found");
  EXPECT_FALSE(ResourceExists("x.bnk>a\\b.txt"));
  // An empty item path asks only for the container file, which exists.
  EXPECT_TRUE(ResourceExists("x.bnk>"));
  // Creating an item needs a real bank; the error names the container, and the failed bank is not
  // listed.
  EXPECT_THROW_MSG(CreateBinary("x.bnk>a\\b.txt"), ERSCFILEBANKINVALID,
                   "Filebank \"" + Full("x.bnk") + "\" is invalid");
  EXPECT_EQ(Listed(), 0);
  // Missing containers: absent when looked up, an open error when written.
  EXPECT_THROW(OpenBinary("none.bnk>a", ModeReadWrite), ERSCNOTFOUND);
  // Erasing an item opens its container in mode 2, so a missing container shows up as an open
  // error rather than as an absent item.
  EXPECT_THROW_MSG(OpenBinary("none.bnk>a", ModeErase), ERSCFILEOPENFAILED,
                   "File open error (\"" + Full("none.bnk") + "\", mode 2)");
}

// A bank whose header says it was left changed cannot be read; whoever asks
// for an item in it learns that, not that the item is missing.
TEST_F(BankOpenerTest, BankLeftChangedIsSaidSoNotMissing) {
  Bytes marked = test::kGaplessBank;
  marked[8] = 0;
  // The marked copy differs from the plain bank in a single header byte.
  test::WriteFileBytes("c.fb", marked);
  const std::string notActual = "Filebank \"" + Full("c.fb") + "\" is not actual";
  // Reading, writing, appending and creating all report the bank as not actual, and none of them
  // lists it.
  for (const int32_t mode : {ModeRead, ModeReadWrite, ModeAppend, ModeCreate})
    EXPECT_THROW_MSG(OpenBinary("c.fb>first.txt", mode), ERSCFILEBANKNOTACTUAL, notActual);
  EXPECT_FALSE(ResourceExists("c.fb>first.txt"));
  EXPECT_EQ(Listed(), 0);
  // Unmarked, the same bytes are a bank like any other.
  test::WriteFileBytes("c.fb", test::kGaplessBank);
  EXPECT_EQ(Contents(*OpenBinary("c.fb>sub/second.txt")), "second, inside a folder");
}

TEST_F(BankOpenerTest, EverySpellingSharesOneBank) {
  std::filesystem::create_directory("sub");
  // Four spellings of the same container expand to one full path and share one listed bank.
  auto one = CreateBinary("s.bnk>one");
  auto two = CreateBinary("./s.bnk>two");
  auto three = CreateBinary(Full("s.bnk") + ">three");
  auto four = OpenBinary("sub/..//s.bnk>one", ModeReadWrite);
  TFILEBANK* bank = FindBank("s.bnk")->Bank();
  for (auto* file : {one.get(), two.get(), three.get(), four.get()})
    EXPECT_EQ(static_cast<TBANKEDBINARYFILE*>(file)->Bank(), bank);
  EXPECT_EQ(Listed(), 1);
  EXPECT_EQ(bank->OpenCount(), 4);
  // Files one and four address the same item, so bytes written through one are read back through
  // four.
  WriteText(*one, "1");
  EXPECT_EQ(Contents(*four), "1");
  DestroyResource(one);
  DestroyResource(two);
  DestroyResource(three);
  DestroyResource(four);
  EXPECT_EQ(FindBank("s.bnk")->Bank(), bank);

  // Opening another bank releases the idle one, which is written back.
  auto other = CreateBinary("t.bnk>x");
  EXPECT_EQ(FindBank("s.bnk"), nullptr);
  EXPECT_EQ(Listed(), 1);
  DestroyResource(other);
  auto again = OpenBinary("s.bnk>two");
  // Reopened from disk, item two is empty and item three exists, which shows the write-back
  // happened.
  EXPECT_EQ(again->GetLength(), 0);
  EXPECT_TRUE(ResourceExists("s.bnk>three"));
}

TEST_F(BankOpenerTest, ExitReportsBankWithOpenFiles) {
  auto file = CreateBinary("open.bnk>kept.txt");
  WriteText(*file, "before");
  { auto idle = CreateBinary("idle.bnk>i"); }
  testing::internal::CaptureStdout();
  // Destroying the list prints the bank that still has open files, with a CR LF ending, and clears
  // the list anyway.
  DestroyBankList();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Not all banked files were disposed in \"" + Full("open.bnk") + "\"!\r\n");
  EXPECT_EQ(BankList(), nullptr);
  // The bank was left alive for its file; the file's release writes it back.
  WriteText(*file, " after");
  DestroyResource(file);
  std::unique_ptr<TFILEBANK> bank = TFILEBANK::Create("open.bnk");
  TBANKEDBINARYFILE reread(*bank, "kept.txt", ModeRead);
  EXPECT_EQ(Contents(reread), "before after");
  EXPECT_TRUE(TFILEBANK::Create("idle.bnk")->ItemExists("i"));
  CreateBankList();  // for TearDown
}

// Observations of one script of operations on a resource created by name.
std::vector<std::string> Transcript(const std::string& name, bool reopen) {
  std::vector<std::string> seen;
  // Runs one step and records its result, or "raised" plus the exception's type name. Two
  // transcripts therefore match only when the same steps fail in the same way.
  auto note = [&](auto&& step) {
    try {
      seen.push_back(step());
    } catch (const EXCEPTION& e) {
      seen.push_back(std::string("raised ") + typeid(e).name());
    }
  };
  auto r = CreateBinary(name);
  note([&] { return std::to_string(r->GetLength()) + " " + std::to_string(r->AtEnd()); });
  note([&] {
    WriteText(*r, "hello world");
    return std::to_string(r->GetPosition());
  });
  // Writing one byte at position 20, past the 11-byte end, extends the length to 21.
  note([&] {
    r->SetPosition(20);
    WriteText(*r, "x");
    return std::to_string(r->GetLength());
  });
  // Reads "world" from position 6 and ends at 11, which is not the end because the length is 21.
  note([&] {
    r->SetPosition(6);
    std::string s(5, ' ');
    r->Read(s.data(), 5);
    return s + " " + std::to_string(r->GetPosition()) + " " + std::to_string(r->AtEnd());
  });
  // Asks for 5 bytes where only 2 remain; the transcript records whether that raises.
  note([&] {
    r->SetPosition(19);
    char c[5];
    r->Read(c, 5);
    return std::string("read");
  });
  // Moves past the end and records what GetPosition and AtEnd report.
  note([&] {
    r->SetPosition(50);
    return std::to_string(r->GetPosition()) + " " + std::to_string(r->AtEnd());
  });
  // Truncates to 4 bytes, which leaves "hell".
  note([&] {
    r->SetLength(4);
    return std::to_string(r->GetLength());
  });
  note([&] {
    r->SetPosition(0);
    char c[4];
    r->Read(c, 4);
    return std::string(c, 4);
  });
  DestroyResource(r);
  // The memory script stops here, before the steps that reopen the name.
  if (!reopen) return seen;
  auto appended = AppendBinary(name);
  note([&] { return std::to_string(appended->GetPosition()); });
  // Appends "!" after the 4 bytes, then reads from position 0 through the append handle.
  note([&] {
    WriteText(*appended, "!");
    return std::string("appended");
  });
  note([&] {
    char c;
    appended->SetPosition(0);
    appended->Read(&c, 1);
    return std::string(1, c);
  });
  DestroyResource(appended);
  auto read = OpenBinary(name);
  note([&] { return Contents(*read); });
  // Writes through a read-only open; the transcript records the outcome.
  note([&] {
    WriteText(*read, "no");
    return std::string("written");
  });
  DestroyResource(read);
  EraseResource(name);
  // After the erase, presence and a fresh open are recorded.
  note([&] { return std::to_string(ResourceExists(name)); });
  note([&] {
    OpenBinary(name);
    return std::string("opened");
  });
  return seen;
}

TEST_F(BankOpenerTest, SameNameOnDiskInMemoryAndInBank) {
  std::vector<std::string> disk = Transcript("f.bin", true);
  std::vector<std::string> bank = Transcript("k.bnk>f.bin", true);
  // A bank item must behave exactly like a disk file in every step.
  EXPECT_EQ(bank, disk);
  std::vector<std::string> memory = Transcript("mem:f.bin", false);
  // Memory is compared only with the disk steps before the reopen.
  EXPECT_EQ(memory, std::vector<std::string>(disk.begin(),
                                             disk.begin() + static_cast<long>(memory.size())));
  // Step 3 is the read from position 6, step 7 the read after truncation, and step 11 the reopened
  // contents.
  EXPECT_EQ(disk[3], "world 11 0");
  EXPECT_EQ(disk[7], "hell");
  EXPECT_EQ(disk[11], "hell!");
}

TEST_F(BankOpenerTest, PresenceOfItems) {
  {
    auto a = CreateBinary("p.bnk>dir\\a.txt");
    WriteText(*a, "a");
  }
  // Releasing writes p.bnk back and delists it, so the presence checks start with no bank open.
  ReleaseIdleBanks();
  EXPECT_EQ(Listed(), 0);
  // Inside a bank '\' and '/' separate alike and item names are case-sensitive. A folder is not an
  // item, and an empty item path or a bare container name asks for the container.
  struct Case {
    const char* name;
    bool present;
  } cases[] = {{"p.bnk>dir\\a.txt", true},
               {"p.bnk>dir/a.txt", true},
               {"p.bnk>dir", false},
               {"p.bnk>dir\\A.txt", false},
               {"p.bnk>b.txt", false},
               {"p.bnk>", true},
               {"p.bnk", true},
               {"q.bnk>a", false},
               {">a", false}};
  for (const Case& c : cases) EXPECT_EQ(ResourceExists(c.name), c.present) << c.name;
  // The presence check opened the bank and keeps it listed.
  EXPECT_NE(FindBank("p.bnk"), nullptr);
  EXPECT_THROW(OpenBinary("p.bnk>b.txt"), ERSCNOTFOUND);
  // A disk-only open refuses the bank item even though the presence check found it.
  EXPECT_THROW(OpenBinary("p.bnk>dir\\a.txt", ModeRead, true), ERSCNOTFOUND);
  EXPECT_EQ(Listed(), 1);
}

TEST_F(BankOpenerTest, TextFilesInsideBanks) {
  {
    auto text = CreateText("t.bnk>notes\\day.txt");
    text->WriteLine("first");
    text->WriteEmptyLine();
  }
  { AppendText("t.bnk>notes\\day.txt")->WriteLine("third"); }
  auto binary = OpenBinary("t.bnk>notes/day.txt");
  // Text lines end with CR LF, the empty line adds one more pair, and AppendText writes after the
  // existing text.
  EXPECT_EQ(Contents(*binary), "first\r\n\r\nthird\r\n");
  DestroyResource(binary);
  auto text = OpenText("t.bnk>notes/day.txt");
  EXPECT_EQ(text->ReadLine(), "first");
  EXPECT_EQ(text->ReadLine(), "");
  EXPECT_EQ(text->ReadLine(), "third");
  EXPECT_TRUE(text->AtEnd());
}

TEST_F(BankOpenerTest, ReleasedBanksAreWrittenBack) {
  { WriteText(*CreateBinary("w.bnk>a"), "data"); }
  ReleaseIdleBanks();
  EXPECT_EQ(Listed(), 0);
  std::unique_ptr<TFILEBANK> bank = TFILEBANK::Create("w.bnk");
  EXPECT_TRUE(bank->ItemExists("a"));
  // After the write-back, the bank reads as actual.
  EXPECT_TRUE(bank->Actual());
}

TEST_F(BankOpenerTest, WriteBackFailuresAreKeptThenReported) {
  { WriteText(*CreateBinary("f.bnk>a"), "data"); }
  // Too little room, a byte more each time: every failed write-back (the
  // last one writes the directory but not the header) keeps the bank listed
  // with its changes, until one succeeds.
  size_t room = 0;
  // Gives the fake disk one more byte of room each time until ReleaseIdleBanks succeeds; each
  // failed write-back leaves the bank listed.
  for (;; ++room) {
    // Bounds the loop in case the write-back never succeeds.
    ASSERT_LT(room, 4096u);
    test::FakeDisk full = test::FakeDisk::WithRoomFor(room);
    ScopedFileSystemOverride noSpace(full);
    ReleaseIdleBanks();
    if (FindBank("f.bnk") == nullptr) break;
  }
  // The write-back needed at least 14 bytes of room.
  EXPECT_GT(room, 13u);
  EXPECT_EQ(FindBank("f.bnk"), nullptr);
  // The item written before the failures survived them.
  EXPECT_TRUE(ResourceExists("f.bnk>a"));

  { WriteText(*CreateBinary("f.bnk>b"), "more"); }
  test::FakeDisk full = test::FakeDisk::WithRoomFor(0);
  ScopedFileSystemOverride noSpace(full);
  // With no room, destroying the list raises the disk-full error, yet the list is gone afterwards.
  EXPECT_THROW(DestroyBankList(), ERSCDISKFULL);
  EXPECT_EQ(BankList(), nullptr);
  CreateBankList();
}

TEST_F(BankOpenerTest, ContainerOfAnOpenBankIsNotErased) {
  auto file = CreateBinary("e.bnk>a");
  WriteText(*file, "data");
  // The container of a bank with an open file cannot be erased; the file and its data stay intact.
  EXPECT_THROW_MSG(EraseResource("e.bnk"), ERSCFILEERASEERROR,
                   "File erase error (\"" + Full("e.bnk") + "\")");
  EXPECT_TRUE(test::FileExists("e.bnk"));
  EXPECT_EQ(Contents(*file), "data");
  DestroyResource(file);
  // Idle, the bank lets its container go.
  EraseResource("e.bnk");
  EXPECT_FALSE(test::FileExists("e.bnk"));
  EXPECT_EQ(FindBank("e.bnk"), nullptr);
}

TEST_F(BankOpenerTest, BankNamesNeedTheBankList) {
  DestroyBankList();
  // Without a bank list, creating an item fails with a message naming the container's full path.
  EXPECT_THROW_MSG(
      CreateBinary("n.bnk>a"), ERSCNOBANKLIST,
      "No bank list for \"" + Full("n.bnk") + "\": file banks are used before start-up");
  // A missing container still reports the item as not found, even without a bank list.
  EXPECT_THROW(OpenBinary("missing.bnk>a"), ERSCNOTFOUND);
  CreateBankList();
}

TEST(BankList, OrderOfNames) {
  // The third constructor argument sets the direction: the descending list reverses the sign of
  // each comparison.
  TBANKLIST ascending(10, 10, true, false);
  TBANKLIST descending(10, 10, false, false);
  TBANKLISTITEM empty("", nullptr), a("a", nullptr), ab("ab", nullptr), upper("B", nullptr),
      high("\xC4", nullptr);
  // Names compare as unsigned bytes with a prefix first: "" < "a" < "ab", "B" comes before "a",
  // and 0xC4 comes after "ab".
  EXPECT_EQ(ascending.Compare(&empty, &empty), 0);
  EXPECT_LT(ascending.Compare(&empty, &a), 0);
  EXPECT_LT(ascending.Compare(&a, &ab), 0);
  EXPECT_LT(ascending.Compare(&upper, &a), 0);
  EXPECT_LT(ascending.Compare(&ab, &high), 0);
  EXPECT_GT(descending.Compare(&a, &ab), 0);
  EXPECT_GT(descending.Compare(&empty, &a), 0);
}

}  // namespace
}  // namespace kvx
