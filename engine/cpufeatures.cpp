#include "engine/cpufeatures.h"

#include <cstdlib>
#include <cstring>

namespace kvx {

// __builtin_cpu_supports also checks that the operating system saves the
// wide registers, so a "yes" here means the instructions really run.
bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool CpuHasAvx2Fma() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool CpuHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}

bool ForceReferenceRoutines() {
  static const bool force = [] {
    const char* value = std::getenv("KVX_FORCE_REFERENCE");
    return value != nullptr && std::strcmp(value, "") != 0 && std::strcmp(value, "0") != 0;
  }();
  return force;
}

}  // namespace kvx
