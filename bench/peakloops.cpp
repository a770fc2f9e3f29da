/*
 * The plain C++ members of the peak-loop families, and the two tables that list every variant for
 * choosing. Each table is a function-local static array, so its returned span stays valid for the
 * whole program. The AVX-512 and AVX2 entries exist only when the build defines their macros, and
 * the reference entry closes each table, so every table has at least one variant.
 */
#include "bench/peakloops.h"

#include <ctime>

#include "bench/peakloops_chains.h"

namespace kvx {

// Counts the CPU time of every thread of the process, not wall time.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double FmaPerSecondReference(int64_t rounds) {
  // Width 1 with plain doubles, so the chains run on scalar multiply-adds.
  return TwelveChainRate<1, double>(
      rounds, [](double x) { return x; }, [](double a, double m, double c) { return a * m + c; },
      [](double a, double b) { return a + b; });
}

double ReadAllReference(const double* data, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += data[i];
  return sum;
}

std::span<const FmaRateVariant> FmaRateVariants() {
  static constexpr FmaRateVariant kVariants[] = {
#if defined(KVX_WITH_AVX512)
    {"avx512", FmaPerSecondAvx512, CpuNeed::Avx512},
#endif
#if defined(KVX_WITH_AVX2)
    {"avx2", FmaPerSecondAvx2, CpuNeed::Avx2Fma},
#endif
    {"reference", FmaPerSecondReference, CpuNeed::Nothing},
  };
  return kVariants;
}

std::span<const ReadAllVariant> ReadAllVariants() {
  static constexpr ReadAllVariant kVariants[] = {
#if defined(KVX_WITH_AVX512)
    {"avx512", ReadAllAvx512, CpuNeed::Avx512},
#endif
    {"reference", ReadAllReference, CpuNeed::Nothing},
  };
  return kVariants;
}

}  // namespace kvx
