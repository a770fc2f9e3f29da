// The engine library through its C entry points only: what a caller of
// libkvx.so sees, from C (kvx_c_calls.c) and from C++.
#include "kvx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/engine/library/kvx_c_calls.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {
namespace {

// A record full of garbage, as a caller that does not initialise it passes.
TKvxErrorInfo Garbage() {
  // Fills every byte with 0xAA, so a callee that leaves Failed unset, or writes Message without
  // its terminating NUL, shows up in the checks that follow.
  TKvxErrorInfo info;
  std::memset(&info, 0xAA, sizeof info);
  return info;
}

// Stops at the first NUL or at the end of the array, whichever comes first, so a Message with no
// terminator still gives a bounded string instead of reading past the record.
std::string MessageOf(const TKvxErrorInfo& info) {
  return std::string(info.Message, strnlen(info.Message, sizeof info.Message));
}

// Each frame repeats one value on every channel, with a peak of 16384, half the 16-bit range. The
// phase is computed in double, so frequency * i cannot overflow an int; at 44100 Hz and 1000 Hz,
// frame 0 is 0.
Bytes Sine16(int frames, int channels, int rate, double frequency = 1000) {
  std::vector<int32_t> values;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      values.push_back(static_cast<int32_t>(
          std::lround(16384 * std::sin(2 * std::numbers::pi * frequency * i / rate))));
  return Pcm16(values);
}

// Fields come from the fixed offsets of the canonical 44-byte layout, while fileSize is the real
// length on disk, so the checks below can compare declared sizes against the actual file.
struct Header {
  int tag, channels, rate, blockAlign, bits;
  uint32_t riffSize, dataSize;
  size_t fileSize;
};

Header ReadHeader(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  // With fewer than 44 bytes, every field but fileSize is zero, so later checks fail on a zero
  // blockAlign instead of reading past the buffer.
  if (bytes.size() < 44) return Header{0, 0, 0, 0, 0, 0, 0, bytes.size()};
  return Header{GetLE16(bytes, 20), GetLE16(bytes, 22), static_cast<int>(GetLE32(bytes, 24)),
                GetLE16(bytes, 32), GetLE16(bytes, 34), GetLE32(bytes, 4),
                GetLE32(bytes, 40), bytes.size()};
}

// A well-formed canonical file: sizes agree with the file's length.
void ExpectWellFormed(const std::string& path) {
  const Header h = ReadHeader(path);
  // ASSERT rather than EXPECT, so the size checks never run on the zeroed header of a short file.
  ASSERT_GE(h.fileSize, 44u);
  // The data chunk is padded to an even length: a dataSize of 3 means 44 + 3 + 1 = 48 bytes on
  // disk.
  EXPECT_EQ(h.dataSize + 44 + (h.dataSize & 1), h.fileSize);
  // The RIFF size counts every byte after its own 8-byte header.
  EXPECT_EQ(h.riffSize + 8, h.fileSize);
  // ASSERT, so the modulo on the next line never divides by zero.
  ASSERT_GT(h.blockAlign, 0);
  EXPECT_EQ(h.dataSize % h.blockAlign, 0u);
}

int Frames(const std::string& path) {
  const Header h = ReadHeader(path);
  // Returns -1 when the header is short or the block align is zero, so a frame-count comparison
  // fails without dividing by zero. For example, dataSize 3000 with blockAlign 2 gives 1500.
  return h.blockAlign > 0 ? static_cast<int>(h.dataSize / h.blockAlign) : -1;
}

// Each test gets a fresh temporary folder holding the input and output paths. cancel is the flag
// handed to conversions and stays zero unless a test sets it.
class KvxTest : public ::testing::Test {
 protected:
  // `input`: a 16-bit sine at 44100 Hz of `frames` frames.
  void WriteInput(int frames, int channels = 1) {
    // The channel count is narrowed to uint16_t for the format. The samples come from Sine16 at
    // the same 44100 Hz.
    WriteWav(input, PcmFormat(16, static_cast<uint16_t>(channels), 44100),
             Sine16(frames, channels, 44100));
  }

