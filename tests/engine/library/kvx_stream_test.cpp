// The library's streams and one-shot buffers, through the C entry points:
// the output of a stream, whatever the chunks, equals the one-shot output
// and the samples a file conversion writes, bit for bit and byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvx.h"
#include "tests/support/bytes.h"
#include "tests/support/processvars.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {
namespace {

// The lengths and chunk sizes below include kBlock - 1 and kBlock + 1, so that an input ends just
// before or just after a block boundary.
constexpr int64_t kBlock = 16384;  // the frames a dither block holds
// One seed serves the streams (through Seeded) and the file conversion (through KVX_DITHER_SEED),
// so their dithered output can be compared byte for byte.
constexpr uint32_t kSeed = 20261218;

// code goes to the stream and buffer entry points; bits and isFloat drive Encode and the header
// that FileConversion writes.
struct Format {
  int32_t code;  // KVX_FORMAT_*
  int32_t bits;
  bool isFloat;
};

constexpr Format kUint8{KVX_FORMAT_UINT8, 8, false};
constexpr Format kInt16{KVX_FORMAT_INT16, 16, false};
constexpr Format kInt24{KVX_FORMAT_INT24, 24, false};
constexpr Format kInt32{KVX_FORMAT_INT32, 32, false};
constexpr Format kFloat32{KVX_FORMAT_FLOAT32, 32, true};
constexpr Format kFloat64{KVX_FORMAT_FLOAT64, 64, true};

std::string MessageOf(const TKvxErrorInfo& info) {
  return std::string(info.Message, strnlen(info.Message, sizeof info.Message));
}

// Tones, a little noise and, at the start, peaks past full scale (so that
// integer output clips), `channels` different channels.
std::vector<double> Signal(int64_t frames, int32_t channels, double rate) {
  // The fixed seed makes each call with the same arguments return the same samples, so every path
  // under test sees the same input.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-0.01, 0.01);
  std::vector<double> samples;
  for (int64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      const double t = static_cast<double>(f) / rate;
      // Channel c carries a tone of 440*(c+1) Hz plus a tone at 0.37 of the rate, below half of
      // it, with phase c, so no two channels match.
      const double tone = std::sin(2 * std::numbers::pi * (440.0 * (c + 1)) * t) +
                          0.3 * std::sin(2 * std::numbers::pi * 0.37 * rate * t + c);
      // The first 40 frames can pass 1.0 where the tones add up (0.95*1.3 + 0.01 = 1.245); after
      // that the peak stays near 0.6*1.3 + 0.01 = 0.79.
      const double gain = f < 40 ? 0.95 : 0.6;
      samples.push_back(gain * tone + noise(random));
    }
  }
  return samples;
}

// `samples` stored in `format`; integers clipped to their range.
Bytes Encode(const std::vector<double>& samples, const Format& format) {
  std::vector<int32_t> codes;
  // scale is 2^(bits-1), 32768 for 16 bits; clamping to -scale..scale-1 maps 1.0 to 32767 and -1.0
  // to -32768.
  const double scale = std::ldexp(1.0, format.bits - 1);
  for (double s : samples) {
    codes.push_back(static_cast<int32_t>(std::clamp(std::round(s * scale), -scale, scale - 1)));
  }
  if (format.isFloat && format.bits == 32) return Float32({samples.begin(), samples.end()});
  if (format.isFloat) return Float64(samples);
  switch (format.bits) {
    case 8: {
      std::vector<int> bytes;
      // 8-bit WAV samples are unsigned with an offset of 128: code -128 becomes 0 and 127 becomes
      // 255.
      for (int32_t code : codes) bytes.push_back(code + 128);
      return Pcm8(bytes);
    }
    case 16:
      return Pcm16(codes);
    case 24:
      return Pcm24(codes);
    default:
      return Pcm32(codes);
  }
}

