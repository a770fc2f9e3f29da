#include "engine/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/accessories.h"
#include "engine/ditherer.h"
#include "engine/loaders.h"
#include "engine/startup.h"
#include "engine/wavtool.h"
#include "foundation/platform/filesystem.h"
#include "foundation/rscopen.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;

// What one Process call reported through its progress callback.
using ProgressCalls = std::vector<std::pair<int32_t, int32_t>>;

void RecordProgress(int32_t position, int32_t maximum, void* userData) {
  static_cast<ProgressCalls*>(userData)->emplace_back(position, maximum);
}

// The stream-mode write callback's record of deliveries. A plain function
// pointer carries no context, so the test in progress owns one global sink.
struct StreamSink {
  Bytes bytes;
  std::vector<int32_t> counts;  // bytes per call
  int32_t failWith = 0;         // returned once `failAfter` calls succeeded
  int failAfter = -1;
};
StreamSink* sink = nullptr;

int32_t CollectOutput(const void** data, int32_t count) {
  if (sink->failAfter == static_cast<int>(sink->counts.size())) return sink->failWith;
  const auto* bytes = static_cast<const uint8_t*>(*data);
  sink->bytes.insert(sink->bytes.end(), bytes, bytes + count);
  sink->counts.push_back(count);
  return 0;
}

// Stream-mode input from one global buffer of packed frames.
const Bytes* streamInput = nullptr;
int32_t streamReadFailure = 0;

int32_t ProvideInput(const void** data, int32_t offset, int32_t count) {
  if (streamReadFailure != 0) return streamReadFailure;
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > streamInput->size()) {
    return -1;
  }
  *data = streamInput->data() + offset;
  return 0;
}

