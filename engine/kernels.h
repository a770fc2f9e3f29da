// Convolution kernels of the resampler: one output frame from TapCount input
// frames and one row of the filter table, interpolated towards the next row.
//
// For tap j = 0 .. L-1 the coefficient is c(j) = Value + fraction x Step of
// table entry L-1-j of the row (the row is walked backwards while the input
// is walked forwards), and the frame is the sum of c(j) x input frame j per
// channel. The reference kernels accumulate in extended precision, in tap
// order. The fast variants (kernels_avx2.cpp, kernels_avx512.cpp, and a
// portable one) accumulate in double precision in several partial sums;
// they agree with the reference to about 1e-15 on full-scale input. The
// variant is chosen once per process from what the processor supports.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/filterdesign.h"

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

// The same two kernels in double precision: plain C++ (any processor), AVX2
// with fused multiply-add (requires CpuHasAvx2Fma()), AVX-512 (requires
// CpuHasAvx512()). Same contract as the reference.
void MonoKernelPortable(const double* input, const FilterTap* lastTap, double* output,
                        double fraction, int32_t tapCount);
void StereoKernelPortable(const double* input, const FilterTap* lastTap, double* output,
                          double fraction, int32_t tapCount);
void MonoKernelAvx2(const double* input, const FilterTap* lastTap, double* output, double fraction,
                    int32_t tapCount);
void StereoKernelAvx2(const double* input, const FilterTap* lastTap, double* output,
                      double fraction, int32_t tapCount);
void MonoKernelAvx512(const double* input, const FilterTap* lastTap, double* output,
                      double fraction, int32_t tapCount);
void StereoKernelAvx512(const double* input, const FilterTap* lastTap, double* output,
                        double fraction, int32_t tapCount);

// A matched pair of kernels.
struct KernelVariant {
  const char* Name;  // "reference", "portable", "avx2", "avx512"
  KernelRoutine Mono;
  KernelRoutine Stereo;
};

// The variants this processor can run: the reference first, then in order of
// rising speed.
std::vector<KernelVariant> AvailableKernelVariants();

// The reference with `forceReference`, otherwise the fastest available.
KernelVariant ChooseKernelVariant(bool forceReference);

// The variant of this process: ChooseKernelVariant(ForceReferenceRoutines()),
// decided at the first call.
const KernelVariant& ActiveKernelVariant();

// The kernel the resampler runs for `channels` (1: mono, otherwise stereo),
// from the active variant.
KernelRoutine SelectKernel(int32_t channels);

}  // namespace kvx
