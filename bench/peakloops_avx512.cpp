// The peak loops with AVX-512 (this file alone gets -mavx512f -mavx512dq
// -mfma; run it only when CpuSupports(CpuNeed::Avx512)).
#include <benchmark/benchmark.h>

#include "bench/peakloops.h"
#include "engine/avx512intrinsics.h"

namespace kvx {

double FmaPerSecondAvx512(int64_t rounds) {
  __m512d a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_pd(0.1 * i);
  const __m512d m = _mm512_set1_pd(0.999999);
  const __m512d c = _mm512_set1_pd(1e-9);
  const double start = CpuSeconds();
  for (int64_t r = 0; r < rounds; ++r) {
    // Unrolled by hand so that the twelve chains stay in registers.
    a[0] = _mm512_fmadd_pd(a[0], m, c);
    a[1] = _mm512_fmadd_pd(a[1], m, c);
    a[2] = _mm512_fmadd_pd(a[2], m, c);
    a[3] = _mm512_fmadd_pd(a[3], m, c);
    a[4] = _mm512_fmadd_pd(a[4], m, c);
    a[5] = _mm512_fmadd_pd(a[5], m, c);
    a[6] = _mm512_fmadd_pd(a[6], m, c);
    a[7] = _mm512_fmadd_pd(a[7], m, c);
    a[8] = _mm512_fmadd_pd(a[8], m, c);
    a[9] = _mm512_fmadd_pd(a[9], m, c);
    a[10] = _mm512_fmadd_pd(a[10], m, c);
    a[11] = _mm512_fmadd_pd(a[11], m, c);
  }
  const double seconds = CpuSeconds() - start;
  __m512d sum = a[0];
  for (int i = 1; i < 12; ++i) sum = _mm512_add_pd(sum, a[i]);
  benchmark::DoNotOptimize(sum);
  return rounds * 12.0 * 8.0 / seconds;
}

double ReadAllAvx512(const double* data, size_t count) {
  __m512d a = _mm512_setzero_pd(), b = _mm512_setzero_pd();
  __m512d c = _mm512_setzero_pd(), d = _mm512_setzero_pd();
  for (size_t i = 0; i + 32 <= count; i += 32) {
    a = _mm512_add_pd(a, _mm512_load_pd(data + i));
    b = _mm512_add_pd(b, _mm512_load_pd(data + i + 8));
    c = _mm512_add_pd(c, _mm512_load_pd(data + i + 16));
    d = _mm512_add_pd(d, _mm512_load_pd(data + i + 24));
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, _mm512_add_pd(_mm512_add_pd(a, b), _mm512_add_pd(c, d)));
  double sum = 0;
  for (double lane : lanes) sum += lane;
  return sum;
}

}  // namespace kvx
