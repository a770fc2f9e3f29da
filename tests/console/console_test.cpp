// Runs the built kvx_console as a separate process and compares its standard
// output byte for byte and its exit code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/console/runconsole.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

// Runs kvx_console with `args` (and `environment` entries added), in the
// current directory.
RunResult RunConsole(const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {}) {
  // KVX_CONSOLE_PROGRAM names the program to start. The call returns only after all of its
  // standard output has been read and it has exited.
  return RunProgram(KVX_CONSOLE_PROGRAM, args, environment);
}

// The input "missing.wav" never exists, so any case that passes every argument check ends at
// opening it. The four values sit at indices 2 to 5, which the SCOPED_TRACE lines read back.
std::vector<std::string> Args(std::string fq, std::string setFq, std::string bits,
                              std::string quality) {
  return {"missing.wav", "out.wav", fq, setFq, bits, quality};
}

// The expected line ends in "\r\n", and output is compared byte for byte.
const std::string kUsage =
    "Usage: kvx_console.exe <inwav> <outwav> <fq> <set_fq> <bits> <quality>\r\n";

// Zero, one and five arguments are all short of the six needed. Each prints only the usage line
// and exits with 0, without looking at the values given.
TEST(ConsoleArguments, TooFewArgumentsPrintTheUsageLine) {
  test::TempDir dir;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a.wav"},
                           std::vector<std::string>{"a", "b", "48000", "48000", "16"}}) {
    const RunResult run = RunConsole(args);
    EXPECT_EQ(run.output, kUsage);
    EXPECT_EQ(run.exitCode, 0);
  }
}

// The limits follow from the pairs here and in AcceptedValuesReachTheEngine. fq 1000 and 500000
// pass while 999.99 and 500000.01 fail. set_fq 1000 and 500000 pass while 999 and 500001 fail.
// bits 8, 16, 24, 32 and 64 pass. quality 0 to 4 passes.
TEST(ConsoleArguments, OutOfRangeValuesPrintTheirLineAndExitWithZero) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // "1e400" is float syntax whose value exceeds the double range, so it reaches the range check
  // rather than the parse failure.
  const Case cases[] = {
      {Args("999.99", "48000", "16", "2"), "Invalid <fq> value"},
      {Args("500000.01", "48000", "16", "2"), "Invalid <fq> value"},
      {Args("-48000", "48000", "16", "2"), "Invalid <fq> value"},
      {Args("1e400", "48000", "16", "2"), "Invalid <fq> value"},
      {Args("48000", "999", "16", "2"), "Invalid <set_fq> value"},
      {Args("48000", "500001", "16", "2"), "Invalid <set_fq> value"},
      {Args("48000", "48000", "12", "2"), "Invalid <bits> value"},
      {Args("48000", "48000", "0", "2"), "Invalid <bits> value"},
      {Args("48000", "48000", "16", "5"), "Invalid <quality> value"},
      {Args("48000", "48000", "16", "-1"), "Invalid <quality> value"},
      // Only the first bad argument is reported; later ones are never read.
      {Args("100", "48000", "12", "2"), "Invalid <fq> value"},
      {Args("48000", "1", "x", "y"), "Invalid <set_fq> value"},
      {Args("48000", "48000", "7", "oops"), "Invalid <bits> value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3] + " " + c.args[4] + " " + c.args[5]);
    const RunResult run = RunConsole(c.args);
    // The whole output is that one line: no usage text and no progress.
    EXPECT_EQ(run.output, c.line + "\r\n");
    EXPECT_EQ(run.exitCode, 0);
  }
  // Checked once after every case ran, so no range failure left an output file.
  EXPECT_FALSE(test::FileExists("out.wav"));
}

// Parsing happens before the range check. The fq value is read as a float, and set_fq, bits and
// quality as integers, so "48000.0" and "4.8e4" pass as fq but fail as set_fq. "99999999999" fails
// as text, not as an out-of-range bits value.
TEST(ConsoleArguments, TextThatIsNoNumberEndsTheProgramWithAFailure) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {Args("abc", "48000", "16", "2"), "\"abc\" is an invalid float"},
      {Args("44100,5", "48000", "16", "2"), "\"44100,5\" is an invalid float"},
      {Args("", "48000", "16", "2"), "\"\" is an invalid float"},
      {Args("inf", "48000", "16", "2"), "\"inf\" is an invalid float"},
      {Args("nan", "48000", "16", "2"), "\"nan\" is an invalid float"},
      {Args("0x1p16", "48000", "16", "2"), "\"0x1p16\" is an invalid float"},
      {Args("48000 ", "48000", "16", "2"), "\"48000 \" is an invalid float"},
      {Args("4.8e", "48000", "16", "2"), "\"4.8e\" is an invalid float"},
      {Args("48000", "48000.0", "16", "2"), "\"48000.0\" is an invalid integer"},
      {Args("48000", "4.8e4", "16", "2"), "\"4.8e4\" is an invalid integer"},
      {Args("48000", "48000", "sixteen", "2"), "\"sixteen\" is an invalid integer"},
      {Args("48000", "48000", "99999999999", "2"), "\"99999999999\" is an invalid integer"},
      {Args("48000", "48000", "16", "+-2"), "\"+-2\" is an invalid integer"},
      {Args("48000", "48000", "16", ""), "\"\" is an invalid integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = RunConsole(c.args);
    // The report carries an address that differs between runs, hence MaskAddress.
    EXPECT_EQ(MaskAddress(run.output), FailureReport(c.message));
    EXPECT_EQ(run.exitCode, 217);
  }
}

