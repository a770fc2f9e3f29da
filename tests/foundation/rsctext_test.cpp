/*
 * Tests the text layer chained onto a binary file resource. Reading splits bytes into lines at LF,
 * CR or CR LF, even when a CR LF pair straddles two buffer fills, and hands out a line longer than
 * 65536 bytes in pieces. Writing ends each line with CR LF and counts positions from where the
 * text layer opened. Each test first opens a binary file and then a text file on it, so the lower
 * resource stays chained until the text is destroyed. The last group opens text files by bare name
 * through the openers.
 */
#include "foundation/rsctext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/rscfile.h"
#include "foundation/rscopen.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileText;

// Each test gets a fresh temporary directory and the path of one file inside it.
class TextFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "t.txt";

  // Writes `data`, reads lines until AtEnd, then checks that one more ReadLine throws the
  // read-past-end error naming the file; `bufferSize` lets a test force a refill at a chosen byte.
  std::vector<std::string> ReadAll(const std::string& data, int32_t bufferSize = 4096) {
    WriteFileText(path, data);
    TBINARYFILE lower(path, ModeRead);
    TTEXTFILE text(lower, ModeRead, bufferSize);
    std::vector<std::string> lines;
    while (!text.AtEnd()) lines.push_back(text.ReadLine());
    EXPECT_THROW_MSG(text.ReadLine(), ERSCREADPASTEND,
                     "Read past end of resource \"" + path + "\"");
    // Releases the text layer, and with it the chain on `lower`, before `lower` goes out of scope.
    text.Destroy();
    return lines;
  }
};

using Lines = std::vector<std::string>;

// A final line end adds no empty line, so "a\n\n" gives two lines, "\n" gives one and an empty
// file gives none; CR LF is one line end.
TEST_F(TextFile, LineEndsTable) {
  struct Case {
    std::string data;
    Lines lines;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},  // CR-only text keeps its empty lines
      {"\n", {""}},
      {"", {}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
  };
  // PrintToString shows the failing input with its control characters escaped.
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.data), c.lines) << testing::PrintToString(c.data);
}

// With a 256-byte buffer and 255 x's, the CR is the last byte of one fill and its LF the first
// byte of the next, so the reader must keep the pending CR across the refill. In the second input
// the first CR ends a line alone and the second pairs with the LF, which gives one empty line.
TEST_F(TextFile, CrLfSplitAcrossBufferFills) {
  std::string first(255, 'x');
  EXPECT_EQ(ReadAll(first + "\r\nnext", 256), (Lines{first, "next"}));
  EXPECT_EQ(ReadAll(first + "\r\r\nnext", 256), (Lines{first, "", "next"}));
}

// The buffer holds 4096 bytes, yet the first piece is 65536 bytes and the second the remaining
// 34464, so the line cap does not follow the buffer size.
TEST_F(TextFile, LongLineArrivesInPieces) {
  std::string line(100000, 'q');
  Lines lines = ReadAll(line + "\nz");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 65536u);
  EXPECT_EQ(lines[1].size(), 100000u - 65536u);
  EXPECT_EQ(lines[2], "z");
}

TEST_F(TextFile, ReadCopiesPrefixAndConsumesLine) {
  WriteFileText(path, "abc\ndef");
  TBINARYFILE lower(path, ModeRead);
  TTEXTFILE text(lower);
  // For "abc\ndef" this is 4, the first line with its LF, not the file's 7 bytes.
  EXPECT_EQ(text.GetLength(), 4);
  // The z filler shows where Read stopped storing.
  char out[8] = "zzzzzzz";
  // A count of 2 leaves room for one character and the NUL, yet the whole first line, LF included,
  // is consumed, which moves the position to 4.
  text.Read(out, 2);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(text.GetLineNumber(), 1);
  EXPECT_EQ(text.GetPosition(), 4);
  EXPECT_EQ(text.ReadLine(), "def");
  EXPECT_EQ(text.GetLineNumber(), 2);
  EXPECT_TRUE(text.AtEnd());
  EXPECT_THROW(text.Read(out, -1), ERANGEERROR);
  EXPECT_THROW(text.Write("x", 1), ERSCWRITEDENIED);
  EXPECT_THROW(text.SetLength(0), ERSCUNSUPPORTEDOPERATION);
}