  // dir must come before input and output: members are initialised in declaration order, and both
  // paths are built from it.
  TempDir dir;
  const std::string input = dir / "in.wav";
  const std::string output = dir / "out.wav";
  int32_t cancel = 0;
};

TEST_F(KvxTest, ErrorRecordIsPacked) {
  // A size of 129 with Message at offset 1 leaves one byte for Failed, no padding, and 128 bytes
  // of text. Later tests rely on this, with a cut at 127 characters plus the NUL.
  EXPECT_EQ(sizeof(TKvxErrorInfo), 129u);
  EXPECT_EQ(offsetof(TKvxErrorInfo, Message), 1u);
}

TEST_F(KvxTest, GetWavInfoReportsRateAndBitsOfEveryAcceptedFormat) {
  const struct {
    WavFormat format;
    Bytes frame;
  } cases[] = {
      {PcmFormat(8, 1, 8000), Pcm8({128})},      {PcmFormat(16, 2, 44100), Pcm16({0, 0})},
      {PcmFormat(24, 1, 96000), Pcm24({0})},     {PcmFormat(32, 2, 192000), Pcm32({0, 0})},
      {FloatFormat(32, 1, 48000), Float32({0})}, {FloatFormat(64, 2, 22050), Float64({0, 0})},
  };
  // Each case writes a single frame. Only the reported rate and bits are compared against the
  // format that was written.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz, " +
                 std::to_string(c.format.bitsPerSample) + " bits");
    WriteWav(input, c.format, c.frame);
    TKvxErrorInfo info = Garbage();
    int32_t rate = 0;
    int32_t bits = 0;
    // Goes through the C helper, so this entry point is also called from a C translation unit.
    kvx_c_get_info(input.c_str(), &rate, &bits, &info);
    // Failed must be cleared on success, because Garbage left it nonzero.
    EXPECT_EQ(info.Failed, 0);
    EXPECT_EQ(rate, static_cast<int32_t>(c.format.sampleRate));
    EXPECT_EQ(bits, c.format.bitsPerSample);
  }
}

TEST_F(KvxTest, GetWavInfoReportsBitsInUseFromTheBlockAlign) {
  // 20 significant bits stored in 3-byte samples are converted as 24.
  WavFormat format = PcmFormat(24, 1, 44100);
  // Set after PcmFormat, so the block align stays 3 for one channel. The expected 24 is blockAlign
  // * 8 / channels = 3 * 8 / 1, not the declared 20.
  format.bitsPerSample = 20;
  WriteWav(input, format, Pcm24({0}));
  TKvxErrorInfo info = Garbage();
  int32_t rate = 0;
  int32_t bits = 0;
  kvx_getWAVInfo(input.c_str(), &rate, &bits, &info);
  EXPECT_EQ(info.Failed, 0);
  EXPECT_EQ(bits, 24);
}

