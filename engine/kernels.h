// Convolution kernels of the resampler: output frames from TapCount input
// frames and one row of the filter table, interpolated towards the next row.
//
// A row reaches the kernels as two arrays in the order they walk it: for tap
// j = 0 .. L-1, Values[j] and Steps[j] hold table entry L-1-j of the row (its
// value and its step to the next row). The coefficient of tap j is
// c(j) = Values[j] + fraction x Steps[j], and each channel of a frame is the
// sum of c(j) x that channel's input sample j. The input comes split per
// channel, one contiguous array of samples each.
//
// A kernel computes a batch of frames that share one row, so that each load
// of the row serves every frame of the batch; each frame has its own start
// in the input, its own fraction and its own output. A frame's result does
// not depend on the other frames of its batch.
//
// The reference kernels accumulate in extended precision, in tap order. The
// fast variants (kernels_avx2.cpp, kernels_avx512.cpp, and a portable one)
// accumulate in double precision in several partial sums; they agree with
// the reference to about 1e-15 on full-scale input. The resampler takes the
// variant ChooseVariant (routinechoice.h) picks when it sets up its
// channels.
#pragma once

#include <cstdint>
#include <span>

#include "engine/cpufeatures.h"

namespace kvx {

// One table row in the order the kernels walk it: TapCount values and
// TapCount steps.
struct KernelRow {
  const double* Values;
  const double* Steps;
  int32_t TapCount;
};

// One frame of a batch: its first input sample (an index into each
// channel's array), its fraction towards the next row (0 <= Fraction < 1),
// and where its channels go (channel c of the kernel to Output[c]).
struct KernelFrame {
  int32_t Slot;
  double Fraction;
  double* Output;
};

// Computes `count` frames that share `row`. `channels` holds one array per
// channel of the kernel (one for mono, two for stereo); frame f reads
// channels[c][frames[f].Slot + j] for j = 0 .. TapCount-1.
// Requires: row.TapCount >= 1; count >= 0.
using KernelRoutine = void (*)(const double* const* channels, const KernelRow& row,
                               const KernelFrame* frames, int32_t count);

// One channel: one double out per frame.
void MonoKernelReference(const double* const* channels, const KernelRow& row,
                         const KernelFrame* frames, int32_t count);
// Two channels, each coefficient applied to both: two doubles out per frame.
void StereoKernelReference(const double* const* channels, const KernelRow& row,
                           const KernelFrame* frames, int32_t count);

// The same two kernels in double precision: plain C++ (any processor), AVX2
// with fused multiply-add (requires CpuSupports(CpuNeed::Avx2Fma)), AVX-512
// (requires CpuSupports(CpuNeed::Avx512)). Same contract as the reference.
void MonoKernelPortable(const double* const* channels, const KernelRow& row,
                        const KernelFrame* frames, int32_t count);
void StereoKernelPortable(const double* const* channels, const KernelRow& row,
                          const KernelFrame* frames, int32_t count);
void MonoKernelAvx2(const double* const* channels, const KernelRow& row, const KernelFrame* frames,
                    int32_t count);
void StereoKernelAvx2(const double* const* channels, const KernelRow& row,
                      const KernelFrame* frames, int32_t count);
void MonoKernelAvx512(const double* const* channels, const KernelRow& row,
                      const KernelFrame* frames, int32_t count);
void StereoKernelAvx512(const double* const* channels, const KernelRow& row,
                        const KernelFrame* frames, int32_t count);

// A matched pair of kernels, an entry of KernelVariants().
struct KernelVariant {
  const char* Name;  // "avx512", "avx2", "portable", "reference"
  KernelRoutine Mono;
  KernelRoutine Stereo;
  CpuNeed Needs;
};

// Every kernel variant built in, fastest first, the reference last (the
// table ChooseVariant picks from).
std::span<const KernelVariant> KernelVariants();

// The kernel the resampler runs for `channels` (1: mono, otherwise stereo),
// from ChooseVariant(KernelVariants()).
KernelRoutine SelectKernel(int32_t channels);

}  // namespace kvx
