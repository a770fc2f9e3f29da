// The ditherer's requantisation loops: one channel's double samples (full
// scale +-1.0) with their noise values to 8, 16 or 24-bit codes, with
// second-order feedback of past quantisation errors, rounding, clipping and
// little-endian storage.
//
// The reference loop takes one frame after another as the algorithm is
// written. The error feedback makes each channel a chain of dependent
// operations, and most of the chain (the rounding to a step) only decides
// which step the sample lands on, which the feedback, a tiny share of the
// error, almost never changes. The fast loops therefore first predict every
// frame's step from the sample without feedback (independent frames,
// vectorised), then run the chain with the predicted step and check each
// prediction against the exact step, redoing the rare frame where they
// differ: the same codes and the same state as the reference, with a chain
// of four operations per frame instead of ten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/routinechoice.h"

namespace kvx {

// What carries over from one call to the next, and the settings.
struct RequantiserState {
  double NoiseNew = 0.0;   // noise value of the last frame
  double NoisePrev = 0.0;  // the one before it
  double Error1 = 0.0;     // quantisation error of the last frame
  double Error2 = 0.0;     // the one before it
  int64_t Clipped = 0;     // samples whose step lay beyond the codes, clipped to them
  double Feedback;         // share of the error fed back
  double HalfLsb;          // half an output step
  double NoiseAmplitude;   // noise scale: one output step times the gain
  double Scale;            // 2^(bits-1)
  double Lsb;              // one output step, 1 / Scale
};

// One channel's run of frames.
struct RequantiserRun {
  RequantiserState* State;
  const double* Samples;  // the first frame's sample; the next is `stride` doubles on
  const double* Noise;    // one noise value per frame, in order
  uint8_t* Output;        // the first frame's bytes; the next are stride x bits/8 bytes on
};

// Requantises `frames` frames of each of `runCount` runs (1 or 2, independent
// channels of the same interleaved buffers), writing only their samples'
// bytes. Requires: bits is 8, 16 or 24; frames >= 0; stride >= 1.
using RequantiseRoutine = void (*)(const RequantiserRun* runs, int32_t runCount,
                                   std::ptrdiff_t stride, int32_t bits, int32_t frames);

// The algorithm frame by frame.
void RequantiseReference(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                         int32_t bits, int32_t frames);
// The predicting loops: any processor (portable), and AVX2 with fused
// multiply-add (requires CpuSupports(CpuNeed::Avx2Fma)).
void RequantisePortable(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                        int32_t bits, int32_t frames);
void RequantiseAvx2(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                    int32_t bits, int32_t frames);

using RequantiseVariant = RoutineVariant<RequantiseRoutine>;
// Every variant built in, fastest first, the reference last (the ditherer
// takes ChooseVariant of them).
std::span<const RequantiseVariant> RequantiseVariants();

}  // namespace kvx
