// The peak loops with AVX2 and fused multiply-add (this file alone gets
// -mavx2 -mfma; run it only when CpuSupports(CpuNeed::Avx2Fma)).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include "bench/peakloops.h"

namespace kvx {

double FmaPerSecondAvx2(int64_t rounds) {
  __m256d a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_pd(0.1 * i);
  const __m256d m = _mm256_set1_pd(0.999999);
  const __m256d c = _mm256_set1_pd(1e-9);
  const double start = CpuSeconds();
  for (int64_t r = 0; r < rounds; ++r) {
    // Unrolled by hand so that the twelve chains stay in registers.
    a[0] = _mm256_fmadd_pd(a[0], m, c);
    a[1] = _mm256_fmadd_pd(a[1], m, c);
    a[2] = _mm256_fmadd_pd(a[2], m, c);
    a[3] = _mm256_fmadd_pd(a[3], m, c);
    a[4] = _mm256_fmadd_pd(a[4], m, c);
    a[5] = _mm256_fmadd_pd(a[5], m, c);
    a[6] = _mm256_fmadd_pd(a[6], m, c);
    a[7] = _mm256_fmadd_pd(a[7], m, c);
    a[8] = _mm256_fmadd_pd(a[8], m, c);
    a[9] = _mm256_fmadd_pd(a[9], m, c);
    a[10] = _mm256_fmadd_pd(a[10], m, c);
    a[11] = _mm256_fmadd_pd(a[11], m, c);
  }
  const double seconds = CpuSeconds() - start;
  __m256d sum = a[0];
  for (int i = 1; i < 12; ++i) sum = _mm256_add_pd(sum, a[i]);
  benchmark::DoNotOptimize(sum);
  return rounds * 12.0 * 4.0 / seconds;
}

}  // namespace kvx
