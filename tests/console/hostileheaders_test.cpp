// kvx_console against WAV headers that lie (tests/support/hostilewavs.h):
// a report with the failure's message, exit code 217 and no output file for
// every refused one; the frames that are there for sizes that promise more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "engine/wavtool.h"
#include "tests/console/runconsole.h"
#include "tests/support/hostilewavs.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

TEST(ConsoleHostileHeaders, EveryCaseEndsInAReportAndExitCode217) {
  test::TempDir dir;
  for (const test::HostileWav& c : test::HostileWavs()) {
    // Of the file cut short, one cut inside each field is enough here; the
    // loader's own test takes every byte.
    if (c.cutTo >= 0 && std::ranges::find(test::kCanonicalFieldStarts, c.cutTo - 1) ==
                            std::end(test::kCanonicalFieldStarts))
      continue;
    SCOPED_TRACE(c.name);
    test::WriteFileBytes("in.wav", c.file);
    const RunResult run =
        RunProgram(KVX_CONSOLE_PROGRAM, {"in.wav", "out.wav", "44100", "44100", "16", "0"});
    EXPECT_EQ(MaskAddress(run.output), FailureReport(c.MessageFor(dir / "in.wav")));
    EXPECT_EQ(run.exitCode, 217);
    EXPECT_FALSE(test::FileExists("out.wav"));
  }
}

TEST(ConsoleHostileHeaders, SizesPromisingMoreConvertTheFramesThatAreThere) {
  test::TempDir dir;
  for (const test::LyingSizeWav& c : test::LyingSizeWavs()) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes("in.wav", c.file);
    const RunResult run =
        RunProgram(KVX_CONSOLE_PROGRAM, {"in.wav", "out.wav", "44100", "44100", "16", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    TWAVREADER out("out.wav");
    EXPECT_EQ(out.DataSize(), c.frames * 4);
    EXPECT_FALSE(out.DataRunsToEnd());
  }
}

}  // namespace
}  // namespace kvx
