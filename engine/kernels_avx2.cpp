// The convolution kernels with AVX2 and fused multiply-add (this file alone
// is built with -mavx2 -mfma; run it only when
// CpuSupports(CpuNeed::Avx2Fma)).
//
// A batch of frames walks the row once: each load of four values and four
// steps serves every frame of the batch; per frame one multiply-add forms
// the four coefficients from its fraction, and each channel is one plain
// load of four samples, no shuffle. Mono keeps four sums per frame (taps
// 0-3, 4-7, 8-11, 12-15 of each step of sixteen); stereo two per channel
// (taps 0-3 and 4-7 of each step of eight). The L mod 4 taps at the start
// are done one by one; the sums are added up in a fixed tree, so that a
// frame's result does not depend on its batch.
#include <immintrin.h>

#include "engine/kernelbatches.h"
#include "engine/kernels.h"

namespace kvx {

namespace {

inline __m256d Coefficients(const double* values, const double* steps, int32_t j,
                            __m256d fraction) {
  return _mm256_fmadd_pd(_mm256_loadu_pd(steps + j), fraction, _mm256_loadu_pd(values + j));
}

inline __m128d AddHalves(__m256d v) {
  return _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
}

template <int B>
void MonoBatch(const double* input, const KernelRow& row, const KernelFrame* frames) {
  const double* values = row.Values;
  const double* steps = row.Steps;
  const int32_t tapCount = row.TapCount;
  const int32_t head = tapCount % 4;
  __m256d fraction[B];
  __m256d sums[B][4];
  for (int b = 0; b < B; ++b) {
    fraction[b] = _mm256_set1_pd(frames[b].Fraction);
    for (__m256d& sum : sums[b]) sum = _mm256_setzero_pd();
  }
  int32_t j = head;
  for (; j + 16 <= tapCount; j += 16) {
#pragma GCC unroll 2
    for (int b = 0; b < B; ++b) {
      const double* in = input + frames[b].Slot + j;
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const __m256d c = Coefficients(values, steps, j + 4 * q, fraction[b]);
        sums[b][q] = _mm256_fmadd_pd(c, _mm256_loadu_pd(in + 4 * q), sums[b][q]);
      }
    }
  }
  for (; j < tapCount; j += 4) {
    for (int b = 0; b < B; ++b) {
      const __m256d c = Coefficients(values, steps, j, fraction[b]);
      sums[b][0] = _mm256_fmadd_pd(c, _mm256_loadu_pd(input + frames[b].Slot + j), sums[b][0]);
    }
  }
  for (int b = 0; b < B; ++b) {
    const KernelFrame& frame = frames[b];
    const double headSum = HeadSum(row, input + frame.Slot, head, frame.Fraction);
    // Lane m holds taps m, m + 4, m + 8, m + 12 of each step, added as
    // (0 + 1) + (2 + 3) sums; the lanes as (2 + 3) + (0 + 1).
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(sums[b][0], sums[b][1]), _mm256_add_pd(sums[b][2], sums[b][3]));
    const __m128d low = _mm256_castpd256_pd128(sum);
    const __m128d high = _mm256_extractf128_pd(sum, 1);
    const __m128d pairs = _mm_hadd_pd(low, high);
    frame.Output[0] =
        (_mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs)) + _mm_cvtsd_f64(pairs)) + headSum;
  }
}

// Lane m of `low` holds taps m of each step of eight, lane m of `high` taps
// m + 4; per m the two halves of each are added first.
inline double Total(__m256d low, __m256d high) {
  const __m128d pairs = _mm_add_pd(AddHalves(low), AddHalves(high));
  return _mm_cvtsd_f64(pairs) + _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
}

// sums[f][0..1] channel 0, sums[f][2..3] channel 1.
template <int B>
void StereoBatch(const double* left, const double* right, const KernelRow& row,
                 const KernelFrame* frames) {
  const double* values = row.Values;
  const double* steps = row.Steps;
  const int32_t tapCount = row.TapCount;
  const int32_t head = tapCount % 4;
  __m256d fraction[B];
  __m256d sums[B][4];
  for (int b = 0; b < B; ++b) {
    fraction[b] = _mm256_set1_pd(frames[b].Fraction);
    for (__m256d& sum : sums[b]) sum = _mm256_setzero_pd();
  }
  int32_t j = head;
  for (; j + 8 <= tapCount; j += 8) {
    const __m256d value0 = _mm256_loadu_pd(values + j);
    const __m256d step0 = _mm256_loadu_pd(steps + j);
    const __m256d value1 = _mm256_loadu_pd(values + j + 4);
    const __m256d step1 = _mm256_loadu_pd(steps + j + 4);
#pragma GCC unroll 2
    for (int b = 0; b < B; ++b) {
      const double* l = left + frames[b].Slot + j;
      const double* r = right + frames[b].Slot + j;
      const __m256d c0 = _mm256_fmadd_pd(step0, fraction[b], value0);
      const __m256d c1 = _mm256_fmadd_pd(step1, fraction[b], value1);
      sums[b][0] = _mm256_fmadd_pd(c0, _mm256_loadu_pd(l), sums[b][0]);
      sums[b][1] = _mm256_fmadd_pd(c1, _mm256_loadu_pd(l + 4), sums[b][1]);
      sums[b][2] = _mm256_fmadd_pd(c0, _mm256_loadu_pd(r), sums[b][2]);
      sums[b][3] = _mm256_fmadd_pd(c1, _mm256_loadu_pd(r + 4), sums[b][3]);
    }
  }
  if (j < tapCount) {
    for (int b = 0; b < B; ++b) {
      const __m256d c0 = Coefficients(values, steps, j, fraction[b]);
      sums[b][0] = _mm256_fmadd_pd(c0, _mm256_loadu_pd(left + frames[b].Slot + j), sums[b][0]);
      sums[b][2] = _mm256_fmadd_pd(c0, _mm256_loadu_pd(right + frames[b].Slot + j), sums[b][2]);
    }
  }
  for (int b = 0; b < B; ++b) {
    const KernelFrame& frame = frames[b];
    const double headLeft = HeadSum(row, left + frame.Slot, head, frame.Fraction);
    const double headRight = HeadSum(row, right + frame.Slot, head, frame.Fraction);
    frame.Output[0] = Total(sums[b][0], sums[b][1]) + headLeft;
    frame.Output[1] = Total(sums[b][2], sums[b][3]) + headRight;
  }
}

}  // namespace

void MonoKernelAvx2(const double* const* channels, const KernelRow& row, const KernelFrame* frames,
                    int32_t count) {
  InBatches<2>(count, [&](auto size, int32_t first) {
    MonoBatch<decltype(size)::value>(channels[0], row, frames + first);
  });
}

void StereoKernelAvx2(const double* const* channels, const KernelRow& row,
                      const KernelFrame* frames, int32_t count) {
  InBatches<2>(count, [&](auto size, int32_t first) {
    StereoBatch<decltype(size)::value>(channels[0], channels[1], row, frames + first);
  });
}

}  // namespace kvx
