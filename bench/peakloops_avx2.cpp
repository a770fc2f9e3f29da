// The peak loops with AVX2 and fused multiply-add (this file alone gets
// -mavx2 -mfma; run it only when CpuSupports(CpuNeed::Avx2Fma)).
#include <immintrin.h>

#include "bench/peakloops.h"
#include "bench/peakloops_chains.h"

namespace kvx {

double FmaPerSecondAvx2(int64_t rounds) {
  return TwelveChainRate<4, __m256d>(
      rounds, [](double x) { return _mm256_set1_pd(x); },
      [](__m256d a, __m256d m, __m256d c) { return _mm256_fmadd_pd(a, m, c); },
      [](__m256d a, __m256d b) { return _mm256_add_pd(a, b); });
}

}  // namespace kvx
