// Conversions of small mono and stereo files compared byte for byte with
// outputs stored in tests/engine/fixtures: the files a converter has written
// must stay the files it writes. The stored outputs were made with the
// reference kernels and a seeded generator, so they do not depend on the
// processor; the test runs them on the reference routines too.
//
// With KVX_WRITE_FIXTURES=1 the test writes the inputs and the outputs into
// the fixture folder instead of comparing (for adding a case).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/accessories.h"
#include "engine/resampler.h"
#include "engine/routinechoice.h"
#include "engine/startup.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;

// One input file: its format, its rate, and the conversion applied to it.
struct FixtureInput {
  const char* name;
  uint16_t bits;
  bool isFloat;
  uint16_t channels;
  uint32_t sampleRate;
  double resampleRate;
  int32_t quality;
};

constexpr FixtureInput kInputs[] = {
    {"m8", 8, false, 1, 22050, 44100, 1},   {"m16", 16, false, 1, 44100, 48000, 2},
    {"s16", 16, false, 2, 48000, 44100, 3}, {"s24", 24, false, 2, 96000, 44100, 4},
    {"s32", 32, false, 2, 44100, 32000, 0}, {"sf32", 32, true, 2, 44100, 48000, 2},
    {"mf64", 64, true, 1, 48000, 44100, 2},
};

constexpr int32_t kOutputBits[] = {8, 16, 24, 32, 64};
constexpr int32_t kFrames = 240;

// A tone sweeping up with a second tone per channel, loud enough to clip at
// the start, so that rounding, clipping and the dither all show.
double SignalAt(int32_t frame, int32_t channel) {
  const double t = frame / static_cast<double>(kFrames);
  const double sweep = std::sin(2 * std::numbers::pi * (3 + 20 * t) * t * (channel + 1));
  const double tone = std::sin(2 * std::numbers::pi * 31 * t + channel);
  const double gain = frame < 8 ? 1.2 : 0.6;
  return gain * (0.7 * sweep + 0.3 * tone);
}

Bytes InputFile(const FixtureInput& in) {
  std::vector<double> v;
  for (int32_t f = 0; f < kFrames; ++f)
    for (int32_t c = 0; c < in.channels; ++c) v.push_back(std::clamp(SignalAt(f, c), -1.0, 1.0));
  auto codes = [&](double scale) {
    std::vector<int32_t> out;
    for (double x : v)
      out.push_back(static_cast<int32_t>(std::clamp(std::round(x * scale), -scale, scale - 1)));
    return out;
  };
  Bytes frames;
  if (in.isFloat && in.bits == 32) {
    frames = test::Float32(std::vector<float>(v.begin(), v.end()));
  } else if (in.isFloat) {
    frames = test::Float64(v);
  } else if (in.bits == 8) {
    std::vector<int> bytes;
    for (int32_t code : codes(128)) bytes.push_back(code + 128);
    frames = test::Pcm8(bytes);
  } else if (in.bits == 16) {
    frames = test::Pcm16(codes(32768));
  } else if (in.bits == 24) {
    frames = test::Pcm24(codes(8388608));
  } else {
    frames = test::Pcm32(codes(2147483648.0));
  }
  const test::WavFormat format = in.isFloat ? test::FloatFormat(in.bits, in.channels, in.sampleRate)
                                            : test::PcmFormat(in.bits, in.channels, in.sampleRate);
  return test::CanonicalWav(format, frames);
}

std::string FixtureDir() { return KVX_FIXTURE_DIR; }

bool WritingFixtures() {
  const char* flag = std::getenv("KVX_WRITE_FIXTURES");
  return flag != nullptr && std::string(flag) == "1";
}

// Converts `input` into `output` as the console does, the generator seeded.
void Convert(const std::string& input, const std::string& output, const FixtureInput& in,
             int32_t bits) {
  SharedRandomGenerator().Init(1802, 9373);
  const int32_t rate = static_cast<int32_t>(in.resampleRate);
  auto engine = TRESAMPLER::Create(input, output, rate, bits, in.quality, 1, in.resampleRate);
  engine->Process(nullptr, nullptr, nullptr);
  engine->Destroy();
}

TEST(FixedOutput, MonoAndStereoConversionsMatchTheStoredFiles) {
  const ScopedRoutineTier reference(RoutineTier::Reference);
  ScopedStartUp startUp;
  test::TempDir temp;
  const bool writing = WritingFixtures();
  for (const FixtureInput& in : kInputs) {
    const std::string inputPath = FixtureDir() + "/in_" + in.name + ".wav";
    if (writing) test::WriteFileBytes(inputPath, InputFile(in));
    for (int32_t bits : kOutputBits) {
      SCOPED_TRACE(std::string(in.name) + " to " + std::to_string(bits) + " bits");
      const std::string expected =
          FixtureDir() + "/out_" + in.name + "_" + std::to_string(bits) + ".wav";
      if (writing) {
        Convert(inputPath, expected, in, bits);
        continue;
      }
      const std::string actual = temp / "out.wav";
      Convert(inputPath, actual, in, bits);
      ASSERT_TRUE(test::FileExists(expected));
      EXPECT_EQ(test::ReadFileBytes(actual), test::ReadFileBytes(expected));
    }
  }
}

}  // namespace
}  // namespace kvx
