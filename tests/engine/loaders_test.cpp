/*
 * Tests three sample loaders through their public interface: a WAV file loader opened by name, a
 * memory loader over a caller's buffer, and a stream loader that fetches bytes through a C
 * callback. Each one checks its format when it is constructed, and throws typed exceptions whose
 * exact messages the tests compare. ReadFrames(start, count) turns stored integer or float samples
 * into interleaved doubles. Integers are scaled against full scale, and floats are passed through
 * even when they lie outside ±1. The file tests also cover truncated files, sparse files past 2
 * and 4 GiB, RF64 and Wave64. The stream tests reach their callback state through a global that
 * the fixture sets and clears.
 */
#include "engine/loaders.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/rscfile.h"
#include "foundation/rscopen.h"
#include "tests/support/expect_throw.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;
using test::FloatFormat;
using test::PcmFormat;
using test::TempDir;
using test::WavBuilder;
using test::WavFormat;
using test::WriteWav;

std::vector<double> Read(TLOADER& loader, int64_t start, int32_t count) {
  // One extra slot holds the value 42.0. ReadFrames must fill exactly count * Channels() values
  // and leave that slot untouched.
  std::vector<double> out(static_cast<size_t>(count * loader.Channels()) + 1, 42.0);
  loader.ReadFrames(out.data(), start, count);
  EXPECT_EQ(out.back(), 42.0) << "wrote past the frames asked for";
  out.pop_back();
  return out;
}

class WavLoader : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "in.wav"; }
  // Expected messages quote the full path inside the temporary folder, although the loader is
  // given the bare name "in.wav".
  std::string Quote(const char* before, const std::string& after) const {
    return std::string(before) + "\"" + Path() + "\"" + after;
  }
  TempDir dir_;
};

TEST_F(WavLoader, EveryFormatReadsAsDoubles) {
  struct Case {
    WavFormat format;
    Bytes frames;
    // Frames 1 and 2 are checked. 8-bit samples are offset by 128 and divided by 128, so 255 reads
    // as 0.9921875. Wider integers are divided by 2^(bits-1).
    std::vector<double> expected;  // frames 1 and 2 (of 0 to 2), interleaved
  } cases[] = {
      {PcmFormat(8, 1), test::Pcm8({128, 0, 255}), {-1.0, 0.9921875}},
      {PcmFormat(16, 2),
       test::Pcm16({0, 0, -32768, 16384, 32767, -1}),
       {-1.0, 0.5, 0.999969482421875, -1.0 / 32768}},
      {PcmFormat(24, 1), test::Pcm24({0, -8388608, 8388607}), {-1.0, 0.99999988079071044921875}},
      {PcmFormat(32, 2),
       test::Pcm32({0, 0, INT32_MIN, INT32_MAX, 1 << 30, -(1 << 30)}),
       {-1.0, 0.9999999995343387, 0.5, -0.5}},
      {FloatFormat(32, 2), test::Float32({0, 0, 1.5f, -1.5f, 0.25f, 8.0f}), {1.5, -1.5, 0.25, 8.0}},
      {FloatFormat(64, 1), test::Float64({0, -3.0, 1e-300}), {-3.0, 1e-300}},
      // 12 bits declared in 2-byte samples convert as 16-bit.
      {{1, 1, 44100, 2, 12}, test::Pcm16({0, -32768, 16}), {-1.0, 16.0 / 32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.bitsPerSample) + "/" + std::to_string(c.format.tag));
    WriteWav(Path(), c.format, c.frames);
    TWAVLOADER loader("in.wav");
    EXPECT_EQ(loader.Frames(), 3);
    EXPECT_EQ(loader.Channels(), c.format.channels);
    EXPECT_EQ(loader.SampleRate(), 44100);
    // Bits() is derived from the block align, not from the declared bits per sample.
    EXPECT_EQ(loader.Bits(), c.format.blockAlign * 8 / c.format.channels);
    EXPECT_EQ(loader.FrameBytes(), c.format.blockAlign);
    EXPECT_EQ(Read(loader, 1, 2), c.expected);
  }
}

