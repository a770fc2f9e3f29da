// The ditherer's per-sample loops, one instance per output width. The noise
// of a run of frames is drawn in one block from the shared generator (the
// same numbers, in the same order, as one draw at a time, which
// ForceReferenceRoutines() restores). The error feedback makes each
// channel's loop a chain of dependent operations, so the two channels of a
// stereo buffer run side by side in one loop.
#include <cmath>
#include <cstddef>

#include "engine/accessories.h"
#include "engine/cpufeatures.h"
#include "engine/ditherer.h"

namespace kvx {

namespace {

// Weight of each of the five uniform draws in one noise value.
constexpr double kNoiseWeight = 0.37;

// Stores the clipped code `n` little-endian in the file's layout.
template <int32_t kBits>
void StoreSample(int32_t n, uint8_t* out) {
  if constexpr (kBits == 8) {
    out[0] = static_cast<uint8_t>(n + 128);
  } else {
    const uint32_t bits = static_cast<uint32_t>(n);
    for (int32_t b = 0; b < kBits / 8; ++b) out[b] = static_cast<uint8_t>(bits >> (8 * b));
  }
}

// Frames whose noise is drawn in one block by Dither: 5 x 512 numbers,
// 20 KB on the stack.
constexpr int32_t kNoiseFrames = 512;

// The state of one channel's requantisation while a loop runs.
template <int32_t kBits>
struct Requantiser {
  static constexpr std::ptrdiff_t kBytes = kBits / 8;
  static constexpr int32_t kMaxCode = (int32_t{1} << (kBits - 1)) - 1;
  static constexpr int32_t kMinCode = -(int32_t{1} << (kBits - 1));

  double noiseNew, noisePrev, error1, error2;
  double feedback, halfLsb, noiseAmplitude, scale, lsb;

  // Requantises sample `s` with noise value `noise` into `out`.
  void Step(double s, double noise, uint8_t* out) {
    noisePrev = noiseNew;
    noiseNew = noise;
    const double v = s + feedback * (2.0 * error1 - error2);
    const double w = v + halfLsb + (noiseNew - noisePrev) * noiseAmplitude;
    // Truncation plus the half step rounds to the nearest step; a negative
    // w goes one step lower, also when it lies exactly on a step.
    const double n = std::trunc(scale * w) - (w < 0.0 ? 1.0 : 0.0);
    int32_t code;
    error2 = error1;
    if (std::isfinite(n)) [[likely]] {
      error1 = v - n * lsb;  // taken before clipping
      code = n > kMaxCode ? kMaxCode : n < kMinCode ? kMinCode : static_cast<int32_t>(n);
    } else {
      // A non-finite sample is stored as silence (NaN) or full scale
      // (infinity) and kept out of the error state, which would otherwise
      // stay non-finite for the rest of the stream.
      error1 = 0.0;
      code = std::isnan(n) ? 0 : n > 0.0 ? kMaxCode : kMinCode;
    }
    StoreSample<kBits>(code, out);
  }
};

}  // namespace

void TDITHERER::DrawNoise(double* noise, int32_t frames) {
  TRANDOMNUMBERGENERATOR& random = SharedRandomGenerator();
  const bool oneByOne = ForceReferenceRoutines();
  double draws[5 * kNoiseFrames];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = frames - done < kNoiseFrames ? frames - done : kNoiseFrames;
    // Five draws per frame, in the generator's order. Each draw is a
    // multiple of 2^-24 below 1, so their sum is exact in any order.
    if (oneByOne) {
      for (int32_t i = 0; i < 5 * n; ++i) draws[i] = random.Uniform();
    } else {
      random.UniformBlock(draws, 5 * n);
    }
    for (int32_t f = 0; f < n; ++f) {
      const double* d = draws + 5 * f;
      noise[done + f] = kNoiseWeight * ((((d[0] + d[1]) + d[2]) + d[3]) + d[4]);
    }
    done += n;
  }
}