TEST_F(KvxTest, GetWavInfoReportsExtensibleFilesByTheirSampleSize) {
  const struct {
    Bytes file;
    int32_t rate, bits;
  } cases[] = {
      // 20 valid bits in 3-byte samples: 24, as for tag 1.
      {ExtensibleWav(PcmFormat(24, 1, 96000), {22, 20, 4, 1}, Pcm24({0})), 96000, 24},
      {ExtensibleWav(FloatFormat(32, 6, 48000), {22, 32, 0x3F, 3}, Float32({0, 0, 0, 0, 0, 0})),
       48000, 32},
  };
  // In the second case the reported bits are 32, the float sample size, for six channels.
  for (const auto& c : cases) {
    WriteFileBytes(input, c.file);
    TKvxErrorInfo info = Garbage();
    int32_t rate = 0;
    int32_t bits = 0;
    kvx_getWAVInfo(input.c_str(), &rate, &bits, &info);
    EXPECT_EQ(info.Failed, 0) << MessageOf(info);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST_F(KvxTest, ConvertsSixChannelsIntoAnExtensibleFile) {
  std::vector<int32_t> samples;
  // Values run from -10000 to 9999. The largest product, 17999 * 37, is well inside int32_t.
  for (int32_t i = 0; i < 6 * 3000; ++i) samples.push_back((i * 37) % 20000 - 10000);
  WriteFileBytes(input, ExtensibleWav(PcmFormat(24, 6, 44100), {22, 24, 0x60F, 1}, Pcm24(samples)));
  TKvxErrorInfo info = Garbage();
  // A resample rate of 22050 from 44100 halves 3000 frames to 1500. At 16 bits and six channels,
  // each frame takes 12 bytes.
  kvx_execute2(input.c_str(), output.c_str(), 22050, 16, 1, 1, 22050.0, &cancel, nullptr, nullptr,
               &info);
  ASSERT_EQ(info.Failed, 0) << MessageOf(info);
  const Bytes file = ReadFileBytes(output);
  // 68 bytes of extensible header before the data: 12 for RIFF/WAVE, 48 for the fmt chunk with its
  // header, and 8 for the data chunk header.
  ASSERT_EQ(file.size(), 68u + 1500 * 12);
  EXPECT_EQ(GetLE16(file, 20), 0xFFFE);
  EXPECT_EQ(GetLE16(file, 22), 6);
  EXPECT_EQ(GetLE16(file, 32), 12);
  // The channel mask given to the input is expected back unchanged in the output header.
  EXPECT_EQ(GetLE32(file, 40), 0x60Fu);
  EXPECT_EQ(GetLE32(file, 64), 1500u * 12);
}

TEST_F(KvxTest, GetWavInfoFailuresComeBackInTheRecord) {
  const std::string text = dir / "text.wav";
  // The text is long enough to hold a header's worth of bytes, so the refusal comes from its
  // content, not its length.
  WriteFileText(text, "plain text, long enough to hold a RIFF header's worth of bytes");
  const std::string nineChannels = dir / "nine.wav";
  WriteWav(nineChannels, PcmFormat(16, 9), Pcm16(std::vector<int32_t>(9, 0)));
  const std::string extensible = dir / "ext.wav";
  WriteFileBytes(extensible, ExtensibleWav(PcmFormat(16, 2), {22, 16, 3, 0x55}, Pcm16({0, 0})));
  const std::string rateZero = dir / "rate0.wav";
  WavFormat format = PcmFormat(16, 1);
  format.sampleRate = 0;
  WriteWav(rateZero, format, Pcm16({0}));
  const std::string rateHuge = dir / "rate2g.wav";
  // 0x80000000 is printed as 2147483648, one past the largest int32_t, and is refused like 0.
  format.sampleRate = 0x80000000u;
  WriteWav(rateHuge, format, Pcm16({0}));

  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"missing.wav", "Resource \"missing.wav\" not found"},
      {"", "Resource \"\" not found"},
      {text, "File \"" + text + "\" is not a recognised WAV-file"},
      {nineChannels,
       "WAV file \"" + nineChannels + "\" has 9 channels; at most 8 channels can be converted"},
      {extensible, "WAV file \"" + extensible +
                       "\" has unsupported sub-format 00000055-0000-0010-8000-00AA00389B71 and "
                       "thus cannot be read"},
      {rateZero, "WAV file \"" + rateZero + "\" has unsupported sample rate 0"},
      {rateHuge, "WAV file \"" + rateHuge + "\" has unsupported sample rate 2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKvxErrorInfo info = Garbage();
    int32_t rate = 0;
    int32_t bits = 0;
    kvx_c_get_info(c.name.c_str(), &rate, &bits, &info);
    EXPECT_EQ(info.Failed, 1);
    // Cut to the record like any long text (the temporary folder's name is
    // long on some systems).
    EXPECT_EQ(MessageOf(info), c.message.substr(0, sizeof info.Message - 1));
    // The text ends inside the record, whatever was there before.
    EXPECT_NE(std::memchr(info.Message, 0, sizeof info.Message), nullptr);
  }
}

TEST_F(KvxTest, LongMessagesAreCutToFitWithTheirNul) {
  // 200 characters push the full message well past 127 bytes, so the first check covers a plain
  // byte cut.
  const std::string name(200, 'n');
  const std::string full = "Resource \"" + name + "\" not found";
  TKvxErrorInfo info = Garbage();
  int32_t rate = 0;
  int32_t bits = 0;
  kvx_getWAVInfo(name.c_str(), &rate, &bits, &info);
  ASSERT_EQ(info.Failed, 1);
  EXPECT_EQ(MessageOf(info), full.substr(0, 127));
  EXPECT_EQ(info.Message[127], '\0');

  // A cut never leaves half a UTF-8 character: "Resource \"" is 10 bytes,
  // then two-byte characters, so byte 127 would split one.
  std::string accented;
  // The message is "Resource \"" (10 bytes) plus 117 bytes. That is 58 whole two-byte characters
  // and the first byte of a 59th, so the cut drops back to 126 bytes.
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";  // é
  // info is not refilled with Garbage here; it still holds the first message when this call writes
  // over it.
  kvx_getWAVInfo(accented.c_str(), &rate, &bits, &info);
  ASSERT_EQ(info.Failed, 1);
  EXPECT_EQ(MessageOf(info), ("Resource \"" + accented).substr(0, 126));
}

TEST_F(KvxTest, ConvertsAndReportsProgressInBlocks) {
  WriteInput(40000);
  KvxCProgress progress{};
  TKvxErrorInfo info = Garbage();
  // 40000 frames at 44100 Hz resampled to 48000 give about 43537.4 frames.
  kvx_c_convert(input.c_str(), output.c_str(), 48000, 16, 2, 48000.0, &cancel, &progress, &info);
  ASSERT_EQ(info.Failed, 0) << MessageOf(info);

  const int frames = Frames(output);
  EXPECT_NEAR(frames, 40000 * 48000.0 / 44100.0, 2.0);
  EXPECT_EQ(progress.maximum, frames);
  // (0, total), then after every 16384 frames; none for the partial block.
  ASSERT_EQ(progress.calls, 1 + frames / 16384);
  for (int32_t i = 0; i < progress.calls; ++i) EXPECT_EQ(progress.positions[i], 16384 * i);
  ExpectWellFormed(output);
  const Header h = ReadHeader(output);
  EXPECT_EQ(h.rate, 48000);
  EXPECT_EQ(h.bits, 16);
  EXPECT_EQ(h.channels, 1);
}

TEST_F(KvxTest, WritesEveryOutputFormat) {
  WriteInput(3000, 2);
  const struct {
    int32_t bits;
    int tag;
  } cases[] = {{8, 1}, {16, 1}, {24, 1}, {32, 3}, {64, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    TKvxErrorInfo info = Garbage();
    kvx_execute2(input.c_str(), output.c_str(), 22050, c.bits, 1, 1, 22050.0, &cancel, nullptr,
                 nullptr, &info);
    ASSERT_EQ(info.Failed, 0) << MessageOf(info);
    ExpectWellFormed(output);
    const Header h = ReadHeader(output);
    EXPECT_EQ(h.tag, c.tag);
    EXPECT_EQ(h.bits, c.bits);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.blockAlign, c.bits / 8 * 2);
    EXPECT_EQ(Frames(output), 1500);
  }
}

TEST_F(KvxTest, SetRateChangesTheHeaderOnly) {
  WriteInput(5000);
  const std::string first = dir / "a.wav";
  const std::string second = dir / "b.wav";
  TKvxErrorInfo info = Garbage();
  // Float output carries no dither, so equal samples are equal bytes.
  kvx_execute2(input.c_str(), first.c_str(), 48000, 32, 2, 1, 48000.0, &cancel, nullptr, nullptr,
               &info);
  ASSERT_EQ(info.Failed, 0) << MessageOf(info);
  // Same resample rate, but the header rate is 44100. Only the header may differ, so the bytes
  // after offset 44 are compared.
  kvx_execute2(input.c_str(), second.c_str(), 44100, 32, 2, 1, 48000.0, &cancel, nullptr, nullptr,
               &info);
  ASSERT_EQ(info.Failed, 0) << MessageOf(info);
  EXPECT_EQ(ReadHeader(first).rate, 48000);
  EXPECT_EQ(ReadHeader(second).rate, 44100);
  const Bytes a = ReadFileBytes(first);
  const Bytes b = ReadFileBytes(second);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin() + 44, a.end(), b.begin() + 44));
}

