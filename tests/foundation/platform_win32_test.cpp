// What only Windows has: its path syntax (drives, network shares, '\'),
// files opened without sharing against handles of other code, names beyond
// ASCII on their way to the UTF-16 file calls, the length limit of a path,
// the system's error codes as the shared code reads them, and the process
// environment read in UTF-16.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "foundation/paths.h"
#include "foundation/platform/processenv.h"
#include "foundation/platform/text_win32.h"
#include "foundation/rscfile.h"
#include "foundation/rscopen.h"
#include "tests/support/expect_throw.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::TempDir;

// A name with letters from three scripts, as UTF-8 and as UTF-16.
const std::string kWideName =
    "Gr\xC3\xBC\xC3\x9F"
    "e-\xE6\x97\xA5\xE6\x9C\xAC-\xD0\xB6.bin";
const std::wstring kWideNameUtf16 = L"Gr\u00FC\u00DFe-\u65E5\u672C-\u0436.bin";

TEST(WindowsPaths, NormalizeKeepsNetworkPathsAndDrives) {
  struct Case {
    const char* in;
    const char* normalized;
  } cases[] = {
      {"a\\\\\\b", "a\\b"},
      {"out//x.wav", "out\\x.wav"},
      {"\\\\server\\share\\a.wav", "\\\\server\\share\\a.wav"},
      {"\\\\server//share", "\\\\server\\share"},
      {"//server/share", "\\server\\share"},  // only backslashes open a network path
      {"a/\\/b\\", "a\\b\\"},
      {"C:/x//y", "C:\\x\\y"},
      {"Mixed\\CASE.Wav", "Mixed\\CASE.Wav"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in), c.normalized) << c.in;
  EXPECT_EQ(NormalizeResourceName("a//b>c/d"), "a\\b>c\\d");
}

