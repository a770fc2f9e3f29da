#include "foundation/platform/programstart.h"

namespace kvx {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseBinaryStandardOutput() {}

}  // namespace kvx
