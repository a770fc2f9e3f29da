/*
 * Tests TBINARYFILE, the resource that reads and writes a disk file. It checks how each open mode
 * treats a missing or existing file, and how length and position behave, including sparse files
 * past 2 GiB and 4 GiB. It also covers range and access errors with their messages, erase mode,
 * and the refusal of a second open of the same path. Write and read failures are produced by
 * installing a FakeDisk through ScopedFileSystemOverride, and each must map to its own exception
 * type. Every test works inside the fixture's temporary folder.
 */
#include "foundation/rscfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <typeinfo>

#include "foundation/platform/filesystem.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::FakeDisk;
using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileText;

// Each test gets a fresh TempDir, and Path joins a name onto it.
class DiskFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Path(const std::string& n) { return dir / n; }
};

TEST_F(DiskFile, MissingFileOpensOnlyWhenCreating) {
  // Every mode but ModeCreate fails on a missing file, and the message carries the path and the
  // mode number.
  for (int32_t mode : {ModeRead, ModeWrite, ModeReadWrite, ModeAppend}) {
    std::string p = Path("missing");
    EXPECT_THROW_MSG(TBINARYFILE(p, mode), ERSCFILEOPENFAILED,
                     "File open error (\"" + p + "\", mode " + std::to_string(mode) + ")");
  }
  TBINARYFILE created(Path("missing"), ModeCreate);
  EXPECT_EQ(created.GetLength(), 0);
  EXPECT_TRUE(FileExists(Path("missing")));
}

TEST_F(DiskFile, InvalidModeIsRefused) {
  for (int32_t mode : {-1, 6}) {
    std::string p = Path("f");
    EXPECT_THROW_MSG(
        TBINARYFILE(p, mode), ERSCINVALIDMODE,
        "Invalid resource open mode (\"" + p + "\", mode " + std::to_string(mode) + ")");
  }
}

