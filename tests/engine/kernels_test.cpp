#include "engine/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/channelarrays.h"
#include "engine/filterdesign.h"
#include "engine/routinechoice.h"

namespace kvx {
namespace {

// A row of four taps by hand, given in the order the kernels walk it.
TEST(ReferenceKernel, InterpolatesTheRowTapByTap) {
  const double values[4] = {4.0, 3.0, 2.0, 1.0};
  const double steps[4] = {0.25, 2.0, -1.0, 0.5};
  const double input[4] = {1.0, 10.0, 100.0, 1000.0};
  const double* channels[1] = {input};
  double out[2] = {0, 0};
  const KernelFrame frames[2] = {{0, 0.0, &out[0]}, {0, 0.5, &out[1]}};
  MonoKernelReference(channels, {values, steps, 4}, frames, 2);
  EXPECT_EQ(out[0], 4.0 * 1 + 3.0 * 10 + 2.0 * 100 + 1.0 * 1000);
  EXPECT_EQ(out[1], 4.125 * 1 + 4.0 * 10 + 1.5 * 100 + 1.25 * 1000);
}

TEST(ReferenceKernel, StereoAppliesEachCoefficientToBothChannels) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int32_t taps : {2, 100, 128, 130, 1000}) {
    std::vector<double> values(taps), steps(taps), left(taps), right(taps);
    for (int32_t j = 0; j < taps; ++j) {
      values[j] = uniform(random);
      steps[j] = uniform(random) * 1e-3;
      left[j] = uniform(random);
      right[j] = uniform(random);
    }
    const KernelRow row{values.data(), steps.data(), taps};
    double monoLeft = 0, monoRight = 0, stereo[2] = {0, 0};
    const double* leftOnly[1] = {left.data()};
    const double* rightOnly[1] = {right.data()};
    const double* both[2] = {left.data(), right.data()};
    const KernelFrame toLeft{0, 0.375, &monoLeft}, toRight{0, 0.375, &monoRight},
        toStereo{0, 0.375, stereo};
    MonoKernelReference(leftOnly, row, &toLeft, 1);
    MonoKernelReference(rightOnly, row, &toRight, 1);
    StereoKernelReference(both, row, &toStereo, 1);
    EXPECT_EQ(stereo[0], monoLeft) << taps << " taps";
    EXPECT_EQ(stereo[1], monoRight) << taps << " taps";
  }
}

TEST(ReferenceKernel, AccumulatesInExtendedPrecision) {
  // 1e16 + 1 - 1e16 loses the 1 in double arithmetic but not with a 64-bit
  // mantissa.
  const double values[3] = {1.0, 1.0, -1.0};
  const double steps[3] = {0.0, 0.0, 0.0};
  const double input[3] = {1e16, 1.0, 1e16};
  const double* channels[1] = {input};
  double out = 0;
  const KernelFrame frame{0, 0.0, &out};
  MonoKernelReference(channels, {values, steps, 3}, &frame, 1);
  EXPECT_EQ(out, 1.0);
}

TEST(KernelSelection, FollowsTheChannelCountAndTheTier) {
  for (RoutineTier tier : {RoutineTier::Fastest, RoutineTier::Reference}) {
    const ScopedRoutineTier scoped(tier);
    const KernelVariant& chosen = ChooseVariant(KernelVariants(), tier);
    EXPECT_EQ(SelectKernel(1), chosen.Mono);
    EXPECT_EQ(SelectKernel(2), chosen.Stereo);
  }
}

TEST(KernelSelection, ForcingTheReferenceOrTakingTheFastest) {
  const KernelVariant& reference = ChooseVariant(KernelVariants(), RoutineTier::Reference);
  EXPECT_STREQ(reference.Name, "reference");
  EXPECT_EQ(reference.Mono, &MonoKernelReference);
  EXPECT_EQ(reference.Stereo, &StereoKernelReference);
  const std::vector<KernelVariant> supported = SupportedVariants(KernelVariants());
  ASSERT_GE(supported.size(), 2u);
  EXPECT_STREQ(supported.back().Name, "reference");
  const KernelVariant& fastest = ChooseVariant(KernelVariants(), RoutineTier::Fastest);
  EXPECT_STREQ(fastest.Name, supported.front().Name);
  // The processor's wide registers are used when it has them.
  const char* expected = CpuSupports(CpuNeed::Avx512)    ? "avx512"
                         : CpuSupports(CpuNeed::Avx2Fma) ? "avx2"
                                                         : "portable";
  EXPECT_STREQ(fastest.Name, expected);
  // A variant is found by name only where it runs.
  for (const KernelVariant& variant : KernelVariants()) {
    const KernelVariant* found = FindVariant(KernelVariants(), variant.Name);
    EXPECT_EQ(found != nullptr, CpuSupports(variant.Needs)) << variant.Name;
    if (found != nullptr) {
      EXPECT_EQ(found->Mono, variant.Mono) << variant.Name;
    }
  }
  EXPECT_EQ(FindVariant(KernelVariants(), "no such variant"), nullptr);
}