std::vector<double> Doubles(const Bytes& bytes) {
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

std::vector<float> Floats(const Bytes& bytes) {
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Interleaved 64-bit float frames of sines, one (amplitude, frequency) per channel.
std::vector<double> Sines(int32_t frames, int32_t rate,
                          const std::vector<std::pair<double, double>>& channels) {
  std::vector<double> samples;
  for (int32_t n = 0; n < frames; ++n) {
    for (const auto& [amplitude, frequency] : channels) {
      samples.push_back(amplitude * std::sin(2 * std::numbers::pi * frequency * n / rate));
    }
  }
  return samples;
}

TSAMPLESOURCE DoubleSource(const std::vector<double>& samples, int32_t channels, int32_t rate) {
  TSAMPLESOURCE source;
  source.Data = samples.data();
  source.SampleRate = rate;
  source.Bits = 64;
  source.Channels = channels;
  source.IsFloat = 1;
  source.Frames = static_cast<int32_t>(samples.size()) / channels;
  return source;
}

class ResamplerTest : public testing::Test {
 protected:
  void SetUp() override {
    sink = &sink_;
    streamInput = nullptr;
    streamReadFailure = 0;
  }
  void TearDown() override { sink = nullptr; }

  // Converts `samples` in stream mode and returns the delivered bytes.
  Bytes Stream(const std::vector<double>& samples, int32_t channels, int32_t rate,
               double resampleRate, int32_t bits, int32_t quality, int32_t* result = nullptr) {
    const Bytes input = test::Float64(samples);
    streamInput = &input;
    TSAMPLESOURCE source = DoubleSource(samples, channels, rate);
    source.Data = nullptr;
    auto engine = TRESAMPLER::CreateFromStream(source, resampleRate, bits, quality, ProvideInput,
                                               CollectOutput);
    const int32_t delivered = engine->Process(nullptr, nullptr, nullptr);
    if (result != nullptr) *result = delivered;
    engine->Destroy();
    streamInput = nullptr;
    return std::exchange(sink_.bytes, {});
  }

  ScopedStartUp startUp_;
  test::TempDir dir_;
  StreamSink sink_;
};

TEST_F(ResamplerTest, SameRateImpulseGivesTheFilterItself) {
  // Mono, and stereo with the impulse on channel 1, three frames later and halved.
  std::vector<double> mono(300, 0.0);
  mono[0] = 1.0;
  std::vector<double> stereo(600, 0.0);
  stereo[2 * 3 + 1] = 0.5;
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const std::vector<double>& samples = channels == 1 ? mono : stereo;
    std::vector<double> output(300 * channels, -7.0);
    auto engine = TRESAMPLER::CreateFromMemory(DoubleSource(samples, channels, 44100),
                                               output.data(), 300, 44100, 64, 0);
    ASSERT_EQ(engine->TapCount(), 100);
    EXPECT_EQ(engine->Process(nullptr, nullptr, nullptr), 300);
    const FilterTable& table = engine->Table();
    const int32_t half = engine->TapCount() / 2;
    for (int32_t n = 0; n < 300; ++n) {
      if (channels == 1) {
        // Output frame n = h(n) = entry n + L/2 of row 0, then nothing.
        const double expected = n < half ? table.Value(0, n + half) : 0.0;
        ASSERT_EQ(output[n], expected) << "frame " << n;
      } else {
        ASSERT_EQ(output[2 * n], 0.0) << "frame " << n;
        const int32_t d = n - 3;  // distance from the impulse
        const double h = (d >= -half && d < half) ? table.Value(0, d + half) : 0.0;
        ASSERT_EQ(output[2 * n + 1], 0.5 * h) << "frame " << n;
      }
    }
    if (channels == 1) {
      EXPECT_NEAR(output[0], 0.9699, 1e-12);
    }
    engine->Destroy();
  }
}

TEST_F(ResamplerTest, ProgressIsReportedAtStartAndAfterEveryFullBlock) {
  struct Case {
    int32_t frames;
    ProgressCalls calls;
    std::vector<int32_t> deliveries;  // frames per delivery
  };
  const Case cases[] = {
      {0, {{0, 0}}, {}},
      {16384, {{0, 16384}, {16384, 16384}}, {16384}},
      {20000, {{0, 20000}, {16384, 20000}}, {16384, 3616}},
      {48000, {{0, 48000}, {16384, 48000}, {32768, 48000}}, {16384, 16384, 15232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames");
    const std::vector<double> samples(c.frames, 0.25);
    const Bytes input = test::Float64(samples);
    streamInput = &input;
    TSAMPLESOURCE source = DoubleSource(samples, 1, 48000);
    source.Data = nullptr;
    auto engine = TRESAMPLER::CreateFromStream(source, 48000, 32, 0, ProvideInput, CollectOutput);
    ProgressCalls calls;
    EXPECT_EQ(engine->Process(nullptr, RecordProgress, &calls), c.frames);
    engine->Destroy();
    EXPECT_EQ(calls, c.calls);
    std::vector<int32_t> deliveries;
    for (int32_t bytes : sink_.counts) deliveries.push_back(bytes / 4);
    EXPECT_EQ(deliveries, c.deliveries);
    sink_ = {};
  }
}

TEST(ProgressScaling, ReportsPastInt32AreDividedByOnePowerOfTwo) {
  struct Case {
    int64_t done, length;
    ProgressCalls::value_type report;
  } cases[] = {
      // Up to 2^31-1 frames: the counts as they are.
      {0, 0, {0, 0}},
      {16384, 48000, {16384, 48000}},
      {2147483647, 2147483647, {2147483647, 2147483647}},
      // 2^31 frames: halved, the end still at the maximum.
      {0, 2147483648, {0, 1073741824}},
      {16384, 2147483648, {8192, 1073741824}},
      {2147483648, 2147483648, {1073741824, 1073741824}},
      // 5 x 2^31 + 3 frames: by 8, rounded down alike.
      {32768, 10737418243, {4096, 1342177280}},
      {10737418240, 10737418243, {1342177280, 1342177280}},
      // The longest output, 2^53 frames: by 2^23.
      {int64_t{1} << 52, int64_t{1} << 53, {1 << 29, 1 << 30}},
      // Nothing reports past its maximum.
      {101, 100, {100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << " of " << c.length);
    const ProgressReport report = ScaleProgress(c.done, c.length);
    EXPECT_EQ(std::make_pair(report.Position, report.Maximum), c.report);
  }
}

// Records the progress calls and sets the cancel flag at the second one.
struct RecordAndCancel {
  ProgressCalls calls;
  int32_t flag = 0;
};

void RecordThenCancel(int32_t position, int32_t maximum, void* userData) {
  auto* run = static_cast<RecordAndCancel*>(userData);
  run->calls.emplace_back(position, maximum);
  if (run->calls.size() == 2) run->flag = 1;
}

TEST_F(ResamplerTest, AnOutputPastInt32FramesIsAnnouncedAndReportedScaled) {
  // A sparse input of 2147483611 8-bit frames at 1000 Hz, to 500000 Hz:
  // 1073741805500 output frames, 2 TB of 16-bit samples. The engine
  // announces them, so the writer writes RF64; progress comes divided by
  // 2^9, once per block as ever. Cancelled at the first block's report.
  const uint32_t dataSize = 0x7FFFFFFF - 36;
  const Bytes header = test::WavBuilder()
                           .RiffSize(0x7FFFFFFF)
                           .Fmt(test::PcmFormat(8, 1, 1000))
                           .ChunkDeclaring("data", dataSize, {})
                           .Build();
  test::WriteSparseFile("long.wav", header, 44 + int64_t{dataSize}, test::Pcm8({128}));
  auto engine = TRESAMPLER::Create("long.wav", "out.wav", 48000, 16, 0, 1, 500000);
  EXPECT_EQ(engine->OutputLength(), int64_t{1073741805500});
  RecordAndCancel run;
  EXPECT_EQ(engine->Process(&run.flag, RecordThenCancel, &run), 16384);
  engine->Destroy();
  EXPECT_EQ(run.calls, (ProgressCalls{{0, 2097151963}, {16384 / 512, 2097151963}}));
  const Bytes out = test::ReadFileBytes("out.wav");
  const Bytes expected =
      test::Rf64Wav(test::FormatChunkData(test::PcmFormat(16, 1, 48000)), Bytes(16384 * 2));
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 80), Bytes(expected.begin(), expected.begin() + 80));
}

TEST_F(ResamplerTest, APresetCancelFlagStopsBeforeTheFirstFrame) {
  test::WriteWav("in.wav", test::PcmFormat(16, 2, 44100),
                 test::Pcm16(std::vector<int32_t>(2000, 1000)));
  auto engine = TRESAMPLER::Create("in.wav", "out.wav", 48000, 16, 0, 1, 48000);
  const int32_t cancel = 1;
  ProgressCalls calls;
  EXPECT_EQ(engine->Process(&cancel, RecordProgress, &calls), 0);
  EXPECT_EQ(calls, (ProgressCalls{{0, 1088}}));
  engine->Destroy();
  const Bytes out = test::ReadFileBytes("out.wav");
  ASSERT_EQ(out.size(), 44u);  // no frames, no zero tail
  EXPECT_EQ(test::GetLE32(out, 40), 0u);
}

// Sets the cancel flag from inside the progress callback, as a GUI does.
struct CancelAt {
  int32_t position;
  int32_t flag = 0;
};

void CancelWhenReached(int32_t position, int32_t /*maximum*/, void* userData) {
  auto* cancel = static_cast<CancelAt*>(userData);
  if (position >= cancel->position) cancel->flag = 1;
}

TEST_F(ResamplerTest, ACancelFromTheCallbackDeliversWhatWasComputedAndNoTail) {
  const std::vector<double> samples(40000, 0.5);
  const Bytes input = test::Float64(samples);
  streamInput = &input;
  TSAMPLESOURCE source = DoubleSource(samples, 1, 48000);
  source.Data = nullptr;
  auto engine = TRESAMPLER::CreateFromStream(source, 48000, 64, 0, ProvideInput, CollectOutput);
  CancelAt cancel{16384};
  EXPECT_EQ(engine->Process(&cancel.flag, CancelWhenReached, &cancel), 16384);
  engine->Destroy();
  EXPECT_EQ(sink_.bytes.size(), 16384u * 8);
}

TEST_F(ResamplerTest, SetRateChangesOnlyTheHeader) {
  test::WriteWav("in.wav", test::FloatFormat(64, 2, 48000),
                 test::Float64(Sines(3000, 48000, {{0.5, 1000}, {0.3, 2500}})));
  for (int32_t setRate : {44100, 48000}) {
    auto engine = TRESAMPLER::Create("in.wav", "out" + std::to_string(setRate) + ".wav", setRate,
                                     32, 1, 1, 44100);
    engine->Process(nullptr, nullptr, nullptr);
    engine->Destroy();
  }
  const Bytes a = test::ReadFileBytes("out44100.wav");
  const Bytes b = test::ReadFileBytes("out48000.wav");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 44u);
  EXPECT_EQ(test::GetLE32(a, 24), 44100u);
  EXPECT_EQ(test::GetLE32(b, 24), 48000u);
  EXPECT_EQ(test::GetLE32(a, 28), 44100u * 8);
  EXPECT_EQ(test::GetLE32(b, 28), 48000u * 8);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i >= 24 && i < 32) continue;
    ASSERT_EQ(a[i], b[i]) << "byte " << i;
  }
}

