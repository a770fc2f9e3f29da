#include "bench/peakloops.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace kvx {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double FmaPerSecondReference(int64_t rounds) {
  double a[12];
  for (int i = 0; i < 12; ++i) a[i] = 0.1 * i;
  const double start = CpuSeconds();
  for (int64_t r = 0; r < rounds; ++r) {
    for (double& chain : a) chain = chain * 0.999999 + 1e-9;
  }
  const double seconds = CpuSeconds() - start;
  double sum = 0;
  for (double chain : a) sum += chain;
  benchmark::DoNotOptimize(sum);
  return rounds * 12.0 / seconds;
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
