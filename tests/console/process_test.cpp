// kvx_console started the hostile ways a shell can start it: a standard
// output whose reader is gone, a file-size limit, closed standard
// descriptors. Failing writes must surface as errors, never kill it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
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

}  // namespace
}  // namespace kvx
