// Files written by sox and ffmpeg, made at test time: 24 and 32-bit integer
// and 32-bit float files in the extensible format, six-channel files, a
// file of 20 valid bits in 24, RF64 and Wave64 files, and files written
// into a pipe, whose sizes are placeholders. One and two channels convert exactly as the
// same samples stored with tag 1 or 3 do; each of six channels converts
// exactly as that channel alone does (the tests run on the reference
// routines, whose mono and stereo kernels agree bit for bit). Both tools read the
// six-channel outputs back as what was written. ffmpeg and libsndfile read
// RF64 files as the writer writes them past a RIFF header's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accessories.h"
#include "engine/loaders.h"
#include "engine/resampler.h"
#include "engine/routinechoice.h"
#include "engine/startup.h"
#include "engine/wavtool.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;

// Runs `command` through the shell; returns its exit status.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// What `command` writes on standard output.
std::string Capture(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  return text;
}

// The samples of a WAV file as the engine reads them.
std::vector<double> Samples(const std::string& path) {
  TWAVLOADER loader(path);
  std::vector<double> samples(static_cast<size_t>(loader.Frames()) * loader.Channels());
  loader.ReadFrames(samples.data(), 0, loader.Frames());
  return samples;
}

// Raw little-endian doubles.
std::vector<double> RawDoubles(const std::string& path) {
  const Bytes bytes = test::ReadFileBytes(path);
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

// The frames of `path` again, as a canonical file of tag 1 or 3; with
// `channel` >= 0 only that channel, as a mono file.
Bytes PlainTwin(const std::string& path, int32_t channel = -1) {
  const Bytes file = test::ReadFileBytes(path);
  TWAVREADER r(path);
  const auto first = file.begin() + r.DataOffset();
  Bytes frames(first, first + r.DataSize());
  uint16_t channels = static_cast<uint16_t>(r.Channels());
  if (channel >= 0) {
    const int32_t bytes = r.Width() / 8;
    Bytes picked;
    for (size_t f = 0; f + r.BlockAlign() <= frames.size(); f += r.BlockAlign()) {
      const auto sample = frames.begin() + static_cast<std::ptrdiff_t>(f + channel * bytes);
      picked.insert(picked.end(), sample, sample + bytes);
    }
    frames = picked;
    channels = 1;
  }
  const auto width = static_cast<uint16_t>(r.Width());
  return test::CanonicalWav(r.FormatTag() == 3 ? test::FloatFormat(width, channels, r.SampleRate())
                                               : test::PcmFormat(width, channels, r.SampleRate()),
                            frames);
}

class ToolFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("command -v sox >/dev/null && command -v ffmpeg >/dev/null && "
                    "command -v ffprobe >/dev/null"),
              0)
        << "sox and ffmpeg are needed (scripts/deps.sh installs them)";
  }

  // Converts `in` to `out` at 44100 Hz with the generator seeded; returns
  // the output file.
  Bytes Convert(const std::string& in, const std::string& out, int32_t bits) {
    SharedRandomGenerator().Init(1802, 9373);
    auto engine = TRESAMPLER::Create(in, out, 44100, bits, 1, 1, 44100);
    engine->Process(nullptr, nullptr, nullptr);
    engine->Destroy();
    return test::ReadFileBytes(out);
  }

  // The reference routines for every conversion of a test.
  ScopedRoutineTier reference_{RoutineTier::Reference};
  ScopedStartUp startUp_;
  test::TempDir dir_;
};

// Two tones a channel apart (sox), one tone (ffmpeg), 50 ms.
constexpr const char* kSoxTones = " synth 0.05 sine 1000 sine 1500";
constexpr const char* kFfmpegTone =
    "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=96000:duration=0.05 ";

// Six channels of different tones, 24-bit, 5.1 with side speakers.
constexpr const char* kFfmpegSixChannels =
    "ffmpeg -v error -y -f lavfi -i 'aevalsrc=sin(2*PI*300*t)|sin(2*PI*500*t)|"
    "sin(2*PI*700*t)|sin(2*PI*900*t)|0.5*sin(2*PI*1100*t)|sin(2*PI*1300*t):"
    "s=48000:d=0.05:c=5.1(side)' -c:a pcm_s24le in.wav";

