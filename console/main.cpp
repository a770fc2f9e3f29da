// kvx_console: converts one WAV file from the command line.
//
//   kvx_console <inwav> <outwav> <fq> <set_fq> <bits> <quality>
//
// Checks the six arguments one after the other, stops at the first bad one
// with a one-line message (exit code 0), otherwise converts with progress
// shown in place. A failure ends the program with a two-line report and exit
// code 217, after the engine has been freed so that the output is a
// well-formed WAV file holding the frames written. An interruption from the
// user (Ctrl+C, SIGTERM, SIGHUP) stops the conversion the same way and ends
// with one line saying so, and exit code 217.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "console/arguments.h"
#include "console/consoleoutput.h"
#include "engine/resampler.h"
#include "engine/sampleencoding.h"
#include "engine/startup.h"
#include "foundation/platform/programstart.h"

namespace kvx {
namespace {

constexpr int kExitFailure = 217;
constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 500000;

// The engine's cancel flag, set by the first interruption the user sends.
volatile std::sig_atomic_t interrupted = 0;
static_assert(std::is_same_v<std::sig_atomic_t, int32_t>, "the flag is the engine's cancel flag");

void WriteMessage(MessageId<kConsoleMessages> id) { WriteConsoleLine(ConsoleMessages().Text(id)); }

// Runs the program on its arguments (the program name first) and returns
// the exit code.
int Run(const std::vector<std::string>& argv) {
  if (argv.size() < 7) {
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
  // An interruption stops the conversion as a cancel does: the output is
  // completed with the frames converted so far.
  CatchInterrupts(&interrupted);
  RunConversion(argv[1], argv[2], setRate, outputBits, qualityIndex, 1, resampleRate,
                const_cast<const int32_t*>(&interrupted), ShowProgress, nullptr);
  EndProgressLine();
  if (interrupted != 0) {
    WriteConsoleLine(ConsoleMessages().Format("sconsoleinterrupted", {argv[2]}));
    return kExitFailure;
  }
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
  kvx::PrepareStandardStreams();
  try {
    kvx::ScopedStartUp startUp;
    return kvx::Run(kvx::ProgramArguments(argc, argv));
  } catch (const std::bad_alloc& failure) {
    return kvx::ReportFailure(&failure,
                              std::string(kvx::BaseExceptionMessages().Text("soutofmemory")));
  } catch (const std::exception& failure) {
    return kvx::ReportFailure(&failure, failure.what());
  }
}