TEST_F(WavLoader, FramesFromDataSizeAndBlockAlign) {
  // 1001 bytes of 16-bit stereo: 250 whole frames, the odd byte ignored.
  Bytes data(1001);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  WavBuilder().Chunk("LIST", Bytes(3)).Fmt(PcmFormat(16, 2, 22050)).Data(data).WriteTo(Path());
  TWAVLOADER loader("in.wav");
  EXPECT_EQ(loader.Frames(), 250);
  EXPECT_EQ(loader.SampleRate(), 22050);
  // 12 for RIFF/WAVE, plus the LIST chunk (8 + 3, padded to 12), plus 24 for fmt, plus 8 for the
  // data header, gives 56.
  EXPECT_EQ(loader.Reader().DataOffset(), 12 + 12 + 24 + 8);
  // Blocks read anywhere, in any order, give what the bytes hold.
  std::vector<double> all = Read(loader, 0, 250);
  ASSERT_EQ(all.size(), 500u);
  // Byte i holds i, so the first sample is bytes 0 and 1 read little-endian: 256 / 32768.
  EXPECT_EQ(all[0], (0 | (1 << 8)) / 32768.0);
  // The last sample is bytes 998 and 999, which wrap to 230 and 231.
  EXPECT_EQ(all[499], static_cast<int16_t>(998 % 256 | (999 % 256) << 8) / 32768.0);
  std::vector<double> middle = Read(loader, 100, 7);
  // Frame 100 of stereo starts at value 200, and 7 frames are 14 values.
  EXPECT_EQ(middle, std::vector<double>(all.begin() + 200, all.begin() + 214));
  // A count of 0 at the end returns nothing and must not throw.
  EXPECT_TRUE(Read(loader, 250, 0).empty());
}

TEST_F(WavLoader, AFileCutShortReadsItsWholeFrames) {
  // The "data" chunk declares 100 frames; the file ends inside frame 10.
  Bytes file = test::CanonicalWav(PcmFormat(16, 1), test::Pcm16(std::vector<int32_t>(100, 4096)));
  // 21 data bytes hold 10 whole 2-byte frames plus one stray byte. Each sample reads as 4096 /
  // 32768 = 0.125.
  file.resize(44 + 21);
  test::WriteFileBytes(Path(), file);
  TWAVLOADER loader("in.wav");
  EXPECT_EQ(loader.Frames(), 10);
  EXPECT_EQ(Read(loader, 0, 10), std::vector<double>(10, 0.125));
}