TEST(ConsoleArguments, AcceptedValuesReachTheEngine) {
  // Every argument here passes its check, so the engine is created and
  // fails on the missing input: no output file appears.
  test::TempDir dir;
  // Leading "+" signs, a leading zero ("01000" = 1000), a trailing point ("48000.") and exponents
  // (".5e4" = 5000, "4.8e4" = 48000) are all accepted. Both limits of each range are taken here.
  const std::vector<std::string> cases[] = {
      Args("1000", "1000", "8", "0"),    Args("500000", "500000", "64", "4"),
      Args("4.8e4", "48000", "16", "2"), Args("+44100.5", "+44100", "+24", "+1"),
      Args(".5e4", "01000", "32", "3"),  Args("48000.", "48000", "16", "2"),
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[2] + " " + args[3] + " " + args[4] + " " + args[5]);
    const RunResult run = RunConsole(args);
    // The missing input is reported by the name as given. The unrecognised file in
    // InputAndOutputFailuresLeaveNoOutputFile is reported by its full path instead.
    EXPECT_EQ(MaskAddress(run.output), FailureReport("Resource \"missing.wav\" not found"));
    EXPECT_EQ(run.exitCode, 217);
    EXPECT_FALSE(test::FileExists("out.wav"));
  }
}

// The decimal point stays "." whatever LC_ALL says. "44100,5" is still a parse failure, and
// "999.5" still parses and fails the fq range check.
TEST(ConsoleArguments, NumbersReadTheSameInEveryLocale) {
  test::TempDir dir;
  for (const char* locale : {"LC_ALL=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_ALL=C"}) {
    SCOPED_TRACE(locale);
    const RunResult comma = RunConsole(Args("44100,5", "48000", "16", "2"), {locale});
    EXPECT_EQ(MaskAddress(comma.output), FailureReport("\"44100,5\" is an invalid float"));
    const RunResult stop = RunConsole(Args("999.5", "48000", "16", "2"), {locale});
    EXPECT_EQ(stop.output, "Invalid <fq> value\r\n");
  }
}

// What one progress call writes: 40 backspaces and the value.
std::string Progress(const std::string& value) { return std::string(40, '\b') + value + "%"; }

TEST(ConsoleConversion, ShowsProgressInPlaceAndEndsTheLine) {
  test::TempDir dir;
  struct Case {
    int32_t frames;
    std::string output;
  };
  // Progress is printed after every 16384 frames as done/total with two decimals. For 48000 frames
  // that gives 16384/48000 = 34.13 and 32768/48000 = 68.27. For 32768 frames it gives 50.00 and
  // 100.00. Zero frames print only 0.00.
  const Case cases[] = {
      {48000, Progress("  0.00") + Progress(" 34.13") + Progress(" 68.27") + "\r\n"},
      {32768, Progress("  0.00") + Progress(" 50.00") + Progress("100.00") + "\r\n"},
      {0, Progress("  0.00") + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames");
    test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100),
                   test::Pcm16(std::vector<int32_t>(c.frames, 1000)));
    const RunResult run = RunConsole({"in.wav", "out.wav", "44100", "44100", "16", "0"});
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitCode, 0);
    const test::Bytes out = test::ReadFileBytes("out.wav");
    // 44 header bytes plus 2 bytes per 16-bit mono frame. Offset 40 is the data chunk's size.
    ASSERT_EQ(out.size(), 44u + 2 * c.frames);
    EXPECT_EQ(test::GetLE32(out, 40), 2u * c.frames);
  }
}