// Decodes one stored integer sample at `p` to its code.
int32_t IntegerCode(const uint8_t* p, int32_t bits) {
  switch (bits) {
    case 8:
      return static_cast<int32_t>(p[0]) - 128;
    case 16:
      return static_cast<int16_t>(p[0] | (p[1] << 8));
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >>
             8;
  }
}

TEST_F(ResamplerTest, EveryOutputFormatHasItsHeaderAndEncoding) {
  // 44100 -> 48000 at quality 0: 1002 input frames give 1091 output frames
  // (an odd count, so 8-bit mono gets its pad byte).
  for (int32_t channels : {1, 2}) {
    const std::vector<double> samples = channels == 1
                                            ? Sines(1002, 44100, {{0.8, 440}})
                                            : Sines(1002, 44100, {{0.8, 440}, {-0.6, 1200}});
    test::WriteWav("in.wav", test::FloatFormat(64, channels, 44100), test::Float64(samples));
    // The exact conversion, as doubles.
    auto reference = TRESAMPLER::Create("in.wav", "ref.wav", 48000, 64, 0, 1, 48000);
    ASSERT_EQ(reference->OutputLength(), 1091);
    reference->Process(nullptr, nullptr, nullptr);
    reference->Destroy();
    const Bytes refFile = test::ReadFileBytes("ref.wav");
    const std::vector<double> expected = Doubles(Bytes(refFile.begin() + 44, refFile.end()));
    ASSERT_EQ(expected.size(), 1091u * channels);

    for (int32_t bits : {8, 16, 24, 32, 64}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      auto engine = TRESAMPLER::Create("in.wav", "out.wav", 48000, bits, 0, 1, 48000);
      EXPECT_EQ(engine->Process(nullptr, nullptr, nullptr), 1091);
      engine->Destroy();
      const Bytes out = test::ReadFileBytes("out.wav");
      const uint32_t blockAlign = bits / 8 * channels;
      const uint32_t dataBytes = 1091 * blockAlign;
      ASSERT_EQ(out.size(), 44 + dataBytes + (dataBytes % 2));
      EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
      EXPECT_EQ(test::GetLE32(out, 4), 36 + dataBytes + (dataBytes % 2));
      EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEfmt ");
      EXPECT_EQ(test::GetLE32(out, 16), 16u);
      EXPECT_EQ(test::GetLE16(out, 20), bits >= 32 ? 3 : 1);
      EXPECT_EQ(test::GetLE16(out, 22), channels);
      EXPECT_EQ(test::GetLE32(out, 24), 48000u);
      EXPECT_EQ(test::GetLE32(out, 28), 48000u * blockAlign);
      EXPECT_EQ(test::GetLE16(out, 32), blockAlign);
      EXPECT_EQ(test::GetLE16(out, 34), bits);
      EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
      EXPECT_EQ(test::GetLE32(out, 40), dataBytes);
      const Bytes data(out.begin() + 44, out.begin() + 44 + dataBytes);
      if (bits == 64) {
        EXPECT_EQ(Doubles(data), expected);
      } else if (bits == 32) {
        const std::vector<float> stored = Floats(data);
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(stored[i], static_cast<float>(expected[i])) << "sample " << i;
        }
      } else {
        // Dithered: rounding (half a step) plus the noise (under 1.85 steps).
        const double scale = std::ldexp(1.0, bits - 1);
        for (size_t i = 0; i < expected.size(); ++i) {
          const int32_t code = IntegerCode(&data[i * (bits / 8)], bits);
          ASSERT_NEAR(code, expected[i] * scale, 2.5) << "sample " << i;
        }
      }
    }
  }
}