TEST_F(KvxTest, CancelFlagSetBeforehandGivesAnEmptyWellFormedFile) {
  WriteInput(40000);
  // Set before the call: the output is still created, with one progress call at 0 and no frames.
  cancel = 1;
  KvxCProgress progress{};
  TKvxErrorInfo info = Garbage();
  kvx_c_convert(input.c_str(), output.c_str(), 48000, 16, 2, 48000.0, &cancel, &progress, &info);
  EXPECT_EQ(info.Failed, 0);  // a cancel is no failure
  EXPECT_EQ(progress.calls, 1);
  EXPECT_EQ(progress.positions[0], 0);
  EXPECT_EQ(Frames(output), 0);
  ExpectWellFormed(output);
}

TEST_F(KvxTest, CancelFromTheCallbackStopsAtTheNextFrame) {
  WriteInput(60000, 2);
  KvxCProgress progress{};
  // The callback asks to cancel on its second call. The output holds exactly the 16384 frames
  // written before that point.
  progress.cancelAfterCalls = 2;  // at position 16384
  TKvxErrorInfo info = Garbage();
  kvx_c_convert(input.c_str(), output.c_str(), 48000, 24, 0, 48000.0, &cancel, &progress, &info);
  EXPECT_EQ(info.Failed, 0);
  EXPECT_EQ(progress.calls, 2);
  EXPECT_EQ(Frames(output), 16384);
  ExpectWellFormed(output);
}