// The bytes of the "data" chunk of the WAV file at `path`.
Bytes DataOf(const std::string& path) {
  const Bytes file = ReadFileBytes(path);
  // Walks the chunks after the 12-byte RIFF header; each has a 4-byte id and a 4-byte
  // little-endian size.
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = GetLE32(file, at + 4);
    if (std::memcmp(file.data() + at, "data", 4) == 0) {
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    }
    // A chunk of odd size carries a pad byte, so a 7-byte chunk moves the position by 8 + 7 + 1 =
    // 16 bytes.
    at += 8 + size + (size & 1);
  }
  // A file without a data chunk fails the test but returns empty bytes, so the caller's
  // comparisons still run.
  ADD_FAILURE() << path << " has no data chunk";
  return {};
}

// The seeded flag is always set and further flags are OR-ed in; threads passes through as given.
TKvxStreamOptions Seeded(uint32_t flags = 0, int32_t threads = 0) {
  return TKvxStreamOptions{KVX_STREAM_SEEDED | flags, kSeed, threads};
}

// What a stream gives for `input` handed over in chunks of `chunk` frames
// (0: random sizes) into an output buffer of `room` frames per call.
struct StreamRun {
  Bytes output;
  int64_t clipped = 0;
};

// inBytes and outBytes are the sizes of one frame; `used` input frames move `at` forward and
// `done` output frames are appended. With chunk 0 the sizes are drawn from 0 to 3000, seeded from
// frames + chunk, so a run repeats itself.
StreamRun RunStream(TKvxStream* stream, const Bytes& input, int64_t frames, int32_t inBytes,
                    int32_t outBytes, int64_t chunk, int64_t room) {
  std::mt19937 random(static_cast<unsigned>(frames + chunk));
  std::uniform_int_distribution<int64_t> size(0, 3000);
  StreamRun run;
  Bytes buffer(static_cast<size_t>(room * outBytes));
  int64_t at = 0;
  bool last = false;
  while (!kvx_streamFinished(stream)) {
    // Once the end is given, the rest of the input comes with it.
    const int64_t n = last ? frames - at : std::min(chunk > 0 ? chunk : size(random), frames - at);
    // For an empty input this is true at the first call, since at and frames are both 0.
    last = at + n == frames;
    int64_t used = -1;
    int64_t done = -1;
    TKvxErrorInfo info;
    kvx_streamProcess(stream, input.data() + at * inBytes, n, last, buffer.data(), room, &used,
                      &done, &info);
    if (info.Failed != 0) {
      ADD_FAILURE() << MessageOf(info);
      break;
    }
    // Every call takes input or gives output, unless the chunk was empty
    // before the end.
    if (used == 0 && done == 0 && (n > 0 || last) && !kvx_streamFinished(stream)) {
      ADD_FAILURE() << "no progress at input frame " << at;
      break;
    }
    at += used;
    // The buffer is reused on every call, so the `done` frames are copied out before the next
    // call.
    run.output.insert(run.output.end(), buffer.begin(), buffer.begin() + done * outBytes);
  }
  // A finished stream must have taken every input frame.
  EXPECT_EQ(at, frames);
  run.clipped = kvx_streamClipped(stream);
  return run;
}

struct Conversion {
  double inputRate;
  double outputRate;
  int32_t quality;
  int32_t channels;
  Format in;
  Format out;
};

std::string Describe(const Conversion& c, int64_t frames) {
  return std::to_string(c.inputRate) + " -> " + std::to_string(c.outputRate) + " q" +
         std::to_string(c.quality) + ", " + std::to_string(c.channels) + " channels, " +
         std::to_string(c.in.bits) + (c.in.isFloat ? "f" : "i") + " -> " +
         std::to_string(c.out.bits) + ", " + std::to_string(frames) + " frames";
}

// Each test runs in its own temporary directory, with KVX_DITHER_SEED set for the test's lifetime.
class KvxStreamTest : public ::testing::Test {
 protected:
  // The file conversion's data bytes for `input`, seeded alike.
  Bytes FileConversion(const Conversion& c, const Bytes& input) {
    const std::string in = dir / "in.wav";
    const std::string out = dir / "out.wav";
    const auto rate = static_cast<uint32_t>(c.inputRate);
    const auto channels = static_cast<uint16_t>(c.channels);
    const WavFormat format = c.in.isFloat
                                 ? FloatFormat(static_cast<uint16_t>(c.in.bits), channels, rate)
                                 : PcmFormat(static_cast<uint16_t>(c.in.bits), channels, rate);
    WriteWav(in, format, input);
    TKvxErrorInfo info;
    // The output rate goes in twice, as whole Hz and as a double; the test rates are whole
    // numbers, so both agree.
    kvx_execute2(in.c_str(), out.c_str(), static_cast<int32_t>(c.outputRate), c.out.bits, c.quality,
                 1, c.outputRate, nullptr, nullptr, nullptr, &info);
    EXPECT_EQ(info.Failed, 0) << MessageOf(info);
    // Only the data chunk is returned, so header bytes never enter the comparison.
    return DataOf(out);
  }