TEST_F(ResamplerTest, AReadFailureHalfWayLeavesAWellFormedFileOfTheFramesDelivered) {
  // 40000 frames; reads fail after the header and 20000 of them, so the
  // second input block cannot be read.
  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100),
                 test::Pcm16(std::vector<int32_t>(40000, 3000)));
  {
    test::FakeDisk disk = test::FakeDisk::FailingReadsAfter(44 + 40000);
    ScopedFileSystemOverride use(disk);
    auto engine = TRESAMPLER::Create("in.wav", "out.wav", 44100, 16, 0, 1, 44100);
    ProgressCalls calls;
    EXPECT_THROW(engine->Process(nullptr, RecordProgress, &calls), ERSCFILEREADERROR);
    EXPECT_EQ(calls, (ProgressCalls{{0, 40000}, {16384, 40000}}));
    engine->Destroy();
  }
  const Bytes out = test::ReadFileBytes("out.wav");
  ASSERT_EQ(out.size(), 44u + 16384 * 2);
  EXPECT_EQ(test::GetLE32(out, 4), 36u + 16384 * 2);
  EXPECT_EQ(test::GetLE32(out, 40), 16384u * 2);
  // The file reads back as a WAV file with those frames.
  TWAVLOADER back("out.wav");
  EXPECT_EQ(back.Frames(), 16384);
  std::vector<double> middle(100);
  back.ReadFrames(middle.data(), 8000, 100);
  for (double v : middle) EXPECT_NEAR(v, 3000.0 / 32768, 3.0 / 32768);
}

