// Tests of what file permissions allow must not run as root, whom no
// permission stops: as root, such a test runs its own program again as the
// user "nobody" (through setpriv), with only itself selected, and passes
// when that run passes.
#pragma once

#include <string>
#include <vector>

namespace kvx::test {

// What a program started by RunSelfAsNobody did.
struct ChildRun {
  int exitCode = -1;   // -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

bool RunningAsRoot();

// Runs this very program as nobody (group nogroup, no supplementary groups)
// with `arguments`, in the current folder, and waits for it.
ChildRun RunSelfAsNobody(const std::vector<std::string>& arguments);

// For the first line of such a test: as root, runs the current test as
// nobody, checks that it passed, and returns true (the caller then
// returns); as anybody else, returns false and the caller runs the test.
bool RanAsNobodyInstead();

}  // namespace kvx::test
