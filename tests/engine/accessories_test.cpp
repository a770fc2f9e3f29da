/*
 * Checks the engine's seeded random generator and its sine generator against fixed answers and
 * against each other. The random generator must reproduce six known draws after 20000 from seeds
 * 1802 and 9373, whether drawn singly, in blocks or after Init. Its block and five-sum routines,
 * in every CPU-supported variant and in the automatically chosen one, must match single Uniform()
 * calls draw for draw. Further tests check seed range checks, Reset, the statistics of Uniform,
 * Gaussian and RandomBelow, and tick-count seeding. The sine generator is held to amplitude *
 * sin(2π(phase + k·frequency/rate)).
 */
#include "engine/accessories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "tests/support/expect_throw.h"

namespace kvx {
namespace {

// 2^24. Every Uniform() draw is a whole multiple of 2^-24, as the grid test below asserts, so a
// draw times this is an exact integer and can be compared with EXPECT_EQ rather than a tolerance.
constexpr double kTwoTo24 = 4096.0 * 4096.0;

// The published test of the algorithm: seeds 1802 and 9373, 20000 draws,
// then these six draws times 2^24.
constexpr double kPublished[] = {6533892.0, 14220222.0, 7275067.0,
                                 6172232.0, 8354498.0,  10633180.0};

TEST(RandomNumberGenerator, PublishedSequence) {
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  for (int i = 0; i < 20000; ++i) random.Uniform();
  for (double expected : kPublished) EXPECT_EQ(random.Uniform() * kTwoTo24, expected);
}

// The same published draws must appear when the first 20000 come from UniformBlock in pieces, so a
// block leaves the generator exactly where as many single draws would.
TEST(RandomNumberGenerator, PublishedSequenceInBlocks) {
  // 20000 draws in blocks of uneven sizes (within a pass, across passes,
  // multiples of the lags), then the six published ones in one block.
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  // Scratch only: the drawn values are thrown away, and only the state they leave behind matters.
  std::vector<double> block(20000);
  int drawn = 0;
  // These sizes add up to 7210, so the call after the loop draws the remaining 12790.
  for (int size : {1, 7, 33, 97, 1023, 1024, 1025, 4000}) {
    random.UniformBlock(block.data(), size);
    drawn += size;
  }
  random.UniformBlock(block.data(), 20000 - drawn);
  double six[6];
  random.UniformBlock(six, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(six[i] * kTwoTo24, kPublished[i]) << i;
}

// Every block variant the processor runs, and the one chosen when none is
// named.
std::vector<const UniformBlockVariant*> BlockVariants() {
  // The null entry stands for the overload without a variant, which lets the generator choose;
  // DrawUniformBlock turns it back into that call.
  std::vector<const UniformBlockVariant*> variants = {nullptr};
  for (const UniformBlockVariant& variant : UniformBlockVariants()) {
    // Variants whose CPU needs this machine lacks are left out, so no test runs instructions the
    // processor cannot execute.
    if (CpuSupports(variant.Needs)) variants.push_back(&variant);
  }
  return variants;
}

void DrawUniformBlock(TRANDOMNUMBERGENERATOR& random, double* out, int32_t count,
                      const UniformBlockVariant* variant) {
  if (variant == nullptr) {
    random.UniformBlock(out, count);
  } else {
    random.UniformBlock(out, count, *variant);
  }
}

// Two generators with the same seeds: one draws in blocks, the other singly, and every value must
// be equal. The sizes sit on and one either side of 8, 32, 96 and 1024. Size 0 must consume
// nothing.
TEST(RandomNumberGenerator, BlocksAndSingleDrawsFormOneSequence) {
  for (const UniformBlockVariant* variant : BlockVariants()) {
    SCOPED_TRACE(variant == nullptr ? "chosen" : variant->Name);
    TRANDOMNUMBERGENERATOR blocks(31328, 30081);
    TRANDOMNUMBERGENERATOR single(31328, 30081);
    std::vector<double> block(3000);
    for (int size : {0, 1, 2, 8, 9, 32, 33, 34, 96, 97, 98, 1024, 2999, 3000}) {
      SCOPED_TRACE(testing::Message() << "block of " << size);
      DrawUniformBlock(blocks, block.data(), size, variant);
      for (int i = 0; i < size; ++i) ASSERT_EQ(block[i], single.Uniform()) << i;
      // The state left behind continues the sequence for single draws too.
      for (int i = 0; i < 5; ++i) ASSERT_EQ(blocks.Uniform(), single.Uniform());
    }
    // Reset after blocks restarts the same sequence.
    blocks.Reset();
    single.Reset();
    DrawUniformBlock(blocks, block.data(), 500, variant);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(block[i], single.Uniform()) << i;
  }
}

// UniformFiveSums fills each output with the sum of five consecutive Uniform() draws, so n sums
// use up 5n draws.
TEST(RandomNumberGenerator, FiveSumsAreSumsOfSingleDraws) {
  for (const UniformBlockVariant* variant : BlockVariants()) {
    SCOPED_TRACE(variant == nullptr ? "chosen" : variant->Name);
    TRANDOMNUMBERGENERATOR sums(1802, 9373);
    TRANDOMNUMBERGENERATOR single(1802, 9373);
    std::vector<double> block(5000);
    // Sizes around the 16 sums of a vector and the 408 of a pass through the
    // history, several passes, and none.
    for (int size : {0, 1, 15, 16, 17, 31, 407, 408, 409, 816, 1000, 5000}) {
      SCOPED_TRACE(testing::Message() << size << " sums");
      if (variant == nullptr) {
        sums.UniformFiveSums(block.data(), size);
      } else {
        sums.UniformFiveSums(block.data(), size, *variant);
      }
      for (int i = 0; i < size; ++i) {
        // Exact equality needs the same order of additions: starting from 0 and adding the five
        // draws first to last.
        double expected = 0;
        for (int g = 0; g < 5; ++g) expected += single.Uniform();
        ASSERT_EQ(block[i], expected) << i;
      }
      // The state left behind continues the sequence for single draws too.
      for (int i = 0; i < 3; ++i) ASSERT_EQ(sums.Uniform(), single.Uniform());
    }
  }
}

// ScopedRoutineTier sets how a variant is chosen while it lives. Under Reference the choice is the
// variant named "reference". Under Fastest it is the first supported variant in the list, which
// must not be the reference one.
TEST(RandomNumberGenerator, BlockLoopsFollowTheReferenceSwitch) {
  {
    const ScopedRoutineTier reference(RoutineTier::Reference);
    EXPECT_STREQ(ChooseVariant(UniformBlockVariants()).Name, "reference");
  }
  const ScopedRoutineTier fastest(RoutineTier::Fastest);
  const UniformBlockVariant& chosen = ChooseVariant(UniformBlockVariants());
  EXPECT_STREQ(chosen.Name, SupportedVariants(UniformBlockVariants()).front().Name);
  EXPECT_STRNE(chosen.Name, "reference");
}

// Init mid-sequence discards the old state and seeds: the generator then behaves like one newly
// built on the new seeds, so the published draws reappear after 20000 more.
TEST(RandomNumberGenerator, InitRestartsOnNewSeeds) {
  TRANDOMNUMBERGENERATOR random(5, 7);
  for (int i = 0; i < 1234; ++i) random.Uniform();
  random.Init(1802, 9373);
  EXPECT_EQ(random.GetSeedIJ(), 1802);
  EXPECT_EQ(random.GetSeedKL(), 9373);
  for (int i = 0; i < 20000; ++i) random.Uniform();
  // RandomBelow(2^24) of an exact multiple of 2^-24 is that multiple.
  for (double expected : kPublished) EXPECT_EQ(random.RandomBelow(1 << 24), expected);
}

// The accepted seeds run from 0 to 31328 and from 0 to 30081, both ends included. One past either
// end, negative values and INT32_MIN throw ERANGEERROR with this message, both from the
// constructor and from Init.
TEST(RandomNumberGenerator, SeedsOutOfRange) {
  const int32_t bad[][2] = {{31329, 0}, {0, -1}, {-1, 0}, {0, 30082}, {-2147483647 - 1, 0}};
  for (const auto& seeds : bad) {
    SCOPED_TRACE(testing::Message() << seeds[0] << ", " << seeds[1]);
    EXPECT_THROW_MSG(TRANDOMNUMBERGENERATOR(seeds[0], seeds[1]), ERANGEERROR,
                     "Random number generator parameters out of range");
  }
  EXPECT_NO_THROW(TRANDOMNUMBERGENERATOR(31328, 30081));
  EXPECT_NO_THROW(TRANDOMNUMBERGENERATOR(0, 0));

  // A refused Init leaves the running sequence alone.
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  TRANDOMNUMBERGENERATOR twin(1802, 9373);
  // The comma operator advances both twins by one draw per pass, ten in all.
  for (int i = 0; i < 10; ++i) random.Uniform(), twin.Uniform();
  EXPECT_THROW_MSG(random.Init(31329, 30081), ERANGEERROR,
                   "Random number generator parameters out of range");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(random.Uniform(), twin.Uniform());
  // The reported seed also stays the old one, not just the sequence.
  EXPECT_EQ(random.GetSeedIJ(), 1802);
}

// Over 200000 draws each value must lie in [0, 1) on the 2^-24 grid, the extremes must come within
// 1e-4 of both ends, and the mean must be near 0.5.
TEST(RandomNumberGenerator, UniformStaysInUnitIntervalOnTheGrid) {
  TRANDOMNUMBERGENERATOR random(31328, 30081);
  double smallest = 1.0;
  double largest = 0.0;
  double sum = 0.0;
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const double u = random.Uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    // u·2^24 equal to its own floor means u is a whole multiple of 2^-24.
    ASSERT_EQ(u * kTwoTo24, std::floor(u * kTwoTo24)) << "draw " << i;
    smallest = std::min(smallest, u);
    largest = std::max(largest, u);
    sum += u;
  }
  EXPECT_LT(smallest, 1e-4);
  EXPECT_GT(largest, 1.0 - 1e-4);
  EXPECT_NEAR(sum / kDraws, 0.5, 0.005);
}

TEST(RandomNumberGenerator, ResetRepeatsTheSequence) {
  TRANDOMNUMBERGENERATOR random(42, 4242);
  std::vector<double> first;
  for (int i = 0; i < 300; ++i) first.push_back(random.Uniform());
  random.Reset();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(random.Uniform(), first[i]) << "draw " << i;

  // A deviate kept for the next Gaussian() belongs to the old sequence.
  random.Reset();
  const double g1 = random.Gaussian();
  random.Reset();
  EXPECT_EQ(random.Gaussian(), g1);
  const double g2 = random.Gaussian();
  // The deviate waiting after this call would be the fourth of the sequence; after Reset the
  // fourth must not come out first.
  random.Gaussian();  // leaves its partner waiting
  random.Reset();
  // Had Reset kept the waiting deviate, this call would return it instead of g1.
  EXPECT_EQ(random.Gaussian(), g1);
  EXPECT_EQ(random.Gaussian(), g2);
}

// Over 100000 deviates the mean must be near 0, the variance near 1, and the share beyond ±2 near
// 0.0455, the two-sided tail of the standard normal beyond 2.
TEST(RandomNumberGenerator, GaussianMoments) {
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  constexpr int kDraws = 100000;
  double sum = 0.0;
  double squares = 0.0;
  int beyondTwo = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double g = random.Gaussian();
    ASSERT_TRUE(std::isfinite(g));
    sum += g;
    squares += g * g;
    if (std::fabs(g) > 2.0) ++beyondTwo;
  }
  const double mean = sum / kDraws;
  EXPECT_NEAR(mean, 0.0, 0.02);
  // The variance, computed as the mean of the squares minus the squared mean.
  EXPECT_NEAR(squares / kDraws - mean * mean, 1.0, 0.02);
  EXPECT_NEAR(static_cast<double>(beyondTwo) / kDraws, 0.0455, 0.004);
}

// RandomBelow(n) gives integers in [0, n). With n = 1 every result is 0, and 1000 draws below 7
// must hit all seven values.
TEST(RandomNumberGenerator, RandomBelowCoversItsRange) {
  TRANDOMNUMBERGENERATOR random(1, 2);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(random.RandomBelow(1), 0);
  std::set<int32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const int32_t value = random.RandomBelow(7);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 7);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 7u);
}

