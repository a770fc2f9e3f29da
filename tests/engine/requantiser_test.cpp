/*
 * Checks each fast requantise variant against the reference routine. For every mix of sample kind,
 * bit depth, channel layout and gain/feedback setting, both routines get the same samples and
 * noise in the same series of call sizes. Their output bytes and carried per-run state must match
 * bit for bit. MakeState builds the starting state, MakeSamples and MakeNoise build the inputs,
 * and Requantise drives a routine over them. Two smaller tests check that the reference writes
 * only its own channels and that the tier choice picks the reference or not.
 */
#include "engine/requantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/routinechoice.h"

namespace kvx {
namespace {

// The fast variants this processor runs; each must match the reference.
std::vector<RequantiseVariant> FastVariants() {
  // Only variants this processor supports are kept; the dropped last entry would otherwise be
  // compared with itself.
  std::vector<RequantiseVariant> variants = SupportedVariants(RequantiseVariants());
  variants.pop_back();  // the reference
  return variants;
}

RequantiserState MakeState(int32_t bits, double gain, double feedback) {
  RequantiserState q;
  q.Feedback = feedback;
  // For 16 bits: Scale 32768, Lsb 1/32768, HalfLsb 1/65536; a gain of 0 gives zero noise
  // amplitude.
  q.Scale = std::ldexp(1.0, bits - 1);
  q.Lsb = 1.0 / q.Scale;
  q.NoiseAmplitude = q.Lsb * gain;
  q.HalfLsb = 0.5 * q.Lsb;
  return q;
}

// Samples of one kind for `frames` frames of `channels` interleaved
// channels, each channel its own.
std::vector<double> MakeSamples(const std::string& kind, int32_t bits, int32_t channels,
                                int32_t frames) {
  const double lsb = std::ldexp(1.0, -(bits - 1));
  const double inf = std::numeric_limits<double>::infinity();
  // A fixed seed, so the "steps" samples are the same on every call.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> stepDraw(-300, 300);
  std::vector<double> samples(static_cast<size_t>(frames) * channels);
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      double s = 0.0;
      if (kind == "music") {
        s = 0.45 * std::sin(f * (0.013 + 0.004 * c)) + 0.3 * std::sin(f * 0.31 + c);
      } else if (kind == "silence") {
        s = 0.0;
      } else if (kind == "steps") {
        // Exactly on steps and half steps, where the rounding decides.
        s = stepDraw(random) * 0.5 * lsb;
      } else if (kind == "quiet") {
        // A thousandth of a step, with a tiny 1e-300 added every eleventh frame.
        s = 1e-3 * lsb * std::sin(f * 0.7 + c) + (f % 11 == 0 ? 1e-300 : 0.0);
      } else if (kind == "clipping") {
        s = 1.3 * std::sin(f * 0.05 + c);
      } else if (kind == "specials") {
        // Every fifth frame takes one of seven special values, rotated by channel; frame 10 of
        // channel 1 takes index (2 + 1) % 7 = 3, which is 1e300.
        const double specials[] = {std::nan(""), inf, -inf, 1e300, -1e300, 5e-324, -0.0};
        s = f % 5 == 0 ? specials[(f / 5 + c) % 7] : 0.2 * std::sin(f * 0.1);
      }
      samples[static_cast<size_t>(f) * channels + c] = s;
    }
  }
  return samples;
}

std::vector<double> MakeNoise(int32_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  // The draw divided by 16777216 lies in [0, 5), so each noise value lies in [0, 1.85).
  std::uniform_int_distribution<int32_t> sum(0, 5 * 16777215);
  std::vector<double> noise(frames);
  for (double& n : noise) n = 0.37 * (sum(random) / 16777216.0);
  return noise;
}

struct Outcome {
  std::vector<uint8_t> bytes;
  std::vector<RequantiserState> states;
};

// Requantises channels `first` and `first + runCount - 1` of `samples` with
// `routine`, in calls of the sizes given.
Outcome Requantise(RequantiseRoutine routine, const std::vector<double>& samples, int32_t channels,
                   int32_t runCount, int32_t bits, double gain, double feedback,
                   const std::vector<int32_t>& calls) {
  const int32_t frames = static_cast<int32_t>(samples.size()) / channels;
  const int32_t width = bits / 8;
  Outcome outcome;
  // Bytes that no run writes keep 0xA5, so stray writes show.
  outcome.bytes.assign(samples.size() * width, 0xA5);
  outcome.states.assign(runCount, MakeState(bits, gain, feedback));
  std::vector<std::vector<double>> noise;
  // Seeds 11 and 12, so the two runs draw different noise.
  for (int32_t l = 0; l < runCount; ++l) noise.push_back(MakeNoise(frames, 11 + l));
  int32_t done = 0;
  for (int32_t count : calls) {
    RequantiserRun runs[2];
    for (int32_t l = 0; l < runCount; ++l) {
      // Run 0 takes channel 0 and run 1 the last channel, so with three channels the middle one is
      // never requantised.
      const int32_t channel = l == 0 ? 0 : channels - 1;
      // Each call starts `done` frames in, while the state persists in `outcome.states`, so the
      // calls must join as one run would.
      runs[l] = {&outcome.states[l],
                 samples.data() + static_cast<size_t>(done) * channels + channel,
                 noise[l].data() + done,
                 outcome.bytes.data() + (static_cast<size_t>(done) * channels + channel) * width};
    }
    // `runs` holds two entries, so runCount may not exceed 2.
    routine(runs, runCount, channels, bits, count);
    done += count;
  }
  // The call sizes must sum to the sample frames; 1 + 255 + 0 + 257 + 256 + 2 + 529 = 1300.
  EXPECT_EQ(done, frames);
  return outcome;
}