TEST_F(KvxTest, RunsWithoutCallbackAndWithoutCancelFlag) {
  WriteInput(2000);
  TKvxErrorInfo info = Garbage();
  // Null cancel and progress pointers are accepted. Going from 44100 to 88200 doubles 2000 frames
  // to 4000.
  kvx_execute2(input.c_str(), output.c_str(), 88200, 16, 4, 1, 88200.0, nullptr, nullptr, nullptr,
               &info);
  EXPECT_EQ(info.Failed, 0) << MessageOf(info);
  EXPECT_EQ(Frames(output), 4000);
}

TEST_F(KvxTest, ConversionFailuresComeBackInTheRecord) {
  WriteInput(100);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string input;
    int32_t setRate;
    int32_t bits;
    int32_t quality;
    double rate;
    std::string message;
  } cases[] = {
      {"missing.wav", 48000, 16, 2, 48000.0, "Resource \"missing.wav\" not found"},
      {input, 48000, 12, 2, 48000.0, "Invalid output bit depth 12"},
      {input, 48000, 16, 5, 48000.0, "Invalid quality index 5"},
      {input, 48000, 16, -1, 48000.0, "Invalid quality index -1"},
      {input, 48000, 16, 2, 0.0, "Invalid resample rate"},
      {input, 48000, 16, 2, -44100.0, "Invalid resample rate"},
      {input, 48000, 16, 2, nan, "Invalid resample rate"},
      {input, 0, 16, 2, 48000.0, "Invalid sample rate 0 for the output header"},
      {input, -5, 16, 2, 48000.0, "Invalid sample rate -5 for the output header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TKvxErrorInfo info = Garbage();
    kvx_execute2(c.input.c_str(), output.c_str(), c.setRate, c.bits, c.quality, 1, c.rate, &cancel,
                 nullptr, nullptr, &info);
    EXPECT_EQ(info.Failed, 1);
    EXPECT_EQ(MessageOf(info), c.message);
    // The same output path is reused across cases, so this also shows no earlier case left a file
    // behind.
    EXPECT_FALSE(FileExists(output));  // refused before the output was created
  }
}