TEST(ConsoleConversion, ConvertsWithTheRequestedFormatAndIgnoresExtraArguments) {
  test::TempDir dir;
  test::WriteWav("in.wav", test::PcmFormat(16, 2, 44100),
                 test::Pcm16(std::vector<int32_t>(2 * 4410, -2000)));
  const RunResult run =
      RunConsole({"in.wav", "out.wav", "4.8e4", "96000", "24", "2", "extra", "arguments"});
  // 4410 input frames are fewer than 16384, so only the first progress value appears.
  EXPECT_EQ(run.output, Progress("  0.00") + "\r\n");
  EXPECT_EQ(run.exitCode, 0);
  const test::Bytes out = test::ReadFileBytes("out.wav");
  // 4410 frames at 44100 make 4800 at 48000; the header says 96000 Hz.
  ASSERT_EQ(out.size(), 44u + 4800 * 6);
  // Header offsets: 20 is the format tag (1, PCM), 22 the channels, 24 the sample rate and 34 the
  // bits per sample. Each frame is 2 channels of 3 bytes, hence the 6 above.
  EXPECT_EQ(test::GetLE16(out, 20), 1);
  EXPECT_EQ(test::GetLE16(out, 22), 2);
  EXPECT_EQ(test::GetLE32(out, 24), 96000u);
  EXPECT_EQ(test::GetLE16(out, 34), 24);
}

TEST(ConsoleConversion, AnInputCutShortConvertsTheFramesItHolds) {
  test::TempDir dir;
  // The "data" chunk declares 40000 frames, the file holds 20000.
  test::WavBuilder()
      .Fmt(test::PcmFormat(16, 1, 44100))
      .ChunkDeclaring("data", 80000, test::Pcm16(std::vector<int32_t>(20000, 500)))
      .RiffSize(36 + 80000)
      .WriteTo("short.wav");
  const RunResult run = RunConsole({"short.wav", "out.wav", "44100", "44100", "16", "0"});
  // 81.92 is 16384/20000: progress counts the frames present, not the 40000 declared, which would
  // give 40.96.
  EXPECT_EQ(run.output, Progress("  0.00") + Progress(" 81.92") + "\r\n");
  EXPECT_EQ(run.exitCode, 0);
  const test::Bytes out = test::ReadFileBytes("out.wav");
  ASSERT_EQ(out.size(), 44u + 20000 * 2);
  // The RIFF size at offset 4 and the data size at 40 both describe the 20000 frames written.
  EXPECT_EQ(test::GetLE32(out, 4), 36u + 20000 * 2);
  EXPECT_EQ(test::GetLE32(out, 40), 20000u * 2);
}

// A name beginning with "mem:" would be a memory buffer to the resource
// opener: an input holding nothing, an output going nowhere. The console
// refuses it with a report and exit code 217, creating nothing.
TEST(ConsoleConversion, MemoryNamesAreRefused) {
  test::TempDir dir;
  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3}));
  const struct {
    std::string input;
    std::string output;
    std::string refused;
  } cases[] = {{"mem:in.wav", "out.wav", "mem:in.wav"}, {"in.wav", "mem:out.wav", "mem:out.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    const RunResult run = RunConsole({c.input, c.output, "48000", "48000", "16", "2"});
    EXPECT_EQ(
        MaskAddress(run.output),
        FailureReport("\"" + c.refused + "\" names a memory buffer, not a WAV file (write \"./" +
                      c.refused + "\" for a file of that name)"));
    EXPECT_EQ(run.exitCode, 217);
    EXPECT_FALSE(test::FileExists("out.wav"));
    EXPECT_FALSE(test::FileExists("mem:out.wav"));
  }
#ifndef _WIN32
  // Files of such names are reached through their folder.
  test::WriteWav("mem:in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3}));
  // The "./" prefix makes these names files. This part is skipped on Windows, where ':' cannot
  // appear in a file name.
  const RunResult run = RunConsole({"./mem:in.wav", "./mem:out.wav", "48000", "48000", "16", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_GT(test::ReadFileBytes("mem:out.wav").size(), 44u);
#endif
}

TEST(ConsoleConversion, InputAndOutputFailuresLeaveNoOutputFile) {
  test::TempDir dir;
  test::WriteFileText("text.wav", "RIFX and nothing else of a WAV file");
  RunResult run = RunConsole({"text.wav", "out.wav", "48000", "48000", "16", "2"});
  // An unrecognised file is reported by its full path, the temporary directory joined with its
  // name.
  EXPECT_EQ(MaskAddress(run.output),
            FailureReport("File \"" + (dir / "text.wav") + "\" is not a recognised WAV-file"));
  EXPECT_EQ(run.exitCode, 217);
  EXPECT_FALSE(test::FileExists("out.wav"));

  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3}));
  run = RunConsole({"in.wav", "missing/out.wav", "48000", "48000", "16", "2"});
  EXPECT_EQ(run.exitCode, 217);
  // Only the start of the report is pinned here, since the message after it is not checked. No
  // "missing" folder may be created.
  EXPECT_TRUE(run.output.starts_with("An unhandled exception occurred at 0x")) << run.output;
  EXPECT_FALSE(test::FileExists("missing"));
}

}  // namespace
}  // namespace kvx
