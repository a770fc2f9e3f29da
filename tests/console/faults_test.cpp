// kvx_console when the disk fills up, a read fails or the output folder
// cannot be written, half way through or at the start of a conversion. The
// faults come from kvx_console_faults, the same program with the platform
// layer's fault injectors linked in (faulthook.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/runconsole.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"
#include "tests/support/wavprefix.h"

namespace kvx {
namespace {

using test::Bytes;

constexpr int32_t kInputFrames = 100000;

RunResult RunWithFault(const std::string& fault, const std::string& output = "out.wav") {
  return RunProgram(KVX_CONSOLE_FAULTS_PROGRAM, {"in.wav", output, "44100", "44100", "32", "0"},
                    {"KVX_TEST_FAULT=" + fault});
}

// The report that ends the output, and the exit code.
void ExpectFailure(const RunResult& run, const std::string& message) {
  const std::string report = FailureReport(message);
  const std::string masked = MaskAddress(run.output);
  ASSERT_GE(masked.size(), report.size()) << run.output;
  EXPECT_EQ(masked.substr(masked.size() - report.size()), report);
  EXPECT_EQ(run.exitCode, 217);
}

class ConsoleFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A ramp, so that frames at different places differ.
    std::vector<int32_t> samples(kInputFrames);
    for (int32_t i = 0; i < kInputFrames; ++i) samples[i] = (i * 7) % 65536 - 32768;
    test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16(samples));
    // The whole conversion, in 32-bit floats: no dither, so every run
    // writes the same bytes.
    const RunResult full =
        RunProgram(KVX_CONSOLE_PROGRAM, {"in.wav", "full.wav", "44100", "44100", "32", "0"});
    ASSERT_EQ(full.exitCode, 0) << full.output;
    full_ = test::ReadFileBytes("full.wav");
    ASSERT_EQ(full_.size(), 44u + 4u * kInputFrames);
  }

  // The output holds the first frames of the full conversion, a whole
  // number of the engine's blocks, in a well-formed file. Returns its frames.
  int32_t ExpectCompletedPrefix(const std::string& name) {
    return static_cast<int32_t>(
        test::ExpectCompletedPrefix(test::ReadFileBytes(name), full_, 16384 * 4) / 4);
  }

  test::TempDir dir_;
  Bytes full_;
};

TEST_F(ConsoleFaults, DiskFullHalfWayReportsAndCompletesTheOutput) {
  // 40 blocks of 4096 bytes: two writes of 16384 frames fit, the third
  // fills the disk.
  const RunResult run = RunWithFault("disk-full:40");
  ExpectFailure(run, "Disk full writing 65536 bytes to \"" + (dir_ / "out.wav") + "\"");
  EXPECT_EQ(ExpectCompletedPrefix("out.wav"), 2 * 16384);
}

TEST_F(ConsoleFaults, DiskFullAtTheFirstWrite) {
  // Not even the first block is free: no frame lands and no header can be
  // written, but the failure is still the disk's.
  const RunResult run = RunWithFault("disk-full:0");
  ExpectFailure(run, "Disk full writing 65536 bytes to \"" + (dir_ / "out.wav") + "\"");
  EXPECT_TRUE(test::ReadFileBytes("out.wav").empty());
}

TEST_F(ConsoleFaults, ReadErrorHalfWayReportsAndCompletesTheOutput) {
  // The input's header and about half its frames can be read.
  const RunResult run = RunWithFault("read-error:100000");
  ExpectFailure(run, "File read error (\"" + (dir_ / "in.wav") + "\")");
  const int32_t frames = ExpectCompletedPrefix("out.wav");
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, kInputFrames);
}

TEST_F(ConsoleFaults, OutputFolderThatCannotBeWritten) {
  ASSERT_TRUE(std::filesystem::create_directory("locked"));
  struct Case {
    std::string fault;
    std::string output;
  } cases[] = {
      {"deny-create:" + (dir_ / "locked"), "locked/out.wav"},
      {"deny-create:/nowhere", "missing/out.wav"},  // a folder that does not exist
      {"deny-create:/nowhere", "in.wav/out.wav"},   // a file where a folder should be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult run = RunWithFault(c.fault, c.output);
    ExpectFailure(run, "File open error (\"" + (dir_ / c.output) + "\", mode 3)");
    EXPECT_FALSE(test::FileExists(c.output));
    // Nothing was converted, so the run printed nothing before its report.
    EXPECT_EQ(MaskAddress(run.output).find("An unhandled exception"), 0u);
  }
}

}  // namespace
}  // namespace kvx
