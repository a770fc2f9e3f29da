// The ditherer's per-sample loop, one instance per output width. The loop is
// sequential by nature (error feedback, one shared generator), so there is a
// single scalar form.
#include <cmath>
#include <cstddef>

#include "accessories.h"
#include "ditherer.h"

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

}  // namespace

template <int32_t kBits>
void TDITHERER::DitherWidth(const double* samples, uint8_t* output, int32_t frameCount) {
  constexpr std::ptrdiff_t kBytes = kBits / 8;
  constexpr int32_t kMaxCode = (int32_t{1} << (kBits - 1)) - 1;
  constexpr int32_t kMinCode = -(int32_t{1} << (kBits - 1));

  TRANDOMNUMBERGENERATOR& random = SharedRandomGenerator();
  const std::ptrdiff_t stride = Channels;
  const double* in = samples + ChannelIndex;
  uint8_t* out = output + ChannelIndex * kBytes;

  double noiseNew = NoiseNew;
  double noisePrev = NoisePrev;
  double error1 = Error1;
  double error2 = Error2;
  for (int32_t f = 0; f < frameCount; ++f, in += stride, out += stride * kBytes) {
    noisePrev = noiseNew;
    double draws = random.Uniform();
    for (int g = 1; g < 5; ++g) draws += random.Uniform();
    noiseNew = kNoiseWeight * draws;

    const double v = *in + Feedback * (2.0 * error1 - error2);
    const double w = v + HalfLsb + (noiseNew - noisePrev) * NoiseAmplitude;
    // Truncation plus the half step rounds to the nearest step; a negative w
    // goes one step lower, also when it lies exactly on a step.
    double n = std::trunc(Scale * w);
    if (w < 0.0) n -= 1.0;

    int32_t code;
    error2 = error1;
    if (std::isfinite(n)) {
      error1 = v - n * Lsb;  // taken before clipping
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
  NoiseNew = noiseNew;
  NoisePrev = noisePrev;
  Error1 = error1;
  Error2 = error2;
}

template void TDITHERER::DitherWidth<8>(const double*, uint8_t*, int32_t);
template void TDITHERER::DitherWidth<16>(const double*, uint8_t*, int32_t);
template void TDITHERER::DitherWidth<24>(const double*, uint8_t*, int32_t);

}  // namespace kvx
