// Conversions of three to eight channels: every channel is filtered as it
// would be alone or in a stereo pair, dithered by its own ditherer in channel
// order, and written with the extensible header and the input's speaker
// positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/accessories.h"
#include "engine/ditherer.h"
#include "engine/resampler.h"
#include "engine/startup.h"
#include "engine/wavtool.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;

// Interleaved 64-bit frames, each channel a sine of its own frequency and
// level. Longer than one block of the engine, so that blocks join.
std::vector<double> Tones(int32_t channels, int32_t frames) {
  std::vector<double> samples;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      samples.push_back((0.9 - 0.1 * c) *
                        std::sin(2 * std::numbers::pi * (300 + 1700 * c) * f / 44100.0));
    }
  }
  return samples;
}

// Channels [first, first + count) of interleaved `samples`.
std::vector<double> Pick(const std::vector<double>& samples, int32_t channels, int32_t first,
                         int32_t count) {
  std::vector<double> picked;
  for (size_t f = 0; f < samples.size() / channels; ++f)
    for (int32_t c = first; c < first + count; ++c) picked.push_back(samples[f * channels + c]);
  return picked;
}

class MultiChannel : public testing::Test {
 protected:
  // Writes `samples` as a 64-bit float file, converts it 44100 -> 48000 at
  // `bits` with the generator seeded, and returns the output's frame bytes.
  Bytes Convert(const std::vector<double>& samples, int32_t channels, int32_t bits) {
    test::WriteWav("in.wav", test::FloatFormat(64, static_cast<uint16_t>(channels), 44100),
                   test::Float64(samples));
    return ConvertFile(bits);
  }
  Bytes ConvertFile(int32_t bits) {
    SharedRandomGenerator().Init(1802, 9373);
    auto engine = TRESAMPLER::Create("in.wav", "out.wav", 48000, bits, 1, 1, 48000);
    engine->Process(nullptr, nullptr, nullptr);
    engine->Destroy();
    const Bytes file = test::ReadFileBytes("out.wav");
    TWAVREADER reader("out.wav");
    return Bytes(file.begin() + reader.DataOffset(),
                 file.begin() + reader.DataOffset() + reader.DataSize());
  }

  ScopedStartUp startUp_;
  test::TempDir dir_;
};

TEST_F(MultiChannel, EachPairConvertsAsStereoAndTheOddChannelAsMono) {
  constexpr int32_t kFrames = 20000;
  for (int32_t channels : {3, 4, 5, 6, 8}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const std::vector<double> samples = Tones(channels, kFrames);
    const Bytes all = Convert(samples, channels, 64);
    const size_t frames = all.size() / (8 * channels);
    ASSERT_GT(frames, size_t{TRESAMPLER::BlockFrames});
    for (int32_t first = 0; first < channels; first += 2) {
      const int32_t count = std::min(2, channels - first);
      const Bytes part = Convert(Pick(samples, channels, first, count), count, 64);
      ASSERT_EQ(part.size(), frames * 8 * count);
      for (size_t f = 0; f < frames; ++f) {
        ASSERT_EQ(std::memcmp(&all[(f * channels + first) * 8], &part[f * count * 8], 8 * count), 0)
            << "channels from " << first << ", frame " << f;
      }
    }
  }
}

TEST_F(MultiChannel, EveryChannelHasItsDithererDrawingAfterThePreviousChannel) {
  // The 16-bit output equals the 64-bit one run through one ditherer per
  // channel, block by block, channel 0 first, from the same seed.
  constexpr int32_t kChannels = 5;
  const std::vector<double> samples = Tones(kChannels, 20000);
  const Bytes exact = Convert(samples, kChannels, 64);
  const Bytes dithered = Convert(samples, kChannels, 16);
  const int32_t frames = static_cast<int32_t>(exact.size() / (8 * kChannels));
  std::vector<double> values(exact.size() / 8);
  std::memcpy(values.data(), exact.data(), exact.size());

  SharedRandomGenerator().Init(1802, 9373);
  std::vector<TDITHERER> ditherers;
  for (int32_t c = 0; c < kChannels; ++c) ditherers.emplace_back(16, kChannels, c, 1.0, 3e-05);
  Bytes expected(static_cast<size_t>(frames) * 2 * kChannels);
  for (int32_t done = 0; done < frames; done += TRESAMPLER::BlockFrames) {
    const int32_t n = std::min(TRESAMPLER::BlockFrames, frames - done);
    for (TDITHERER& d : ditherers) {
      d.Dither(values.data() + static_cast<size_t>(done) * kChannels,
               expected.data() + static_cast<size_t>(done) * 2 * kChannels, n);
    }
  }
  EXPECT_EQ(dithered, expected);
}

TEST_F(MultiChannel, OutputKeepsTheInputsSpeakerPositions) {
  struct Case {
    Bytes file;
    int32_t channels;
    uint32_t mask;
  };
  const Bytes frames(6 * 2 * 100);
  const Case cases[] = {
      // 5.1 with side speakers, as the extensible input names it.
      {test::ExtensibleWav(test::PcmFormat(16, 6), {22, 16, 0x60F, 1}, frames), 6, 0x60F},
      // No positions named: the usual ones for the count.
      {test::ExtensibleWav(test::PcmFormat(16, 6), {22, 16, 0, 1}, frames), 6, 0x3F},
      {test::CanonicalWav(test::PcmFormat(16, 3), Bytes(3 * 2 * 100)), 3, 0x7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    test::WriteFileBytes("in.wav", c.file);
    for (int32_t bits : {16, 32}) {
      ConvertFile(bits);
      TWAVREADER out("out.wav");
      EXPECT_TRUE(out.IsExtensible());
      EXPECT_EQ(out.Channels(), c.channels);
      EXPECT_EQ(out.ChannelMask(), c.mask);
      EXPECT_EQ(out.ValidBits(), bits);
      EXPECT_EQ(out.FormatTag(), bits == 32 ? 3 : 1);
    }
  }
}

}  // namespace
}  // namespace kvx
