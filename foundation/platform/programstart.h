// What a command-line program takes from the system at start: its arguments
// as the program's byte strings (UTF-8 on Windows, where the system hands
// them over in UTF-16), and standard streams fit for writing the output
// file and the progress text.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace kvx {

// The program's arguments, the program name first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Prepares the process before it opens any file: failing writes become
// errors rather than signals that end the process, closed standard
// descriptors are opened on the null device (so that no file the program
// opens takes their place and receives the progress text), and standard
// output passes bytes unchanged (no CR inserted before LF on Windows).
void PrepareStandardStreams();

// From now on the first interruption the user sends (POSIX: SIGINT, SIGTERM
// or SIGHUP, each unless the process was started with it ignored; Windows:
// Ctrl+C or Ctrl+Break) sets `*flag` to 1 and nothing more, so that the
// program can stop at its own pace; the next one ends the process as usual.
void CatchInterrupts(volatile std::sig_atomic_t* flag);

}  // namespace kvx
