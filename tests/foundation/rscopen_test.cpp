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
using test::TempDir;
using test::WriteFileText;

// The POSIX path syntax; Windows has its own cases in paths_win32_test.cpp.
#ifndef _WIN32
TEST(ResourceNames, NormalizeAndSplit) {
  struct Case {
    const char* in;
    const char* normalized;
  } cases[] = {
      {"a\\\\\\b", "a/b"},
      {"out//x.wav", "out/x.wav"},
      {"\\\\server\\share\\a.wav", "/server/share/a.wav"},
      {"a/\\/b\\", "a/b/"},
      {"Mixed\\CASE.Wav", "Mixed/CASE.Wav"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in), c.normalized) << c.in;

  std::string before, after;
  EXPECT_TRUE(SplitAtGt("a.bnk>x>y", before, after));
  EXPECT_EQ(before, "a.bnk");
  EXPECT_EQ(after, "x>y");
  EXPECT_FALSE(SplitAtGt("plain", before, after));
  EXPECT_EQ(before, "plain");
  EXPECT_EQ(after, "");
  EXPECT_TRUE(SplitResourceName("d\\\\a.bnk>drums\\\\kick.wav", before, after));
  EXPECT_EQ(before, "d/a.bnk");
  EXPECT_EQ(after, "drums/kick.wav");
  EXPECT_EQ(NormalizeResourceName("a\\\\b>c//d"), "a/b>c/d");
  EXPECT_EQ(NormalizeResourceName("a//b"), "a/b");
}

TEST(ResourceNames, ExpandFullPath) {
  TempDir dir;
  std::string cwd = dir.Path();
  EXPECT_EQ(ExpandFullPath("x.wav"), cwd + "/x.wav");
  EXPECT_EQ(ExpandFullPath("./a/../b//c/."), cwd + "/b/c");
  EXPECT_EQ(ExpandFullPath("/x/../../y"), "/y");
  EXPECT_EQ(ExpandFullPath("/"), "/");
  EXPECT_EQ(ExpandFullPath("Up\\Case"), cwd + "/Up/Case");
  std::string tooLong(PATH_MAX, 'a');
  EXPECT_THROW_MSG(ExpandFullPath(tooLong), ERSCPATHTOOLONG, "Path too long (\"" + tooLong + "\")");
  EXPECT_THROW(ExpandFullPath(tooLong), ERSCFILEOPENFAILED);
}
#endif

TEST(Opener, MissingNameQuotesItAsPassed) {
  TempDir dir;
  for (const char* name : {"missing.wav", "sub//missing.wav", "a\\\\b.wav", "x.bnk>a\\b.txt"})
    EXPECT_THROW_MSG(OpenBinary(name), ERSCNOTFOUND,
                     std::string("Resource \"") + name + "\" not found");
  EXPECT_THROW(OpenBinary("missing", ModeAppend), ERSCNOTFOUND);
}

TEST(Opener, CreateOpenAppendErase) {
  TempDir dir;
  std::filesystem::create_directory("out");
  auto created = CreateBinary("out//x.wav");
  EXPECT_EQ(created->Name(), dir / "out/x.wav");
  created->Write("abc", 3);
  DestroyResource(created);

  auto opened = OpenBinary("out\\x.wav");
  EXPECT_EQ(opened->Name(), dir / "out/x.wav");
  EXPECT_EQ(opened->GetLength(), 3);
  EXPECT_FALSE(opened->CanWrite());
  DestroyResource(opened);

  auto appended = AppendBinary("out/x.wav");
  EXPECT_EQ(appended->GetPosition(), 3);
  DestroyResource(appended);

  EXPECT_TRUE(ResourceExists("out/x.wav"));
  EXPECT_TRUE(ResourceExists("out"));  // any directory entry counts
  EXPECT_FALSE(ResourceExists("out/y.wav"));
  EXPECT_FALSE(ResourceExists(""));
  EraseResource("out/x.wav");
  EXPECT_FALSE(FileExists("out/x.wav"));
  EXPECT_THROW_MSG(EraseResource("out/x.wav"), ERSCFILEERASEERROR,
                   "File erase error (\"" + (dir / "out/x.wav") + "\")");
}

TEST(Opener, CreateFailureQuotesFullPathAndMode) {
  TempDir dir;
  EXPECT_THROW_MSG(CreateBinary("nofolder/x.wav"), ERSCFILEOPENFAILED,
                   "File open error (\"" + (dir / "nofolder/x.wav") + "\", mode 3)");
}

TEST(Opener, EmptyItemPathAndUpperCaseMemAreDiskNames) {
  TempDir dir;
  WriteFileText("x.bnk", "bank bytes");
  auto bank = OpenBinary("x.bnk>");
  EXPECT_EQ(bank->Name(), dir / "x.bnk");
  EXPECT_EQ(bank->GetLength(), 10);
  DestroyResource(bank);

  EXPECT_THROW_MSG(OpenBinary("MEM:x"), ERSCNOTFOUND, "Resource \"MEM:x\" not found");
  auto disk = CreateBinary("MEM:x");
  EXPECT_EQ(disk->Name(), dir / "MEM:x");
}

TEST(Opener, DiskOnlyRefusesItemPaths) {
  TempDir dir;
  WriteFileText("x.bnk", "b");
  EXPECT_THROW(OpenBinary("x.bnk>a", ModeRead, true), ERSCNOTFOUND);
  EXPECT_NO_THROW(OpenBinary("x.bnk", ModeRead, true));
}

}  // namespace
}  // namespace kvx