TEST_F(ResamplerTest, AnInputCutShortConvertsTheFramesItHolds) {
  // The "data" chunk declares 40000 frames but the file holds 20000, as a
  // recording cut off by a crash leaves it: those are converted, and the
  // output says exactly how many it holds.
  test::WavBuilder()
      .Fmt(test::PcmFormat(16, 1, 44100))
      .ChunkDeclaring("data", 80000, test::Pcm16(std::vector<int32_t>(20000, 3000)))
      .RiffSize(36 + 80000)
      .WriteTo("short.wav");
  auto engine = TRESAMPLER::Create("short.wav", "out.wav", 44100, 16, 0, 1, 44100);
  ProgressCalls calls;
  EXPECT_EQ(engine->Process(nullptr, RecordProgress, &calls), 20000);
  EXPECT_EQ(calls, (ProgressCalls{{0, 20000}, {16384, 20000}}));
  engine->Destroy();
  TWAVLOADER back("out.wav");
  EXPECT_EQ(back.Frames(), 20000);
  EXPECT_FALSE(back.Reader().DataRunsToEnd());
  std::vector<double> middle(100);
  back.ReadFrames(middle.data(), 10000, 100);
  for (double v : middle) EXPECT_NEAR(v, 3000.0 / 32768, 3.0 / 32768);
}

TEST_F(ResamplerTest, MemoryModeStopsAtTheInputsEndAndLeavesTheRestUntouched) {
  // 48000 -> 44100: 20001 input frames fill 18376 output frames; the caller
  // asks for 20000.
  const std::vector<double> samples = Sines(20001, 48000, {{0.5, 1000}, {0.25, 300}});
  std::vector<uint8_t> memory(20000 * 4, 0xAB);
  auto engine = TRESAMPLER::CreateFromMemory(DoubleSource(samples, 2, 48000), memory.data(), 20000,
                                             44100, 16, 1);
  ProgressCalls calls;
  EXPECT_EQ(engine->Process(nullptr, RecordProgress, &calls), 18376);
  engine->Destroy();
  EXPECT_EQ(calls, (ProgressCalls{{0, 20000}, {16384, 20000}}));
  for (size_t i = 18376 * 4; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xAB) << "byte " << i;
  // The frames written are those of the same conversion in stream mode,
  // both blocks at their places (within the dither).
  const Bytes streamed = Stream(samples, 2, 48000, 44100, 64, 1);
  const std::vector<double> expected = Doubles(streamed);
  ASSERT_GE(expected.size(), 18376u * 2);
  for (size_t i = 0; i < 18376u * 2; ++i) {
    ASSERT_NEAR(IntegerCode(&memory[2 * i], 16), expected[i] * 32768, 2.5) << "sample " << i;
  }
}

TEST_F(ResamplerTest, MemoryModeWithTheLengthWantedStopsThere) {
  const std::vector<double> samples = Sines(5000, 44100, {{0.5, 1000}});
  std::vector<double> memory(1000, -9.0);
  auto engine = TRESAMPLER::CreateFromMemory(DoubleSource(samples, 1, 44100), memory.data(), 900,
                                             48000, 64, 2);
  EXPECT_EQ(engine->Process(nullptr, nullptr, nullptr), 900);
  engine->Destroy();
  const std::vector<double> expected = Doubles(Stream(samples, 1, 44100, 48000, 64, 2));
  for (size_t i = 0; i < 900; ++i) ASSERT_EQ(memory[i], expected[i]) << "frame " << i;
  for (size_t i = 900; i < memory.size(); ++i) ASSERT_EQ(memory[i], -9.0);
}

// The conversion done the plain way: every output frame in order, from the
// engine's own table with the extended-precision reference kernels, the
// input read with zeros around it. Stops where the engine's run loop does in
// memory mode.
std::vector<double> ReferenceConversion(const TRESAMPLER& engine,
                                        const std::vector<double>& samples, int32_t channels,
                                        int32_t outputFrames) {
  const int32_t taps = engine.TapCount();
  const int32_t inputFrames = static_cast<int32_t>(samples.size()) / channels;
  // Each channel's input window in its own array, as the kernels take it.
  std::vector<std::vector<double>> window(channels, std::vector<double>(taps));
  std::vector<double> output;
  double position = 0;
  for (int32_t n = 0; n < outputFrames && position < inputFrames; ++n, position += engine.Ratio()) {
    const int32_t integerPosition = static_cast<int32_t>(position);
    const double phase = (position - integerPosition) * PhaseCount;
    const int32_t row = std::min(static_cast<int32_t>(phase), PhaseCount - 1);
    for (int32_t j = 0; j < taps; ++j) {
      const int32_t frame = integerPosition - taps / 2 + 1 + j;
      for (int32_t ch = 0; ch < channels; ++ch) {
        window[ch][j] = frame >= 0 && frame < inputFrames
                            ? samples[static_cast<size_t>(frame) * channels + ch]
                            : 0.0;
      }
    }
    double frameOut[2];
    const double* windows[2] = {window.front().data(), window.back().data()};
    const KernelFrame frame{0, phase - row, frameOut};
    (channels == 1 ? MonoKernelReference : StereoKernelReference)(windows, engine.Table().Row(row),
                                                                  &frame, 1);
    output.insert(output.end(), frameOut, frameOut + channels);
  }
  return output;
}