TEST_F(DiskFile, ModesKeepEmptyOrAppend) {
  WriteFileText(Path("ten"), "0123456789");
  {
    // ModeWrite keeps the existing bytes and starts at 0, so "abcd" replaces "0123" and the length
    // stays 10.
    TBINARYFILE w(Path("ten"), ModeWrite);
    w.Write("abcd", 4);
  }
  EXPECT_EQ(ReadFileBytes(Path("ten")).size(), 10u);
  {
    // ModeAppend opens at the end of the existing content.
    TBINARYFILE a(Path("ten"), ModeAppend);
    EXPECT_EQ(a.GetPosition(), 10);
    a.Write("!", 1);
  }
  auto bytes = ReadFileBytes(Path("ten"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcd456789!");
  {
    // ModeCreate empties an existing file.
    TBINARYFILE c(Path("ten"), ModeCreate);
    EXPECT_EQ(c.GetLength(), 0);
  }
  EXPECT_EQ(ReadFileBytes(Path("ten")).size(), 0u);
}

TEST_F(DiskFile, LengthPositionAndReadPastEnd) {
  WriteFileText(Path("f"), "0123456789");
  TBINARYFILE f(Path("f"), ModeReadWrite);
  f.SetPosition(4);
  EXPECT_EQ(f.GetLength(), 10);
  EXPECT_EQ(f.GetPosition(), 4);  // GetLength does not move the position
  // Shrinking below the position pulls the position to the new length, 4 down to 3.
  f.SetLength(3);
  EXPECT_EQ(f.GetPosition(), 3);
  EXPECT_EQ(f.GetLength(), 3);
  f.SetLength(20);
  EXPECT_EQ(f.GetLength(), 20);
  f.SetPosition(15);
  char buffer[8];
  // Unlike a memory buffer, a file's failed read leaves the position at the end, 20 here, as the
  // next line checks.
  EXPECT_THROW_MSG(f.Read(buffer, 8), ERSCREADPASTEND,
                   "Read past end of resource \"" + Path("f") + "\"");
  EXPECT_EQ(f.GetPosition(), 20);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_THROW(f.SetPosition(-1), ERANGEERROR);
  EXPECT_THROW(f.SetLength(-1), ERANGEERROR);
  EXPECT_THROW(f.Write(buffer, -1), ERANGEERROR);
  f.SetPosition(25);  // beyond the end; a write there extends the file
  f.Write("z", 1);
  EXPECT_EQ(f.GetLength(), 26);
}

constexpr int64_t kGiB = int64_t{1} << 30;

// Six bytes that tell where they were written: the last digits of `at`.
std::string Marker(int64_t at) {
  // Adding 1000000 makes seven digits, and the last six give at modulo 1000000 with leading zeros.
  // Example: 2 GiB - 3 = 2147483645 gives "1483645", then "483645".
  const std::string digits = std::to_string(1000000 + at % 1000000);
  return digits.substr(digits.size() - 6);
}

// A sparse file of 5 GiB: only the bytes written take room on the disk.
TEST_F(DiskFile, ReadsAndWritesAcrossTwoAndFourGiB) {
  constexpr int64_t kLength = 5 * kGiB;
  // Astride 2^31, astride 2^32, and ending the file.
  const int64_t starts[] = {2 * kGiB - 3, 4 * kGiB - 3, kLength - 6};
  {
    TBINARYFILE f(Path("big"), ModeCreate);
    f.SetLength(kLength);
    EXPECT_EQ(f.GetLength(), kLength);
    // On a file, SetLength leaves the position at the new length, here 0 to 5 GiB.
    EXPECT_EQ(f.GetPosition(), kLength);
    for (int64_t at : starts) {
      f.SetPosition(at);
      f.Write(Marker(at).data(), 6);
      EXPECT_EQ(f.GetPosition(), at + 6);
    }
    EXPECT_EQ(f.GetLength(), kLength);
  }
  TBINARYFILE f(Path("big"), ModeReadWrite);
  EXPECT_EQ(f.GetLength(), kLength);
  for (int64_t at : starts) {
    f.SetPosition(at);
    EXPECT_EQ(f.GetPosition(), at);
    std::string back(6, '\0');
    f.Read(back.data(), 6);
    EXPECT_EQ(back, Marker(at)) << at;
    EXPECT_EQ(f.GetPosition(), at + 6);
  }
  // The last marker ends the file.
  EXPECT_TRUE(f.AtEnd());
  f.SetPosition(kLength - 1);
  EXPECT_FALSE(f.AtEnd());
  char two[2];
  // The failed read moves the position to the end, kLength.
  EXPECT_THROW(f.Read(two, 2), ERSCREADPASTEND);
  EXPECT_EQ(f.GetPosition(), kLength);

  f.SetLength(4 * kGiB + 3);  // keeps the bytes astride 2^32
  EXPECT_EQ(f.GetPosition(), 4 * kGiB + 3);
  EXPECT_EQ(f.GetLength(), 4 * kGiB + 3);
  f.SetPosition(4 * kGiB - 3);
  std::string back(6, '\0');
  f.Read(back.data(), 6);
  EXPECT_EQ(back, Marker(4 * kGiB - 3));
  EXPECT_TRUE(f.AtEnd());
  // The file must be closed first, since a second open of the same path is refused while this one
  // exists.
  f.Destroy();

  TBINARYFILE append(Path("big"), ModeAppend);
  // The append opening starts at the shortened length.
  EXPECT_EQ(append.GetPosition(), 4 * kGiB + 3);
  append.Write("!", 1);
  EXPECT_EQ(append.GetLength(), 4 * kGiB + 4);
}

TEST_F(DiskFile, MessagesCarryPositionsAndLengthsInFull) {
  TBINARYFILE f(Path("f"), ModeCreate);
  EXPECT_THROW_MSG(f.SetPosition(-5 * kGiB), ERANGEERROR,
                   "Invalid seek position -5368709120 (\"" + Path("f") + "\")");
  EXPECT_THROW_MSG(f.SetLength(-4 * kGiB), ERANGEERROR,
                   "Invalid new length -4294967296 (\"" + Path("f") + "\")");
  EXPECT_EQ(f.GetPosition(), 0);
  EXPECT_EQ(f.GetLength(), 0);
}

TEST_F(DiskFile, ReadOnlyAndWriteOnlyRefuse) {
  WriteFileText(Path("f"), "abc");
  {
    TBINARYFILE r(Path("f"), ModeRead);
    EXPECT_THROW_MSG(r.Write("x", 1), ERSCWRITEDENIED,
                     "Resource \"" + Path("f") + "\" cannot be written");
    // Changing the length counts as writing.
    EXPECT_THROW(r.SetLength(1), ERSCWRITEDENIED);
  }
  TBINARYFILE w(Path("f"), ModeAppend);
  char c;
  EXPECT_THROW_MSG(w.Read(&c, 1), ERSCREADDENIED, "Resource \"" + Path("f") + "\" cannot be read");
}

TEST_F(DiskFile, EraseDeletesAndLeavesErasedResource) {
  WriteFileText(Path("gone"), "abc");
  // Opening with ModeErase deletes the file at once; the object remains, but only as an erased
  // resource.
  TBINARYFILE erased(Path("gone"), ModeErase);
  EXPECT_FALSE(FileExists(Path("gone")));
  std::string msg = "Cannot work with erased resource \"" + Path("gone") + "\"";
  EXPECT_THROW_MSG(erased.GetLength(), ERSCERASED, msg);
  EXPECT_THROW_MSG(erased.GetPosition(), ERSCERASED, msg);
  EXPECT_THROW_MSG(erased.SetPosition(0), ERSCERASED, msg);
  EXPECT_THROW(erased.Write("x", 1), ERSCWRITEDENIED);
  EXPECT_THROW(erased.Flush(), ERSCFILEFLUSHERROR);
  // Erasing a file that no longer exists fails.
  EXPECT_THROW_MSG(TBINARYFILE(Path("gone"), ModeErase), ERSCFILEERASEERROR,
                   "File erase error (\"" + Path("gone") + "\")");
}

TEST_F(DiskFile, SecondOpenIsRefusedWhileFirstExists) {
  WriteFileText(Path("f"), "keep me");
  {
    TBINARYFILE first(Path("f"), ModeRead);
    // A refused ModeCreate must not truncate the file, which the length check below confirms.
    for (int32_t mode : {ModeRead, ModeReadWrite, ModeCreate})
      EXPECT_THROW(TBINARYFILE(Path("f"), mode), ERSCFILEOPENFAILED) << mode;
    // A refused create must not have emptied the file.
    EXPECT_EQ(first.GetLength(), 7);

#ifndef _WIN32
    // Another process is refused too. (On Windows the refusal comes from the
    // share mode of the first handle, which binds every process alike.)
    pid_t child = fork();
    if (child == 0) {
      try {
        TBINARYFILE other(Path("f"), ModeRead);
        // _exit skips the exit handlers and buffered output the child shares with the parent. Exit
        // code 0 means the open succeeded and 3 means it was refused.
        _exit(0);
      } catch (const ERSCFILEOPENFAILED&) {
        _exit(3);
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
#endif
  }
  EXPECT_NO_THROW(TBINARYFILE(Path("f"), ModeRead));  // released with the first
}

// A full disk, a file the file system will not let grow (EFBIG: a FAT32
// volume at 4 GiB, a file-size limit) and any other failure: 40 of the 100
// bytes land, then the system refuses.
TEST_F(DiskFile, WriteFailuresNameTheirCause) {
  TBINARYFILE f(Path("out"), ModeCreate);
  const std::string name = "\"" + Path("out") + "\"";
  struct Case {
    int error;
    const std::type_info& type;
    std::string message;
  } cases[] = {
      {ENOSPC, typeid(ERSCDISKFULL), "Disk full writing 100 bytes to " + name},
      {EFBIG, typeid(ERSCFILETOOLARGE), "File " + name + " is too large for the file system"},
      {EIO, typeid(ERSCFILEWRITEERROR), "File write error (" + name + ")"},
  };
  char data[100] = {};
  for (const Case& c : cases) {
    // The fake disk takes 40 bytes of each 100-byte write, then fails with the case's errno.
    FakeDisk disk = FakeDisk::WithRoomFor(40, c.error);
    ScopedFileSystemOverride use(disk);
    try {
      f.Write(data, 100);
      ADD_FAILURE() << "no failure for errno " << c.error;
    } catch (const EXCEPTION& e) {
      // Comparing typeid checks the exact exception type, not just a class it derives from.
      EXPECT_EQ(typeid(e), c.type) << c.error;
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_NO_THROW(f.Write(data, 10));  // usable again afterwards
  // Each failed write left the position after its 40 bytes, so the later writes continued there: 3
  // * 40 + 10 = 130.
  EXPECT_EQ(f.GetLength(), 3 * 40 + 10);
}

TEST_F(DiskFile, ReadErrorIsReported) {
  FakeDisk failing = FakeDisk::FailingReadsAfter(0);
  WriteFileText(Path("f"), "abc");
  TBINARYFILE f(Path("f"), ModeRead);
  // Installed after the file is opened, so only the read goes to the failing disk.
  ScopedFileSystemOverride use(failing);
  char b[3];
  EXPECT_THROW_MSG(f.Read(b, 3), ERSCFILEREADERROR, "File read error (\"" + Path("f") + "\")");
}

}  // namespace
}  // namespace kvx