// A conversion's input and output are files: a name the engine's opener
// would take as a memory buffer is refused, never reported as done.
TEST_F(KvxTest, MemoryNamesAreRefused) {
  WriteInput(100);
  auto refusal = [](const std::string& name) {
    // The refusal names the rejected path and suggests the "./" form for a file of that name.
    return "\"" + name + "\" names a memory buffer, not a WAV file (write \"./" + name +
           "\" for a file of that name)";
  };
  TKvxErrorInfo info = Garbage();
  // rate starts at -1 and must stay -1, showing nothing is written back on refusal. A null bits
  // pointer is passed on this path.
  int32_t rate = -1;
  kvx_getWAVInfo("mem:in.wav", &rate, nullptr, &info);
  EXPECT_EQ(info.Failed, 1);
  EXPECT_EQ(MessageOf(info), refusal("mem:in.wav"));
  EXPECT_EQ(rate, -1);
  const struct {
    std::string input;
    std::string output;
  } cases[] = {{"mem:in.wav", output}, {input, "mem:out.wav"}};
  for (const auto& c : cases) {
    info = Garbage();
    kvx_execute2(c.input.c_str(), c.output.c_str(), 48000, 16, 2, 1, 48000.0, &cancel, nullptr,
                 nullptr, &info);
    EXPECT_EQ(info.Failed, 1);
    // The name quoted is whichever side of the pair starts with "mem:".
    EXPECT_EQ(MessageOf(info), refusal(c.input == input ? c.output : c.input));
    EXPECT_FALSE(FileExists(output));
  }
}

TEST_F(KvxTest, UncreatableOutputIsReported) {
  WriteInput(100);
  const std::string uncreatable = dir / "no/such/folder/out.wav";
  TKvxErrorInfo info = Garbage();
  kvx_execute2(input.c_str(), uncreatable.c_str(), 48000, 16, 2, 1, 48000.0, &cancel, nullptr,
               nullptr, &info);
  EXPECT_EQ(info.Failed, 1);
  // Only checks that the full uncreatable path appears somewhere in the message.
  EXPECT_NE(MessageOf(info).find(uncreatable), std::string::npos) << MessageOf(info);
}

TEST_F(KvxTest, AnInputCutShortConvertsTheFramesItHolds) {
  // The "data" chunk promises 100000 frames; 40000 are there.
  WavBuilder()
      .RiffSize(36 + 200000)
      .Fmt(PcmFormat(16, 1, 44100))
      .ChunkDeclaring("data", 200000, Sine16(40000, 1, 44100))
      .WriteTo(input);
  TKvxErrorInfo info = Garbage();
  kvx_execute2(input.c_str(), output.c_str(), 48000, 16, 0, 1, 48000.0, &cancel, nullptr, nullptr,
               &info);
  EXPECT_EQ(info.Failed, 0) << MessageOf(info);
  ExpectWellFormed(output);
  // 40000 * 48000 / 44100 = 43537.41, so 43537 frames.
  EXPECT_EQ(Frames(output), 43537);  // 40000 frames at 48000 / 44100, rounded
}

}  // namespace
}  // namespace kvx::test
