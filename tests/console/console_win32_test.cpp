// kvx_console on Windows: names beyond ASCII on the command line, which the
// system hands over in UTF-16, and output names longer than the system's
// path limit, which are refused with the resource layer's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/runconsole.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

std::filesystem::path FromUtf8(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

TEST(ConsoleOnWindows, ConvertsBetweenNamesBeyondAscii) {
  test::TempDir dir;
  const std::string input = "Eingang-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.wav";
  const std::string output = "\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4-\xC3\xA9.wav";
  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3, 4}));
  std::filesystem::rename("in.wav", FromUtf8(input));

  const RunResult run =
      RunProgram(KVX_CONSOLE_PROGRAM, {input, output, "48000", "48000", "16", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(FromUtf8(output)));
  EXPECT_GE(std::filesystem::file_size(FromUtf8(output)), 44u);
}

TEST(ConsoleOnWindows, AnOutputPathBeyondTheLimitIsRefused) {
  test::TempDir dir;
  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3, 4}));
  const std::string output(300, 'o');
  const RunResult run =
      RunProgram(KVX_CONSOLE_PROGRAM, {"in.wav", output, "48000", "48000", "16", "2"});
  EXPECT_EQ(MaskAddress(run.output), FailureReport("Path too long (\"" + output + "\")"));
  EXPECT_EQ(run.exitCode, 217);
}

}  // namespace
}  // namespace kvx