  TempDir dir;
  // The file conversion draws its noise from the same seed as the streams.
  ScopedProcessVariable seed_{"KVX_DITHER_SEED", std::to_string(kSeed)};
};

TEST_F(KvxStreamTest, ChunkedOutputEqualsOneShotAndFileConversion) {
  struct Rates {
    double in, out;
  };
  // Rates going up, going down, by large ratios, staying the same, and to 47999, a ratio without a
  // small fraction.
  const Rates rates[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {8000, 48000},
                         {192000, 8000}, {44100, 44100}, {44100, 47999}};
  const int32_t channelCounts[] = {1, 2, 6, 8};
  const Format inputs[] = {kInt16, kFloat32, kInt24, kFloat64, kInt32, kUint8};
  const Format outputs[] = {kInt16, kFloat64, kInt24, kFloat32, kUint8};
  const int64_t lengths[] = {0, 1, 2, 99, kBlock - 1, kBlock + 1, 40000};
  const int64_t chunks[] = {1, 7, 509, kBlock, 0};
  const int64_t rooms[] = {1 << 20, 333, 1};
  // Each rate pair at every quality; the other dimensions turn through
  // their values so that each meets many of the others.
  int turn = 0;
  for (const Rates& r : rates) {
    // turn grows once per rate and quality, 7*5 = 35 conversions; channels follow turn % 4, inputs
    // turn % 6 and outputs (turn / 2) % 5, so the output format changes every second turn.
    for (int32_t quality = 0; quality <= 4; ++quality, ++turn) {
      const Conversion c{
          r.in, r.out, quality, channelCounts[turn % 4], inputs[turn % 6], outputs[(turn / 2) % 5]};
      for (size_t l = 0; l < std::size(lengths); ++l) {
        const int64_t frames = lengths[l];
        // The longest inputs once per rate pair, to keep the run short.
        if (frames == 40000 && quality != 2) continue;
        SCOPED_TRACE(Describe(c, frames));
        const Bytes input = Encode(Signal(frames, c.channels, c.inputRate), c.in);
        const Bytes expected = FileConversion(c, input);
        // The file conversion's data size must equal kvx_outputLength frames exactly, which lets
        // the one-shot output be sized from it.
        const int64_t length = kvx_outputLength(c.inputRate, c.outputRate, frames);
        // Bytes per output frame: 24-bit stereo gives 3*2 = 6.
        const int32_t outBytes = c.out.bits / 8 * c.channels;
        ASSERT_EQ(static_cast<int64_t>(expected.size()), length * outBytes);

        const TKvxStreamOptions options = Seeded();
        // One spare byte keeps data() non-null even for an empty conversion; it is dropped before
        // the comparison.
        Bytes oneShot(expected.size() + 1);
        int64_t clipped = -1;
        TKvxErrorInfo info;
        kvx_resampleBuffer(input.data(), frames, c.inputRate, c.outputRate, c.channels, quality,
                           c.in.code, c.out.code, &options, oneShot.data(), length, &clipped,
                           &info);
        ASSERT_EQ(info.Failed, 0) << MessageOf(info);
        oneShot.pop_back();
        EXPECT_EQ(oneShot, expected);

        // Two chunk sizes per length, picked by the length index and turn; the room, picked from
        // the length index and chunk, is large, 333 or a single frame.
        for (int64_t chunk : {chunks[l % 5], chunks[(l + turn) % 5]}) {
          const int64_t room = rooms[(l + static_cast<size_t>(chunk)) % 3];
          SCOPED_TRACE("chunks of " + std::to_string(chunk) + ", room " + std::to_string(room));
          TKvxStream* stream = kvx_streamCreate(c.inputRate, c.outputRate, c.channels, quality,
                                                c.in.code, c.out.code, &options, &info);
          ASSERT_NE(stream, nullptr) << MessageOf(info);
          // Bytes per input frame: 8-bit mono gives 1 byte, 64-bit float over 8 channels gives 64.
          const StreamRun run =
              RunStream(stream, input, frames, c.in.bits / 8 * c.channels, outBytes, chunk, room);
          kvx_streamDelete(stream);
          EXPECT_EQ(run.output, expected);
          // A stream counts as many clipped samples as the one-shot conversion of the same input.
          EXPECT_EQ(run.clipped, clipped);
        }
      }
    }
  }
}

