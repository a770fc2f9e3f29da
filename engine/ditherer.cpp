#include "engine/ditherer.h"

#include <cassert>
#include <cmath>

namespace kvx {

// The loops are compiled in ditherloop.cpp.
extern template void TDITHERER::DitherWidth<8>(const double*, uint8_t*, int32_t);
extern template void TDITHERER::DitherWidth<16>(const double*, uint8_t*, int32_t);
extern template void TDITHERER::DitherWidth<24>(const double*, uint8_t*, int32_t);
extern template void TDITHERER::DitherPairWidth<8>(TDITHERER&, TDITHERER&, const double*, uint8_t*,
                                                   int32_t);
extern template void TDITHERER::DitherPairWidth<16>(TDITHERER&, TDITHERER&, const double*, uint8_t*,
                                                    int32_t);
extern template void TDITHERER::DitherPairWidth<24>(TDITHERER&, TDITHERER&, const double*, uint8_t*,
                                                    int32_t);

TDITHERER::TDITHERER(int32_t bits, int32_t channels, int32_t channelIndex, double gain,
                     double feedback)
    : Bits(bits),
      Channels(channels),
      ChannelIndex(channelIndex),
      Feedback(feedback),
      Scale(std::ldexp(1.0, bits - 1)),
      Lsb(1.0 / Scale),
      NoiseAmplitude(Lsb * gain),
      HalfLsb(0.5 * Lsb) {
  assert(channels > 0 && channelIndex >= 0 && channelIndex < channels);
  switch (bits) {
    case 8:
      DitherRoutine = &TDITHERER::DitherWidth<8>;
      break;
    case 16:
      DitherRoutine = &TDITHERER::DitherWidth<16>;
      break;
    case 24:
      DitherRoutine = &TDITHERER::DitherWidth<24>;
      break;
    default:
      break;
  }
}

void TDITHERER::Dither(const double* samples, uint8_t* output, int32_t frameCount) {
  assert(DitherRoutine != nullptr);
  if (DitherRoutine == nullptr || frameCount <= 0) return;
  (this->*DitherRoutine)(samples, output, frameCount);
}

void TDITHERER::DitherPair(TDITHERER& first, TDITHERER& second, const double* samples,
                           uint8_t* output, int32_t frameCount) {
  assert(first.Bits == second.Bits && first.Channels == second.Channels);
  assert(first.ChannelIndex != second.ChannelIndex);
  if (frameCount <= 0) return;
  switch (first.Bits) {
    case 8:
      DitherPairWidth<8>(first, second, samples, output, frameCount);
      break;
    case 16:
      DitherPairWidth<16>(first, second, samples, output, frameCount);
      break;
    case 24:
      DitherPairWidth<24>(first, second, samples, output, frameCount);
      break;
    default:
      assert(!"unsupported width");
      break;
  }
}

}  // namespace kvx