// Positions are byte offsets in the file, and a seek can land mid-line; reading then starts there.
TEST_F(TextFile, SetPositionWhileReading) {
  WriteFileText(path, "one\ntwo\nthree\n");
  TBINARYFILE lower(path, ModeRead);
  TTEXTFILE text(lower);
  EXPECT_EQ(text.ReadLine(), "one");
  EXPECT_EQ(text.ReadLine(), "two");
  text.SetPosition(0);
  EXPECT_EQ(text.GetPosition(), 0);
  EXPECT_EQ(text.ReadLine(), "one");
  text.SetPosition(5);  // inside "two"
  EXPECT_EQ(text.ReadLine(), "wo");
  // A negative seek is refused, and the message names the value and the file.
  EXPECT_THROW_MSG(text.SetPosition(-1), ERANGEERROR,
                   "Invalid seek position -1 (\"" + path + "\")");
}

// Lines after 4 GiB of a sparse file, reached by positioning first: nothing
// before them is read.
TEST_F(TextFile, LinesPastFourGiB) {
  // 2^32 + 100 puts the text past any offset that fits in 32 bits.
  const int64_t at = (int64_t{1} << 32) + 100;
  const std::string data = "first\r\nsecond\nthird";
  {
    // Writing at that offset into a new file leaves the bytes before it unwritten.
    TBINARYFILE lower(path, ModeCreate);
    lower.SetPosition(at);
    lower.Write(data.data(), static_cast<int32_t>(data.size()));
  }
  {
    TBINARYFILE lower(path, ModeRead);
    TTEXTFILE text(lower, ModeRead, 256);
    text.SetPosition(at);
    EXPECT_EQ(text.GetPosition(), at);
    EXPECT_EQ(text.ReadLine(), "first");
    // "first\r\n" is 7 bytes, so after the first line the position is at + 7.
    EXPECT_EQ(text.GetPosition(), at + 7);
    EXPECT_EQ(text.ReadLine(), "second");
    // at + 2 lies inside the bytes already buffered, and reading resumes there with "rst".
    text.SetPosition(at + 2);  // inside the bytes read so far
    EXPECT_EQ(text.ReadLine(), "rst");
    EXPECT_EQ(text.ReadLine(), "second");
    EXPECT_EQ(text.ReadLine(), "third");
    EXPECT_TRUE(text.AtEnd());
    EXPECT_EQ(text.GetPosition(), at + 14);
  }
  {
    TBINARYFILE lower(path, ModeAppend);
    TTEXTFILE text(lower, ModeAppend);
    text.WriteLine("tail");
    // An appending text file counts from where it opened: "tail\r\n" is 6 bytes, so the position
    // is 6, not a file offset.
    EXPECT_EQ(text.GetPosition(), 6);
    text.Destroy();
  }
  TBINARYFILE lower(path, ModeRead);
  const int64_t end = at + static_cast<int64_t>(data.size());
  // The file grew by exactly those 6 bytes.
  EXPECT_EQ(lower.GetLength(), end + 6);
  lower.SetPosition(end);
  std::string tail(6, '\0');
  lower.Read(tail.data(), 6);
  EXPECT_EQ(tail, "tail\r\n");
}