// Every fast variant against the extended-precision reference, on random
// full-scale input and random rows, for every tap count a filter can have
// (and the short ones, which exercise the taps done one by one).
class KernelVariantTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (const KernelVariant* v = FindVariant(KernelVariants(), GetParam())) {
      variant_ = *v;
      return;
    }
    GTEST_SKIP() << "kernel variant " << GetParam()
                 << " is not supported by this processor: not tested";
  }
  KernelVariant variant_{};
};

// Random full-scale input for `channels` channels of `frames` samples each
// and a random row of MaxTapCount taps (values within +-1 as a filter's,
// small steps as between neighbouring rows).
struct RandomData {
  RandomData(int32_t channels, int32_t frames, uint64_t seed) : random(seed) {
    for (int32_t c = 0; c < channels; ++c) {
      samples.emplace_back(frames);
      for (double& x : samples.back()) x = fullScale(random);
    }
    for (int32_t j = 0; j < MaxTapCount; ++j) {
      values.push_back(fullScale(random));
      steps.push_back(1e-3 * fullScale(random));
    }
  }
  double Fraction() { return 0.5 * (fullScale(random) + 1.0); }

  std::mt19937_64 random;
  std::uniform_real_distribution<double> fullScale{-1.0, 1.0};
  std::vector<std::vector<double>> samples;
  std::vector<double> values;
  std::vector<double> steps;
};

// Every tap count a kernel may meet: all short ones (which exercise the taps
// done one by one and every tail) and every filter length.
std::vector<int32_t> AllTapCounts() {
  std::vector<int32_t> tapCounts;
  for (int32_t taps = 1; taps < 100; ++taps) tapCounts.push_back(taps);
  for (int32_t taps = 100; taps <= MaxTapCount; taps += 2) tapCounts.push_back(taps);
  return tapCounts;
}

// Batches of one to eleven frames (whole batches of the fast kernels and
// every remainder), each frame at its own unaligned start and with its own
// fraction, against the extended-precision reference frame by frame. A frame
// computed alone must give exactly what it gives within a batch.
TEST_P(KernelVariantTest, AgreesWithTheReferenceForEveryTapCountAndBatch) {
  constexpr int32_t kMaxBatch = 11;
  RandomData data(2, MaxTapCount + 64, 11);
  const double* channels[2] = {data.samples[0].data(), data.samples[1].data()};
  double worst = 0;
  for (int32_t taps : AllTapCounts()) {
    const int32_t count = 1 + taps % kMaxBatch;
    const KernelRow row{data.values.data() + (MaxTapCount - taps), data.steps.data(), taps};
    for (int32_t width : {1, 2}) {
      SCOPED_TRACE(testing::Message()
                   << width << " channels, " << taps << " taps, " << count << " frames");
      std::vector<double> expected(kMaxBatch * 2), actual(kMaxBatch * 2), alone(2);
      std::vector<KernelFrame> reference, fast;
      for (int32_t f = 0; f < count; ++f) {
        const int32_t slot = (taps * 7 + f * 13) % 61;
        const double fraction = data.Fraction();
        reference.push_back({slot, fraction, &expected[2 * f]});
        fast.push_back({slot, fraction, &actual[2 * f]});
      }
      const KernelVariant& reference1 = ChooseVariant(KernelVariants(), RoutineTier::Reference);
      (width == 1 ? reference1.Mono : reference1.Stereo)(channels, row, reference.data(), count);
      const KernelRoutine kernel = width == 1 ? variant_.Mono : variant_.Stereo;
      kernel(channels, row, fast.data(), count);
      for (int32_t f = 0; f < count; ++f) {
        for (int32_t c = 0; c < width; ++c) {
          ASSERT_NEAR(actual[2 * f + c], expected[2 * f + c], 1e-12) << "frame " << f;
          worst = std::max(worst, std::fabs(actual[2 * f + c] - expected[2 * f + c]));
        }
        const KernelFrame single{fast[f].Slot, fast[f].Fraction, alone.data()};
        kernel(channels, row, &single, 1);
        for (int32_t c = 0; c < width; ++c) {
          ASSERT_EQ(alone[c], actual[2 * f + c]) << "frame " << f << " alone";
        }
      }
    }
  }
  RecordProperty("worst_difference", std::to_string(worst));
}

