/*
 * Tests the resource opener and its name handling. Names are normalized, split at the '>' that
 * separates a bank from its item, and expanded to full paths. The tests then check what opening,
 * creating, appending and erasing plain disk files yields, including the exact error messages and
 * the mode numbers they quote. Each test runs in a TempDir that is the current directory, so
 * relative names resolve inside it.
 */
#include "foundation/rscopen.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "foundation/paths.h"
#include "tests/support/expect_throw.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileText;

// The POSIX path syntax; Windows has its own cases in paths_win32_test.cpp.
#ifndef _WIN32
TEST(ResourceNames, NormalizeAndSplit) {
  struct Case {
    const char* in;
    const char* normalized;
  } cases[] = {
      // On this system only '/' separates; '\\' is part of the file name.
      {"a\\\\b", "a\\\\b"},     {"out//x.wav", "out/x.wav"},          {"///a", "/a"},
      {"a/\\/b\\", "a/\\/b\\"}, {"Mixed/CASE.Wav", "Mixed/CASE.Wav"}, {"", ""},
  };
  // Runs of '/' collapse to one, while backslashes and letter case are kept.
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in), c.normalized) << c.in;

  std::string before, after;
  // Only the first '>' splits the name; everything after it, further '>' included, goes to after.
  EXPECT_TRUE(SplitAtGt("a.bnk>x>y", before, after));
  EXPECT_EQ(before, "a.bnk");
  EXPECT_EQ(after, "x>y");
  // Without a '>', the whole name goes to before and after is empty.
  EXPECT_FALSE(SplitAtGt("plain", before, after));
  EXPECT_EQ(before, "plain");
  EXPECT_EQ(after, "");
  // Item paths inside a bank are split at both separators.
  EXPECT_TRUE(SplitResourceName("d//a\\\\x.bnk>drums\\\\kick.wav", before, after));
  EXPECT_EQ(before, "d/a\\\\x.bnk");
  EXPECT_EQ(after, "drums/kick.wav");
  // Only the part after '>' has its backslashes turned into slashes.
  EXPECT_EQ(NormalizeResourceName("a\\b>c//d\\e"), "a\\b>c/d/e");
  EXPECT_EQ(NormalizeResourceName("a//b"), "a/b");
}

TEST(ResourceNames, ExpandFullPath) {
  TempDir dir;
  std::string cwd = dir.Path();
  EXPECT_EQ(ExpandFullPath("x.wav"), cwd + "/x.wav");
  std::filesystem::create_directory("a");
  // '.' and '..' steps are folded, and '..' may step out of a folder that exists.
  EXPECT_EQ(ExpandFullPath("./a/../b//c/."), cwd + "/b/c");
  // '..' at the root stays at the root.
  EXPECT_EQ(ExpandFullPath("/../../y"), "/y");
  // A folder the system cannot reach keeps its steps: opening the name
  // fails as the system fails it.
  EXPECT_EQ(ExpandFullPath("missing/../y"), cwd + "/missing/../y");
  EXPECT_EQ(ExpandFullPath("/"), "/");
  EXPECT_EQ(ExpandFullPath("Up\\Case"), cwd + "/Up\\Case");
  std::string tooLong(PATH_MAX, 'a');
  // A relative name of PATH_MAX characters is over the limit once expanded, and the same error is
  // also caught as ERSCFILEOPENFAILED.
  EXPECT_THROW_MSG(ExpandFullPath(tooLong), ERSCPATHTOOLONG, "Path too long (\"" + tooLong + "\")");
  EXPECT_THROW(ExpandFullPath(tooLong), ERSCFILEOPENFAILED);
}
#endif

TEST(Opener, MissingNameQuotesItAsPassed) {
  TempDir dir;
  for (const char* name : {"missing.wav", "sub//missing.wav", "a\\\\b.wav", "x.bnk>a\\b.txt"})
    EXPECT_THROW_MSG(OpenBinary(name), ERSCNOTFOUND,
                     std::string("Resource \"") + name + "\" not found");
  // Append mode does not create a missing file.
  EXPECT_THROW(OpenBinary("missing", ModeAppend), ERSCNOTFOUND);
}

TEST(Opener, CreateOpenAppendErase) {
  TempDir dir;
  std::filesystem::create_directory("out");
  auto created = CreateBinary("out//x.wav");
  // The reported name is the expanded full path, with the doubled slash removed.
  EXPECT_EQ(created->Name(), dir / "out/x.wav");
  created->Write("abc", 3);
  DestroyResource(created);

  auto opened = OpenBinary("out/x.wav");
  EXPECT_EQ(opened->Name(), dir / "out/x.wav");
  EXPECT_EQ(opened->GetLength(), 3);
  // The default open mode gives a handle that cannot write.
  EXPECT_FALSE(opened->CanWrite());
  DestroyResource(opened);

  auto appended = AppendBinary("out/x.wav");
  // Append opens at the end, here after the 3 bytes written.
  EXPECT_EQ(appended->GetPosition(), 3);
  DestroyResource(appended);

  EXPECT_TRUE(ResourceExists("out/x.wav"));
  EXPECT_TRUE(ResourceExists("out"));  // any directory entry counts
  EXPECT_FALSE(ResourceExists("out/y.wav"));
  EXPECT_FALSE(ResourceExists(""));
  EraseResource("out/x.wav");
  EXPECT_FALSE(FileExists("out/x.wav"));
  // Erasing a file that is already gone fails and quotes the full path.
  EXPECT_THROW_MSG(EraseResource("out/x.wav"), ERSCFILEERASEERROR,
                   "File erase error (\"" + (dir / "out/x.wav") + "\")");
}

