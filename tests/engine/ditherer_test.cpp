/*
 * Checks TDITHERER, which turns doubles into 8-, 16- or 24-bit little-endian codes with clipping.
 * Before rounding it adds a half step, noise and feedback of earlier rounding errors. The noise is
 * 0.37 times a sum of five draws from SharedRandomGenerator, first-differenced and scaled by the
 * gain. The constructor's arguments, as used here, are width, channel count, channel index, gain
 * and feedback. Each ditherer writes only its own channel in an interleaved buffer and carries its
 * state from one Dither call to the next. DitherOneDrawAtATime restates the algorithm as the
 * oracle. Tests reseed the shared generator so that the codes can be reproduced.
 */
#include "engine/ditherer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/accessories.h"
#include "engine/startup.h"

namespace kvx {
namespace {

// With gain 1 the noise has a deviation of 0.37·sqrt(10/12) ≈ 0.34 steps, and feedback 3e-05 of
// errors under about one step adds almost nothing.
constexpr double kEngineGain = 1.0;
constexpr double kEngineFeedback = 3e-05;

int32_t BytesPerSample(int32_t bits) { return bits / 8; }

// One step of the output at `bits`, in the engine's sample range.
double Lsb(int32_t bits) { return std::ldexp(1.0, -(bits - 1)); }

// Reads one stored code back. 8-bit codes lose their 128 offset, 16-bit codes are sign-extended
// through int16_t, and 24-bit codes at or above 0x800000 have 2^24 subtracted. For example, FE FF
// FF becomes 0xFFFFFE - 0x1000000 = -2.
int32_t DecodeSample(int32_t bits, const uint8_t* p) {
  switch (bits) {
    case 8:
      return p[0] - 128;
    case 16:
      return static_cast<int16_t>(p[0] | p[1] << 8);
    default: {
      const int32_t raw = p[0] | p[1] << 8 | p[2] << 16;
      return raw >= 0x800000 ? raw - 0x1000000 : raw;
    }
  }
}

// Dithers mono `samples` in one call and returns the stored codes.
std::vector<int32_t> DitherMono(TDITHERER& ditherer, int32_t bits,
                                const std::vector<double>& samples) {
  std::vector<uint8_t> bytes(samples.size() * BytesPerSample(bits));
  ditherer.Dither(samples.data(), bytes.data(), static_cast<int32_t>(samples.size()));
  std::vector<int32_t> codes;
  for (size_t i = 0; i < samples.size(); ++i)
    codes.push_back(DecodeSample(bits, &bytes[i * BytesPerSample(bits)]));
  return codes;
}

class DithererTest : public testing::Test {
 protected:
  // Reseeding before each test makes the noise, and so the codes, the same whatever tests ran
  // earlier.
  void SetUp() override { SharedRandomGenerator().Init(1802, 9373); }