TEST_F(ResamplerTest, TheFastRunLoopMatchesThePlainReferenceConversion) {
  // Random full-scale input, long enough to cross an input block and an
  // output block; the engine groups frames by table row and runs the fastest
  // kernels, the reference computes frame after frame in extended precision.
  struct Case {
    int32_t inputRate;
    int32_t outputRate;
    int32_t quality;
    int32_t channels;
  };
  const Case cases[] = {{44100, 48000, 0, 1}, {44100, 48000, 2, 2}, {48000, 44100, 1, 2},
                        {48000, 44100, 4, 1}, {96000, 44100, 3, 2}, {44100, 44100, 0, 2},
                        {44100, 22050, 2, 1}, {32000, 44100, 4, 2}};
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> fullScale(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputRate << " -> " << c.outputRate << ", quality "
                                    << c.quality << ", " << c.channels << " channels");
    const int32_t inputFrames = 20000 * std::max(1, c.inputRate / c.outputRate);
    std::vector<double> samples(static_cast<size_t>(inputFrames) * c.channels);
    for (double& s : samples) s = fullScale(random);
    const int32_t outputFrames =
        static_cast<int32_t>(double(inputFrames) * c.outputRate / c.inputRate + 0.5);
    std::vector<double> memory(static_cast<size_t>(outputFrames) * c.channels);
    auto engine =
        TRESAMPLER::CreateFromMemory(DoubleSource(samples, c.channels, c.inputRate), memory.data(),
                                     outputFrames, c.outputRate, 64, c.quality);
    const int32_t done = engine->Process(nullptr, nullptr, nullptr);
    const std::vector<double> expected =
        ReferenceConversion(*engine, samples, c.channels, outputFrames);
    engine->Destroy();
    ASSERT_EQ(static_cast<size_t>(done) * c.channels, expected.size());
    ASSERT_GT(done, 16384);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(memory[i], expected[i], 1e-12) << "sample " << i;
    }
  }
}

