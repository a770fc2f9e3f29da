// The convolution kernels with AVX-512 (this file alone is built with
// -mavx512f -mavx512dq -mfma; run it only when CpuSupports(CpuNeed::Avx512)).
//
// A batch of frames walks the row once: each load of eight values and eight
// steps serves every frame of the batch, and the samples of a channel need
// no shuffle. A frame may start anywhere in a cache line, so its 64-byte
// sample loads mostly straddle two lines. Stereo takes them as they are;
// mono, which has fewer multiply-adds per sample load, loads each run of
// eight samples as two 32-byte halves (measured faster there, slower for
// stereo, where the extra insert costs more than the straddling).
//
// Stereo, sixteen taps per step: per frame two multiply-adds form the
// coefficients of the sixteen taps from its fraction, and each channel
// keeps two sums, one for taps 0-7 and one for taps 8-15 of the step. Mono,
// sixteen taps per step: the sum splits into sum(value x input) +
// fraction x sum(step x input), each kept in two sums the same way, and the
// fraction is applied once at the end. The L mod 8 (stereo) or L mod 4
// (mono) taps at the start are done one by one; the sums are added up in a
// fixed tree, lane by lane, so that a frame's result does not depend on its
// batch.
#include <cmath>

#include "engine/avx512intrinsics.h"
#include "engine/kernelbatches.h"
#include "engine/kernels.h"

namespace kvx {

namespace {

// Eight samples from any address, as two 32-byte loads: a 64-byte load
// straddles two cache lines unless it is aligned, a 32-byte one only at
// three of the eight possible offsets.
inline __m512d LoadSamples(const double* p) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(p)), _mm256_loadu_pd(p + 4), 1);
}

inline __m256d AddHalves(__m512d v) {
  return _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
}

inline __m128d AddHalves(__m256d v) {
  return _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
}

// The total of a channel's two sums: lane m of `low` and lane m + 4 hold
// taps m and m + 4 of each step, lane m of `high` and m + 4 taps m + 8 and
// m + 12. Per m the four are added as (0 + 4) + (8 + 12); the four results
// S0 .. S3 as (S0 + S2) + (S1 + S3).
inline double Total(__m512d low, __m512d high) {
  const __m128d pairs = AddHalves(_mm256_add_pd(AddHalves(low), AddHalves(high)));
  return _mm_cvtsd_f64(pairs) + _mm_cvtsd_f64(_mm_unpackhi_pd(pairs, pairs));
}

