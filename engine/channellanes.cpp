/*
 * Builds one lane per pair of channels, the last channel alone when the count is odd. Each lane
 * has its own aligned buffer of frames times width doubles. Split copies interleaved frames into
 * the lanes for the lanes' kernels.
 */
#include "engine/channellanes.h"

#include <cassert>
#include <cstddef>

namespace kvx {

ChannelLanes::ChannelLanes(int32_t channels, int32_t frames) : channels_(channels) {
  assert(channels >= 1 && frames >= 0);
  for (int32_t first = 0; first < channels; first += 2) {
    const int32_t width = channels - first >= 2 ? 2 : 1;
    lanes_.push_back({first, width, SelectKernel(width),
                      AlignedBuffer<double>(static_cast<std::size_t>(frames) * width)});
  }
}

void ChannelLanes::Split(const double* source, int32_t frames) {
  const std::ptrdiff_t stride = channels_;
  for (Lane& lane : lanes_) {
    const double* in = source + lane.FirstChannel;
    double* out = lane.Samples.Data();
    // Width-2 lanes keep their two channels interleaved as pairs.
    if (lane.Width == 2) {
      for (int32_t f = 0; f < frames; ++f, in += stride, out += 2) {
        out[0] = in[0];
        out[1] = in[1];
      }
    } else {
      for (int32_t f = 0; f < frames; ++f, in += stride) out[f] = in[0];
    }
  }
}

}  // namespace kvx