TEST_F(ResamplerTest, DitheredOutputIsTheReferenceDitherOfTheFloatOutput) {
  // The same conversion to 64-bit floats and to dithered integers, from the
  // same generator seeds: the integers are what the reference ditherers
  // (frame by frame, one draw at a time) make of the floats, delivery by
  // delivery, the channels of a pair drawing in channel order.
  struct Case {
    int32_t channels;
    int32_t bits;
    int32_t quality;
  };
  const std::vector<double> samples = Sines(70000, 44100, {{0.7, 440}, {0.02, 5000}});
  for (const Case c : {Case{2, 16, 2}, Case{1, 24, 0}, Case{2, 8, 4}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
    std::vector<double> input;
    for (size_t f = 0; f < samples.size() / 2; ++f) {
      for (int32_t ch = 0; ch < c.channels; ++ch) input.push_back(samples[2 * f + ch]);
    }
    SharedRandomGenerator().Init(123, 456);
    const std::vector<double> floats =
        Doubles(Stream(input, c.channels, 44100, 48000, 64, c.quality));
    SharedRandomGenerator().Init(123, 456);
    sink_.counts.clear();
    const Bytes dithered = Stream(input, c.channels, 44100, 48000, c.bits, c.quality);
    ASSERT_GT(sink_.counts.size(), 2u);

    SharedRandomGenerator().Init(123, 456);
    std::vector<TDITHERER> ditherers;
    for (int32_t ch = 0; ch < c.channels; ++ch) {
      ditherers.emplace_back(c.bits, c.channels, ch, 1.0, 3e-05);
      ditherers.back().UseReferenceRoutines(true);
    }
    Bytes expected(dithered.size());
    size_t frame = 0;
    for (int32_t count : sink_.counts) {
      const int32_t frames = count / (c.bits / 8 * c.channels);
      const double* in = floats.data() + frame * c.channels;
      uint8_t* out = expected.data() + frame * c.channels * (c.bits / 8);
      if (c.channels == 2) {
        TDITHERER::DitherPair(ditherers[0], ditherers[1], in, out, frames);
      } else {
        ditherers[0].Dither(in, out, frames);
      }
      frame += frames;
    }
    ASSERT_EQ(frame * c.channels, floats.size());
    EXPECT_EQ(dithered, expected);
  }
}

TEST_F(ResamplerTest, StreamModeMatchesFileMode) {
  const std::vector<double> samples = Sines(30000, 44100, {{0.5, 1000}, {0.2, 5000}});
  test::WriteWav("in.wav", test::FloatFormat(64, 2, 44100), test::Float64(samples));
  auto engine = TRESAMPLER::Create("in.wav", "out.wav", 32000, 64, 1, 1, 32000);
  EXPECT_EQ(engine->Process(nullptr, nullptr, nullptr), engine->OutputLength());
  const int32_t length = engine->OutputLength();
  engine->Destroy();
  EXPECT_EQ(length, 21769);  // 30000 / (44100 / 32000) + 0.5
  const Bytes file = test::ReadFileBytes("out.wav");
  int32_t result = 0;
  const Bytes streamed = Stream(samples, 2, 44100, 32000, 64, 1, &result);
  EXPECT_EQ(result, length);
  EXPECT_EQ(streamed, Bytes(file.begin() + 44, file.end()));
}

TEST_F(ResamplerTest, StreamCallbackFailuresEndTheConversion) {
  const std::vector<double> samples(20000, 0.1);
  const Bytes input = test::Float64(samples);
  TSAMPLESOURCE source = DoubleSource(samples, 1, 44100);
  source.Data = nullptr;
  {
    streamInput = &input;
    sink_.failAfter = 1;
    sink_.failWith = 5;
    auto engine = TRESAMPLER::CreateFromStream(source, 44100, 16, 0, ProvideInput, CollectOutput);
    EXPECT_THROW_MSG(engine->Process(nullptr, nullptr, nullptr), EXCEPTION, "Write error 5");
    EXPECT_EQ(sink_.counts, std::vector<int32_t>{16384 * 2});
  }
  {
    sink_ = {};
    streamReadFailure = 7;
    auto engine = TRESAMPLER::CreateFromStream(source, 44100, 16, 0, ProvideInput, CollectOutput);
    EXPECT_THROW_MSG(engine->Process(nullptr, nullptr, nullptr), EXCEPTION, "Error reading data 7");
    EXPECT_TRUE(sink_.counts.empty());
  }
}

TEST_F(ResamplerTest, RefusesWhatItCannotConvert) {
  const std::vector<double> samples(100, 0.0);
  const TSAMPLESOURCE source = DoubleSource(samples, 1, 44100);
  std::vector<double> memory(100);
  for (double rate : {0.0, -44100.0, std::nan(""), 1e-320}) {
    SCOPED_TRACE(rate);
    EXPECT_THROW_MSG(TRESAMPLER::CreateFromMemory(source, memory.data(), 100, rate, 64, 0),
                     EXCEPTION, "The rate to resample to must be a positive number of Hz");
  }
  EXPECT_THROW_MSG(TRESAMPLER::CreateFromMemory(source, memory.data(), -1, 44100, 64, 0), EXCEPTION,
                   "Invalid output memory for -1 frames");
  EXPECT_THROW_MSG(TRESAMPLER::CreateFromMemory(source, nullptr, 100, 44100, 64, 0), EXCEPTION,
                   "Invalid output memory for 100 frames");
  // 1000 Hz to 500 MHz gives 100000 x 500000 frames, more than int32 counts
  // but well within what the conversion counts; to 10^14 Hz, 10^16 frames
  // would pass 2^53.
  TSAMPLESOURCE huge = DoubleSource(samples, 1, 1000);
  huge.Frames = 100000;
  huge.Data = nullptr;
  EXPECT_EQ(
      TRESAMPLER::CreateFromStream(huge, 5e8, 16, 0, ProvideInput, CollectOutput)->OutputLength(),
      int64_t{50000000000});
  EXPECT_THROW_MSG(TRESAMPLER::CreateFromStream(huge, 1e14, 16, 0, ProvideInput, CollectOutput),
                   EXCEPTION, "The input or the output would exceed 9007199254740992 frames");
  EXPECT_THROW_MSG(TRESAMPLER::CreateFromStream(huge, 44100, 16, 0, ProvideInput, nullptr),
                   EXCEPTION, "Stream conversion needs a write callback");
  // Nine channels: the loaders refuse them before the engine sizes anything.
  TSAMPLESOURCE nine = DoubleSource(samples, 1, 44100);
  nine.Channels = 9;
  nine.Frames = 11;
  EXPECT_THROW(TRESAMPLER::CreateFromMemory(nine, memory.data(), 10, 44100, 64, 0),
               ELOADERUNSUPPORTEDSOURCE);
  nine.Data = nullptr;
  EXPECT_THROW(TRESAMPLER::CreateFromStream(nine, 44100, 64, 0, ProvideInput, CollectOutput),
               ELOADERUNSUPPORTEDSOURCE);
}

TEST_F(ResamplerTest, AFailingCreateLeavesNoOutputAndNoOpenInput) {
  EXPECT_THROW_MSG(TRESAMPLER::Create("missing.wav", "out.wav", 48000, 16, 2, 1, 48000),
                   ERSCNOTFOUND, "Resource \"missing.wav\" not found");
  EXPECT_FALSE(test::FileExists("out.wav"));

  test::WriteFileText("text.wav", "this is not a wav file at all");
  EXPECT_THROW(TRESAMPLER::Create("text.wav", "out.wav", 48000, 16, 2, 1, 48000), EWAVNOTAWAVFILE);
  EXPECT_FALSE(test::FileExists("out.wav"));

  // An output that cannot be created: the input is closed again, so it
  // opens at once (files are held exclusively).
  test::WriteWav("in.wav", test::PcmFormat(16, 1, 44100), test::Pcm16({1, 2, 3}));
  EXPECT_THROW(TRESAMPLER::Create("in.wav", "no/such/folder/out.wav", 48000, 16, 2, 1, 48000),
               EXCEPTION);
  auto reopened = OpenBinary("in.wav", ModeReadWrite);
  EXPECT_NE(reopened, nullptr);
}

// Amplitude and phase of the frequency `cycles` (cycles per sample) in
// `channel` of interleaved frames [from, to): a least-squares fit of
// a sin + b cos, and the largest deviation from it.
struct SineFit {
  double amplitude;
  double phase;
  double maxResidual;
};

SineFit FitSine(const std::vector<double>& frames, int32_t channels, int32_t channel, double cycles,
                size_t from, size_t to) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < to; ++n) {
    const double s = std::sin(2 * std::numbers::pi * cycles * n);
    const double c = std::cos(2 * std::numbers::pi * cycles * n);
    const double y = frames[n * channels + channel];
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y * s;
    yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double maxResidual = 0;
  for (size_t n = from; n < to; ++n) {
    const double fit = a * std::sin(2 * std::numbers::pi * cycles * n) +
                       b * std::cos(2 * std::numbers::pi * cycles * n);
    maxResidual = std::max(maxResidual, std::fabs(frames[n * channels + channel] - fit));
  }
  return {std::hypot(a, b), std::atan2(b, a), maxResidual};
}

