// kvx_console: converts one WAV file from the command line.
//
//   kvx_console <inwav> <outwav> <fq> <set_fq> <bits> <quality>
//
// Checks the six arguments one after the other, stops at the first bad one
// with a one-line message (exit code 0), otherwise converts with progress
// shown in place. A failure ends the program with a two-line report and exit
// code 217, after the engine has been freed so that the output is a
// well-formed WAV file holding the frames written.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "console/arguments.h"
#include "console/consoleoutput.h"
#include "engine/resampler.h"
#include "engine/startup.h"
#include "foundation/platform/programstart.h"

namespace kvx {
namespace {

constexpr int kExitFailure = 217;
constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 500000;

bool IsOutputBits(int32_t bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

void WriteMessage(std::string_view id) { WriteConsoleLine(ConsoleMessages().Text(id)); }

// Creates, runs and frees one engine. The engine is freed whether Process
// returned or failed; a failure of Process passes on after that.
void Convert(const std::string& inputFile, const std::string& outputFile, int32_t setRate,
             int32_t outputBits, int32_t qualityIndex, double resampleRate) {
  const int32_t cancelFlag = 0;  // the console offers no way to cancel
  std::unique_ptr<TRESAMPLER> engine =
      TRESAMPLER::Create(inputFile, outputFile, setRate, outputBits, qualityIndex, 1, resampleRate);
  try {
    engine->Process(&cancelFlag, ShowProgress, nullptr);
  } catch (...) {
    engine.reset();  // completes the output file; a second failure there is dropped
    throw;
  }
  engine->Destroy();
}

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
  if (!IsOutputBits(outputBits)) {
    WriteMessage("sconsoleinvalidbits");
    return 0;
  }
  const int32_t qualityIndex = ParseIntegerArgument(argv[6]);
  if (qualityIndex < 0 || qualityIndex > 4) {
    WriteMessage("sconsoleinvalidquality");
    return 0;
  }
  Convert(argv[1], argv[2], setRate, outputBits, qualityIndex, resampleRate);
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
  // Every line ends with CR LF written by the program itself.
  kvx::UseBinaryStandardOutput();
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
