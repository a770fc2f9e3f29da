// kvx_console started the hostile ways a shell can start it: a standard
// output whose reader is gone, a file-size limit, closed standard
// descriptors. Failing writes must surface as errors, never kill it. And
// what POSIX systems do to it besides: interruptions, names through links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/runconsole.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

enum class Start { BrokenPipe, FileSizeLimit, StdinStdoutClosed };

// Runs kvx_console on in.wav -> out.wav (16 bit, 44100 Hz) started as
// `start` says, with the default signal actions a shell would give it.
RunResult RunStarted(Start start) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) ADD_FAILURE() << "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    if (start == Start::StdinStdoutClosed) {
      ::close(STDIN_FILENO);
      ::close(STDOUT_FILENO);
    } else if (start == Start::BrokenPipe) {
      // A pipe of its own whose read end is closed before the program runs.
      int broken[2];
      if (::pipe(broken) != 0) ::_exit(126);
      ::dup2(broken[1], STDOUT_FILENO);
      ::close(broken[0]);
      ::close(broken[1]);
    } else {
      ::dup2(pipeEnds[1], STDOUT_FILENO);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    if (start == Start::FileSizeLimit) {
      const rlimit limit{20000, 20000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execl(KVX_CONSOLE_PROGRAM, KVX_CONSOLE_PROGRAM, "in.wav", "out.wav", "44100", "44100", "16",
            "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  return CollectChild(child, pipeEnds[0]);
}

TEST(ConsoleProcess, FailingWritesAreErrorsNotDeaths) {
  constexpr int32_t kFrames = 48000;
  struct Case {
    Start start;
    int exitCode;
    bool outputComplete;     // out.wav holds every frame and nothing else
    std::string reportPart;  // in standard output, when it can be read
  } cases[] = {
      {Start::BrokenPipe, 0, true, ""},
      {Start::FileSizeLimit, 217, false, "is too large for the file system"},
      {Start::StdinStdoutClosed, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.start));
    test::TempDir dir;
    test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100),
                   test::Pcm16(std::vector<int32_t>(kFrames, 1000)));
    const RunResult outcome = RunStarted(c.start);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_NE(outcome.output.find(c.reportPart), std::string::npos) << outcome.output;
    const test::Bytes out = test::ReadFileBytes("out.wav");
    if (c.outputComplete) {
      ASSERT_EQ(out.size(), 44u + 2 * kFrames);
      EXPECT_EQ(test::GetLE32(out, 40), 2u * kFrames);
      // No progress text landed in the samples.
      EXPECT_EQ(std::string(out.begin(), out.end()).find("0.00%"), std::string::npos);
    } else {
      // Completed as far as it got: the header counts the bytes present.
      ASSERT_GE(out.size(), 44u);
      EXPECT_EQ(test::GetLE32(out, 40), out.size() - 44);
    }
  }
}

// The user's interruptions stop the conversion as a cancel would: the output
// is completed with the frames converted so far, and the console ends with a
// line saying so and exit code 217. The console is held at a known point:
// its progress text fills a pipe of one page, whose writes then wait, when
// the signal comes.
TEST(ConsoleProcess, InterruptionsCompleteTheOutputAndEndWith217) {
  constexpr int32_t kFrames = 44100 * 40;
  constexpr int kPipeBytes = 4096;
  constexpr int kProgressBytes = 47;  // 40 backspaces, six characters, "%"
  test::TempDir dir;
  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100),
                 test::Pcm16(std::vector<int32_t>(kFrames, 1000)));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::fcntl(pipeEnds[1], F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
    const pid_t child = ::fork();
    if (child == 0) {
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      ::dup2(pipeEnds[1], STDOUT_FILENO);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      ::execl(KVX_CONSOLE_PROGRAM, KVX_CONSOLE_PROGRAM, "in.wav", "out.wav", "48000", "48000", "16",
              "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    int queued = 0;
    for (int wait = 0; queued <= kPipeBytes - kProgressBytes && wait < 30000; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(::ioctl(pipeEnds[0], FIONREAD, &queued), 0);
    }
    ASSERT_GT(queued, kPipeBytes - kProgressBytes);
    ::kill(child, signal);
    const RunResult run = CollectChild(child, pipeEnds[0]);

    EXPECT_EQ(run.exitCode, 217);
    const std::string line =
        "%\r\nConversion interrupted: \"out.wav\" holds the frames converted until then\r\n";
    ASSERT_GE(run.output.size(), line.size());
    EXPECT_EQ(run.output.substr(run.output.size() - line.size()), line);
    const test::Bytes out = test::ReadFileBytes("out.wav");
    ASSERT_GT(out.size(), 44u);
    EXPECT_EQ(test::GetLE32(out, 40), out.size() - 44);
    EXPECT_EQ(test::GetLE32(out, 4), out.size() - 8);
    EXPECT_LT(out.size() - 44, 2 * (kFrames * 48000.0 / 44100));
  }
}

// Names reach the system as it resolves them: ".." after a link leaves the
// folder the link leads to, for the input and for the output alike.
TEST(ConsoleProcess, ParentStepsAfterALinkLeadWhereTheSystemGoes) {
  test::TempDir dir;
  std::filesystem::create_directories("lk");
  std::filesystem::create_directories("other/deep");
  ASSERT_EQ(::symlink("../other/deep", "lk/link2"), 0);
  test::WriteFileText("lk/y.wav", "precious");
  test::WriteFileText("lk/in.wav", "no WAV file");
  test::WriteWav("other/in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3}));
  const RunResult run = RunProgram(KVX_CONSOLE_PROGRAM, {"lk/link2/../in.wav", "lk/link2/../y.wav",
                                                         "48000", "48000", "16", "0"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFileBytes("lk/y.wav").size(), 8u);
  EXPECT_GT(test::ReadFileBytes("other/y.wav").size(), 44u);
}

}  // namespace
}  // namespace kvx