TEST(Opener, CreateFailureQuotesFullPathAndMode) {
  TempDir dir;
  // Mode 3 is the create mode, as quoted in the message.
  EXPECT_THROW_MSG(CreateBinary("nofolder/x.wav"), ERSCFILEOPENFAILED,
                   "File open error (\"" + (dir / "nofolder/x.wav") + "\", mode 3)");
}

TEST(Opener, EmptyItemPathAndUpperCaseMemAreDiskNames) {
  TempDir dir;
  WriteFileText("x.bnk", "bank bytes");
  // An empty item path after '>' opens the container file itself.
  auto bank = OpenBinary("x.bnk>");
  EXPECT_EQ(bank->Name(), dir / "x.bnk");
  EXPECT_EQ(bank->GetLength(), 10);
  DestroyResource(bank);

  // Only lower-case "mem:" selects memory; "MEM:x" is an ordinary disk name and is missing until
  // created.
  EXPECT_THROW_MSG(OpenBinary("MEM:x"), ERSCNOTFOUND, "Resource \"MEM:x\" not found");
  auto disk = CreateBinary("MEM:x");
  EXPECT_EQ(disk->Name(), dir / "MEM:x");
}

TEST(Opener, DiskOnlyRefusesItemPaths) {
  TempDir dir;
  WriteFileText("x.bnk", "b");
  // The third argument limits the open to disk names, so a bank item is not found even though its
  // container exists.
  EXPECT_THROW(OpenBinary("x.bnk>a", ModeRead, true), ERSCNOTFOUND);
  EXPECT_NO_THROW(OpenBinary("x.bnk", ModeRead, true));
}

// Every refusal here leaves the file and the folder alone.
TEST(Opener, NamesThatNameNoFileAreRefused) {
  TempDir dir;
  WriteFileText("keep.wav", "keep");
  std::filesystem::create_directory("dir");
  // A name with an embedded NUL; the message shows the NUL escaped as \0.
  const std::string nul("keep.wav\0x", 10);
  struct Case {
    std::string name;
    int32_t mode;
    std::string message;
  } cases[] = {
      {"keep.wav/", ModeCreate, "File open error (\"keep.wav/\", mode 3)"},
      {"keep.wav//", ModeRead, "File open error (\"keep.wav//\", mode 0)"},
      {"keep.wav/.", ModeCreate, "File open error (\"keep.wav/.\", mode 3)"},
      {"dir/..", ModeAppend, "File open error (\"dir/..\", mode 4)"},
      {"dir/", ModeReadWrite, "File open error (\"dir/\", mode 2)"},
      {"/", ModeCreate, "File open error (\"/\", mode 3)"},
      {"keep.wav/", ModeErase, "File erase error (\"keep.wav/\")"},
      {"dir/keep.wav/.>a", ModeCreate, "File open error (\"dir/keep.wav/.>a\", mode 3)"},
      {nul, ModeCreate, "File open error (\"keep.wav\\0x\", mode 3)"},
      {nul, ModeErase, "File erase error (\"keep.wav\\0x\")"},
  };
  for (const Case& c : cases) {
    std::string message = "no exception";
    // Only the two expected error types are caught; any other exception fails the test.
    try {
      OpenBinary(c.name, c.mode);
    } catch (const ERSCFILEOPENFAILED& e) {
      message = e.what();
    } catch (const ERSCFILEERASEERROR& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
  // None of the refused opens changed keep.wav or removed dir.
  EXPECT_EQ(ReadFileBytes("keep.wav").size(), 4u);
  EXPECT_TRUE(std::filesystem::is_directory("dir"));
}

TEST(Opener, EraseIsRefusedWhileTheFileIsHeld) {
  TempDir dir;
  WriteFileText("held.wav", "data");
  auto held = OpenBinary("held.wav");
  // The erase is refused while an open handle holds the file, and it succeeds once the handle is
  // released.
  EXPECT_THROW_MSG(EraseResource("held.wav"), ERSCFILEERASEERROR,
                   "File erase error (\"" + dir / "held.wav" + "\")");
  EXPECT_EQ(held->GetLength(), 4);
  DestroyResource(held);
  EraseResource("held.wav");
  EXPECT_FALSE(FileExists("held.wav"));
}

TEST(OpenText, RefusedModesTouchNothing) {
  TempDir dir;
  WriteFileText("t.txt", "line");
  // OpenText refuses read-write, erase and the unknown mode 9 before touching the file.
  for (int32_t mode : {int32_t{ModeReadWrite}, int32_t{ModeErase}, int32_t{9}})
    EXPECT_THROW_MSG(OpenText("t.txt", mode), ERSCINVALIDMODE,
                     "Invalid resource open mode (\"t.txt\", mode " + std::to_string(mode) + ")");
  EXPECT_EQ(ReadFileBytes("t.txt").size(), 4u);
}

}  // namespace
}  // namespace kvx
