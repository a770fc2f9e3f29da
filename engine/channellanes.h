// ChannelLanes: frames of more than two channels, split into lanes of two
// channels (and one of a single channel when the count is odd) so that the
// stereo and mono kernels serve any channel count at the cost per channel of
// a stereo conversion. Each lane holds its channels' samples of a whole input
// block, interleaved as the kernels read them; the kernel of a lane writes
// its channels straight into their places in an interleaved output frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/alignedbuffer.h"
#include "engine/kernels.h"

namespace kvx {

class ChannelLanes {
 public:
  // One lane's channels and samples.
  struct Lane {
    int32_t FirstChannel;  // channel of the lane's first sample in a frame
    int32_t Width;         // 2, or 1 for the odd channel at the end
    KernelRoutine Kernel;  // SelectKernel(Width)
    AlignedBuffer<double> Samples;
  };

  ChannelLanes() = default;
  // Lanes for `channels` channels of up to `frames` frames each.
  // Requires: channels >= 1, frames >= 0.
  ChannelLanes(int32_t channels, int32_t frames);

  // Copies `frames` interleaved frames of `source` into the lanes, frame 0
  // to the start of each. Requires: frames within the size given.
  void Split(const double* source, int32_t frames);

  // Computes output frame `output` (all channels, interleaved) from the
  // lanes' frames from `slot` on, with the kernel arguments of KernelRoutine.
  void Compute(int32_t slot, const FilterTap* lastTap, double* output, double fraction,
               int32_t tapCount) const {
    for (const Lane& lane : lanes_) {
      lane.Kernel(lane.Samples.Data() + static_cast<int64_t>(slot) * lane.Width, lastTap,
                  output + lane.FirstChannel, fraction, tapCount);
    }
  }

  const std::vector<Lane>& Lanes() const { return lanes_; }

 private:
  int32_t channels_ = 0;
  std::vector<Lane> lanes_;
};

}  // namespace kvx