TEST_F(WavLoader, FilesPastTwoAndFourGiBReadToTheirLastFrames) {
  // Sparse files of 16-bit stereo: the header, a hole, then two real frames
  // at the end of the data.
  const WavFormat fmt = PcmFormat(16, 2);
  const Bytes tail = test::Pcm16({1000, -1000, 2000, -2000});
  // Each case is a sparse file: only the header and the last two frames are real bytes; the rest
  // reads as zeros.
  constexpr int64_t kGiB = int64_t{1} << 30;
  auto riff = [&](int64_t data) {
    // A writer past 4 GiB lets both 32-bit sizes wrap.
    return WavBuilder()
        .RiffSize(static_cast<uint32_t>(36 + data))
        .Fmt(fmt)
        .ChunkDeclaring("data", static_cast<uint32_t>(data), {})
        .Build();
  };
  auto rf64 = [&](int64_t data) {
    // Both 32-bit sizes are set to 0xFFFFFFFF, so the real sizes can only come from the ds64
    // chunk.
    return WavBuilder()
        .RiffId("RF64")
        .RiffSize(0xFFFFFFFF)
        .Chunk("ds64", test::Ds64ChunkData(72 + data, data, data / 4))
        .Fmt(fmt)
        .ChunkDeclaring("data", 0xFFFFFFFF, {})
        .Build();
  };
  auto wave64 = [&](int64_t data) {
    return test::Wave64Builder()
        .FileSize(104 + data)
        .Fmt(fmt)
        .ChunkDeclaring("data", 24 + data, {})
        .Build();
  };
  const struct {
    const char* what;
    Bytes header;
    int64_t dataBytes;
  } cases[] = {
      {"RIFF of 3 GiB", riff(3 * kGiB), 3 * kGiB},
      {"RIFF at its 4 GiB limit", riff(0xFFFFFFD8), 0xFFFFFFD8},
      {"RIFF of 5 GiB with wrapped sizes", riff(5 * kGiB), 5 * kGiB},
      {"RF64 of 5 GiB", rf64(5 * kGiB), 5 * kGiB},
      {"Wave64 of 5 GiB", wave64(5 * kGiB), 5 * kGiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteSparseFile(Path(), c.header, static_cast<int64_t>(c.header.size()) + c.dataBytes,
                          tail);
    TWAVLOADER loader("in.wav");
    ASSERT_EQ(loader.Frames(), c.dataBytes / 4);
    // Of the last three frames, the first lies in the hole and reads as zeros; the two after it
    // are the tail.
    const int64_t last = loader.Frames() - 3;
    EXPECT_EQ(Read(loader, last, 3), (std::vector<double>{0.0, 0.0, 1000 / 32768.0, -1000 / 32768.0,
                                                          2000 / 32768.0, -2000 / 32768.0}));
    // A read near the start lands in the hole and must give zeros.
    EXPECT_EQ(Read(loader, 2, 1), (std::vector<double>{0.0, 0.0}));
  }
}

TEST_F(WavLoader, FramesPastTwoGigabytesReadExactly) {
  // Sparse files whose "data" chunk ends past byte 2^31: a hole of zeros,
  // then the last frames written for real. Reads at the end, and a block
  // from below byte 2^31 to the end, come back exactly.
  struct Case {
    WavFormat format;
    uint32_t dataSize;
    double hole;       // what a zero byte of the hole reads as
    Bytes lastFrames;  // the last four frames of the data
    std::vector<double> expected;
  } cases[] = {
      {PcmFormat(8, 1),
       0x7FFFFFFF - 36,
       -1.0,
       test::Pcm8({0, 64, 192, 255}),
       {-1.0, -0.5, 0.5, 0.9921875}},
      {PcmFormat(24, 2),
       (0x7FFFFFFF - 36) / 6 * 6,
       0.0,
       test::Pcm24({-8388608, 8388607, 1, -1, 4194304, -4194304, 0, 2}),
       {-1.0, 8388607.0 / 8388608, 1.0 / 8388608, -1.0 / 8388608, 0.5, -0.5, 0.0, 2.0 / 8388608}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.bitsPerSample);
    const Bytes file = WavBuilder()
                           .RiffSize(0x7FFFFFFF)
                           .Fmt(c.format)
                           .ChunkDeclaring("data", c.dataSize, {})
                           .Build();
    ASSERT_EQ(file.size(), 44u);
    // 44 + 0x7FFFFFFF - 36 puts the end of the data at 2^31 + 7 for the 8-bit case.
    const int64_t dataEnd = 44 + int64_t{c.dataSize};
    ASSERT_GT(dataEnd - c.format.blockAlign, int64_t{INT32_MAX});  // the last frame lies past 2^31
    test::WriteSparseFile(Path(), file, dataEnd, c.lastFrames);
    TWAVLOADER loader("in.wav");
    const int32_t blockAlign = c.format.blockAlign;
    ASSERT_EQ(loader.Frames(), c.dataSize / blockAlign);
    EXPECT_EQ(Read(loader, loader.Frames() - 4, 4), c.expected);
    const std::vector<double> lastTwo(c.expected.end() - 2 * c.format.channels, c.expected.end());
    EXPECT_EQ(Read(loader, loader.Frames() - 2, 2), lastTwo);
    // One block from the hole below byte 2^31 to the end.
    std::vector<double> block(static_cast<size_t>(196 * c.format.channels), c.hole);
    block.insert(block.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Read(loader, loader.Frames() - 200, 200), block);
  }
}

TEST_F(WavLoader, RefusesHeadersThatCannotBeConverted) {
  struct Case {
    WavFormat format;
    std::string text;
  } blockAligns[] = {
      {{1, 1, 44100, 0, 16},
       " has unsupported block align 0 for 1 channel(s) and thus cannot be read"},
      {{1, 2, 44100, 0, 16},
       " has unsupported block align 0 for 2 channel(s) and thus cannot be read"},
      {{1, 2, 44100, 5, 20},
       " has unsupported block align 5 for 2 channel(s) and thus cannot be read"},
      {{1, 1, 44100, 5, 32},
       " has unsupported block align 5 for 1 channel(s) and thus cannot be read"},
      {{1, 2, 44100, 7, 24},
       " has unsupported block align 7 for 2 channel(s) and thus cannot be read"},
      {{1, 1, 44100, 16, 32},
       " has unsupported block align 16 for 1 channel(s) and thus cannot be read"},
  };
  for (const Case& c : blockAligns) {
    // A zero block align, one that does not divide among the channels, and samples of 5 or 16
    // bytes are all refused before any data is read.
    WriteWav(Path(), c.format, Bytes(16));
    EXPECT_THROW_MSG(TWAVLOADER("in.wav"), EWAVUNSUPPORTEDBLOCKALIGN, Quote("WAV file ", c.text));
  }
  // A block align of 8 for one channel, or 16 for two, means 64-bit integer samples. These fail
  // with a different exception and a message giving width 64.
  WriteWav(Path(), {1, 1, 44100, 8, 32}, Bytes(16));
  EXPECT_THROW_MSG(TWAVLOADER("in.wav"), EWAVUNSUPPORTEDPCMFORMAT,
                   Quote("WAV file ", " has unsupported PCM sample width 64"));
  WriteWav(Path(), {1, 2, 44100, 16, 32}, Bytes(16));
  EXPECT_THROW_MSG(TWAVLOADER("in.wav"), EWAVUNSUPPORTEDPCMFORMAT,
                   Quote("WAV file ", " has unsupported PCM sample width 64"));
  // Rates that do not fit in a positive int32_t are refused.
  for (uint32_t rate : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    WriteWav(Path(), PcmFormat(16, 2, rate), Bytes(16));
    EXPECT_THROW_MSG(TWAVLOADER("in.wav"), EWAVUNSUPPORTEDSAMPLERATE,
                     Quote("WAV file ", " has unsupported sample rate " + std::to_string(rate)));
  }
  // The highest rate that fits is taken as it is.
  WriteWav(Path(), PcmFormat(16, 2, 0x7FFFFFFF), Bytes(16));
  EXPECT_EQ(TWAVLOADER("in.wav").SampleRate(), 0x7FFFFFFF);

  // Callers catching format errors catch these, and the file is closed.
  WriteWav(Path(), {1, 1, 44100, 0, 16}, Bytes(16));
  // The refusal can be caught as the base format error.
  EXPECT_THROW(TWAVLOADER("in.wav"), EDATAFORMATERROR);
  // Opening read-write succeeds only if the failed loader released the file, as the test below
  // shows.
  EXPECT_NO_THROW(TBINARYFILE(Path(), ModeReadWrite));
}

TEST_F(WavLoader, ReaderFailuresPassThrough) {
  WriteWav(Path(), PcmFormat(16, 9), Bytes(36));
  EXPECT_THROW_MSG(TWAVLOADER("in.wav"), EWAVUNSUPPORTEDCHANNELCOUNT,
                   Quote("WAV file ", " has 9 channels; at most 8 channels can be converted"));
  EXPECT_NO_THROW(TBINARYFILE(Path(), ModeReadWrite));
  EXPECT_THROW_MSG(TWAVLOADER("none.wav"), ERSCNOTFOUND, "Resource \"none.wav\" not found");
}

TEST_F(WavLoader, ClosesItsFileWhenDestroyed) {
  WriteWav(Path(), PcmFormat(16, 2), Bytes(16));
  {
    TWAVLOADER loader("in.wav");
    // While the loader lives, opening the same file read-write fails.
    EXPECT_THROW(TBINARYFILE(Path(), ModeReadWrite), ERSCFILEOPENFAILED);  // held while open
  }
  EXPECT_NO_THROW(TBINARYFILE(Path(), ModeReadWrite));
}

// ---------------------------------------------------------------- memory --

TEST(MemLoader, ReadsFromTheCallersMemory) {
  // Four frames of 16-bit stereo. Frames 1 and 2 read as -1, 32767 / 32768, 0.5 and -0.5.
  const Bytes stored = test::Pcm16({0, 1, -32768, 32767, 16384, -16384, 8, 9});
  TSAMPLESOURCE source;
  source.Data = stored.data();
  source.SampleRate = 48000;
  source.Bits = 16;
  source.Channels = 2;
  source.IsFloat = 0;
  source.Frames = 4;
  TMEMLOADER loader(source);
  EXPECT_EQ(loader.Frames(), 4);
  EXPECT_EQ(loader.SampleRate(), 48000);
  EXPECT_EQ(loader.Channels(), 2);
  EXPECT_EQ(loader.Bits(), 16);
  EXPECT_EQ(loader.FrameBytes(), 4);
  // The loader hands back the caller's own pointer.
  EXPECT_EQ(loader.Data(), stored.data());
  EXPECT_FALSE(loader.IsFloat());
  EXPECT_EQ(Read(loader, 1, 2), (std::vector<double>{-1.0, 0.999969482421875, 0.5, -0.5}));

  // Any nonzero IsFloat selects IEEE single for 32 bits.
  const Bytes floats = test::Float32({1.5f, -2.0f});
  // The fields in order are data, rate, bits, channels, IsFloat and frames. An IsFloat of -7
  // counts as nonzero.
  TSAMPLESOURCE f{floats.data(), 8000, 32, 1, -7, 2};
  TMEMLOADER floatLoader(f);
  EXPECT_TRUE(floatLoader.IsFloat());
  EXPECT_EQ(Read(floatLoader, 0, 2), (std::vector<double>{1.5, -2.0}));
  // The same bytes as 32-bit integers.
  f.IsFloat = 0;
  // 1.5f is stored as 0x3FC00000, which is read here as an integer and divided by 2^31.
  EXPECT_EQ(Read(*std::make_unique<TMEMLOADER>(f), 0, 1),
            std::vector<double>{0x3FC00000 / 2147483648.0});
}

TEST(MemLoader, RefusesSourcesItCannotRead) {
  static const uint8_t bytes[64] = {};
  struct Case {
    TSAMPLESOURCE source;
    const char* text;
  } cases[] = {
      {{bytes, 44100, 12, 1, 0, 4},
       "Unsupported sample source (12 bits, 1 channels, 44100 Hz, 4 frames)"},
      {{bytes, 44100, 0, 1, 0, 4},
       "Unsupported sample source (0 bits, 1 channels, 44100 Hz, 4 frames)"},
      {{bytes, 44100, 16, 0, 0, 4},
       "Unsupported sample source (16 bits, 0 channels, 44100 Hz, 4 frames)"},
      {{bytes, 44100, 16, 9, 0, 4},
       "Unsupported sample source (16 bits, 9 channels, 44100 Hz, 4 frames)"},
      {{bytes, 0, 16, 2, 0, 4}, "Unsupported sample source (16 bits, 2 channels, 0 Hz, 4 frames)"},
      {{bytes, -8000, 16, 2, 0, 4},
       "Unsupported sample source (16 bits, 2 channels, -8000 Hz, 4 frames)"},
      {{bytes, 8000, 16, 2, 0, -1},
       "Unsupported sample source (16 bits, 2 channels, 8000 Hz, -1 frames)"},
      // More bytes than a signed 32-bit count can address.
      {{bytes, 8000, 64, 2, 1, 0x08000000},
       "Unsupported sample source (64 bits, 2 channels, 8000 Hz, 134217728 frames)"},
      {{nullptr, 8000, 16, 2, 0, 1}, "Sample source has no data to read"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW_MSG(TMEMLOADER loader(c.source), ELOADERUNSUPPORTEDSOURCE, c.text);
  }
  EXPECT_THROW(TMEMLOADER(cases[0].source), EDATAFORMATERROR);
  // The largest source that fits, and an empty one without memory, are fine.
  EXPECT_EQ(TMEMLOADER(TSAMPLESOURCE{bytes, 8000, 64, 2, 1, 0x07FFFFFF}).Frames(), 0x07FFFFFF);
  // A null data pointer is accepted only when there are no frames.
  EXPECT_EQ(TMEMLOADER(TSAMPLESOURCE{nullptr, 8000, 16, 2, 0, 0}).Frames(), 0);
}

// ---------------------------------------------------------------- stream --

// What the test callback saw and what it answers; the callback has the C
// calling convention and no user data, so it reaches this through a global.
struct CallbackLog {
  // Offsets and counts are in bytes. A nonzero result is returned as the callback's failure code,
  // and giveNoAddress makes it report success but hand back a null address.
  std::vector<std::pair<int32_t, int32_t>> calls;  // (offset, count) in bytes
  const Bytes* bytes = nullptr;
  int32_t result = 0;
  bool giveNoAddress = false;
};
CallbackLog* gLog = nullptr;

// On a nonzero result it returns at once and leaves *data unset. Otherwise it points into the test
// bytes at the requested offset.
extern "C" int32_t TestReadCallback(const void** data, int32_t offset, int32_t count) {
  gLog->calls.emplace_back(offset, count);
  if (gLog->result != 0) return gLog->result;
  *data = gLog->giveNoAddress ? nullptr : gLog->bytes->data() + offset;
  return 0;
}

class StreamLoader : public ::testing::Test {
 protected:
  // gLog is valid only while a fixture lives, so the callback cannot be used from a test without
  // this fixture.
  StreamLoader() { gLog = &log_; }
  ~StreamLoader() override { gLog = nullptr; }
  CallbackLog log_;
};

TEST_F(StreamLoader, FetchesBytesThroughTheCallback) {
  const Bytes stored = test::Pcm24({0, 0, -8388608, 4194304, 8388607, -1});
  log_.bytes = &stored;
  // Data is not used in stream mode.
  TSTREAMLOADER loader(TSAMPLESOURCE{nullptr, 96000, 24, 2, 0, 3}, TestReadCallback);
  EXPECT_EQ(loader.ReadCallback(), &TestReadCallback);
  EXPECT_EQ(loader.FrameBytes(), 6);
  EXPECT_TRUE(log_.calls.empty());  // nothing read at construction
  EXPECT_EQ(Read(loader, 1, 2),
            (std::vector<double>{-1.0, 0.5, 0.99999988079071044921875, -1.0 / 8388608}));
  EXPECT_EQ(Read(loader, 0, 1), (std::vector<double>{0.0, 0.0}));
  // Each ReadFrames asks for exactly its own bytes: frames 1 and 2 are offset 6, count 12; frame 0
  // is offset 0, count 6.
  EXPECT_EQ(log_.calls, (std::vector<std::pair<int32_t, int32_t>>{{6, 12}, {0, 6}}));
}

TEST_F(StreamLoader, CallbackFailuresCarryTheirCode) {
  const Bytes stored(64);
  log_.bytes = &stored;
  TSTREAMLOADER loader(TSAMPLESOURCE{nullptr, 8000, 16, 1, 0, 32}, TestReadCallback);
  double out[4];
  // Codes of either sign, including INT32_MIN, appear in the message as given.
  for (int32_t code : {7, -3, INT32_MIN}) {
    log_.result = code;
    try {
      loader.ReadFrames(out, 0, 4);
      ADD_FAILURE() << "no failure for code " << code;
    } catch (const EXCEPTION& e) {
      EXPECT_EQ(std::string(e.what()), "Error reading data " + std::to_string(code));
      // The exception must be of the base class itself, not a subclass.
      EXPECT_EQ(typeid(e), typeid(EXCEPTION)) << "a plain failure of the base class";
    }
  }
  log_.result = 0;
  log_.giveNoAddress = true;
  EXPECT_THROW_MSG(loader.ReadFrames(out, 0, 4), EXCEPTION, "Read callback returned no data");
  // A null callback is refused with the same message as a memory source without data.
  EXPECT_THROW_MSG(TSTREAMLOADER(TSAMPLESOURCE{nullptr, 8000, 16, 1, 0, 32}, nullptr),
                   ELOADERUNSUPPORTEDSOURCE, "Sample source has no data to read");
  EXPECT_THROW_MSG(TSTREAMLOADER(TSAMPLESOURCE{nullptr, 8000, 20, 1, 0, 32}, TestReadCallback),
                   ELOADERUNSUPPORTEDSOURCE,
                   "Unsupported sample source (20 bits, 1 channels, 8000 Hz, 32 frames)");
}

}  // namespace
}  // namespace kvx
