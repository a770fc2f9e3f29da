// What a command-line program takes from the system at start: its arguments
// as the program's byte strings (UTF-8 on Windows, where the system hands
// them over in UTF-16), and a standard output that passes bytes unchanged
// (no CR inserted before LF on Windows).
#pragma once

#include <string>
#include <vector>

namespace kvx {

// The program's arguments, the program name first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Puts standard output in binary mode where the system has a text mode.
void UseBinaryStandardOutput();

}  // namespace kvx
