// Running a console program as a separate process for tests: its standard
// output and exit code, and the failure report the console ends with.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvx {

struct RunResult {
  std::string output;  // everything written to standard output
  int exitCode = -1;   // -1 when the program did not exit normally
};

// Runs `program` with `args` (and `environment` entries added), in the
// current directory. On Windows a program named without a folder is the one
// beside the test program.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {});

#ifndef _WIN32
// Reads `readEnd` (the read end of the child's output pipe, closed here)
// to its end, then waits for `child` and returns what it wrote and its exit.
RunResult CollectChild(pid_t child, int readEnd);
#endif

// The two-line failure report, with the address masked as MaskAddress does.
std::string FailureReport(const std::string& message);

// Replaces the eight hex digits of a failure report, which identify nothing
// stable, by X.
std::string MaskAddress(std::string output);

}  // namespace kvx
