// The convolution kernels with AVX-512 (this file alone is built with
// -mavx512f -mavx512dq -mfma; run it only when CpuHasAvx512()).
//
// The row is stored backwards as (value, step) pairs. Stereo, eight taps
// per step: two loads bring the eight entries and one two-source permute
// each gathers their values and their steps; one multiply-add forms the
// eight coefficients, which in-pair shuffles then spread over the two
// channels of four frames each. Mono, four taps per step: the sum splits into
// sum(value x input) + fraction x sum(step x input), so the entries are
// used as stored, against the input taps each repeated twice in backwards
// order (one permute), and the fraction is applied once at the end. Four
// partial sums keep both multiply-add units busy; the L mod 8 (stereo) or
// L mod 4 (mono) taps at the start are done one by one.
#if defined(__x86_64__)
#include "engine/avx512intrinsics.h"
#include "engine/kernels.h"

namespace kvx {

namespace {

// The coefficients of taps j0 .. j0 + 7 in the lane order 0, 4, 1, 5, 2, 6,
// 3, 7, so that repeating the even or the odd lane of each 128-bit pair
// (a shuffle that stays inside the pairs) spreads taps 0 to 3 or 4 to 7
// over the two channels of four frames. Tap j0 + t is entry e0 - t of the
// row; the 16 doubles from entry e0 - 7 on hold its value at 14 - 2t, its
// step after.
inline __m512d Coefficients(const FilterTap* lastTap, int32_t j0, __m512d fraction) {
  const __m512i valueIndex = _mm512_setr_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  const __m512i stepIndex = _mm512_setr_epi64(15, 7, 13, 5, 11, 3, 9, 1);
  const double* entries = reinterpret_cast<const double*>(lastTap - j0 - 7);
  const __m512d low = _mm512_loadu_pd(entries);
  const __m512d high = _mm512_loadu_pd(entries + 8);
  const __m512d value = _mm512_permutex2var_pd(low, valueIndex, high);
  const __m512d step = _mm512_permutex2var_pd(low, stepIndex, high);
  return _mm512_fmadd_pd(step, fraction, value);
}

// The four entries e0 - 3 .. e0 of taps j0 + 3 .. j0, as they are stored:
// value, step, value, step, ...
inline __m512d Entries(const FilterTap* lastTap, int32_t j0) {
  return _mm512_loadu_pd(reinterpret_cast<const double*>(lastTap - j0 - 3));
}

// Input taps j0 + 3 .. j0, each twice, matching Entries(lastTap, j0).
inline __m512d PairedInput(const double* input, int32_t j0) {
  const __m512i twiceBackwards = _mm512_setr_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  return _mm512_permutexvar_pd(twiceBackwards, _mm512_castpd256_pd512(_mm256_loadu_pd(input + j0)));
}

inline double Coefficient(const FilterTap* lastTap, int32_t j, double fraction) {
  return lastTap[-j].Value + fraction * lastTap[-j].Step;
}

}  // namespace

void StereoKernelAvx512(const double* input, const FilterTap* lastTap, double* output,
                        double fraction, int32_t tapCount) {
  const int32_t head = tapCount % 8;
  double headLeft = 0;
  double headRight = 0;
  for (int32_t j = 0; j < head; ++j) {
    const double c = Coefficient(lastTap, j, fraction);
    headLeft += c * input[2 * j];
    headRight += c * input[2 * j + 1];
  }

  // Eight coefficients serve two vectors of four stereo frames: each is
  // repeated for its frame's two channels.
  const __m512d sub = _mm512_set1_pd(fraction);
  __m512d acc0 = _mm512_setzero_pd();
  __m512d acc1 = _mm512_setzero_pd();
  __m512d acc2 = _mm512_setzero_pd();
  __m512d acc3 = _mm512_setzero_pd();
  int32_t j = head;
  for (; j + 16 <= tapCount; j += 16) {
    const __m512d c0 = Coefficients(lastTap, j, sub);
    const __m512d c1 = Coefficients(lastTap, j + 8, sub);
    const double* in = input + 2 * j;
    acc0 = _mm512_fmadd_pd(_mm512_movedup_pd(c0), _mm512_loadu_pd(in), acc0);
    acc1 = _mm512_fmadd_pd(_mm512_permute_pd(c0, 0xFF), _mm512_loadu_pd(in + 8), acc1);
    acc2 = _mm512_fmadd_pd(_mm512_movedup_pd(c1), _mm512_loadu_pd(in + 16), acc2);
    acc3 = _mm512_fmadd_pd(_mm512_permute_pd(c1, 0xFF), _mm512_loadu_pd(in + 24), acc3);
  }
  for (; j < tapCount; j += 8) {
    const __m512d c0 = Coefficients(lastTap, j, sub);
    const double* in = input + 2 * j;
    acc0 = _mm512_fmadd_pd(_mm512_movedup_pd(c0), _mm512_loadu_pd(in), acc0);
    acc1 = _mm512_fmadd_pd(_mm512_permute_pd(c0, 0xFF), _mm512_loadu_pd(in + 8), acc1);
  }
  // Even lanes hold channel 0, odd lanes channel 1.
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(acc0, acc1), _mm512_add_pd(acc2, acc3));
  const __m256d half = _mm256_add_pd(_mm512_castpd512_pd256(sum), _mm512_extractf64x4_pd(sum, 1));
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(half), _mm256_extractf128_pd(half, 1));
  output[0] = _mm_cvtsd_f64(pair) + headLeft;
  output[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair)) + headRight;
}

void MonoKernelAvx512(const double* input, const FilterTap* lastTap, double* output,
                      double fraction, int32_t tapCount) {
  const int32_t head = tapCount % 4;
  double headSum = 0;
  for (int32_t j = 0; j < head; ++j) headSum += Coefficient(lastTap, j, fraction) * input[j];

  __m512d acc0 = _mm512_setzero_pd();
  __m512d acc1 = _mm512_setzero_pd();
  __m512d acc2 = _mm512_setzero_pd();
  __m512d acc3 = _mm512_setzero_pd();
  int32_t j = head;
  for (; j + 16 <= tapCount; j += 16) {
    acc0 = _mm512_fmadd_pd(Entries(lastTap, j), PairedInput(input, j), acc0);
    acc1 = _mm512_fmadd_pd(Entries(lastTap, j + 4), PairedInput(input, j + 4), acc1);
    acc2 = _mm512_fmadd_pd(Entries(lastTap, j + 8), PairedInput(input, j + 8), acc2);
    acc3 = _mm512_fmadd_pd(Entries(lastTap, j + 12), PairedInput(input, j + 12), acc3);
  }
  for (; j < tapCount; j += 4) {
    acc0 = _mm512_fmadd_pd(Entries(lastTap, j), PairedInput(input, j), acc0);
  }
  // Even lanes: value x input; odd lanes: step x input.
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(acc0, acc1), _mm512_add_pd(acc2, acc3));
  const __m256d half = _mm256_add_pd(_mm512_castpd512_pd256(sum), _mm512_extractf64x4_pd(sum, 1));
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(half), _mm256_extractf128_pd(half, 1));
  const double values = _mm_cvtsd_f64(pair);
  const double steps = _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
  *output = (values + fraction * steps) + headSum;
}

}  // namespace kvx
#endif