TEST_F(TextFile, WritingCrLfAndPositions) {
  {
    TBINARYFILE lower(path, ModeCreate);
    TTEXTFILE text(lower, ModeCreate, 256);
    // "x" plus CR LF makes 3 bytes.
    text.WriteLine("x");
    EXPECT_EQ(text.GetPosition(), 3);
    text.WriteEmptyLine();
    text.WriteLine(std::string(300, 'y'));  // bypasses the buffer
    text.WriteLine(std::string(200, 'z'));
    // 3 + 2 + 302 + 202 = 509: each line costs its length plus 2.
    EXPECT_EQ(text.GetPosition(), 3 + 2 + 302 + 202);
    EXPECT_EQ(text.GetLineNumber(), 4);
    EXPECT_TRUE(text.AtEnd());
    // A text file open for writing can neither seek nor read.
    EXPECT_THROW_MSG(text.SetPosition(0), ERSCUNSUPPORTEDOPERATION,
                     "SetPosition operation is unsupported (\"" + path + "\")");
    EXPECT_THROW(text.ReadLine(), ERSCREADDENIED);
    text.Destroy();
  }
  std::string expected =
      "x\r\n\r\n" + std::string(300, 'y') + "\r\n" + std::string(200, 'z') + "\r\n";
  auto bytes = ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

  {
    TBINARYFILE lower(path, ModeAppend);
    TTEXTFILE text(lower, ModeAppend);
    // Appending starts at position 0 even though the file already holds data.
    EXPECT_EQ(text.GetPosition(), 0);
    text.WriteLine("tail");
    EXPECT_EQ(text.GetPosition(), 6);
  }  // the destructor writes what is buffered
  bytes = ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected + "tail\r\n");
}

// ModeWrite over a lower opened for reading fails as a chained-mode error; ModeReadWrite and the
// value 9 fail as invalid modes. None of these failures leaves `lower` chained.
TEST_F(TextFile, OpeningChecksModesAndLeavesLowerUnchained) {
  WriteFileText(path, "a");
  TBINARYFILE lower(path, ModeRead);
  EXPECT_THROW_MSG(
      TTEXTFILE(lower, ModeWrite), ERSCINVALIDMODECHAINED,
      "Chained resource mode invalid (\"" + path + "\" accessing \"" + path + "\", mode 0)");
  EXPECT_EQ(lower.ChainedBy(), nullptr);
  EXPECT_THROW_MSG(TTEXTFILE(lower, ModeReadWrite), ERSCINVALIDMODE,
                   "Invalid resource open mode (\"" + path + "\", mode 2)");
  EXPECT_THROW(TTEXTFILE(lower, 9), ERSCINVALIDMODE);
  TTEXTFILE ok(lower);
  EXPECT_EQ(ok.ReadLine(), "a");
  // Once `ok` holds the chain, a second text layer is refused, and `lower` cannot be destroyed
  // while chained.
  EXPECT_THROW_MSG(TTEXTFILE(lower, ModeRead), ERSCALREADYCHAINED,
                   "Resource already chained (\"" + path + "\" chaining to \"" + path + "\")");
  EXPECT_THROW(lower.Destroy(), ERSCDISPOSECHAINED);
}

TEST_F(TextFile, TextOverTextIsRefused) {
  WriteFileText(path, "a");
  TBINARYFILE lower(path, ModeRead);
  TTEXTFILE middle(lower);
  // A second text file over a text file: chaining to `middle` is possible,
  // but a text resource is not a byte stream.
  EXPECT_THROW_MSG(TTEXTFILE(middle, ModeRead), ERSCINVALIDTYPE,
                   "Chained resource of type TTEXTFILE unsupported (\"" + path + "\" accessing \"" +
                       path + "\")");
  // The refused layer leaves `middle` unchained.
  EXPECT_EQ(middle.ChainedBy(), nullptr);
}

TEST_F(TextFile, OwnedLowerIsDestroyedWithTheText) {
  WriteFileText(path, "a");
  auto* lower = new TBINARYFILE(path, ModeRead);
  auto text = std::make_unique<TTEXTFILE>(*lower);
  // With ownership set, DestroyResource on the text also destroys the heap-allocated lower file.
  text->SetOwnsChainedTo(true);
  DestroyResource(text);
  EXPECT_NO_THROW(TBINARYFILE(path, ModeRead));  // the handle is closed
}