TEST(RandomNumberGenerator, SeedsFromTickCount) {
  std::set<std::pair<int32_t, int32_t>> distinct;
  // The ticks include 0 and values on both sides of 2^32. Each must give seeds within the accepted
  // ranges and the same seeds when asked again.
  for (uint64_t tick : {0ull, 1ull, 999ull, 4294967295ull, 4294967296ull, 86400000ull * 49}) {
    const RandomSeeds seeds = SeedsFromTickCount(tick);
    EXPECT_GE(seeds.ij, 0);
    EXPECT_LE(seeds.ij, 31328);
    EXPECT_GE(seeds.kl, 0);
    EXPECT_LE(seeds.kl, 30081);
    const RandomSeeds again = SeedsFromTickCount(tick);
    EXPECT_EQ(again.ij, seeds.ij);
    EXPECT_EQ(again.kl, seeds.kl);
  }
  for (uint64_t tick = 1000; tick < 1100; ++tick) {
    const RandomSeeds seeds = SeedsFromTickCount(tick);
    ASSERT_LE(seeds.ij, 31328);
    ASSERT_LE(seeds.kl, 30081);
    distinct.insert({seeds.ij, seeds.kl});
  }
  // 100 consecutive ticks must give more than 95 distinct seed pairs.
  EXPECT_GT(distinct.size(), 95u);  // consecutive ticks give different runs
}