void ExpectSameState(const RequantiserState& actual, const RequantiserState& expected) {
  // Bit for bit, so that a differing sign of zero shows too.
  EXPECT_EQ(std::signbit(actual.Error1), std::signbit(expected.Error1));
  EXPECT_EQ(std::signbit(actual.Error2), std::signbit(expected.Error2));
  EXPECT_EQ(actual.Error1, expected.Error1);
  EXPECT_EQ(actual.Error2, expected.Error2);
  EXPECT_EQ(actual.NoiseNew, expected.NoiseNew);
  EXPECT_EQ(actual.NoisePrev, expected.NoisePrev);
}

TEST(Requantiser, FastVariantsGiveTheReferenceBytesAndState) {
  struct Layout {
    int32_t channels;
    int32_t runCount;
  };
  struct Settings {
    double gain;
    double feedback;
  };
  // Call sizes around the fast loop's passes of 256 frames, and one frame.
  const std::vector<int32_t> calls = {1, 255, 0, 257, 256, 2, 529};
  // Must equal the sum of `calls`, which Requantise checks.
  const int32_t frames = 1300;
  for (const RequantiseVariant& variant : FastVariants()) {
    for (const char* kind : {"music", "silence", "steps", "quiet", "clipping", "specials"}) {
      for (int32_t bits : {8, 16, 24}) {
        // {3, 1} leaves two of three channels untouched, and {3, 2} skips the middle one.
        for (const Layout layout : {Layout{1, 1}, Layout{2, 2}, Layout{3, 2}, Layout{3, 1}}) {
          // The engine's settings, and a strong feedback that changes many
          // predicted steps.
          for (const Settings settings : {Settings{1.0, 3e-5}, Settings{1.0, 0.45},
                                          Settings{0.0, 0.0}, Settings{40.0, 3e-5}}) {
            SCOPED_TRACE(testing::Message()
                         << variant.Name << ", " << kind << ", " << bits << " bits, "
                         << layout.channels << " channels, " << layout.runCount << " runs, gain "
                         << settings.gain << ", feedback " << settings.feedback);
            const std::vector<double> samples = MakeSamples(kind, bits, layout.channels, frames);
            const Outcome expected =
                Requantise(RequantiseReference, samples, layout.channels, layout.runCount, bits,
                           settings.gain, settings.feedback, calls);
            const Outcome actual =
                Requantise(variant.Run, samples, layout.channels, layout.runCount, bits,
                           settings.gain, settings.feedback, calls);
            // ASSERT stops at the first mismatch instead of flooding the log across the many
            // combinations.
            ASSERT_EQ(actual.bytes, expected.bytes);
            for (int32_t l = 0; l < layout.runCount; ++l) {
              ExpectSameState(actual.states[l], expected.states[l]);
            }
          }
        }
      }
    }
  }
}

TEST(Requantiser, ReferenceWritesOnlyItsChannels) {
  // Three channels, the outer two requantised: the middle one's bytes stay.
  const std::vector<double> samples = MakeSamples("music", 16, 3, 300);
  const Outcome outcome = Requantise(RequantiseReference, samples, 3, 2, 16, 1.0, 3e-5, {300});
  for (size_t i = 0; i < outcome.bytes.size(); ++i) {
    // At two bytes a sample, i / 2 is the sample index, and % 3 == 1 picks the middle channel;
    // bytes 2 and 3 are sample 1.
    if (i / 2 % 3 == 1) {
      ASSERT_EQ(outcome.bytes[i], 0xA5) << "byte " << i;
    }
  }
}

TEST(Requantiser, ChoiceFollowsTheReferenceSwitch) {
  // The reference tier must give the reference routine, and the fastest tier some other routine.
  EXPECT_EQ(ChooseVariant(RequantiseVariants(), RoutineTier::Reference).Run, RequantiseReference);
  EXPECT_NE(ChooseVariant(RequantiseVariants(), RoutineTier::Fastest).Run, RequantiseReference);
}

}  // namespace
}  // namespace kvx