// Read stores at most `count` bytes, the NUL included.
TEST_F(TextFile, ReadStaysInsideTheBuffer) {
  // Count 0 stores nothing; other counts store at most count - 1 characters plus the NUL, so 3
  // stores "ab". Counts 7 and 8 both store the six characters, without the LF.
  struct Case {
    int32_t count;
    std::string stored;  // the bytes the buffer holds afterwards
  } cases[] = {
      {0, "zzzzzzzz"},
      {1, std::string("\0zzzzzzz", 8)},
      {3, std::string("ab\0zzzzz", 8)},
      {7, std::string("abcdef\0z", 8)},
      {8, std::string("abcdef\0z", 8)},
  };
  for (const Case& c : cases) {
    WriteFileText(path, "abcdef\nnext");
    TBINARYFILE lower(path, ModeRead);
    TTEXTFILE text(lower);
    std::string buffer(8, 'z');
    text.Read(buffer.data(), c.count);
    EXPECT_EQ(buffer, c.stored) << c.count;
    // Whatever the count, the whole first line is consumed.
    EXPECT_EQ(text.ReadLine(), "next");
    text.Destroy();
  }
}

// A buffer whose write stopped part-way is written again from its start,
// over the bytes that did arrive, not behind them.
TEST_F(TextFile, FailedFlushIsRetriedInPlace) {
  struct Case {
    bool flushFirst;  // else the buffer goes with Destroy
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    TBINARYFILE lower(path, ModeCreate);
    TTEXTFILE text(lower, ModeCreate, 256);
    // 21 lines take 21 × 12 = 252 bytes of the 256-byte buffer.
    const std::string line = "0123456789";  // 12 bytes with CR LF
    std::string expected;
    {
      // Room for 100 bytes, fewer than the buffer's 256, so the first write of the full buffer
      // stops part-way.
      test::FakeDisk disk = test::FakeDisk::WithRoomFor(100);
      ScopedFileSystemOverride scoped(disk);
      for (int i = 0; i < 21; ++i) {
        text.WriteLine(line);
        expected += line + "\r\n";
      }
      // The 22nd line fills the buffer; the full buffer reaches the disk
      // only in part.
      EXPECT_THROW(text.WriteLine(line), ERSCDISKFULL);
      // Only the 4 bytes that filled the buffer from 252 to 256 reach the file; the rest of the
      // 22nd line is not kept.
      expected += "0123";
    }
    // With the fake disk gone, Flush or Destroy writes the whole buffer again from the offset
    // where the failed write began.
    if (c.flushFirst) text.Flush();
    text.WriteLine("tail");
    expected += "tail\r\n";
    text.Destroy();
    lower.Destroy();
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << c.flushFirst;
  }
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// Bare names resolve inside the temporary directory; CreateText starts the file and AppendText
// adds to it.
TEST(OpenText, CreateAppendAndReadByName) {
  test::TempDir dir;
  auto created = CreateText("notes.txt");
  created->WriteLine("first");
  DestroyResource(created);
  auto appended = AppendText("notes.txt");
  appended->WriteLine("second");
  DestroyResource(appended);
  auto read = OpenText("notes.txt");
  EXPECT_EQ(read->Name(), dir / "notes.txt");
  EXPECT_EQ(read->ReadLine(), "first");
  EXPECT_EQ(read->ReadLine(), "second");
  EXPECT_TRUE(read->AtEnd());
  DestroyResource(read);
  // A text file that cannot be made takes its binary resource with it.
  EXPECT_THROW(OpenText("notes.txt", ModeReadWrite), ERSCINVALIDMODE);
  EXPECT_NO_THROW(OpenText("notes.txt"));  // not left open by the failure
  // A name that exists under no search prefix gives not-found.
  EXPECT_THROW(OpenText("absent.txt"), ERSCNOTFOUND);
}

}  // namespace
}  // namespace kvx