TEST_P(KernelVariantTest, ComputesNothingForAnEmptyBatch) {
  const double value = 1.0;
  const double* channels[2] = {&value, &value};
  double out = -3.0;
  const KernelFrame frame{0, 0.5, &out};
  variant_.Mono(channels, {&value, &value, 1}, &frame, 0);
  variant_.Stereo(channels, {&value, &value, 1}, &frame, 0);
  EXPECT_EQ(out, -3.0);
}

TEST_P(KernelVariantTest, ReadsOnlyItsTaps) {
  // Non-finite values just outside the window (input before and after it,
  // row entries before tap 0 and after tap L-1) must not reach the sums.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t taps : {1, 2, 6, 8, 30, 100, 110, 998}) {
    std::vector<double> left(taps + 32, nan), right(taps + 32, nan);
    std::vector<double> values(taps + 32, nan), steps(taps + 32, nan);
    for (int32_t j = 0; j < taps; ++j) {
      left[16 + j] = 0.25;
      right[16 + j] = -0.5;
      values[16 + j] = 1.0;
      steps[16 + j] = 0.5;
    }
    const double* channels[2] = {left.data(), right.data()};
    const KernelRow row{&values[16], &steps[16], taps};
    double out[6] = {0, 0, 0, 0, 0, 0};
    const KernelFrame mono[2] = {{16, 0.5, &out[0]}, {16, 0.25, &out[1]}};
    variant_.Mono(channels, row, mono, 2);
    EXPECT_DOUBLE_EQ(out[0], 0.25 * 1.25 * taps) << taps << " taps";
    EXPECT_DOUBLE_EQ(out[1], 0.25 * 1.125 * taps) << taps << " taps";
    const KernelFrame stereo[2] = {{16, 0.5, &out[2]}, {16, 0.0, &out[4]}};
    variant_.Stereo(channels, row, stereo, 2);
    EXPECT_DOUBLE_EQ(out[2], 0.25 * 1.25 * taps) << taps << " taps";
    EXPECT_DOUBLE_EQ(out[3], -0.5 * 1.25 * taps) << taps << " taps";
    EXPECT_DOUBLE_EQ(out[4], 0.25 * taps) << taps << " taps";
    EXPECT_DOUBLE_EQ(out[5], -0.5 * taps) << taps << " taps";
  }
}

// Three to eight channels split from interleaved frames: each channel of
// each frame of a batch as the reference computes it from that channel
// alone, in its place in the interleaved output.
TEST(ChannelArrays, EveryChannelOfEveryFrameMatchesTheReference) {
  constexpr int32_t kFrames = 700;
  constexpr int32_t kTaps = 130;
  for (int32_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    RandomData data(1, kFrames * channels, 23 + channels);
    const std::vector<double>& interleaved = data.samples[0];
    ChannelArrays arrays(channels, kFrames);
    arrays.Split(interleaved.data(), 0, kFrames);
    const KernelRow row{data.values.data(), data.steps.data(), kTaps};
    const int32_t count = ChannelArrays::MaxFrames - channels;
    std::vector<double> output(static_cast<size_t>(count) * channels, -5.0);
    std::vector<KernelFrame> frames;
    for (int32_t f = 0; f < count; ++f) {
      frames.push_back({31 * f + channels, data.Fraction(), &output[f * channels]});
    }
    arrays.Compute(row, frames.data(), count);
    std::vector<double> channel(kFrames);
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < kFrames; ++i) channel[i] = interleaved[i * channels + c];
      ASSERT_TRUE(std::equal(channel.begin(), channel.end(), arrays.Channel(c)));
      const double* one[1] = {channel.data()};
      for (int32_t f = 0; f < count; ++f) {
        double expected = 0;
        const KernelFrame frame{frames[f].Slot, frames[f].Fraction, &expected};
        MonoKernelReference(one, row, &frame, 1);
        ASSERT_NEAR(output[f * channels + c], expected, 1e-12) << "channel " << c << " frame " << f;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelVariantTest, testing::Values("portable", "avx2", "avx512"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace kvx
