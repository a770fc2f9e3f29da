// kvx_execute2 when the disk fills up, a read fails or the output folder
// cannot be written. The library's source is compiled into this test, over
// the static engine, so that the platform layer's fault injectors reach the
// engine behind the entry point; inside libkvx.so the engine keeps a file
// system of its own that no caller can replace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "kvx.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"
#include "tests/support/wavprefix.h"

namespace kvx::test {
namespace {

constexpr int32_t kInputFrames = 100000;
constexpr uint32_t kBlockBytes = 16384 * 4;  // one engine block of 32-bit float mono

// Converts in.wav into `output` as 32-bit floats (no dither: every run
// writes the same bytes) and returns the record.
TKvxErrorInfo Convert(const std::string& output = "out.wav") {
  TKvxErrorInfo info;
  std::memset(&info, 0xAA, sizeof info);
  kvx_execute2("in.wav", output.c_str(), 44100, 32, 0, 1, 44100.0, nullptr, nullptr, nullptr,
               &info);
  return info;
}

std::string MessageOf(const TKvxErrorInfo& info) {
  return std::string(info.Message, strnlen(info.Message, sizeof info.Message));
}

class KvxFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<int32_t> samples(kInputFrames);
    for (int32_t i = 0; i < kInputFrames; ++i) samples[i] = (i * 7) % 65536 - 32768;
    WriteWav("in.wav", PcmFormat(16, 1, 44100), Pcm16(samples));
    const TKvxErrorInfo info = Convert("full.wav");
    ASSERT_EQ(info.Failed, 0) << MessageOf(info);
    full_ = ReadFileBytes("full.wav");
    ASSERT_EQ(full_.size(), 44u + 4u * kInputFrames);
  }

  TempDir dir_;
  Bytes full_;
};

TEST_F(KvxFaults, DiskFullHalfWay) {
  // Two blocks of frames fit, the third fills the disk.
  FakeDisk disk = FakeDisk::WithFreeBlocks(40);
  TKvxErrorInfo info;
  {
    ScopedFileSystemOverride use(disk);
    info = Convert();
  }
  EXPECT_EQ(info.Failed, 1);
  EXPECT_EQ(MessageOf(info), "Disk full writing 65536 bytes to \"" + (dir_ / "out.wav") + "\"");
  EXPECT_EQ(ExpectCompletedPrefix(ReadFileBytes("out.wav"), full_, kBlockBytes), 2 * kBlockBytes);
}

TEST_F(KvxFaults, ReadErrorHalfWay) {
  FakeDisk reads = FakeDisk::FailingReadsAfter(100000);  // the header and about half the frames
  TKvxErrorInfo info;
  {
    ScopedFileSystemOverride use(reads);
    info = Convert();
  }
  EXPECT_EQ(info.Failed, 1);
  EXPECT_EQ(MessageOf(info), "File read error (\"" + (dir_ / "in.wav") + "\")");
  const int64_t bytes = ExpectCompletedPrefix(ReadFileBytes("out.wav"), full_, kBlockBytes);
  EXPECT_GT(bytes, 0);
  EXPECT_LT(bytes, 4 * kInputFrames);
}

TEST_F(KvxFaults, OutputFolderThatCannotBeWritten) {
  ASSERT_TRUE(std::filesystem::create_directory("locked"));
  FakeDisk deny = FakeDisk::DenyingCreateIn(dir_ / "locked");
  for (const std::string output : {"locked/out.wav", "missing/out.wav", "in.wav/out.wav"}) {
    SCOPED_TRACE(output);
    TKvxErrorInfo info;
    {
      ScopedFileSystemOverride use(deny);
      info = Convert(output);
    }
    EXPECT_EQ(info.Failed, 1);
    EXPECT_EQ(MessageOf(info), "File open error (\"" + (dir_ / output) + "\", mode 3)");
    EXPECT_FALSE(FileExists(output));
  }
}

}  // namespace
}  // namespace kvx::test