template <int32_t kBits>
void TDITHERER::DitherWidth(const double* samples, uint8_t* output, int32_t frameCount) {
  Requantiser<kBits> q{NoiseNew, NoisePrev,      Error1, Error2, Feedback,
                       HalfLsb,  NoiseAmplitude, Scale,  Lsb};
  const std::ptrdiff_t stride = Channels;
  const double* in = samples + ChannelIndex;
  uint8_t* out = output + ChannelIndex * q.kBytes;
  double noise[kNoiseFrames];
  for (int32_t done = 0; done < frameCount;) {
    const int32_t n = frameCount - done < kNoiseFrames ? frameCount - done : kNoiseFrames;
    DrawNoise(noise, n);
    for (int32_t f = 0; f < n; ++f, in += stride, out += stride * q.kBytes) {
      q.Step(*in, noise[f], out);
    }
    done += n;
  }
  NoiseNew = q.noiseNew;
  NoisePrev = q.noisePrev;
  Error1 = q.error1;
  Error2 = q.error2;
}

template <int32_t kBits>
void TDITHERER::DitherPairWidth(TDITHERER& first, TDITHERER& second, const double* samples,
                                uint8_t* output, int32_t frameCount) {
  // The noise of all frames of the first channel is drawn before that of the
  // second, as two calls of Dither would draw it; then the two channels,
  // independent of each other, are requantised side by side.
  if (first.Noise.size() < static_cast<size_t>(frameCount)) first.Noise.resize(frameCount);
  if (second.Noise.size() < static_cast<size_t>(frameCount)) second.Noise.resize(frameCount);
  first.DrawNoise(first.Noise.data(), frameCount);
  second.DrawNoise(second.Noise.data(), frameCount);
  Requantiser<kBits> a{first.NoiseNew,       first.NoisePrev, first.Error1,
                       first.Error2,         first.Feedback,  first.HalfLsb,
                       first.NoiseAmplitude, first.Scale,     first.Lsb};
  Requantiser<kBits> b{second.NoiseNew,       second.NoisePrev, second.Error1,
                       second.Error2,         second.Feedback,  second.HalfLsb,
                       second.NoiseAmplitude, second.Scale,     second.Lsb};
  const std::ptrdiff_t stride = first.Channels;
  const double* inA = samples + first.ChannelIndex;
  const double* inB = samples + second.ChannelIndex;
  uint8_t* outA = output + first.ChannelIndex * a.kBytes;
  uint8_t* outB = output + second.ChannelIndex * b.kBytes;
  const double* noiseA = first.Noise.data();
  const double* noiseB = second.Noise.data();
  for (int32_t f = 0; f < frameCount; ++f) {
    a.Step(inA[f * stride], noiseA[f], outA + f * stride * a.kBytes);
    b.Step(inB[f * stride], noiseB[f], outB + f * stride * b.kBytes);
  }
  first.NoiseNew = a.noiseNew;
  first.NoisePrev = a.noisePrev;
  first.Error1 = a.error1;
  first.Error2 = a.error2;
  second.NoiseNew = b.noiseNew;
  second.NoisePrev = b.noisePrev;
  second.Error1 = b.error1;
  second.Error2 = b.error2;
}

template void TDITHERER::DitherWidth<8>(const double*, uint8_t*, int32_t);
template void TDITHERER::DitherWidth<16>(const double*, uint8_t*, int32_t);
template void TDITHERER::DitherWidth<24>(const double*, uint8_t*, int32_t);
template void TDITHERER::DitherPairWidth<8>(TDITHERER&, TDITHERER&, const double*, uint8_t*,
                                            int32_t);
template void TDITHERER::DitherPairWidth<16>(TDITHERER&, TDITHERER&, const double*, uint8_t*,
                                             int32_t);
template void TDITHERER::DitherPairWidth<24>(TDITHERER&, TDITHERER&, const double*, uint8_t*,
                                             int32_t);

}  // namespace kvx