TEST(SineGenerator, QuarterRateGivesZeroOneZeroMinusOne) {
  // 1000 Hz at 4000 samples per second is a quarter turn per sample, so the output cycles 0, 1, 0,
  // -1. Forty samples check that the phase does not drift beyond 1e-12.
  TSINEGENERATOR sine(1.0, 0.0, 1000.0, 4000);
  const double expected[] = {0.0, 1.0, 0.0, -1.0};
  for (int k = 0; k < 40; ++k) EXPECT_NEAR(sine.NextSample(), expected[k % 4], 1e-12) << k;
}

TEST(SineGenerator, AmplitudeAndPhase) {
  struct Case {
    double amplitude, phase, frequency;
    int32_t rate;
  };
  const Case cases[] = {
      {2.0, 0.25, 441.0, 44100}, {0.5, 0.1, 1234.5, 48000}, {3.0, -0.3, 10.0, 8000}};
  for (const Case& c : cases) {
    TSINEGENERATOR sine(c.amplitude, c.phase, c.frequency, c.rate);
    for (int k = 0; k < 2000; ++k) {
      // The phase is in turns. For example, 441 Hz at 44100 advances 1/100 turn per sample, and
      // phase 0.25 with amplitude 2 makes the first sample 2·sin(π/2) = 2.
      const double angle = 2.0 * std::numbers::pi * (c.phase + k * c.frequency / c.rate);
      ASSERT_NEAR(sine.NextSample(), c.amplitude * std::sin(angle), 1e-9)
          << "frequency " << c.frequency << " sample " << k;
    }
  }
}

// The rate must be positive: 0 and negative rates throw, with the rate in the message, while 1 is
// accepted.
TEST(SineGenerator, InvalidRate) {
  EXPECT_THROW_MSG(TSINEGENERATOR(1.0, 0.0, 1000.0, 0), ERANGEERROR, "Invalid sample rate 0");
  EXPECT_THROW_MSG(TSINEGENERATOR(1.0, 0.0, 1000.0, -44100), ERANGEERROR,
                   "Invalid sample rate -44100");
  EXPECT_NO_THROW(TSINEGENERATOR(1.0, 0.0, 1000.0, 1));
}

}  // namespace
}  // namespace kvx
