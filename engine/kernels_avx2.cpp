// The convolution kernels with AVX2 and fused multiply-add (this file alone
// is built with -mavx2 -mfma; run it only when CpuHasAvx2Fma()).
//
// Four taps per step. Two loads bring the four (value, step) entries, which
// the row stores backwards; unpacking gathers the values and the steps
// without crossing the register's halves, in the lane order tap 3, 1, 2, 0
// of the step. One multiply-add forms the four coefficients, and the input
// is permuted into the same order (mono) or the coefficients are spread over
// the stereo frames (stereo). Four partial sums keep both units busy; the
// L mod 4 taps at the start are done one by one.
#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/kernels.h"

namespace kvx {

namespace {

// Coefficients of taps j0 + 3, j0 + 1, j0 + 2, j0, in that lane order.
inline __m256d Coefficients(const FilterTap* lastTap, int32_t j0, __m256d fraction) {
  const double* entries = reinterpret_cast<const double*>(lastTap - j0 - 3);
  const __m256d low = _mm256_loadu_pd(entries);       // entries e0-3, e0-2
  const __m256d high = _mm256_loadu_pd(entries + 4);  // entries e0-1, e0
  const __m256d value = _mm256_unpacklo_pd(low, high);
  const __m256d step = _mm256_unpackhi_pd(low, high);
  return _mm256_fmadd_pd(step, fraction, value);
}

// Input taps j0 .. j0 + 3 in the coefficients' lane order 3, 1, 2, 0.
inline __m256d MonoInput(const double* input, int32_t j0) {
  return _mm256_permute4x64_pd(_mm256_loadu_pd(input + j0), 0x27);
}

inline double Coefficient(const FilterTap* lastTap, int32_t j, double fraction) {
  return lastTap[-j].Value + fraction * lastTap[-j].Step;
}

inline double Sum(__m256d v) {
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

}  // namespace

void MonoKernelAvx2(const double* input, const FilterTap* lastTap, double* output, double fraction,
                    int32_t tapCount) {
  const int32_t head = tapCount % 4;
  double headSum = 0;
  for (int32_t j = 0; j < head; ++j) headSum += Coefficient(lastTap, j, fraction) * input[j];

  const __m256d sub = _mm256_set1_pd(fraction);
  __m256d acc0 = _mm256_setzero_pd();
  __m256d acc1 = _mm256_setzero_pd();
  __m256d acc2 = _mm256_setzero_pd();
  __m256d acc3 = _mm256_setzero_pd();
  int32_t j = head;
  for (; j + 16 <= tapCount; j += 16) {
    acc0 = _mm256_fmadd_pd(Coefficients(lastTap, j, sub), MonoInput(input, j), acc0);
    acc1 = _mm256_fmadd_pd(Coefficients(lastTap, j + 4, sub), MonoInput(input, j + 4), acc1);
    acc2 = _mm256_fmadd_pd(Coefficients(lastTap, j + 8, sub), MonoInput(input, j + 8), acc2);
    acc3 = _mm256_fmadd_pd(Coefficients(lastTap, j + 12, sub), MonoInput(input, j + 12), acc3);
  }
  for (; j < tapCount; j += 4) {
    acc0 = _mm256_fmadd_pd(Coefficients(lastTap, j, sub), MonoInput(input, j), acc0);
  }
  *output = Sum(_mm256_add_pd(_mm256_add_pd(acc0, acc1), _mm256_add_pd(acc2, acc3))) + headSum;
}

void StereoKernelAvx2(const double* input, const FilterTap* lastTap, double* output,
                      double fraction, int32_t tapCount) {
  const int32_t head = tapCount % 4;
  double headLeft = 0;
  double headRight = 0;
  for (int32_t j = 0; j < head; ++j) {
    const double c = Coefficient(lastTap, j, fraction);
    headLeft += c * input[2 * j];
    headRight += c * input[2 * j + 1];
  }

  const __m256d sub = _mm256_set1_pd(fraction);
  __m256d acc0 = _mm256_setzero_pd();
  __m256d acc1 = _mm256_setzero_pd();
  __m256d acc2 = _mm256_setzero_pd();
  __m256d acc3 = _mm256_setzero_pd();
  int32_t j = head;
  // Lanes 3, 1, 2, 0 of the coefficients belong to taps j0, j0 + 1 (first
  // two frames) and j0 + 2, j0 + 3 (last two), each repeated per channel.
  for (; j + 8 <= tapCount; j += 8) {
    const __m256d c0 = Coefficients(lastTap, j, sub);
    const __m256d c1 = Coefficients(lastTap, j + 4, sub);
    const double* in = input + 2 * j;
    acc0 = _mm256_fmadd_pd(_mm256_permute4x64_pd(c0, 0x5F), _mm256_loadu_pd(in), acc0);
    acc1 = _mm256_fmadd_pd(_mm256_permute4x64_pd(c0, 0x0A), _mm256_loadu_pd(in + 4), acc1);
    acc2 = _mm256_fmadd_pd(_mm256_permute4x64_pd(c1, 0x5F), _mm256_loadu_pd(in + 8), acc2);
    acc3 = _mm256_fmadd_pd(_mm256_permute4x64_pd(c1, 0x0A), _mm256_loadu_pd(in + 12), acc3);
  }
  for (; j < tapCount; j += 4) {
    const __m256d c0 = Coefficients(lastTap, j, sub);
    const double* in = input + 2 * j;
    acc0 = _mm256_fmadd_pd(_mm256_permute4x64_pd(c0, 0x5F), _mm256_loadu_pd(in), acc0);
    acc1 = _mm256_fmadd_pd(_mm256_permute4x64_pd(c0, 0x0A), _mm256_loadu_pd(in + 4), acc1);
  }
  // Lanes 0 and 2 hold channel 0, lanes 1 and 3 channel 1.
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(acc0, acc1), _mm256_add_pd(acc2, acc3));
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
  output[0] = _mm_cvtsd_f64(pair) + headLeft;
  output[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair)) + headRight;
}

}  // namespace kvx
#endif
