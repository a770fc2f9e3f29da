// Per-channel requantisation of the engine's double samples (full scale
// +-1.0) to 8, 16 or 24-bit integer WAV samples: high-passed noise of about
// one output step from a random generator, second-order feedback of
// past quantisation errors, rounding, clipping, little-endian storage.
// Stored forms: 8 bits one unsigned byte (n + 128); 16 bits two bytes, two's
// complement; 24 bits three bytes, the low 24 bits of n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/requantiser.h"

namespace kvx {

struct UniformBlockVariant;
class TRANDOMNUMBERGENERATOR;

class TDITHERER {
 public:
  // bits: 8, 16 or 24 (any other width gets no routine and must not be
  // dithered). channels: samples per frame. channelIndex: the channel served,
  // 0-based. gain: noise amplitude in output steps (the engine uses 1.0).
  // feedback: error feedback factor (the engine uses 3e-05).
  // Requires: channels > 0, 0 <= channelIndex < channels.
  TDITHERER(int32_t bits, int32_t channels, int32_t channelIndex, double gain, double feedback);
  // The same, drawing from `random` (which must outlive the ditherer)
  // instead of the shared generator.
  TDITHERER(int32_t bits, int32_t channels, int32_t channelIndex, double gain, double feedback,
            TRANDOMNUMBERGENERATOR& random);

  // Requantises this ditherer's channel of `frameCount` interleaved frames.
  // Reads only the samples ChannelIndex_ + f * Channels_ of `samples` and
  // writes only the bytes of those samples in `output`, which holds the same
  // frames in the file's encoding. Draws five numbers from its generator
  // per frame; noise and error state carry over to the next call.
  // Requires: StartUp() has run; Bits_ is 8, 16 or 24.
  void Dither(const double* samples, uint8_t* output, int32_t frameCount);

  // The same as first.Dither(...) followed by second.Dither(...) on the same
  // buffers (the same bytes, the same draws in the same order), faster: the
  // two channels are requantised side by side. Each ditherer keeps a noise
  // buffer of the largest frameCount seen, so that only the first call
  // allocates. Requires: both have the same Bits_ and Channels_, and serve
  // different channels.
  static void DitherPair(TDITHERER& first, TDITHERER& second, const double* samples,
                         uint8_t* output, int32_t frameCount);
  // Sizes the noise buffer for DitherPair calls of up to `frames` frames now,
  // so that they allocate nothing.
  void ReserveNoise(int32_t frames) { Noise_.resize(static_cast<std::size_t>(frames)); }
  // The same with the caller's `memory` of `frames` doubles as the buffer
  // (the caller's block of buffers); it stays the caller's and must
  // outlive the ditherer's DitherPair calls.
  void UseNoiseMemory(double* memory, int32_t frames) {
    NoiseMemory_ = memory;
    NoiseMemoryFrames_ = frames;
  }

  // Samples stored at the end of the range because their step lay beyond
  // it (a NaN, stored as silence, is not counted), since the start.
  int64_t Clipped() const { return State_.Clipped; }
  // Back to the state of a new ditherer: no noise, no error, no clip.
  void Restart();

  // The reference routines (the requantisation loop frame by frame, the
  // generator one number at a time) instead of the fast ones: the same
  // bytes and draws, slower. The default follows ActiveRoutineTier() when
  // the ditherer is made. DitherPair runs the first ditherer's choice.
  void UseReferenceRoutines(bool reference);

 private:
  // Draws the noise values of `frames` frames: five numbers each from the
  // generator, 0.37 times their sum.
  void DrawNoise(double* noise, int32_t frames);
  RequantiserRun Run(const double* samples, const double* noise, uint8_t* output);

  TRANDOMNUMBERGENERATOR* Random_;  // the generator drawn from; not owned
  int32_t Bits_;
  int32_t Channels_;
  int32_t ChannelIndex_;
  RequantiserState State_;
  // The routines of the ditherer's tier: ChooseVariant of RequantiseVariants()
  // and of UniformBlockVariants().
  RequantiseRoutine Routine_;
  const UniformBlockVariant* NoiseLoops_;
  // The buffer of DitherPair's noise values of this channel: NoiseMemory_
  // when it holds the frames of the call, otherwise Noise_.
  double* NoiseFor(int32_t frames);
  std::vector<double> Noise_;
  double* NoiseMemory_ = nullptr;
  int32_t NoiseMemoryFrames_ = 0;
};

}  // namespace kvx