TEST_F(ResamplerTest, ASineStaysTheSameSineAtTheNewRate) {
  struct Case {
    int32_t inputRate;
    int32_t outputRate;
    int32_t quality;
  };
  const Case cases[] = {{44100, 48000, 2}, {48000, 44100, 2}, {96000, 44100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputRate << " -> " << c.outputRate);
    // Half a second of stereo: 1 kHz at 0.5 and 3.5 kHz at 0.25, the latter
    // with a starting phase, in 32-bit float samples.
    const int32_t frames = c.inputRate / 2;
    std::vector<float> stored;
    for (int32_t n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / c.inputRate;
      stored.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t)));
      stored.push_back(static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 3500 * t + 1)));
    }
    test::WriteWav("in.wav", test::FloatFormat(32, 2, c.inputRate), test::Float32(stored));
    auto engine =
        TRESAMPLER::Create("in.wav", "out.wav", c.outputRate, 64, c.quality, 1, c.outputRate);
    const int32_t length = engine->Process(nullptr, nullptr, nullptr);
    engine->Destroy();
    EXPECT_EQ(length, static_cast<int32_t>(frames * (double(c.outputRate) / c.inputRate) + 0.5));
    const Bytes out = test::ReadFileBytes("out.wav");
    const std::vector<double> samples = Doubles(Bytes(out.begin() + 44, out.end()));
    ASSERT_EQ(samples.size(), static_cast<size_t>(length) * 2);
    // Away from the edges, where the filter sees the zeros around the input.
    const size_t from = 600, to = static_cast<size_t>(length) - 600;
    const SineFit left = FitSine(samples, 2, 0, 1000.0 / c.outputRate, from, to);
    const SineFit right = FitSine(samples, 2, 1, 3500.0 / c.outputRate, from, to);
    EXPECT_NEAR(left.amplitude, 0.5, 1e-6);
    EXPECT_NEAR(right.amplitude, 0.25, 1e-6);
    // No delay: the phase at output frame 0 is the input's.
    EXPECT_NEAR(left.phase, 0.0, 1e-3);
    EXPECT_NEAR(right.phase, 1.0, 1e-3);
    // Nothing else: no noise, no images, no phase jitter.
    // (The float input's own rounding is about 3e-8.)
    EXPECT_LT(left.maxResidual, 1e-6);
    EXPECT_LT(right.maxResidual, 1e-6);
  }
}

}  // namespace
}  // namespace kvx
