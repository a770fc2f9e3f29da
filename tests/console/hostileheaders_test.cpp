// kvx_console against WAV headers that lie (tests/support/hostilewavs.h):
// a report with the failure's message and exit code 217 for every one; no
// output file when the header is refused, a well-formed one otherwise.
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
    const std::string report = FailureReport(c.MessageFor(dir / "in.wav"));
    const std::string output = MaskAddress(run.output);
    ASSERT_GE(output.size(), report.size()) << run.output;
    EXPECT_EQ(output.substr(output.size() - report.size()), report);
    EXPECT_EQ(run.exitCode, 217);
    if (c.headerRefused) {
      EXPECT_EQ(output, report) << "the conversion started";
      EXPECT_FALSE(test::FileExists("out.wav"));
    } else {
      // Nothing could be read, so the output holds no frames, but it is
      // a WAV file.
      EXPECT_EQ(test::ReadFileBytes("out.wav").size(), 44u);
      EXPECT_EQ(TWAVREADER("out.wav").DataSize(), 0);
      std::remove("out.wav");
    }
  }
}

}  // namespace
}  // namespace kvx
