/*
 * Checks ConvertSamples, which turns stored little-endian samples into doubles. 8-bit codes are
 * unsigned with 128 as zero, and 16-, 24- and 32-bit codes are signed; all are divided by
 * 2^(bits-1), giving values in [-1, 1). 32- and 64-bit floats are widened unchanged. Each
 * CPU-supported variant and the dispatching entry point run on known answers, on random bytes
 * compared bit for bit with ConvertSamplesReference, and on each integer width's extreme codes.
 * IsConvertibleWidth is checked on valid and invalid widths.
 */
#include "engine/convertsamples.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;

// Every variant this processor can run, and the chosen one.
std::vector<ConvertSamplesVariant> Variants() {
  // SupportedVariants keeps only what this CPU can run. The added "chosen" entry calls
  // ConvertSamples itself with no CPU need, so its own dispatch is tested too.
  std::vector<ConvertSamplesVariant> v = SupportedVariants(ConvertSamplesVariants());
  v.push_back({"chosen", ConvertSamples, CpuNeed::Nothing});
  return v;
}

// The doubles as bit patterns, so that NaNs compare too.
std::vector<uint64_t> BitPatterns(const std::vector<double>& values) {
  // Comparing bit patterns also tells -0.0 from 0.0, which a comparison of doubles would treat as
  // equal.
  std::vector<uint64_t> bits;
  for (double v : values) bits.push_back(std::bit_cast<uint64_t>(v));
  return bits;
}

// One case: the stored bytes, their width and float flag, and the doubles they must give.
struct KnownAnswer {
  const char* what;
  int32_t bits;
  bool isFloat;
  Bytes stored;
  std::vector<double> expected;
};

TEST(ConvertSamples, KnownAnswers) {
  // Worked example, 24 bits: bytes 00 00 40 read little-endian are 0x400000 = 4194304, and 4194304
  // / 8388608 = 0.5. For 32 bits, 2147483647 / 2^31 = 0.9999999995343387.
  const KnownAnswer cases[] = {
      {"8-bit",
       8,
       false,
       test::Pcm8({0, 128, 255, 1, 127}),
       {-1.0, 0.0, 0.9921875, -0.9921875, -0.0078125}},
      {"16-bit",
       16,
       false,
       test::Pcm16({-32768, 32767, 0, 1, -1}),
       {-1.0, 0.999969482421875, 0.0, 1.0 / 32768, -1.0 / 32768}},
      {"24-bit",
       24,
       false,
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40},
       {-1.0, 0.99999988079071044921875, 1.0 / 8388608, -1.0 / 8388608, 0.5}},
      {"32-bit integer",
       32,
       false,
       test::Pcm32({2147483647, -2147483647 - 1, 1073741824, -1}),
       {0.9999999995343387, -1.0, 0.5, -1.0 / 2147483648.0}},
      {"32-bit float", 32, true, test::Float32({1.5f, -4.0f, 0.1f}), {1.5, -4.0, double(0.1f)}},
      {"64-bit float", 64, true, test::Float64({1.5, -1e300, 0.1}), {1.5, -1e300, 0.1}},
      // The float flag is not consulted for 64 bits nor for the narrow widths.
      {"64-bit without flag", 64, false, test::Float64({-2.25}), {-2.25}},
      {"16-bit with flag", 16, true, test::Pcm16({-16384}), {-0.5}},
  };
  for (const ConvertSamplesVariant& v : Variants()) {
    for (const KnownAnswer& c : cases) {
      SCOPED_TRACE(std::string(v.Name) + " " + c.what);
      // Filled with 99.0 so that any element the routine fails to write shows up as a mismatch.
      std::vector<double> out(c.expected.size(), 99.0);
      // One channel x n frames and, where n is even, two channels x n/2: the
      // channel count only multiplies the sample count.
      v.Run(c.stored.data(), out.data(), c.bits, 1, static_cast<int32_t>(out.size()), c.isFloat);
      EXPECT_EQ(out, c.expected);
      // Only an even sample count can be split into two channels of equal length.
      if (out.size() % 2 == 0) {
        std::fill(out.begin(), out.end(), 99.0);
        v.Run(c.stored.data(), out.data(), c.bits, 2, static_cast<int32_t>(out.size() / 2),
              c.isFloat);
        EXPECT_EQ(out, c.expected);
      }
    }
  }
}