TEST(WindowsPaths, ExpandFullPathUsesTheCurrentDriveAndFolder) {
  TempDir dir;
  const std::string cwd = dir.Path();
  ASSERT_GE(cwd.size(), 3u);
  ASSERT_EQ(cwd[1], ':') << cwd;
  const std::string drive = cwd.substr(0, 2);
  const std::string otherDrive = drive == "Q:" ? "R:" : "Q:";
  struct Case {
    std::string in;
    std::string full;
  } cases[] = {
      {"x.wav", cwd + "\\x.wav"},
      {"./a/../b//c/.", cwd + "\\b\\c"},
      {"\\x\\..\\..\\y", drive + "\\y"},
      {"/", drive + "\\"},
      {drive + "/a/./b/../c", drive + "\\a\\c"},
      {drive + "..\\..\\..\\..\\..\\..\\..\\..", drive + "\\"},
      {otherDrive + "x", otherDrive + "\\x"},  // another drive: from its root
      {"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share", "\\\\server\\share\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandFullPath(c.in), c.full) << c.in;
  // The drive letter compares without regard to case.
  const std::string lowerDrive = std::string(1, static_cast<char>(cwd[0] | 0x20)) + ":x";
  EXPECT_EQ(ExpandFullPath(lowerDrive), cwd + "\\x");
}

TEST(WindowsPaths, PathsBeyondTheSystemLimitAreRefusedNotCut) {
  TempDir dir;
  // The limit counts UTF-16 units, the terminating NUL included.
  const std::string atLimit = "C:\\" + std::string(MAX_PATH - 4, 'a');
  EXPECT_EQ(ExpandFullPath(atLimit), atLimit);
  const std::string tooLong = atLimit + "b";
  EXPECT_THROW_MSG(ExpandFullPath(tooLong), ERSCPATHTOOLONG, "Path too long (\"" + tooLong + "\")");
  // Two bytes of UTF-8 each, one unit of UTF-16: 200 of them fit.
  std::string wide = "C:\\";
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(ExpandFullPath(wide), wide);
  // Through the opener, a long relative name fails as a refused open.
  EXPECT_THROW(CreateBinary(std::string(MAX_PATH, 'n')), ERSCPATHTOOLONG);
}

class WindowsFiles : public testing::Test {
 protected:
  // A handle of the kind other programs take: reading, sharing everything.
  static HANDLE OpenShared(const std::wstring& name) {
    return ::CreateFileW(name.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  TempDir dir_;
};

TEST_F(WindowsFiles, AFileHeldByAnotherHandleIsRefused) {
  { TBINARYFILE(dir_ / "held.bin", ModeCreate).Write("abc", 3); }
  HANDLE other = OpenShared(L"held.bin");
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  for (int32_t mode : {ModeRead, ModeWrite, ModeReadWrite, ModeCreate, ModeAppend}) {
    EXPECT_THROW_MSG(
        TBINARYFILE(dir_ / "held.bin", mode), ERSCFILEOPENFAILED,
        "File open error (\"" + (dir_ / "held.bin") + "\", mode " + std::to_string(mode) + ")");
  }
  ::CloseHandle(other);
  // The refused create left the contents alone.
  TBINARYFILE file(dir_ / "held.bin", ModeRead);
  EXPECT_EQ(file.GetLength(), 3);
}

TEST_F(WindowsFiles, AnOpenResourceKeepsEveryOtherHandleOut) {
  TBINARYFILE file(dir_ / "mine.bin", ModeCreate);
  HANDLE other = OpenShared(L"mine.bin");
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
}

TEST_F(WindowsFiles, NamesBeyondAsciiReachTheSystemAsUtf16) {
  {
    std::unique_ptr<TBINARYRESOURCE> created = CreateBinary(kWideName);
    created->Write("wide", 4);
  }
  // The system sees the name in UTF-16, as any other program would.
  HANDLE other = OpenShared(kWideNameUtf16);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  char bytes[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(other, bytes, sizeof bytes, &read, nullptr));
  ::CloseHandle(other);
  EXPECT_EQ(std::string(bytes, read), "wide");

  EXPECT_TRUE(ResourceExists(kWideName));
  std::unique_ptr<TBINARYRESOURCE> opened = OpenBinary(kWideName);
  EXPECT_EQ(opened->Name(), dir_ / kWideName);
  EXPECT_EQ(opened->GetLength(), 4);
  opened.reset();
  EraseResource(kWideName);
  EXPECT_FALSE(ResourceExists(kWideName));
}

TEST_F(WindowsFiles, BytesThatAreNoUtf8NameNoFile) {
  const std::string invalid = "bad\xFF.bin";
  EXPECT_FALSE(ResourceExists(invalid));
  EXPECT_THROW(CreateBinary(invalid), ERSCFILEOPENFAILED);
}

// A full disk and a file the file system will not let grow are told apart
// (ERSCDISKFULL and ERSCFILETOOLARGE).
TEST(WindowsErrors, FullDiskAndFileTooLargeKeepTheirErrno) {
  struct Case {
    DWORD error;
    int expected;
  } cases[] = {
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_FILE_TOO_LARGE, EFBIG},
      {ERROR_SHARING_VIOLATION, EACCES},
  };
  for (const Case& c : cases) {
    errno = 0;
    SetErrnoFromWin32(c.error);
    EXPECT_EQ(errno, c.expected) << c.error;
  }
}

TEST(WindowsEnvironment, ReadsUtf16VariablesWithoutRegardToCase) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KvxTestWide", L"Gr\u00FC\u00DFe \u65E5\u672C"));
  EXPECT_EQ(ProcessEnvironmentValue("KVXTESTWIDE"),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(ProcessEnvironmentValue("kvxtestwide"), ProcessEnvironmentValue("KvxTestWide"));
  ::SetEnvironmentVariableW(L"KvxTestWide", nullptr);
  EXPECT_EQ(ProcessEnvironmentValue("KvxTestWide"), std::nullopt);
  // The per-drive entries ("=C:=C:\...") name no variable.
  EXPECT_EQ(ProcessEnvironmentValue(""), std::nullopt);
}

}  // namespace
}  // namespace kvx
