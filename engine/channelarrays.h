// ChannelArrays: an input block split per channel, and the kernels that
// serve any channel count from it. Each channel's samples of a whole block
// lie in one contiguous array, so that a kernel loads a run of taps of a
// channel with one plain load. The channels are computed in groups of two
// (the stereo kernel) and one group of a single channel when the count is odd
// (the mono kernel), at the cost per channel of a stereo conversion; the
// kernel of a group writes its channels straight into their places in the
// interleaved output frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/alignedbuffer.h"
#include "engine/kernels.h"

namespace kvx {

class ChannelArrays {
 public:
  // The most frames one Compute call takes.
  static constexpr int32_t MaxFrames = 16;

  ChannelArrays() = default;
  // Arrays for `channels` channels of up to `frames` frames each, in memory
  // of their own. Requires: channels >= 1, frames >= 0.
  ChannelArrays(int32_t channels, int32_t frames);
  // The same in `memory`, MemoryBytes(channels, frames) bytes on a 64-byte
  // boundary that stay the caller's and outlive the arrays.
  ChannelArrays(int32_t channels, int32_t frames, double* memory);
  static std::size_t MemoryBytes(int32_t channels, int32_t frames);

  // Copies `frames` interleaved frames of `source` into the channels' arrays,
  // frame 0 to slot `firstSlot` of each. Requires: the slots within the size
  // given.
  void Split(const double* source, int32_t firstSlot, int32_t frames);
  // Moves slots from .. from+frames-1 of every channel to slots to ..
  // to+frames-1 (the ranges may overlap).
  void Move(int32_t from, int32_t to, int32_t frames);
  // Sets slots firstSlot .. firstSlot+frames-1 of every channel to zero.
  void Zero(int32_t firstSlot, int32_t frames);

  // Computes `count` output frames that share `row`: frame f from the
  // channels' samples from frames[f].Slot on, all channels interleaved from
  // frames[f].Output on. Only reads the arrays; callable from several threads
  // at once for different output frames.
  // Requires: 0 <= count <= MaxFrames.
  void Compute(const KernelRow& row, const KernelFrame* frames, int32_t count) const;

  // Channel c's samples.
  const double* Channel(int32_t c) const { return samples_[c]; }

 private:
  // Channels FirstChannel .. FirstChannel + Width - 1 and their kernel.
  struct ChannelGroup {
    int32_t FirstChannel;
    int32_t Width;         // 2, or 1 for the odd channel at the end
    KernelRoutine Kernel;  // SelectKernel(Width)
  };

  // Doubles from one channel's array to the next: frames rounded up to 64
  // bytes.
  static std::size_t Stride(int32_t frames);

  int32_t channels_ = 0;
  AlignedBuffer<double> own_;     // the arrays, unless the caller's memory holds them
  std::vector<double*> samples_;  // each channel's array
  std::vector<ChannelGroup> groups_;
};

}  // namespace kvx
