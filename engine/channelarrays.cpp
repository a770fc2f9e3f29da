/*
 * Implements the per-channel input arrays. The constructor places every channel's array in one
 * block, its own or the caller's, each array a whole number of 64-byte lines after the one before.
 * It then pairs the channels into groups, each with its kernel. Split, Move and Zero fill and
 * shift the same slots in every channel. Compute runs each group's kernel over the frames,
 * shifting the output pointers for groups after channel 0.
 */
#include "engine/channelarrays.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

namespace kvx {

std::size_t ChannelArrays::Stride(int32_t frames) {
  // Rounds up to a multiple of 8 doubles, which is 64 bytes: 13 frames give 16. In a 64-byte
  // aligned block, each channel's array then starts a line.
  return (static_cast<std::size_t>(frames) + 7) / 8 * 8;
}

std::size_t ChannelArrays::MemoryBytes(int32_t channels, int32_t frames) {
  return static_cast<std::size_t>(channels) * Stride(frames) * sizeof(double);
}

ChannelArrays::ChannelArrays(int32_t channels, int32_t frames)
    : ChannelArrays(channels, frames, nullptr) {}

ChannelArrays::ChannelArrays(int32_t channels, int32_t frames, double* memory)
    : channels_(channels) {
  assert(channels >= 1 && frames >= 0);
  if (memory == nullptr) {
    own_ = AlignedBuffer<double>(static_cast<std::size_t>(channels) * Stride(frames));
    memory = own_.Data();
  }
  for (int32_t c = 0; c < channels; ++c) samples_.push_back(memory + c * Stride(frames));
  for (int32_t first = 0; first < channels; first += 2) {
    // Pairs from channel 0 on. For example, 5 channels give groups at 0 (width 2), 2 (width 2) and
    // 4 (width 1).
    const int32_t width = channels - first >= 2 ? 2 : 1;
    groups_.push_back({first, width, SelectKernel(width)});
  }
}

void ChannelArrays::Split(const double* source, int32_t firstSlot, int32_t frames) {
  const std::ptrdiff_t stride = channels_;
  for (int32_t c = 0; c < channels_; ++c) {
    const double* in = source + c;
    double* out = samples_[c] + firstSlot;
    for (int32_t f = 0; f < frames; ++f, in += stride) out[f] = *in;
  }
}

void ChannelArrays::Move(int32_t from, int32_t to, int32_t frames) {
  for (double* samples : samples_) {
    std::memmove(samples + to, samples + from, static_cast<std::size_t>(frames) * sizeof(double));
  }
}

void ChannelArrays::Zero(int32_t firstSlot, int32_t frames) {
  for (double* samples : samples_) std::fill_n(samples + firstSlot, frames, 0.0);
}

void ChannelArrays::Compute(const KernelRow& row, const KernelFrame* frames, int32_t count) const {
  assert(count >= 0 && count <= MaxFrames);
  for (const ChannelGroup& group : groups_) {
    // For a width-1 group both entries point to the same channel.
    const double* channels[2] = {Channel(group.FirstChannel),
                                 Channel(group.FirstChannel + group.Width - 1)};
    if (group.FirstChannel == 0) {
      group.Kernel(channels, row, frames, count);
      continue;
    }
    // The group's channels start further into each output frame.
    KernelFrame shifted[MaxFrames];
    for (int32_t f = 0; f < count; ++f) {
      shifted[f] = {frames[f].Slot, frames[f].Fraction, frames[f].Output + group.FirstChannel};
    }
    group.Kernel(channels, row, shifted, count);
  }
}

}  // namespace kvx
