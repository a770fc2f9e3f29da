// The requantisation steps and the predicting loop, included by one source
// per instruction set (requantiser.cpp for the portable variant,
// requantiser_avx2.cpp with AVX2 and fused multiply-add) so that the same
// loops compile to each.
// Those sources are built without contraction of multiplications and
// additions: every operation rounds exactly as written, in every variant.
//
// Everything here has internal linkage on purpose: each including source
// must keep its own copy, built with its own instruction-set flags.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/requantiser.h"

namespace kvx {
namespace {

template <int32_t kBits>
struct Codes {
  static constexpr std::ptrdiff_t kBytes = kBits / 8;
  static constexpr int32_t kMax = (int32_t{1} << (kBits - 1)) - 1;
  static constexpr int32_t kMin = -(int32_t{1} << (kBits - 1));
};

// Stores the code `n` little-endian in the file's layout: 8 bits as one
// unsigned byte (n + 128), wider codes as their low bytes.
template <int32_t kBits>
inline void StoreSample(int32_t n, uint8_t* out) {
  if constexpr (kBits == 8) {
    out[0] = static_cast<uint8_t>(n + 128);
  } else if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &n, kBits / 8);  // the low bytes, in one or two stores
  } else {
    const uint32_t bits = static_cast<uint32_t>(n);
    for (int32_t b = 0; b < kBits / 8; ++b) out[b] = static_cast<uint8_t>(bits >> (8 * b));
  }
}

// Whether step `n` lies beyond the codes of the width (a NaN does not).
template <int32_t kBits>
inline bool BeyondCodes(double n) {
  return n < Codes<kBits>::kMin || n > Codes<kBits>::kMax;
}

// The code of step `n`: clipped to the width; a NaN step is silence.
template <int32_t kBits>
inline int32_t ClippedCode(double n) {
  const double number = n == n ? n : 0.0;
  const double low = number < Codes<kBits>::kMin ? Codes<kBits>::kMin : number;
  return static_cast<int32_t>(low > Codes<kBits>::kMax ? Codes<kBits>::kMax : low);
}

// The step of `w`: truncation plus the half step already added to w rounds
// to the nearest step; a negative w goes one step lower, also when it lies
// exactly on a step.
inline double QuantisedStep(double w, double scale) {
  return std::trunc(scale * w) - static_cast<double>(w < 0.0);
}

// 2 e1 - e2, the extrapolated error. 2 e1 is exact, so the fused form
// rounds once, as the plain one does.
inline double ExtrapolatedError(double error1, double error2) {
#if defined(__FMA__)
  return std::fma(2.0, error1, -error2);
#else
  return 2.0 * error1 - error2;
#endif
}

// One frame of the algorithm as written.
template <int32_t kBits>
inline void ReferenceStep(RequantiserState& q, double s, double noise, uint8_t* out) {
  q.NoisePrev = q.NoiseNew;
  q.NoiseNew = noise;
  const double v = s + q.Feedback * ExtrapolatedError(q.Error1, q.Error2);
  const double w = v + q.HalfLsb + (q.NoiseNew - q.NoisePrev) * q.NoiseAmplitude;
  const double n = QuantisedStep(w, q.Scale);
  q.Error2 = q.Error1;
  q.Clipped += BeyondCodes<kBits>(n);
  int32_t code;
  if (std::isfinite(n)) [[likely]] {
    q.Error1 = v - n * q.Lsb;  // taken before clipping
    code = ClippedCode<kBits>(n);
  } else {
    // A non-finite sample is stored as silence (NaN) or full scale
    // (infinity) and kept out of the error state, which would otherwise
    // stay non-finite for the rest of the stream.
    q.Error1 = 0.0;
    code = ClippedCode<kBits>(n);
  }
  StoreSample<kBits>(code, out);
}

template <int32_t kBits>
void ReferenceLoop(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                   int32_t frames) {
  const std::ptrdiff_t outStride = stride * Codes<kBits>::kBytes;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t l = 0; l < runCount; ++l) {
      const RequantiserRun& run = runs[l];
      ReferenceStep<kBits>(*run.State, run.Samples[f * stride], run.Noise[f],
                           run.Output + f * outStride);
    }
  }
}

// Frames predicted, chained and stored per pass of the fast loop.
constexpr int32_t kPassFrames = 256;

// One channel's pass: per frame the noise term, the step predicted from the
// sample without feedback, and the open interval (Low, High) of the values w
// whose step is certainly the predicted one.
struct PredictedPass {
  alignas(64) double NoiseTerm[kPassFrames];
  alignas(64) double Step[kPassFrames];
  alignas(64) double Low[kPassFrames];
  alignas(64) double High[kPassFrames];
};