TEST_F(ToolFiles, OneAndTwoChannelsConvertAsTheSameSamplesWithAPlainHeader) {
  const std::string made[] = {
      std::string("sox -n -b 24 -c 2 -r 96000 in.wav") + kSoxTones,
      std::string("sox -n -b 24 -c 1 -r 48000 in.wav") + kSoxTones,
      std::string("sox -n -b 32 -e signed-integer -c 2 -r 44100 in.wav") + kSoxTones,
      std::string(kFfmpegTone) + "-ac 2 -c:a pcm_s24le in.wav",
      std::string(kFfmpegTone) + "-ac 2 -c:a pcm_s32le in.wav",
      std::string(kFfmpegTone) + "-ac 2 -c:a pcm_f32le in.wav",
      std::string(kFfmpegTone) + "-ac 1 -c:a pcm_f64le in.wav",
      // 20 valid bits in 24: the valid-bits field patched after making the file.
      "sox -n -b 24 -c 1 -r 48000 in.wav synth 0.05 sine 700 && "
      "printf '\\024\\000' | dd of=in.wav bs=1 seek=38 conv=notrunc status=none",
  };
  for (const std::string& command : made) {
    SCOPED_TRACE(command);
    ASSERT_EQ(Shell(command), 0);
    {
      TWAVREADER r("in.wav");
      EXPECT_TRUE(r.IsExtensible() || command.find("f64") != std::string::npos);
      if (command.find("dd of") != std::string::npos) {
        EXPECT_EQ(r.ValidBits(), 20);
        EXPECT_EQ(r.Width(), 24);
      }
    }
    test::WriteFileBytes("plain.wav", PlainTwin("in.wav"));
    for (int32_t bits : {16, 24, 64}) {
      EXPECT_EQ(Convert("in.wav", "out.wav", bits), Convert("plain.wav", "twin.wav", bits))
          << bits << " bits";
    }
  }
}

