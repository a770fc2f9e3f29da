#include "engine/cpufeatures.h"

#include <cstdlib>
#include <cstring>

namespace kvx {

// __builtin_cpu_supports also checks that the operating system saves the
// wide registers, so a "yes" here means the instructions really run.
bool CpuSupports(CpuNeed need) {
  switch (need) {
    case CpuNeed::Nothing:
      return true;
#if defined(__x86_64__)
    case CpuNeed::Avx2Fma:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case CpuNeed::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
    default:
      return false;
  }
}

bool ForceReferenceRoutines() {
  static const bool force = [] {
    const char* value = std::getenv("KVX_FORCE_REFERENCE");
    return value != nullptr && std::strcmp(value, "") != 0 && std::strcmp(value, "0") != 0;
  }();
  return force;
}

}  // namespace kvx
