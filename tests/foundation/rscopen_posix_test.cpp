// The opener on POSIX systems: what names, links, special files and the
// current directory mean there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "foundation/paths.h"
#include "foundation/platform/filesystem.h"
#include "foundation/rscopen.h"
#include "tests/support/expect_throw.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileText;

// On POSIX a backslash is an ordinary name character, so sub\keep.wav is a separate file in the
// current folder, not keep.wav inside sub.
TEST(Opener, BackslashNamesAFileNotAFolder) {
  TempDir dir;
  mkdir("sub", 0777);
  WriteFileText("sub/keep.wav", "keep");
  auto created = CreateBinary("sub\\keep.wav");
  EXPECT_EQ(created->Name(), dir.Path() + "/sub\\keep.wav");
  created->Write("new", 3);
  DestroyResource(created);
  // The real sub/keep.wav keeps its 4 bytes while the new file holds 3, and erasing the new file
  // leaves the other one alone.
  EXPECT_EQ(ReadFileBytes("sub/keep.wav").size(), 4u);
  EXPECT_EQ(ReadFileBytes("sub\\keep.wav").size(), 3u);
  EXPECT_EQ(OpenBinary("sub\\keep.wav")->GetLength(), 3);
  EraseResource("sub\\keep.wav");
  EXPECT_TRUE(FileExists("sub/keep.wav"));
}

// This file system reports an empty current directory, so the opener has nothing to expand
// relative names against.
class NoCurrentDirectory : public FileSystemApi {
 public:
  std::string CurrentDirectory() override { return {}; }
};

TEST(Opener, RelativeNamesNeedACurrentDirectory) {
  TempDir dir;
  mkdir("tmp", 0777);
  WriteFileText("tmp/in.wav", "in");
  {
    NoCurrentDirectory fs;
    ScopedFileSystemOverride scoped(fs);
    EXPECT_THROW_MSG(CreateBinary("tmp/x.wav"), ERSCFILEOPENFAILED,
                     "File open error (\"tmp/x.wav\", mode 3)");
    EXPECT_THROW_MSG(OpenBinary("tmp/in.wav"), ERSCFILEOPENFAILED,
                     "File open error (\"tmp/in.wav\", mode 0)");
    EXPECT_FALSE(ResourceExists("tmp/in.wav"));
    // A full path needs no current directory.
    EXPECT_EQ(OpenBinary(dir / "tmp/in.wav")->GetLength(), 2);  // full paths still open
  }
  // A current directory that was removed.
  mkdir("gone", 0777);
  // Entering a folder and then removing it leaves a current directory that no longer exists.
  // Creating a relative name must then fail and create nothing.
  ASSERT_EQ(chdir("gone"), 0);
  ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
  EXPECT_THROW(CreateBinary("tmp/x.wav"), ERSCFILEOPENFAILED);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_FALSE(FileExists("tmp/x.wav"));
}

TEST(Opener, CurrentDirectoryDeeperThanThePathLimit) {
  TempDir dir;
  const std::string step(200, 'd');
  int depth = 0;
  // Nests folders with 200-character names until the current path reaches PATH_MAX, so no relative
  // name can be expanded within the limit.
  for (size_t length = dir.Path().size(); length < PATH_MAX; length += step.size() + 1) {
    ASSERT_EQ(mkdir(step.c_str(), 0777), 0);
    ASSERT_EQ(chdir(step.c_str()), 0);
    ++depth;
  }
  // Expansion fails as a path that is too long, and creation fails as an open error.
  EXPECT_THROW(ExpandFullPath("x.wav"), ERSCPATHTOOLONG);
  EXPECT_THROW(CreateBinary("x.wav"), ERSCFILEOPENFAILED);
  // Climbs back out and removes each level again.
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(step.c_str()), 0);
  }
}

// "link/../x.wav" is "x.wav" by the letters and "real/x.wav" on the disk,
// as the system resolves it: the presence test and the open both take the
// system's file.
TEST(Opener, PresenceAndOpenAgreeThroughLinks) {
  // Two layouts. In the first, the file exists only under real/, where the system's resolution of
  // link/../x.wav finds it. In the second, it exists only at the top, where the letters point but
  // the system does not go.
  struct Case {
    const char* present;  // the one file that exists
    bool opens;
  } cases[] = {{"real/x.wav", true}, {"x.wav", false}};
  for (const Case& c : cases) {
    TempDir dir;
    mkdir("real", 0777);
    mkdir("real/sub", 0777);
    ASSERT_EQ(symlink("real/sub", "link"), 0);
    WriteFileText(c.present, "data");
    if (c.opens) {
      EXPECT_EQ(OpenBinary("link/../x.wav")->Name(), dir / "real/x.wav");
    } else {
      EXPECT_THROW(OpenBinary("link/../x.wav"), ERSCNOTFOUND);
    }
    EXPECT_EQ(ResourceExists("link/../x.wav"), c.opens) << c.present;
  }
}

// Every mode reaches the file the system reaches: "lk/link2/../y.wav" is
// "other/y.wav" when link2 leads to other/deep, and "lk/y.wav" is never
// touched.
TEST(Opener, ParentStepsAfterALinkLeadWhereTheSystemGoes) {
  const int32_t modes[] = {ModeRead, ModeWrite, ModeReadWrite, ModeCreate, ModeAppend, ModeErase};
  for (const int32_t mode : modes) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::filesystem::create_directories("lk");
    std::filesystem::create_directories("other/deep");
    // link2 leads to other/deep, so its parent step reaches other, not lk.
    ASSERT_EQ(symlink("../other/deep", "lk/link2"), 0);
    WriteFileText("lk/y.wav", "precious");
    WriteFileText("other/y.wav", "target");
    {
      auto file = OpenBinary("lk/link2/../y.wav", mode);
      // In erase mode only the effect on disk is checked.
      if (mode != ModeErase) {
        EXPECT_EQ(file->Name(), dir / "other/y.wav");
        if (file->CanWrite()) file->Write("new", 3);
      }
    }
    // lk/y.wav, the lexical target, keeps its 8 bytes in every mode; other/y.wav is gone only
    // after the erase.
    EXPECT_EQ(ReadFileBytes("lk/y.wav").size(), 8u);
    EXPECT_EQ(FileExists("other/y.wav"), mode != ModeErase);
  }
}

TEST(Opener, NonRegularFilesFailAtTheOpen) {
  TempDir dir;
  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  mkdir("folder", 0777);
  // A pipe and a folder both fail at the open in each listed mode, and the message quotes the full
  // path and the mode number.
  for (const char* name : {"pipe", "folder"}) {
    for (int32_t mode : {ModeRead, ModeWrite, ModeReadWrite, ModeCreate, ModeAppend})
      EXPECT_THROW_MSG(
          OpenBinary(name, mode), ERSCFILEOPENFAILED,
          "File open error (\"" + dir / name + "\", mode " + std::to_string(mode) + ")");
  }
}

}  // namespace
}  // namespace kvx