// Stereo: sums[f][0..1] channel 0, sums[f][2..3] channel 1.
template <int B>
void StereoBatch(const double* left, const double* right, const KernelRow& row,
                 const KernelFrame* frames) {
  const double* values = row.Values;
  const double* steps = row.Steps;
  const int32_t tapCount = row.TapCount;
  const int32_t head = tapCount % 8;
  __m512d fraction[B];
  __m512d sums[B][4];
  for (int b = 0; b < B; ++b) {
    fraction[b] = _mm512_set1_pd(frames[b].Fraction);
    for (__m512d& sum : sums[b]) sum = _mm512_setzero_pd();
  }
  int32_t j = head;
  for (; j + 16 <= tapCount; j += 16) {
    const __m512d value0 = _mm512_loadu_pd(values + j);
    const __m512d step0 = _mm512_loadu_pd(steps + j);
    const __m512d value1 = _mm512_loadu_pd(values + j + 8);
    const __m512d step1 = _mm512_loadu_pd(steps + j + 8);
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      const double* l = left + frames[b].Slot + j;
      const double* r = right + frames[b].Slot + j;
      const __m512d c0 = _mm512_fmadd_pd(step0, fraction[b], value0);
      const __m512d c1 = _mm512_fmadd_pd(step1, fraction[b], value1);
      sums[b][0] = _mm512_fmadd_pd(c0, _mm512_loadu_pd(l), sums[b][0]);
      sums[b][1] = _mm512_fmadd_pd(c1, _mm512_loadu_pd(l + 8), sums[b][1]);
      sums[b][2] = _mm512_fmadd_pd(c0, _mm512_loadu_pd(r), sums[b][2]);
      sums[b][3] = _mm512_fmadd_pd(c1, _mm512_loadu_pd(r + 8), sums[b][3]);
    }
  }
  if (j < tapCount) {
    const __m512d value0 = _mm512_loadu_pd(values + j);
    const __m512d step0 = _mm512_loadu_pd(steps + j);
    for (int b = 0; b < B; ++b) {
      const __m512d c0 = _mm512_fmadd_pd(step0, fraction[b], value0);
      sums[b][0] = _mm512_fmadd_pd(c0, _mm512_loadu_pd(left + frames[b].Slot + j), sums[b][0]);
      sums[b][2] = _mm512_fmadd_pd(c0, _mm512_loadu_pd(right + frames[b].Slot + j), sums[b][2]);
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

// Mono: sums[f][0..1] value x input, sums[f][2..3] step x input. The taps
// after the last whole step of sixteen come in groups of four and go to
// lanes 0-3 of the first sums.
template <int B>
void MonoBatch(const double* input, const KernelRow& row, const KernelFrame* frames) {
  const double* values = row.Values;
  const double* steps = row.Steps;
  const int32_t tapCount = row.TapCount;
  const int32_t head = tapCount % 4;
  __m512d sums[B][4];
  for (int b = 0; b < B; ++b) {
    for (__m512d& sum : sums[b]) sum = _mm512_setzero_pd();
  }
  int32_t j = head;
  for (; j + 16 <= tapCount; j += 16) {
    const __m512d value0 = _mm512_loadu_pd(values + j);
    const __m512d step0 = _mm512_loadu_pd(steps + j);
    const __m512d value1 = _mm512_loadu_pd(values + j + 8);
    const __m512d step1 = _mm512_loadu_pd(steps + j + 8);
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      const double* in = input + frames[b].Slot + j;
      const __m512d x0 = LoadSamples(in);
      const __m512d x1 = LoadSamples(in + 8);
      sums[b][0] = _mm512_fmadd_pd(value0, x0, sums[b][0]);
      sums[b][1] = _mm512_fmadd_pd(value1, x1, sums[b][1]);
      sums[b][2] = _mm512_fmadd_pd(step0, x0, sums[b][2]);
      sums[b][3] = _mm512_fmadd_pd(step1, x1, sums[b][3]);
    }
  }
  constexpr __mmask8 kLow4 = 0x0F;
  for (; j < tapCount; j += 4) {
    const __m512d value = _mm512_maskz_loadu_pd(kLow4, values + j);
    const __m512d step = _mm512_maskz_loadu_pd(kLow4, steps + j);
    for (int b = 0; b < B; ++b) {
      const __m512d x = _mm512_maskz_loadu_pd(kLow4, input + frames[b].Slot + j);
      sums[b][0] = _mm512_mask3_fmadd_pd(value, x, sums[b][0], kLow4);
      sums[b][2] = _mm512_mask3_fmadd_pd(step, x, sums[b][2], kLow4);
    }
  }
  for (int b = 0; b < B; ++b) {
    const KernelFrame& frame = frames[b];
    const double headSum = HeadSum(row, input + frame.Slot, head, frame.Fraction);
    const double valueSum = Total(sums[b][0], sums[b][1]);
    const double stepSum = Total(sums[b][2], sums[b][3]);
    frame.Output[0] = std::fma(frame.Fraction, stepSum, valueSum) + headSum;
  }
}

}  // namespace

void StereoKernelAvx512(const double* const* channels, const KernelRow& row,
                        const KernelFrame* frames, int32_t count) {
  InBatches<4>(count, [&](auto size, int32_t first) {
    StereoBatch<decltype(size)::value>(channels[0], channels[1], row, frames + first);
  });
}

void MonoKernelAvx512(const double* const* channels, const KernelRow& row,
                      const KernelFrame* frames, int32_t count) {
  InBatches<4>(count, [&](auto size, int32_t first) {
    MonoBatch<decltype(size)::value>(channels[0], row, frames + first);
  });
}

}  // namespace kvx
