#include "engine/ditherer.h"

#include <cassert>
#include <cmath>

#include "engine/accessories.h"
#include "engine/routinechoice.h"

namespace kvx {

namespace {

// Weight of each of the five uniform draws in one noise value.
constexpr double kNoiseWeight = 0.37;

// Frames whose noise Dither draws in one block (4 KB on the stack).
constexpr int32_t kNoiseFrames = 512;

bool IsDitheredWidth(int32_t bits) { return bits == 8 || bits == 16 || bits == 24; }

}  // namespace

TDITHERER::TDITHERER(int32_t bits, int32_t channels, int32_t channelIndex, double gain,
                     double feedback)
    : TDITHERER(bits, channels, channelIndex, gain, feedback, SharedRandomGenerator()) {}

TDITHERER::TDITHERER(int32_t bits, int32_t channels, int32_t channelIndex, double gain,
                     double feedback, TRANDOMNUMBERGENERATOR& random)
    : Random_(&random), Bits_(bits), Channels_(channels), ChannelIndex_(channelIndex) {
  assert(channels > 0 && channelIndex >= 0 && channelIndex < channels);
  State_.Feedback = feedback;
  State_.Scale = std::ldexp(1.0, bits - 1);
  State_.Lsb = 1.0 / State_.Scale;
  State_.NoiseAmplitude = State_.Lsb * gain;
  State_.HalfLsb = 0.5 * State_.Lsb;
  UseReferenceRoutines(ActiveRoutineTier() == RoutineTier::Reference);
}

void TDITHERER::Restart() {
  State_.NoiseNew = State_.NoisePrev = 0.0;
  State_.Error1 = State_.Error2 = 0.0;
  State_.Clipped = 0;
}

void TDITHERER::UseReferenceRoutines(bool reference) {
  const RoutineTier tier = reference ? RoutineTier::Reference : RoutineTier::Fastest;
  Routine_ = ChooseVariant(RequantiseVariants(), tier).Run;
  NoiseLoops_ = &ChooseVariant(UniformBlockVariants(), tier);
}

RequantiserRun TDITHERER::Run(const double* samples, const double* noise, uint8_t* output) {
  return {&State_, samples + ChannelIndex_, noise, output + ChannelIndex_ * (Bits_ / 8)};
}

void TDITHERER::DrawNoise(double* noise, int32_t frames) {
  // Each draw is a multiple of 2^-24 below 1, so every variant's sums of
  // five are exact and equal.
  Random_->UniformFiveSums(noise, frames, *NoiseLoops_);
  for (int32_t f = 0; f < frames; ++f) noise[f] *= kNoiseWeight;
}

void TDITHERER::Dither(const double* samples, uint8_t* output, int32_t frameCount) {
  assert(IsDitheredWidth(Bits_));
  if (!IsDitheredWidth(Bits_)) return;
  double noise[kNoiseFrames];
  const std::ptrdiff_t stride = Channels_;
  for (int32_t done = 0; done < frameCount;) {
    const int32_t n = frameCount - done < kNoiseFrames ? frameCount - done : kNoiseFrames;
    DrawNoise(noise, n);
    const RequantiserRun run =
        Run(samples + done * stride, noise, output + done * stride * (Bits_ / 8));
    Routine_(&run, 1, stride, Bits_, n);
    done += n;
  }
}

double* TDITHERER::NoiseFor(int32_t frames) {
  if (frames <= NoiseMemoryFrames_) return NoiseMemory_;
  if (Noise_.size() < static_cast<size_t>(frames)) Noise_.resize(static_cast<size_t>(frames));
  return Noise_.data();
}

void TDITHERER::DitherPair(TDITHERER& first, TDITHERER& second, const double* samples,
                           uint8_t* output, int32_t frameCount) {
  assert(first.Bits_ == second.Bits_ && first.Channels_ == second.Channels_);
  assert(first.ChannelIndex_ != second.ChannelIndex_);
  assert(IsDitheredWidth(first.Bits_));
  if (frameCount <= 0 || !IsDitheredWidth(first.Bits_)) return;
  // The noise of all frames of the first channel is drawn before that of the
  // second, as two calls of Dither would draw it; then the two channels,
  // independent of each other, are requantised side by side.
  double* firstNoise = first.NoiseFor(frameCount);
  double* secondNoise = second.NoiseFor(frameCount);
  first.DrawNoise(firstNoise, frameCount);
  second.DrawNoise(secondNoise, frameCount);
  const RequantiserRun runs[2] = {first.Run(samples, firstNoise, output),
                                  second.Run(samples, secondNoise, output)};
  first.Routine_(runs, 2, first.Channels_, first.Bits_, frameCount);
}

}  // namespace kvx
