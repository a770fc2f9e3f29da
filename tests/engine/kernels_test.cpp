#include "engine/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/cpufeatures.h"

namespace kvx {
namespace {

// A row of four taps and the next row, by hand: value and step per entry.
TEST(ReferenceKernel, InterpolatesTheRowAndWalksItBackwards) {
  // Entries i = 0..3 of the row; the kernel pairs input j with entry 3 - j.
  const FilterTap row[4] = {{1.0, 0.5}, {2.0, -1.0}, {3.0, 2.0}, {4.0, 0.25}};
  const double input[4] = {1.0, 10.0, 100.0, 1000.0};
  double out = 0;
  MonoKernelReference(input, &row[3], &out, 0.0, 4);
  EXPECT_EQ(out, 4.0 * 1 + 3.0 * 10 + 2.0 * 100 + 1.0 * 1000);
  MonoKernelReference(input, &row[3], &out, 0.5, 4);
  EXPECT_EQ(out, 4.125 * 1 + 4.0 * 10 + 1.5 * 100 + 1.25 * 1000);
}

TEST(ReferenceKernel, StereoAppliesEachCoefficientToBothChannels) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int32_t taps : {2, 100, 128, 130, 1000}) {
    std::vector<FilterTap> row(taps);
    for (FilterTap& tap : row) tap = {uniform(random), uniform(random) * 1e-3};
    std::vector<double> left(taps), right(taps), interleaved(2 * taps);
    for (int32_t j = 0; j < taps; ++j) {
      left[j] = uniform(random);
      right[j] = uniform(random);
      interleaved[2 * j] = left[j];
      interleaved[2 * j + 1] = right[j];
    }
    const double fraction = 0.375;
    double monoLeft = 0, monoRight = 0, stereo[2] = {0, 0};
    MonoKernelReference(left.data(), &row[taps - 1], &monoLeft, fraction, taps);
    MonoKernelReference(right.data(), &row[taps - 1], &monoRight, fraction, taps);
    StereoKernelReference(interleaved.data(), &row[taps - 1], stereo, fraction, taps);
    EXPECT_EQ(stereo[0], monoLeft) << taps << " taps";
    EXPECT_EQ(stereo[1], monoRight) << taps << " taps";
  }
}

TEST(ReferenceKernel, AccumulatesInExtendedPrecision) {
  // 1e16 + 1 - 1e16 loses the 1 in double arithmetic but not with a 64-bit
  // mantissa.
  const FilterTap row[3] = {{-1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}};
  const double input[3] = {1e16, 1.0, 1e16};
  double out = 0;
  MonoKernelReference(input, &row[2], &out, 0.0, 3);
  EXPECT_EQ(out, 1.0);
}

TEST(KernelSelection, FollowsTheChannelCountAndTheActiveVariant) {
  const KernelVariant& active = ActiveKernelVariant();
  EXPECT_EQ(SelectKernel(1), active.Mono);
  EXPECT_EQ(SelectKernel(2), active.Stereo);
  const KernelVariant expected = ChooseKernelVariant(ForceReferenceRoutines());
  EXPECT_STREQ(active.Name, expected.Name);
}

TEST(KernelSelection, ForcingTheReferenceOrTakingTheFastest) {
  const KernelVariant reference = ChooseKernelVariant(true);
  EXPECT_STREQ(reference.Name, "reference");
  EXPECT_EQ(reference.Mono, &MonoKernelReference);
  EXPECT_EQ(reference.Stereo, &StereoKernelReference);
  const std::vector<KernelVariant> available = AvailableKernelVariants();
  ASSERT_GE(available.size(), 2u);
  EXPECT_STREQ(available.front().Name, "reference");
  EXPECT_STREQ(ChooseKernelVariant(false).Name, available.back().Name);
  // The processor's wide registers are used when it has them.
  const char* fastest = CpuHasAvx512() ? "avx512" : CpuHasAvx2Fma() ? "avx2" : "portable";
#if defined(__x86_64__)
  EXPECT_STREQ(ChooseKernelVariant(false).Name, fastest);
#else
  (void)fastest;
#endif
}

