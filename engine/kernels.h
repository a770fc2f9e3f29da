// Convolution kernels of the resampler: one output frame from TapCount input
// frames and one row of the filter table, interpolated towards the next row.
//
// For tap j = 0 .. L-1 the coefficient is c(j) = Value + fraction x Step of
// table entry L-1-j of the row (the row is walked backwards while the input
// is walked forwards), and the frame is the sum of c(j) x input frame j per
// channel. The reference kernels here accumulate in extended precision; any
// faster variant must agree with them.
#pragma once

#include <cstdint>

#include "filterdesign.h"

namespace kvx {

// Computes one output frame.
// Requires: `input` points to tapCount frames (of the kernel's channel
// count, interleaved); `lastTap` points to entry L-1 of a row that has a
// next row; 0 <= fraction < 1; tapCount >= 1.
using KernelRoutine = void (*)(const double* input, const FilterTap* lastTap, double* output,
                               double fraction, int32_t tapCount);

// One channel: one double per tap, one double out.
void MonoKernelReference(const double* input, const FilterTap* lastTap, double* output,
                         double fraction, int32_t tapCount);
// Two channels: two doubles per tap (channel 0, channel 1), each
// coefficient applied to both; two doubles out.
void StereoKernelReference(const double* input, const FilterTap* lastTap, double* output,
                           double fraction, int32_t tapCount);

// The kernel the resampler runs for `channels` (1: mono, otherwise stereo).
KernelRoutine SelectKernel(int32_t channels);

}  // namespace kvx
