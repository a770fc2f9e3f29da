// The peak loops with AVX-512 (this file alone gets -mavx512f -mavx512dq
// -mfma; run it only when CpuSupports(CpuNeed::Avx512)).
#include "bench/peakloops.h"
#include "bench/peakloops_chains.h"
#include "engine/avx512intrinsics.h"

namespace kvx {

// Eight doubles per __m512d, so each round of the twelve chains counts 12 x 8 = 96 multiply-adds
// towards the rate.
double FmaPerSecondAvx512(int64_t rounds) {
  return TwelveChainRate<8, __m512d>(
      rounds, [](double x) { return _mm512_set1_pd(x); },
      [](__m512d a, __m512d m, __m512d c) { return _mm512_fmadd_pd(a, m, c); },
      [](__m512d a, __m512d b) { return _mm512_add_pd(a, b); });
}

double ReadAllAvx512(const double* data, size_t count) {
  __m512d a = _mm512_setzero_pd(), b = _mm512_setzero_pd();
  __m512d c = _mm512_setzero_pd(), d = _mm512_setzero_pd();
  // Four accumulators keep four add chains independent. Only whole blocks of 32 doubles are read:
  // count 100 reads the first 96. _mm512_load_pd needs data + i on a 64-byte boundary, so data
  // must be 64-byte aligned.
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