// Every fast variant against the extended-precision reference, on random
// full-scale input and random rows, for every tap count a filter can have
// (and the short ones, which exercise the taps done one by one).
class KernelVariantTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    for (const KernelVariant& v : AvailableKernelVariants()) {
      if (std::string(v.Name) == GetParam()) {
        variant_ = v;
        return;
      }
    }
    GTEST_SKIP() << "kernel variant " << GetParam()
                 << " is not supported by this processor: not tested";
  }
  KernelVariant variant_{};
};

TEST_P(KernelVariantTest, AgreesWithTheReferenceForEveryTapCount) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> fullScale(-1.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int32_t> tapCounts;
  for (int32_t taps = 1; taps < 100; ++taps) tapCounts.push_back(taps);
  for (int32_t taps = 100; taps <= MaxTapCount; taps += 2) tapCounts.push_back(taps);
  // One spare frame before and after, so that the input can start unaligned.
  std::vector<double> input(2 * (MaxTapCount + 2));
  std::vector<FilterTap> row(MaxTapCount + 1);
  double worst = 0;
  for (int32_t taps : tapCounts) {
    for (double& x : input) x = fullScale(random);
    // Values of a filter stay within +-1; steps between neighbouring rows are small.
    for (FilterTap& tap : row) tap = {fullScale(random), 1e-3 * fullScale(random)};
    const double fraction = unit(random);
    const int32_t offset = taps % 3;  // input start shifted by 0 to 2 doubles
    const FilterTap* lastTap = &row[taps - 1];
    double expected[2], actual[2];
    MonoKernelReference(input.data() + offset, lastTap, expected, fraction, taps);
    variant_.Mono(input.data() + offset, lastTap, actual, fraction, taps);
    ASSERT_NEAR(actual[0], expected[0], 1e-12) << "mono, " << taps << " taps";
    worst = std::max(worst, std::fabs(actual[0] - expected[0]));
    StereoKernelReference(input.data() + offset, lastTap, expected, fraction, taps);
    variant_.Stereo(input.data() + offset, lastTap, actual, fraction, taps);
    ASSERT_NEAR(actual[0], expected[0], 1e-12) << "stereo channel 0, " << taps << " taps";
    ASSERT_NEAR(actual[1], expected[1], 1e-12) << "stereo channel 1, " << taps << " taps";
    worst =
        std::max({worst, std::fabs(actual[0] - expected[0]), std::fabs(actual[1] - expected[1])});
  }
  RecordProperty("worst_difference", std::to_string(worst));
}

TEST_P(KernelVariantTest, ReadsOnlyItsTaps) {
  // Non-finite values just outside the window (input before and after it,
  // table entries before entry 0 and after entry L-1) must not reach the sum.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t taps : {2, 6, 8, 30, 100, 110, 998}) {
    std::vector<double> mono(taps + 32, nan);
    std::vector<double> stereo(2 * taps + 32, nan);
    std::vector<FilterTap> row(taps + 32, FilterTap{nan, nan});
    for (int32_t j = 0; j < taps; ++j) {
      mono[16 + j] = 0.5;
      stereo[16 + 2 * j] = 0.25;
      stereo[16 + 2 * j + 1] = -0.5;
      row[16 + j] = {1.0, 0.5};
    }
    const FilterTap* lastTap = &row[16 + taps - 1];
    double monoOut = 0, stereoOut[2] = {0, 0};
    variant_.Mono(&mono[16], lastTap, &monoOut, 0.5, taps);
    EXPECT_DOUBLE_EQ(monoOut, 0.5 * 1.25 * taps) << taps << " taps";
    variant_.Stereo(&stereo[16], lastTap, stereoOut, 0.5, taps);
    EXPECT_DOUBLE_EQ(stereoOut[0], 0.25 * 1.25 * taps) << taps << " taps";
    EXPECT_DOUBLE_EQ(stereoOut[1], -0.5 * 1.25 * taps) << taps << " taps";
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelVariantTest, testing::Values("portable", "avx2", "avx512"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace kvx