TEST_F(KvxStreamTest, DelayTellsWhereAnImpulseLands) {
  const struct {
    double in, out;
  } cases[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {8000, 48000}, {44100, 47999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
    TKvxErrorInfo info;
    TKvxStream* stream =
        kvx_streamCreate(c.in, c.out, 1, 2, KVX_FORMAT_FLOAT64, KVX_FORMAT_FLOAT64, nullptr, &info);
    ASSERT_NE(stream, nullptr) << MessageOf(info);
    // Silence, then the impulse as the last frame handed over.
    const int64_t impulseAt = 30011;
    std::vector<double> input(static_cast<size_t>(impulseAt + 1 + 20000), 0.0);
    input[impulseAt] = 1.0;
    // Room for the whole output at the rate ratio plus 10 frames of slack.
    const auto room = static_cast<int64_t>(static_cast<double>(input.size()) * c.out / c.in) + 10;
    std::vector<double> output(static_cast<size_t>(room));
    int64_t used = 0;
    int64_t done = 0;
    // Without the end flag the stream keeps back output it cannot compute yet, so `done` stops
    // short of where the impulse lands.
    kvx_streamProcess(stream, input.data(), impulseAt + 1, 0, output.data(), room, &used, &done,
                      &info);
    ASSERT_EQ(used, impulseAt + 1);
    const double delay = kvx_streamDelay(stream);
    // done counts the output already written and the delay adds the output frames still held back;
    // out/in is the span of one input frame at the output rate, taken off because the impulse is
    // the last frame handed over.
    const double expectedAt = static_cast<double>(done) + delay - c.out / c.in;
    int64_t more = 0;
    kvx_streamProcess(stream, input.data() + used, 20000, 1, output.data() + done, room - done,
                      &used, &more, &info);
    ASSERT_EQ(info.Failed, 0) << MessageOf(info);
    // The highest sample over the output of both calls must sit within one frame of expectedAt.
    const auto peak = std::max_element(output.begin(), output.begin() + done + more);
    EXPECT_NEAR(static_cast<double>(peak - output.begin()), expectedAt, 1.0);
    // For 44100 -> 48000 this is 30011*48000/44100, about 32665.03.
    EXPECT_NEAR(expectedAt, impulseAt * c.out / c.in, 1e-6);
    kvx_streamDelete(stream);
  }
}

TEST_F(KvxStreamTest, InputNeededGivesJustTheFramesAsked) {
  struct Case {
    double in, out;
    Format output;
    int64_t asked;
  };
  for (const Case c : {Case{44100, 48000, kFloat32, 1}, Case{48000, 44100, kFloat64, 5000},
                       Case{96000, 44100, kFloat32, 20000}, Case{44100, 48000, kInt16, 100},
                       Case{44100, 47999, kInt24, 20000}}) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " +
                 std::to_string(c.asked));
    // Stereo 64-bit floats take 16 bytes a frame, which is why outputFor starts reading at 1234*16
    // bytes.
    const std::vector<double> samples = Signal(200000, 2, c.in);
    const Bytes input = Encode(samples, kFloat64);
    TKvxErrorInfo info;
    // Where a stream stands after a first chunk; then what it gives for the
    // frames it asks, and for one frame fewer.
    auto start = [&] {
      TKvxStream* stream =
          kvx_streamCreate(c.in, c.out, 2, 3, KVX_FORMAT_FLOAT64, c.output.code, nullptr, &info);
      // 16 MiB holds the 1 << 20 frames of room at up to 16 bytes each.
      Bytes scratch(1 << 24);
      int64_t used = 0;
      int64_t done = 0;
      kvx_streamProcess(stream, input.data(), 1234, 0, scratch.data(), 1 << 20, &used, &done,
                        &info);
      EXPECT_EQ(used, 1234);
      return stream;
    };
    auto outputFor = [&](TKvxStream* stream, int64_t frames) {
      Bytes scratch(1 << 24);
      int64_t used = 0;
      int64_t done = 0;
      kvx_streamProcess(stream, input.data() + 1234 * 16, frames, 0, scratch.data(), 1 << 20, &used,
                        &done, &info);
      EXPECT_EQ(used, frames);
      return done;
    };
    TKvxStream* stream = start();
    // `needed` must be the least input: that many frames give at least `asked` output frames, and
    // one frame fewer gives fewer.
    const int64_t needed = kvx_streamInputNeeded(stream, c.asked);
    ASSERT_GT(needed, 0);
    EXPECT_GE(outputFor(stream, needed), c.asked);
    kvx_streamDelete(stream);
    // A fresh stream in the same starting state, since the first has already taken `needed`
    // frames.
    stream = start();
    EXPECT_LT(outputFor(stream, needed - 1), c.asked);
    kvx_streamDelete(stream);
  }
}

