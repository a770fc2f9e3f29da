// kvx_console: converts one WAV file from the command line.
//
//   kvx_console <inwav> <outwav> <fq> <set_fq> <bits> <quality>
//
// Checks the six arguments one after the other, stops at the first bad one
// with a one-line message (exit code 0), otherwise converts with progress
// shown in place. A failure ends the program with a two-line report and exit
// code 217, after the engine has been freed so that the output is a
// well-formed WAV file holding the frames written.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "console/arguments.h"
#include "console/consoleoutput.h"
#include "engine/resampler.h"
#include "engine/sampleencoding.h"
#include "engine/startup.h"

namespace kvx {
namespace {

constexpr int kExitFailure = 217;
constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 500000;

// Makes failing writes errors rather than deaths: a closed pipe on standard
// output and the file-size limit would otherwise kill the process half-way
// through the output file (the progress text is best effort; the disk-full
// path reports the size limit). Standard descriptors that are closed at
// start are opened on /dev/null, so that no file the program opens takes
// their place and receives the progress text.
void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // The lowest free descriptor: `fd` itself, since those below are open.
    ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

void WriteMessage(std::string_view id) { WriteConsoleLine(ConsoleMessages().Text(id)); }

// Runs the program on its arguments and returns the exit code.
int Run(int argc, char** argv) {
  if (argc - 1 < 6) {
    WriteMessage("sconsoleusage");
    return 0;
  }
  // Each argument is read just before its own check, so only the first bad
  // one is reported.
  const double resampleRate = ParseFloatArgument(argv[3]);
  if (!(resampleRate >= kMinRate && resampleRate <= kMaxRate)) {
    WriteMessage("sconsoleinvalidfq");
    return 0;
  }
  const int32_t setRate = ParseIntegerArgument(argv[4]);
  if (setRate < kMinRate || setRate > kMaxRate) {
    WriteMessage("sconsoleinvalidsetfq");
    return 0;
  }
  const int32_t outputBits = ParseIntegerArgument(argv[5]);
  if (!IsOutputWidth(outputBits)) {
    WriteMessage("sconsoleinvalidbits");
    return 0;
  }
  const int32_t qualityIndex = ParseIntegerArgument(argv[6]);
  if (qualityIndex < 0 || qualityIndex > 4) {
    WriteMessage("sconsoleinvalidquality");
    return 0;
  }
  const int32_t cancelFlag = 0;  // the console offers no way to cancel
  RunConversion(argv[1], argv[2], setRate, outputBits, qualityIndex, 1, resampleRate, &cancelFlag,
                ShowProgress, nullptr);
  EndProgressLine();
  return 0;
}

// The two-line report of a failure that ends the program. The eight hex
// digits identify the failure object; nothing depends on their value.
int ReportFailure(const void* failure, const std::string& message) {
  char address[16];
  std::snprintf(address, sizeof address, "%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(failure) & 0xFFFFFFFFu));
  WriteConsoleLine(ConsoleMessages().Format("sconsoleunhandledexception", {address}));
  WriteConsoleLine(message);
  return kExitFailure;
}

}  // namespace
}  // namespace kvx

int main(int argc, char** argv) {
  kvx::PrepareProcess();
  try {
    kvx::ScopedStartUp startUp;
    return kvx::Run(argc, argv);
  } catch (const std::bad_alloc& failure) {
    return kvx::ReportFailure(&failure,
                              std::string(kvx::BaseExceptionMessages().Text("soutofmemory")));
  } catch (const std::exception& failure) {
    return kvx::ReportFailure(&failure, failure.what());
  }
}