TEST_F(ToolFiles, Rf64Wave64AndPipedFilesConvertLikeTheirPlainTwins) {
  const std::string tone = std::string(kFfmpegTone) + "-ac 2 -c:a pcm_s24le ";
  const std::string sox = "sox -D -n -b 16 -c 2 -r 48000 ";  // -D: no dither, the same bytes twice
  const struct {
    std::string plain;  // makes plain.wav
    std::string other;  // makes the same samples in another container
  } cases[] = {
      {tone + "plain.wav", tone + "-rf64 always other.wav"},
      {tone + "plain.wav", tone + "-f w64 other.w64"},
      {tone + "plain.wav", tone + "-f wav - | cat > other.wav"},
      {tone + "plain.wav", tone + "-rf64 always -f wav - | cat > other.wav"},
      {tone + "plain.wav", tone + "-f w64 - | cat > other.w64"},
      {sox + "plain.wav" + kSoxTones,
       sox + "-t wav - " + kSoxTones + " 2>/dev/null | cat > other.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    std::remove("other.wav");
    std::remove("other.w64");
    ASSERT_EQ(Shell(c.plain), 0);
    ASSERT_EQ(Shell(c.other), 0);
    const std::string other = test::FileExists("other.wav") ? "other.wav" : "other.w64";
    EXPECT_EQ(Samples(other), Samples("plain.wav"));
    for (int32_t bits : {16, 64}) {
      EXPECT_EQ(Convert(other, "out.wav", bits), Convert("plain.wav", "twin.wav", bits))
          << bits << " bits";
    }
  }
}

TEST_F(ToolFiles, SixChannelsConvertEachAsItsOwnMonoFile) {
  const std::string commands[] = {
      "sox -n -b 16 -c 6 -r 48000 in.wav synth 0.05 sine 300 sine 500 sine 700 sine 900 "
      "sine 1100 sine 1300",
      kFfmpegSixChannels,
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_EQ(Shell(command), 0);
    Convert("in.wav", "out.wav", 64);
    const std::vector<double> all = Samples("out.wav");
    for (int32_t c = 0; c < 6; ++c) {
      test::WriteFileBytes("mono.wav", PlainTwin("in.wav", c));
      Convert("mono.wav", "mono_out.wav", 64);
      const std::vector<double> one = Samples("mono_out.wav");
      ASSERT_EQ(all.size(), one.size() * 6);
      for (size_t f = 0; f < one.size(); ++f) {
        ASSERT_EQ(all[f * 6 + c], one[f]) << "channel " << c << ", frame " << f;
      }
    }
  }
}

TEST_F(ToolFiles, BothToolsReadTheSixChannelOutputAsWritten) {
  ASSERT_EQ(Shell(kFfmpegSixChannels), 0);
  struct Case {
    int32_t bits;
    const char* codec;
  };
  for (const Case& c : {Case{16, "pcm_s16le"}, Case{24, "pcm_s24le"}, Case{32, "pcm_f32le"}}) {
    SCOPED_TRACE(c.bits);
    Convert("in.wav", "out.wav", c.bits);
    EXPECT_EQ(Capture("sox --i -c out.wav"), "6\n");
    EXPECT_EQ(Capture("sox --i -r out.wav"), "44100\n");
    EXPECT_EQ(Capture("sox --i -b out.wav"), std::to_string(c.bits) + "\n");
    EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=codec_name,channels,channel_layout,"
                      "sample_rate -of default=nw=1 out.wav"),
              "codec_name=" + std::string(c.codec) +
                  "\nsample_rate=44100\nchannels=6\nchannel_layout=5.1(side)\n");

    const std::vector<double> written = Samples("out.wav");
    ASSERT_EQ(Shell("ffmpeg -v error -y -i out.wav -f f64le -c:a pcm_f64le ffmpeg.raw"), 0);
    EXPECT_EQ(RawDoubles("ffmpeg.raw"), written);
    // sox holds samples as 32-bit integers: integer files come back exactly,
    // float ones to within one step of that scale, clipped to its range.
    ASSERT_EQ(Shell("sox out.wav -t f64 sox.raw"), 0);
    const std::vector<double> fromSox = RawDoubles("sox.raw");
    ASSERT_EQ(fromSox.size(), written.size());
    const double tolerance = c.bits == 32 ? 1.0 / 2147483648.0 : 0.0;
    for (size_t i = 0; i < written.size(); ++i) {
      const double inRange = std::clamp(written[i], -1.0, 2147483647.0 / 2147483648.0);
      ASSERT_NEAR(fromSox[i], inRange, tolerance) << "sample " << i;
    }
  }
}

TEST_F(ToolFiles, Rf64OutputsReadBackInFfmpegAndLibsndfile) {
  ASSERT_EQ(Shell("command -v sndfile-info >/dev/null"), 0)
      << "sndfile-info is needed (scripts/deps.sh installs it)";
  struct Case {
    int32_t bits, channels;
    const char* codec;  // ffmpeg's name for the samples, also its raw format
  };
  for (const Case& c : {Case{16, 2, "s16le"}, Case{24, 8, "s24le"}, Case{64, 8, "f64le"}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
    // Announced as 2^40 frames, so RF64; 1001 frames written, an odd count.
    const int32_t frames = 1001;
    Bytes data(static_cast<size_t>(frames) * c.bits / 8 * c.channels);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 5);
    {
      TWAVWRITER writer("out.wav", c.bits, c.channels, 48000, 0, 0, int64_t{1} << 40);
      ASSERT_TRUE(writer.IsRf64());
      writer.WriteFrames(data.data(), frames);
      writer.Destroy();
    }
    EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,"
                      "duration_ts -of default=nw=1 out.wav"),
              "codec_name=pcm_" + std::string(c.codec) + "\nsample_rate=48000\nchannels=" +
                  std::to_string(c.channels) + "\nduration_ts=1001\n");
    ASSERT_EQ(
        Shell("ffmpeg -v error -y -i out.wav -c:a copy -f " + std::string(c.codec) + " ffmpeg.raw"),
        0);
    EXPECT_EQ(test::ReadFileBytes("ffmpeg.raw"), data);
    const std::string info = Capture("sndfile-info out.wav");
    EXPECT_NE(info.find("\nFrames      : 1001\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nChannels    : " + std::to_string(c.channels) + "\n"), std::string::npos)
        << info;
  }
}

}  // namespace
}  // namespace kvx