TEST(ConvertSamples, VariantsMatchTheReferenceOnEveryCode) {
  // Random bytes cover every code pattern of the integer widths and floats
  // of every magnitude; odd counts exercise the loops' tails and an offset
  // of one byte an unaligned source. Results must agree bit for bit.
  std::mt19937 random(20240611);
  // Room for the largest case, 1031 samples of 8 bytes, plus the one byte the source is offset by.
  Bytes stored(8 * 1031 + 1);
  for (uint8_t& b : stored) b = static_cast<uint8_t>(random());
  struct Format {
    int32_t bits;
    bool isFloat;
  } formats[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};
  const std::vector<ConvertSamplesVariant> variants = Variants();
  for (const Format& f : formats) {
    for (int32_t frames : {0, 1, 3, 17, 1031}) {
      for (int32_t channels : {1, 2}) {
        // Keeps the sample count within the 1031 the buffer holds: 1031 frames are tried with one
        // channel only.
        if (frames * channels > 1031) continue;
        const size_t n = static_cast<size_t>(frames * channels);
        std::vector<double> expected(n);
        ConvertSamplesReference(stored.data() + 1, expected.data(), f.bits, channels, frames,
                                f.isFloat);
        for (const ConvertSamplesVariant& v : variants) {
          // One extra element holding 42.0 detects a write past the n samples.
          std::vector<double> out(n + 1, 42.0);
          v.Run(stored.data() + 1, out.data(), f.bits, channels, frames, f.isFloat);
          EXPECT_EQ(out[n], 42.0) << v.Name << ": wrote past the end";
          out.pop_back();
          EXPECT_EQ(BitPatterns(out), BitPatterns(expected))
              << v.Name << " bits " << f.bits << " float " << f.isFloat << " frames " << frames;
        }
      }
    }
  }
}

// The lowest code must give exactly -1.0 and the highest 1 - 2^-(bits-1), strictly below 1. For
// example, 16-bit 32767 gives 32767/32768.
TEST(ConvertSamples, IntegerWidthsSpanMinusOneToJustBelowOne) {
  struct Case {
    int32_t bits;
    Bytes lowest, highest;
    double top;
  } cases[] = {
      {8, test::Pcm8({0}), test::Pcm8({255}), 1.0 - 1.0 / 128},
      {16, test::Pcm16({-32768}), test::Pcm16({32767}), 1.0 - 1.0 / 32768},
      {24, test::Pcm24({-8388608}), test::Pcm24({8388607}), 1.0 - 1.0 / 8388608},
      {32, test::Pcm32({INT32_MIN}), test::Pcm32({INT32_MAX}), 1.0 - 1.0 / 2147483648.0},
  };
  for (const ConvertSamplesVariant& v : Variants()) {
    for (const Case& c : cases) {
      double low = 0, high = 0;
      v.Run(c.lowest.data(), &low, c.bits, 1, 1, false);
      v.Run(c.highest.data(), &high, c.bits, 1, 1, false);
      EXPECT_EQ(low, -1.0) << v.Name << " " << c.bits;
      EXPECT_EQ(high, c.top) << v.Name << " " << c.bits;
      EXPECT_LT(high, 1.0);
    }
  }
}

// Exactly the widths 8, 16, 24, 32 and 64 are accepted; other widths, including 0, negative and
// wider values, are not.
TEST(ConvertSamples, ConvertibleWidths) {
  for (int32_t bits : {8, 16, 24, 32, 64}) EXPECT_TRUE(IsConvertibleWidth(bits)) << bits;
  for (int32_t bits : {0, 1, 4, 12, 20, 40, 48, 56, -8, 128})
    EXPECT_FALSE(IsConvertibleWidth(bits)) << bits;
}

}  // namespace
}  // namespace kvx