 private:
  // Built with the fixture, before SetUp runs, and kept for the whole test.
  ScopedStartUp startUp_;
};

TEST_F(DithererTest, NoNoiseRoundsToNearestStep) {
  struct Case {
    double steps;  // input in output steps
    int32_t code;
  };
  // A negative value lying exactly on a step after the half step is added
  // goes one lower (-1.5 and -2.5).
  const Case cases[] = {{0.25, 0}, {0.75, 1},  {-0.25, 0}, {-0.75, -1}, {0.5, 1},   {-1.5, -2},
                        {0.0, 0},  {-1.0, -1}, {1.0, 1},   {2.5, 3},    {-2.5, -3}, {0.49, 0}};
  for (int32_t bits : {8, 16, 24}) {
    for (const Case& c : cases) {
      // Gain 0 and feedback 0 leave only the half step. 0.75 steps gives w = 1.25, which truncates
      // to 1; -0.75 gives w = -0.25, which truncates to 0 and, being negative, becomes -1.
      TDITHERER ditherer(bits, 1, 0, 0.0, 0.0);
      EXPECT_EQ(DitherMono(ditherer, bits, {c.steps * Lsb(bits)}).at(0), c.code)
          << bits << " bits, " << c.steps << " steps";
    }
  }
}

TEST_F(DithererTest, StoredBytesAndClipping) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int32_t bits;
    double sample;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {8, 0.0, {0x80}},
      {8, 0.75 / 128, {0x81}},
      {8, -1.5 / 128, {0x7E}},
      {8, 126.4 / 128, {0xFE}},
      {8, 1.0, {0xFF}},
      {8, 5.0, {0xFF}},
      {8, -1.0, {0x00}},
      {8, -5.0, {0x00}},
      {16, -1.5 / 32768, {0xFE, 0xFF}},
      {16, 0.5, {0x00, 0x40}},
      {16, 32766.4 / 32768, {0xFE, 0x7F}},
      {16, 1.0, {0xFF, 0x7F}},
      {16, 1e9, {0xFF, 0x7F}},
      {16, -1.0, {0x00, 0x80}},
      {16, -1e9, {0x00, 0x80}},
      {24, 0.5, {0x00, 0x00, 0x40}},
      {24, -1.5 / 8388608, {0xFE, 0xFF, 0xFF}},
      {24, 0x123456 / 8388608.0, {0x56, 0x34, 0x12}},
      {24, 1.0, {0xFF, 0xFF, 0x7F}},
      {24, 1e300, {0xFF, 0xFF, 0x7F}},
      {24, -1.0, {0x00, 0x00, 0x80}},
      {24, -1e300, {0x00, 0x00, 0x80}},
      // Non-finite samples: full scale or silence, never garbage.
      {16, inf, {0xFF, 0x7F}},
      {16, -inf, {0x00, 0x80}},
      {16, std::nan(""), {0x00, 0x00}},
      {8, std::nan(""), {0x80}},
      {24, -inf, {0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    TDITHERER ditherer(c.bits, 1, 0, 0.0, 0.0);
    // One byte more than the sample needs, filled with 0xA5, so a write past the sample is caught.
    std::vector<uint8_t> bytes(c.bytes.size() + 1, 0xA5);
    ditherer.Dither(&c.sample, bytes.data(), 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), c.bytes)
        << c.bits << " bits, sample " << c.sample;
    EXPECT_EQ(bytes.back(), 0xA5) << "wrote past its sample";
  }
}

// With noise, +1.0 must always store 32767. For -1.0 the noise may lift a code by one step, but at
// least 1600 of the 2000 must sit at -32768.
TEST_F(DithererTest, FullScaleWithEngineSettings) {
  TDITHERER positive(16, 1, 0, kEngineGain, kEngineFeedback);
  for (int32_t code : DitherMono(positive, 16, std::vector<double>(2000, 1.0)))
    ASSERT_EQ(code, 32767);

  TDITHERER negative(16, 1, 0, kEngineGain, kEngineFeedback);
  int atMinimum = 0;
  for (int32_t code : DitherMono(negative, 16, std::vector<double>(2000, -1.0))) {
    ASSERT_TRUE(code == -32768 || code == -32767) << code;
    atMinimum += code == -32768;
  }
  EXPECT_GT(atMinimum, 1600);
}

TEST_F(DithererTest, DitheredSilenceIsMostlyZero) {
  for (int32_t bits : {8, 16, 24}) {
    // Reseeded for each width so that each width starts from the same draws.
    SharedRandomGenerator().Init(1802, 9373);
    TDITHERER ditherer(bits, 1, 0, kEngineGain, kEngineFeedback);
    constexpr int kFrames = 20000;
    int zeros = 0, plusOne = 0, minusOne = 0;
    long long sum = 0;
    for (int32_t code : DitherMono(ditherer, bits, std::vector<double>(kFrames, 0.0))) {
      ASSERT_LE(std::abs(code), 2) << bits << " bits";
      zeros += code == 0;
      plusOne += code == 1;
      minusOne += code == -1;
      sum += code;
    }
    SCOPED_TRACE(testing::Message() << bits << " bits");
    // The noise has a deviation of about 0.34 steps: about 86% of the
    // samples stay 0, the rest split evenly between +1 and -1.
    EXPECT_NEAR(static_cast<double>(zeros) / kFrames, 0.86, 0.03);
    EXPECT_NEAR(static_cast<double>(plusOne) / kFrames, 0.07, 0.015);
    EXPECT_NEAR(static_cast<double>(minusOne) / kFrames, 0.07, 0.015);
    EXPECT_NEAR(static_cast<double>(sum) / kFrames, 0.0, 0.01);
  }
}

TEST_F(DithererTest, NoiseIsAFirstDifference) {
  // With a large gain the codes follow the noise itself: 0.37 times the sum
  // of five uniform draws, differenced. Its deviation is 0.37 * sqrt(10/12)
  // steps per unit gain and neighbouring values correlate by -0.5.
  constexpr double kGain = 100.0;
  constexpr int kFrames = 20000;
  TDITHERER ditherer(16, 1, 0, kGain, 0.0);
  std::vector<int32_t> codes = DitherMono(ditherer, 16, std::vector<double>(kFrames, 0.0));
  codes.erase(codes.begin());  // the first value is not differenced yet
  double mean = 0.0;
  for (int32_t code : codes) mean += code;
  mean /= codes.size();
  double variance = 0.0, lagged = 0.0;
  for (size_t i = 0; i < codes.size(); ++i) {
    variance += (codes[i] - mean) * (codes[i] - mean);
    if (i > 0) lagged += (codes[i] - mean) * (codes[i - 1] - mean);
  }
  const double deviation = std::sqrt(variance / codes.size());
  // Five uniform draws have variance 5/12; differencing two independent sums doubles that to
  // 10/12. Times 0.37 and gain 100, the deviation is about 33.8 steps.
  EXPECT_NEAR(deviation, kGain * 0.37 * std::sqrt(10.0 / 12.0), 1.0);
  // A first difference of independent values has lag-one correlation -1/2.
  EXPECT_NEAR(lagged / variance, -0.5, 0.03);
  EXPECT_NEAR(mean, 0.0, 0.5);
}

TEST_F(DithererTest, DitherLinearisesSmallLevels) {
  // A constant 0.3 steps would always round to 0 without noise; dithered,
  // the codes average close to 0.3.
  TDITHERER plain(16, 1, 0, 0.0, 0.0);
  for (int32_t code : DitherMono(plain, 16, std::vector<double>(100, 0.3 * Lsb(16))))
    ASSERT_EQ(code, 0);
  TDITHERER ditherer(16, 1, 0, kEngineGain, kEngineFeedback);
  constexpr int kFrames = 20000;
  long long sum = 0;
  for (int32_t code : DitherMono(ditherer, 16, std::vector<double>(kFrames, 0.3 * Lsb(16))))
    sum += code;
  // 20000 dithered frames must average within 0.06 of the 0.3 steps put in.
  EXPECT_NEAR(static_cast<double>(sum) / kFrames, 0.3, 0.06);
}

TEST_F(DithererTest, ErrorFeedbackCarriesAcrossCalls) {
  // Without noise, feedback 0.5 and a constant 0.25 steps, worked by hand in
  // steps: v = 0.25 + 0.5 * (2 * e1 - e2), code = v + 0.5 rounded down.
  //   v: 0.25, 0.5, -0.375, 0.125, 0.5625  ->  codes 0, 1, 0, 0, 1
  const double lsb = Lsb(16);
  TDITHERER ditherer(16, 1, 0, 0.0, 0.5);
  EXPECT_EQ(DitherMono(ditherer, 16, {0.25 * lsb, 0.25 * lsb}), (std::vector<int32_t>{0, 1}));
  // 0, 0, 1 are the last three codes of the five worked by hand, so the errors left by the first
  // call carried over into this one.
  EXPECT_EQ(DitherMono(ditherer, 16, {0.25 * lsb, 0.25 * lsb, 0.25 * lsb}),
            (std::vector<int32_t>{0, 0, 1}));
}

TEST_F(DithererTest, BlocksFormOneContinuousStream) {
  std::vector<double> samples;
  for (int i = 0; i < 1000; ++i) samples.push_back(0.3 * std::sin(i * 0.05) + 1e-5 * (i % 7));
  for (int32_t bits : {8, 16, 24}) {
    const int32_t width = BytesPerSample(bits);
    // Same seed and settings for both ditherers, so they draw identical noise.
    SharedRandomGenerator().Init(77, 88);
    TDITHERER whole(bits, 1, 0, kEngineGain, 0.3);
    std::vector<uint8_t> expected(samples.size() * width);
    whole.Dither(samples.data(), expected.data(), static_cast<int32_t>(samples.size()));

    SharedRandomGenerator().Init(77, 88);
    TDITHERER pieces(bits, 1, 0, kEngineGain, 0.3);
    std::vector<uint8_t> actual(samples.size() * width);
    int32_t done = 0;
    // The counts sum to 1000, and the zero-length call must change nothing.
    for (int32_t count : {1, 7, 0, 300, 692}) {
      pieces.Dither(samples.data() + done, actual.data() + done * width, count);
      done += count;
    }
    ASSERT_EQ(done, 1000);
    EXPECT_EQ(actual, expected) << bits << " bits";
  }
}

// The ditherer's algorithm one frame at a time, drawing from its own
// generator one number at a time: the codes it gives are the expected ones.
std::vector<int32_t> DitherOneDrawAtATime(TRANDOMNUMBERGENERATOR& random, int32_t bits, double gain,
                                          double feedback, const std::vector<double>& samples) {
  // scale is 2^(bits-1), and codes are clipped to [-scale, scale-1]; for 16 bits, [-32768, 32767].
  const double scale = std::ldexp(1.0, bits - 1);
  const double lsb = 1.0 / scale;
  const double maxCode = scale - 1, minCode = -scale;
  double noiseNew = 0, noisePrev = 0, error1 = 0, error2 = 0;
  std::vector<int32_t> codes;
  for (double s : samples) {
    // The noise applied is this frame's value minus the last one. On the first frame the previous
    // value is 0, so the full noise goes in.
    noisePrev = noiseNew;
    double draws = 0;
    for (int g = 0; g < 5; ++g) draws += random.Uniform();
    noiseNew = 0.37 * draws;
    // Feedback from the last two rounding errors, weighted 2 and -1.
    const double v = s + feedback * (2.0 * error1 - error2);
    const double w = v + 0.5 * lsb + (noiseNew - noisePrev) * lsb * gain;
    // Truncating and then stepping down for negative w gives the floor, except at negative whole
    // values, which go one lower.
    double n = std::trunc(scale * w);
    if (w < 0.0) n -= 1.0;
    error2 = error1;
    // The error is measured from v, before noise and the half step are added, and before clipping.
    error1 = v - n * lsb;
    codes.push_back(static_cast<int32_t>(std::fmin(std::fmax(n, minCode), maxCode)));
  }
  return codes;
}

TEST_F(DithererTest, MatchesTheAlgorithmDrawnOneNumberAtATime) {
  // Long enough to cross the blocks in which the noise is drawn, at levels
  // where the noise decides most codes.
  std::vector<double> samples;
  // The sine reaches ±0.7 while the added cosine is about one 16-bit step.
  for (int i = 0; i < 5000; ++i) samples.push_back(0.7 * std::sin(i * 0.01) + 3e-5 * std::cos(i));
  for (int32_t bits : {8, 16, 24}) {
    for (double feedback : {kEngineFeedback, 0.4}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, feedback " << feedback);
      SharedRandomGenerator().Init(1802, 9373);
      TDITHERER ditherer(bits, 1, 0, kEngineGain, feedback);
      const std::vector<int32_t> actual = DitherMono(ditherer, bits, samples);
      TRANDOMNUMBERGENERATOR random(1802, 9373);
      EXPECT_EQ(actual, DitherOneDrawAtATime(random, bits, kEngineGain, feedback, samples));
      // Both left their generators at the same place.
      EXPECT_EQ(SharedRandomGenerator().Uniform(), random.Uniform());
    }
  }
}

// DitherPair(left, right) must give the same bytes as left.Dither followed by right.Dither over
// the same interleaved frames, and must use the shared generator in the same order. An infinity in
// the right channel at frame 700 is included.
TEST_F(DithererTest, PairEqualsTwoCallsInChannelOrder) {
  constexpr int32_t kFrames = 1500;  // crosses the blocks in which noise is drawn
  std::vector<double> samples(2 * kFrames);
  for (int32_t f = 0; f < kFrames; ++f) {
    samples[2 * f] = 0.6 * std::sin(f * 0.013);
    samples[2 * f + 1] = -0.4 * std::cos(f * 0.029) + 1e-5;
  }
  samples[2 * 700 + 1] = std::numeric_limits<double>::infinity();
  for (int32_t bits : {8, 16, 24}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const size_t bytes = samples.size() * BytesPerSample(bits);
    SharedRandomGenerator().Init(4, 2);
    TDITHERER left(bits, 2, 0, kEngineGain, 0.2), right(bits, 2, 1, kEngineGain, 0.2);
    // Both buffers start with the same 0xAA fill, so bytes neither call writes also match.
    std::vector<uint8_t> expected(bytes, 0xAA);
    for (int32_t done : {0, 1000}) {  // two calls: state carries over
      const int32_t n = done == 0 ? 1000 : kFrames - 1000;
      left.Dither(samples.data() + 2 * done, expected.data() + 2 * done * BytesPerSample(bits), n);
      right.Dither(samples.data() + 2 * done, expected.data() + 2 * done * BytesPerSample(bits), n);
    }
    // Records where the generator stood, to check that the pair used up the same draws.
    const double next = SharedRandomGenerator().Uniform();

    SharedRandomGenerator().Init(4, 2);
    TDITHERER pairLeft(bits, 2, 0, kEngineGain, 0.2), pairRight(bits, 2, 1, kEngineGain, 0.2);
    std::vector<uint8_t> actual(bytes, 0xAA);
    for (int32_t done : {0, 1000}) {
      const int32_t n = done == 0 ? 1000 : kFrames - 1000;
      TDITHERER::DitherPair(pairLeft, pairRight, samples.data() + 2 * done,
                            actual.data() + 2 * done * BytesPerSample(bits), n);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(SharedRandomGenerator().Uniform(), next);
  }
}

// Dithering with UseReferenceRoutines(true) and (false) must give identical bytes and leave the
// shared generator at the same point. Channel 0 has a NaN at frame 1234.
TEST_F(DithererTest, FastRoutinesGiveTheReferenceBytes) {
  // Three channels as the engine dithers them, a pair and the odd one, in
  // blocks that cross the fast loops' internal passes.
  constexpr int32_t kChannels = 3;
  constexpr int32_t kFrames = 3000;
  std::vector<double> samples(kChannels * kFrames);
  for (int32_t f = 0; f < kFrames; ++f) {
    for (int32_t c = 0; c < kChannels; ++c)
      samples[f * kChannels + c] = 0.5 * std::sin(f * 0.02 * (c + 1)) + 1e-4 * std::cos(f * 0.9);
  }
  samples[3 * 1234] = std::nan("");
  for (int32_t bits : {8, 16, 24}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    std::vector<uint8_t> bytes[2];
    double next[2];
    for (bool reference : {true, false}) {
      SharedRandomGenerator().Init(31, 41);
      std::vector<TDITHERER> ditherers;
      for (int32_t c = 0; c < kChannels; ++c) {
        ditherers.emplace_back(bits, kChannels, c, kEngineGain, kEngineFeedback);
        ditherers.back().UseReferenceRoutines(reference);
      }
      // Indexed by the flag: [1] holds the reference run and [0] the fast one.
      std::vector<uint8_t>& out = bytes[reference];
      out.assign(samples.size() * BytesPerSample(bits), 0);
      for (int32_t done = 0; done < kFrames; done += 1000) {
        const size_t offset = static_cast<size_t>(done) * kChannels;
        uint8_t* dest = out.data() + offset * BytesPerSample(bits);
        TDITHERER::DitherPair(ditherers[0], ditherers[1], samples.data() + offset, dest, 1000);
        ditherers[2].Dither(samples.data() + offset, dest, 1000);
      }
      next[reference] = SharedRandomGenerator().Uniform();
    }
    EXPECT_EQ(bytes[false], bytes[true]);
    EXPECT_EQ(next[false], next[true]);
  }
}

// Even with gain 0, dithering 123 frames on channel 1 of 2 uses exactly 5·123 = 615 draws. The
// draw count depends on neither the gain nor the channel count.
TEST_F(DithererTest, DrawsFiveNumbersPerFrame) {
  for (int32_t bits : {8, 16, 24}) {
    SharedRandomGenerator().Init(1802, 9373);
    TDITHERER ditherer(bits, 2, 1, 0.0, 0.0);
    std::vector<double> samples(2 * 123, 0.1);
    std::vector<uint8_t> bytes(samples.size() * BytesPerSample(bits));
    ditherer.Dither(samples.data(), bytes.data(), 123);
    TRANDOMNUMBERGENERATOR reference(1802, 9373);
    for (int i = 0; i < 5 * 123; ++i) reference.Uniform();
    EXPECT_EQ(SharedRandomGenerator().Uniform(), reference.Uniform()) << bits << " bits";
  }
}

TEST_F(DithererTest, ChannelsInterleaveWithoutInterference) {
  struct Layout {
    int32_t bits;
    int32_t channels;
  };
  constexpr int32_t kFrames = 500;
  constexpr uint8_t kUntouched = 0xA5;
  for (const Layout& layout : {Layout{24, 2}, Layout{8, 2}, Layout{16, 3}}) {
    SCOPED_TRACE(testing::Message() << layout.bits << " bits, " << layout.channels << " channels");
    const int32_t width = BytesPerSample(layout.bits);
    const int32_t channels = layout.channels;
    // Each channel its own signal.
    std::vector<double> frames(kFrames * channels);
    for (int32_t f = 0; f < kFrames; ++f)
      for (int32_t c = 0; c < channels; ++c)
        frames[f * channels + c] = (c + 1) * 0.2 * std::sin(f * 0.01 * (c + 1)) - 0.1 * c;

    // As the engine runs them: channel 0, then 1, ... on the same buffers.
    SharedRandomGenerator().Init(1802, 9373);
    std::vector<uint8_t> output(frames.size() * width, kUntouched);
    for (int32_t c = 0; c < channels; ++c) {
      std::vector<uint8_t> before = output;
      TDITHERER ditherer(layout.bits, channels, c, kEngineGain, 0.2);
      ditherer.Dither(frames.data(), output.data(), kFrames);
      for (size_t i = 0; i < output.size(); ++i) {
        // Byte i belongs to channel (i / width) % channels. Bytes of the other channels must be
        // left as they were.
        if (static_cast<int32_t>(i / width % channels) != c) {
          ASSERT_EQ(output[i], before[i]) << "channel " << c << " touched byte " << i;
        }
      }
    }

    // The same draws in the same order on each channel alone.
    SharedRandomGenerator().Init(1802, 9373);
    // Each channel is dithered on its own, in the same channel order as above, so each one takes
    // the same stretch of the shared sequence.
    for (int32_t c = 0; c < channels; ++c) {
      std::vector<double> mono;
      for (int32_t f = 0; f < kFrames; ++f) mono.push_back(frames[f * channels + c]);
      TDITHERER ditherer(layout.bits, 1, 0, kEngineGain, 0.2);
      const std::vector<int32_t> expected = DitherMono(ditherer, layout.bits, mono);
      for (int32_t f = 0; f < kFrames; ++f)
        ASSERT_EQ(DecodeSample(layout.bits, &output[(f * channels + c) * width]), expected[f])
            << "channel " << c << " frame " << f;
    }
  }
}

// NaN must store 0 and infinity full scale. Every other frame must stay within two steps of
// silence, as if the bad samples had never been fed.
TEST_F(DithererTest, NonFiniteSampleDoesNotSpoilTheStream) {
  std::vector<double> samples(200, 0.0);
  samples[50] = std::nan("");
  samples[120] = std::numeric_limits<double>::infinity();
  TDITHERER ditherer(16, 1, 0, kEngineGain, kEngineFeedback);
  const std::vector<int32_t> codes = DitherMono(ditherer, 16, samples);
  EXPECT_EQ(codes[50], 0);
  EXPECT_EQ(codes[120], 32767);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i != 50 && i != 120) {
      ASSERT_LE(std::abs(codes[i]), 2) << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace kvx
