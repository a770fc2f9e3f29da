#include "kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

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

TEST(ReferenceKernel, SelectionFollowsTheChannelCount) {
  EXPECT_EQ(SelectKernel(1), &MonoKernelReference);
  EXPECT_EQ(SelectKernel(2), &StereoKernelReference);
}

}  // namespace
}  // namespace kvx