TEST_F(KvxStreamTest, StreamsOnSeveralThreadsGiveTheBytesOfOne) {
  const Bytes input = Encode(Signal(90000, 2, 44100), kInt16);
  auto convert = [&](Bytes& output) {
    const TKvxStreamOptions options = Seeded();
    TKvxErrorInfo info;
    TKvxStream* stream =
        kvx_streamCreate(44100, 48000, 2, 2, KVX_FORMAT_INT16, KVX_FORMAT_INT16, &options, &info);
    ASSERT_NE(stream, nullptr);
    // Stereo 16 bits gives 4 bytes a frame in and out; output equal to the lone run shows two
    // streams on two threads do not change each other's dithered bytes.
    output = RunStream(stream, input, 90000, 4, 4, 4096, 1 << 20).output;
    kvx_streamDelete(stream);
  };
  Bytes alone;
  convert(alone);
  Bytes first;
  Bytes second;
  std::thread a([&] { convert(first); });
  std::thread b([&] { convert(second); });
  a.join();
  b.join();
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

TEST_F(KvxStreamTest, CountsClipsAndRepeatsItselfAfterAReset) {
  const Bytes input = Encode(Signal(30000, 2, 48000), kFloat64);
  std::vector<double> loud;
  for (double s : Signal(30000, 2, 48000)) loud.push_back(1.5 * s);
  const Bytes loudInput = Encode(loud, kFloat64);
  const TKvxStreamOptions options = Seeded();
  TKvxErrorInfo info;
  TKvxStream* stream =
      kvx_streamCreate(48000, 44100, 2, 1, KVX_FORMAT_FLOAT64, KVX_FORMAT_INT16, &options, &info);
  ASSERT_NE(stream, nullptr);
  // Stereo 64-bit floats in, 16 bytes a frame; stereo 16 bits out, 4 bytes a frame.
  const StreamRun quiet = RunStream(stream, input, 30000, 16, 4, 1000, 1 << 20);
  // After a reset the clip count is 0, and the same input in other chunk and room sizes gives the
  // same bytes, so the reset also restarts the seeded noise.
  kvx_streamReset(stream, &info);
  ASSERT_EQ(info.Failed, 0);
  EXPECT_EQ(kvx_streamClipped(stream), 0);
  EXPECT_EQ(RunStream(stream, input, 30000, 16, 4, 777, 100).output, quiet.output);
  kvx_streamReset(stream, &info);
  // At 1.5 times the signal, the steady peaks of about 0.79 reach about 1.19, well past full
  // scale.
  const StreamRun clipping = RunStream(stream, loudInput, 30000, 16, 4, 30000, 1 << 20);
  kvx_streamDelete(stream);
  // Float output is never limited; it tells which samples must clip at 16
  // bits (beyond full scale by more than the noise reaches) and which may.
  stream =
      kvx_streamCreate(48000, 44100, 2, 1, KVX_FORMAT_FLOAT64, KVX_FORMAT_FLOAT64, nullptr, &info);
  const Bytes floats = RunStream(stream, loudInput, 30000, 16, 16, 5000, 1 << 20).output;
  EXPECT_EQ(kvx_streamClipped(stream), 0);
  kvx_streamDelete(stream);
  int64_t mustClip = 0;
  int64_t mayClip = 0;
  for (size_t i = 0; i + 8 <= floats.size(); i += 8) {
    double x;
    std::memcpy(&x, floats.data() + i, 8);
    // The margin is two 16-bit steps, 2/32768 each way around full scale.
    mustClip += std::abs(x) > 1.0 + 2.0 / 32768;
    mayClip += std::abs(x) > 1.0 - 2.0 / 32768;
  }
  // More than 100 samples that must clip show that the loud input clips for certain.
  EXPECT_GT(mustClip, 100);
  EXPECT_GE(clipping.clipped, mustClip);
  EXPECT_LE(clipping.clipped, mayClip);
}

TEST_F(KvxStreamTest, RefusesWhatItCannotConvert) {
  struct Case {
    double in, out;
    int32_t channels, quality, inFormat, outFormat;
    TKvxStreamOptions options;
    const char* message;
  };
  // Each case puts one argument out of range; {} leaves flags, seed and threads at 0.
  // KVX_FORMAT_INT32 is refused as a stream output even though it is accepted as an input.
  const Case cases[] = {
      {0,
       48000,
       2,
       2,
       2,
       2,
       {},
       "The input and output rates must be numbers of Hz from above 0 to 2147483647"},
      {44100,
       -1,
       2,
       2,
       2,
       2,
       {},
       "The input and output rates must be numbers of Hz from above 0 to 2147483647"},
      {44100,
       3e9,
       2,
       2,
       2,
       2,
       {},
       "The input and output rates must be numbers of Hz from above 0 to 2147483647"},
      {44100,
       NAN,
       2,
       2,
       2,
       2,
       {},
       "The input and output rates must be numbers of Hz from above 0 to 2147483647"},
      {44100, 48000, 0, 2, 2, 2, {}, "Invalid channel count 0: 1 to 8 channels are converted"},
      {44100, 48000, 9, 2, 2, 2, {}, "Invalid channel count 9: 1 to 8 channels are converted"},
      {44100, 48000, 2, 5, 2, 2, {}, "Invalid quality index 5"},
      {44100, 48000, 2, -1, 2, 2, {}, "Invalid quality index -1"},
      {44100, 48000, 2, 2, 0, 2, {}, "Invalid input sample format 0"},
      {44100, 48000, 2, 2, 7, 2, {}, "Invalid input sample format 7"},
      {44100, 48000, 2, 2, 2, KVX_FORMAT_INT32, {}, "Invalid output sample format 4"},
      {44100, 48000, 2, 2, 2, 2, {4, 0, 0}, "Invalid stream option flags 0004"},
      {44100, 48000, 2, 2, 2, 2, {0, 0, -2}, "Invalid thread count -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TKvxErrorInfo info;
    EXPECT_EQ(kvx_streamCreate(c.in, c.out, c.channels, c.quality, c.inFormat, c.outFormat,
                               &c.options, &info),
              nullptr);
    EXPECT_EQ(info.Failed, 1);
    EXPECT_EQ(MessageOf(info), c.message);
    // The same text is also kept as the calling thread's last error.
    EXPECT_STREQ(kvx_lastErrorMessage(), c.message);
  }

  TKvxErrorInfo info;
  TKvxStream* stream =
      kvx_streamCreate(44100, 48000, 1, 0, KVX_FORMAT_INT16, KVX_FORMAT_INT16, nullptr, &info);
  ASSERT_NE(stream, nullptr);
  int16_t samples[4] = {};
  // used starts at 7 to show that a refused call leaves it as it was.
  int64_t used = 7;
  // The output count pointer may be null, as in each call that follows.
  kvx_streamProcess(stream, nullptr, 4, 0, samples, 4, &used, nullptr, &info);
  EXPECT_EQ(MessageOf(info), "No input memory given for 4 frames");
  EXPECT_EQ(used, 7);
  kvx_streamProcess(stream, samples, 4, 0, samples, -1, &used, nullptr, &info);
  EXPECT_EQ(MessageOf(info), "Invalid output frame count -1");
  // Once a call sets the end flag, later input without the flag is refused.
  kvx_streamProcess(stream, samples, 4, 1, samples, 4, &used, nullptr, &info);
  EXPECT_EQ(info.Failed, 0);
  kvx_streamProcess(stream, samples, 4, 0, samples, 4, &used, nullptr, &info);
  EXPECT_EQ(MessageOf(info), "Input without the end of the input after the end was given");
  kvx_streamDelete(stream);
  kvx_streamProcess(nullptr, samples, 4, 0, samples, 4, &used, nullptr, &info);
  EXPECT_EQ(MessageOf(info), "No stream given");

  // A one-shot output must hold the whole conversion.
  std::vector<int16_t> out(10);
  std::vector<int16_t> in(100);
  kvx_resampleBuffer(in.data(), 100, 44100, 48000, 1, 0, KVX_FORMAT_INT16, KVX_FORMAT_INT16,
                     nullptr, out.data(), 10, nullptr, &info);
  EXPECT_EQ(MessageOf(info), "The output holds 10 frames where 109 are converted");
}

TEST_F(KvxStreamTest, OutputLengthFollowsTheFileConversion) {
  EXPECT_EQ(kvx_outputLength(44100, 48000, 0), 0);
  EXPECT_EQ(kvx_outputLength(44100, 48000, 44100), 48000);
  // Rounding to the nearest frame: 48000 -> 44100 gives 0.92 for one frame.
  EXPECT_EQ(kvx_outputLength(48000, 44100, 1), 1);  // 0.92 rounds up
  EXPECT_EQ(kvx_outputLength(96000, 44100, 1), 0);  // 0.46 rounds down
  EXPECT_EQ(kvx_outputLength(44100, 48000, -1), -1);
  EXPECT_EQ(kvx_outputLength(0, 48000, 10), -1);
  // 2^40 frames times a ratio of 2147483647 comes to about 2^71 frames, beyond the 2^53 a double
  // holds exactly, so the answer is -1.
  EXPECT_EQ(kvx_outputLength(1, 2147483647, int64_t{1} << 40), -1);  // past 2^53 frames
  // At 96000 -> 44100 each input frame gives 0.459375 output frames, so 16385 frames give 7526.86,
  // rounded to 7527 frames of 2 bytes.
  for (int64_t frames : {1, 2, 99, 16385}) {
    const Conversion c{96000, 44100, 0, 1, kInt16, kInt16};
    const Bytes input = Encode(Signal(frames, 1, 96000), kInt16);
    EXPECT_EQ(static_cast<int64_t>(FileConversion(c, input).size()),
              2 * kvx_outputLength(96000, 44100, frames));
  }
}

TEST_F(KvxStreamTest, LastErrorMessageKeepsTheWholeText) {
  // A 150-character name inside the directory path makes the message longer than the record holds.
  const std::string name = dir / (std::string(150, 'n') + ".wav");
  TKvxErrorInfo info;
  kvx_execute2(name.c_str(), (dir / "out.wav").c_str(), 48000, 16, 2, 1, 48000, nullptr, nullptr,
               nullptr, &info);
  ASSERT_EQ(info.Failed, 1);
  const std::string whole = kvx_lastErrorMessage();
  EXPECT_NE(whole.find(name), std::string::npos) << whole;
  // The record keeps only the start of the message; the first 127 characters must match the
  // thread's whole text.
  EXPECT_EQ(whole.substr(0, 127), MessageOf(info).substr(0, 127));
  EXPECT_GT(whole.size(), 127u);
  // Each thread keeps its own.
  std::string other = "unset";
  // A new thread has had no failing call, so its last error message is empty.
  std::thread([&] { other = kvx_lastErrorMessage(); }).join();
  EXPECT_EQ(other, "");
}

}  // namespace
}  // namespace kvx::test