// A w strictly between n and n + 1 steps rounds to step n: for n >= 0 it is
// positive and truncates to n; for n < 0 it is negative, not on a step, and
// truncates to n + 1, one above. Both bounds are exact (integers times a
// power of two); beyond 2^53 steps, or for a non-finite step, the interval
// is empty, so that such a frame is always computed exactly.
inline void PredictSteps(const RequantiserRun& run, std::ptrdiff_t stride, int32_t first,
                         int32_t count, PredictedPass& pass) {
  const RequantiserState& q = *run.State;
  const double* noise = run.Noise + first;
  const double* in = run.Samples + first * stride;
  const double before = first == 0 ? q.NoiseNew : noise[-1];
  pass.NoiseTerm[0] = (noise[0] - before) * q.NoiseAmplitude;
  for (int32_t f = 1; f < count; ++f) {
    pass.NoiseTerm[f] = (noise[f] - noise[f - 1]) * q.NoiseAmplitude;
  }
  for (int32_t f = 0; f < count; ++f) {
    const double n = QuantisedStep((in[f * stride] + q.HalfLsb) + pass.NoiseTerm[f], q.Scale);
    pass.Step[f] = n;
    pass.Low[f] = n * q.Lsb;
    pass.High[f] = (n + 1.0) * q.Lsb;
  }
}

// The chains of kRuns channels side by side. Per frame only the
// extrapolated error, the feedback, the sum and the error wait for the frame
// before; the check of the predicted step runs beside the chain, and a frame
// that fails it (a branch the processor predicts as not taken) is computed
// as the reference does.
template <int32_t kRuns>
inline void RunChains(const RequantiserRun* runs, std::ptrdiff_t stride, int32_t first,
                      int32_t count, PredictedPass* passes) {
  RequantiserState q[kRuns];
  const double* in[kRuns];
  for (int32_t l = 0; l < kRuns; ++l) {
    q[l] = *runs[l].State;
    in[l] = runs[l].Samples + first * stride;
  }
  for (int32_t f = 0; f < count; ++f) {
    for (int32_t l = 0; l < kRuns; ++l) {
      PredictedPass& pass = passes[l];
      const double v =
          in[l][f * stride] + q[l].Feedback * ExtrapolatedError(q[l].Error1, q[l].Error2);
      double error = v - pass.Low[f];
      const double w = (v + q[l].HalfLsb) + pass.NoiseTerm[f];
      if (!(pass.Low[f] < w && w < pass.High[f])) [[unlikely]] {
        const double n = QuantisedStep(w, q[l].Scale);
        error = std::isfinite(n) ? v - n * q[l].Lsb : 0.0;
        pass.Step[f] = n;
      }
      q[l].Error2 = q[l].Error1;
      q[l].Error1 = error;
    }
  }
  for (int32_t l = 0; l < kRuns; ++l) {
    runs[l].State->Error1 = q[l].Error1;
    runs[l].State->Error2 = q[l].Error2;
  }
}

// Stores the pass's codes; returns how many were clipped.
template <int32_t kBits>
inline int32_t StoreSteps(const PredictedPass& pass, uint8_t* out, std::ptrdiff_t stride,
                          int32_t count) {
  const std::ptrdiff_t outStride = stride * Codes<kBits>::kBytes;
  alignas(64) int32_t codes[kPassFrames];
  int32_t clipped = 0;
  for (int32_t f = 0; f < count; ++f) {
    codes[f] = ClippedCode<kBits>(pass.Step[f]);
    clipped += BeyondCodes<kBits>(pass.Step[f]);
  }
  for (int32_t f = 0; f < count; ++f) StoreSample<kBits>(codes[f], out + f * outStride);
  return clipped;
}

template <int32_t kBits, int32_t kRuns>
void PredictingLoop(const RequantiserRun* runs, std::ptrdiff_t stride, int32_t frames) {
  PredictedPass passes[kRuns];
  for (int32_t first = 0; first < frames; first += kPassFrames) {
    const int32_t count = frames - first < kPassFrames ? frames - first : kPassFrames;
    for (int32_t l = 0; l < kRuns; ++l) PredictSteps(runs[l], stride, first, count, passes[l]);
    RunChains<kRuns>(runs, stride, first, count, passes);
    for (int32_t l = 0; l < kRuns; ++l) {
      RequantiserState& q = *runs[l].State;
      q.Clipped += StoreSteps<kBits>(
          passes[l], runs[l].Output + first * stride * Codes<kBits>::kBytes, stride, count);
      q.NoisePrev = count >= 2 ? runs[l].Noise[first + count - 2] : q.NoiseNew;
      q.NoiseNew = runs[l].Noise[first + count - 1];
    }
  }
}

template <int32_t kBits>
void PredictingLoopRuns(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                        int32_t frames) {
  if (runCount == 2) {
    PredictingLoop<kBits, 2>(runs, stride, frames);
  } else {
    PredictingLoop<kBits, 1>(runs, stride, frames);
  }
}

// Calls `loop` with the width as a compile-time constant (8, 16 or 24).
template <class Loop>
inline void ByWidth(int32_t bits, Loop&& loop) {
  switch (bits) {
    case 8:
      loop(std::integral_constant<int32_t, 8>{});
      break;
    case 16:
      loop(std::integral_constant<int32_t, 16>{});
      break;
    default:
      loop(std::integral_constant<int32_t, 24>{});
      break;
  }
}

}  // namespace
}  // namespace kvx
