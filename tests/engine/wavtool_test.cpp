#include "engine/wavtool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/rscfile.h"
#include "foundation/rscopen.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;
using test::CanonicalWav;
using test::FakeDisk;
using test::FloatFormat;
using test::GetLE16;
using test::GetLE32;
using test::PcmFormat;
using test::ReadFileBytes;
using test::TempDir;
using test::WavBuilder;
using test::WavFormat;
using test::WriteFileBytes;

// The first `n` bytes of a "fmt " chunk's data: a chunk cut short.
Bytes FmtPrefix(const WavFormat& format, size_t n) {
  Bytes data = test::FormatChunkData(format);
  data.resize(n);
  return data;
}

class WavFiles : public ::testing::Test {
 protected:
  // Full name of `file` in the test's folder, as messages quote it.
  std::string Path(const std::string& file = "in.wav") const { return dir_ / file; }

  // Expects reading `file` to fail with `E` and `text`, then that the
  // refused file was closed again (files are held exclusively while open).
  template <class E>
  void ExpectRefused(const Bytes& file, const std::string& text) {
    WriteFileBytes(Path(), file);
    EXPECT_THROW_MSG(TWAVREADER reader("in.wav"), E, text);
    EXPECT_NO_THROW(TBINARYFILE(Path(), ModeReadWrite)) << "file left open";
  }
  std::string Quote(const char* before, const char* after) const {
    return std::string(before) + "\"" + Path() + "\"" + after;
  }

  TempDir dir_;
};

// ------------------------------------------------------------- reading --

TEST_F(WavFiles, CanonicalStereoHeader) {
  test::WriteWav(Path(), PcmFormat(16, 2, 48000), test::Pcm16({1, -1, 2, -2, 3, -3}));
  TWAVREADER reader("in.wav");
  EXPECT_EQ(reader.Resource().Name(), Path());
  EXPECT_EQ(reader.DataOffset(), 44);
  EXPECT_EQ(reader.DataSize(), 12);
  EXPECT_EQ(reader.FormatTag(), 1);
  EXPECT_EQ(reader.Channels(), 2);
  EXPECT_EQ(reader.SampleRate(), 48000);
  EXPECT_EQ(reader.BlockAlign(), 4);
  EXPECT_EQ(reader.Width(), 16);
  reader.Destroy();
  EXPECT_NO_THROW(TBINARYFILE(Path(), ModeReadWrite));  // closed by Destroy
}

TEST_F(WavFiles, ChunkWalkFindsFormatAndDataAnywhere) {
  const WavFormat fmt = PcmFormat(16, 2);
  const Bytes frames = test::Pcm16({100, -100, 200, -200});
  Bytes fmtWithExtension = test::FormatChunkData(fmt);
  fmtWithExtension.insert(fmtWithExtension.end(), {0, 0, 0xAA});  // 19 bytes: odd, padded
  struct Case {
    const char* what;
    Bytes file;
    int32_t dataOffset;
    int32_t dataSize;
  } cases[] = {
      {"odd LIST chunk before data",
       WavBuilder().Fmt(fmt).Chunk("LIST", Bytes(5, 'x')).Data(frames).Build(), 44 + 14, 8},
      {"data before fmt", WavBuilder().Data(frames).Fmt(fmt).Build(), 20, 8},
      {"chunks before, between and after",
       WavBuilder()
           .Chunk("JUNK", Bytes(4))
           .Fmt(fmt)
           .Chunk("fact", Bytes(4))
           .Data(frames)
           .Chunk("LIST", Bytes(3))
           .Build(),
       12 + 12 + 24 + 12 + 8, 8},
      {"fmt with extension bytes",
       WavBuilder().Chunk("fmt ", fmtWithExtension).Data(frames).Build(), 12 + 28 + 8, 8},
      {"odd data chunk followed by another chunk",
       WavBuilder().Fmt(fmt).Data(Bytes(7, 1)).Chunk("LIST", Bytes(2)).Build(), 44, 7},
      {"empty data chunk", WavBuilder().Fmt(fmt).Data({}).Build(), 44, 0},
      {"zero id ends the walk; a second data after it is not seen",
       WavBuilder()
           .Fmt(fmt)
           .Data(frames)
           .Chunk(std::string(4, '\0'), Bytes(2))
           .Data(frames)
           .Build(),
       44, 8},
      {"a chunk overrunning the RIFF size ends the walk",
       WavBuilder().Fmt(fmt).Data(frames).ChunkDeclaring("LIST", 1000, Bytes(10)).Build(), 44, 8},
      {"a chunk of negative size ends the walk",
       WavBuilder().Fmt(fmt).Data(frames).ChunkDeclaring("LIST", 0x80000000u, {}).Build(), 44, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path(), c.file);
    TWAVREADER reader("in.wav");
    EXPECT_EQ(reader.DataOffset(), c.dataOffset);
    EXPECT_EQ(reader.DataSize(), c.dataSize);
    EXPECT_EQ(reader.Width(), 16);
  }
}

TEST_F(WavFiles, WidthComesFromBlockAlign) {
  struct Case {
    WavFormat fmt;
    int32_t width;
  } cases[] = {
      {{1, 1, 8000, 2, 12}, 16},    // 12-bit in 2-byte samples
      {{1, 2, 8000, 6, 20}, 24},    // 20-bit in 3-byte samples
      {{1, 2, 8000, 8, 24}, 32},    // 24-bit in 4-byte samples
      {{1, 1, 8000, 1, 8}, 8},      //
      {{3, 2, 96000, 8, 32}, 32},   //
      {{3, 1, 96000, 8, 64}, 64},   //
      {{3, 2, 96000, 16, 12}, 64},  // float checks the width, not the field
  };
  for (const Case& c : cases) {
    test::WriteWav(Path(), c.fmt, Bytes(8));
    TWAVREADER reader("in.wav");
    EXPECT_EQ(reader.Width(), c.width) << c.fmt.blockAlign << "/" << c.fmt.channels;
    EXPECT_EQ(reader.FormatTag(), c.fmt.tag);
  }
}

TEST_F(WavFiles, NotAWavFile) {
  const std::string text = Quote("File ", " is not a recognised WAV-file");
  const WavFormat fmt = PcmFormat(16, 2);
  ExpectRefused<EWAVNOTAWAVFILE>(WavBuilder().RiffId("RIFX").Fmt(fmt).Data(Bytes(4)).Build(), text);
  ExpectRefused<EWAVNOTAWAVFILE>(WavBuilder().FormType("AVI ").Fmt(fmt).Data(Bytes(4)).Build(),
                                 text);
  ExpectRefused<EWAVNOTAWAVFILE>(Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6}, text);
}

TEST_F(WavFiles, FilesShorterThanTheirHeaders) {
  const std::string pastEnd = Quote("Read past end of resource ", "");
  const std::string formedIncorrectly =
      Quote("WAV file ", " is formed incorrectly and thus cannot be read");
  const Bytes full = CanonicalWav(PcmFormat(16, 2), Bytes(4));
  // The first header is read whole or not at all.
  ExpectRefused<ERSCREADPASTEND>(Bytes(full.begin(), full.begin() + 7), pastEnd);
  ExpectRefused<ERSCREADPASTEND>(Bytes(full.begin(), full.begin() + 11), pastEnd);
  // A file that ends inside a chunk's header or the "fmt " chunk has no
  // usable format or data.
  for (int cut : {12, 19, 30, 40})
    ExpectRefused<EWAVFILEFORMEDINCORRECTLY>(Bytes(full.begin(), full.begin() + cut),
                                             formedIncorrectly);
  EXPECT_THROW_MSG(TWAVREADER r("absent.wav"), ERSCNOTFOUND, "Resource \"absent.wav\" not found");
}

TEST_F(WavFiles, FormedIncorrectly) {
  const std::string text = Quote("WAV file ", " is formed incorrectly and thus cannot be read");
  const WavFormat fmt = PcmFormat(16, 2);
  const Bytes frames(8);
  const Bytes cases[] = {
      WavBuilder().Fmt(fmt).Fmt(fmt).Data(frames).Build(),
      WavBuilder().Fmt(fmt).Data(frames).Data(frames).Build(),
      WavBuilder().Data(frames).Fmt(fmt).Data(frames).Build(),
      WavBuilder().Fmt(fmt).Build(),
      WavBuilder().Data(frames).Build(),
      WavBuilder().Build(),
      WavBuilder().RiffSize(0).Fmt(fmt).Data(frames).Build(),
      // "data" larger than what the RIFF size leaves, though the file holds
      // it: the walk stops there.
      WavBuilder().RiffSize(4 + 24 + 8 + 8).Fmt(fmt).Data(Bytes(16)).Build(),
      // A zero id ends the walk before "data".
      WavBuilder().Fmt(fmt).Chunk(std::string(4, '\0'), {}).Data(frames).Build(),
      // "fmt " too short for its fields: they are not taken from what follows.
      WavBuilder().Chunk("fmt ", FmtPrefix(fmt, 12)).Data(frames).Build(),
      WavBuilder().Chunk("fmt ", FmtPrefix(fmt, 14)).Data(frames).Build(),
      WavBuilder()
          .Chunk("fmt ", FmtPrefix(WavFormat{0xFFFE, 2, 44100, 4, 16}, 12))
          .Data(frames)
          .Build(),
  };
  for (const Bytes& file : cases) ExpectRefused<EWAVFILEFORMEDINCORRECTLY>(file, text);
}

TEST_F(WavFiles, UnsupportedFormats) {
  auto file = [](WavFormat f) { return CanonicalWav(f, Bytes(8)); };
  WavFormat adpcm = PcmFormat(16, 1);
  adpcm.tag = 2;
  ExpectRefused<EWAVUNSUPPORTEDFORMATTAG>(
      file(adpcm), Quote("WAV file ", " has unsupported tag 0002h and thus cannot be read"));
  // The tag is judged before the short chunk would be.
  ExpectRefused<EWAVUNSUPPORTEDFORMATTAG>(
      WavBuilder().Chunk("fmt ", FmtPrefix(adpcm, 14)).Data(Bytes(8)).Build(),
      Quote("WAV file ", " has unsupported tag 0002h and thus cannot be read"));

  ExpectRefused<EWAVUNSUPPORTEDIEEEFORMAT>(
      file({3, 2, 44100, 6, 24}),
      Quote("WAV file ", " has unsupported IEEE floating format bitdepth 24"));
  // A float depth of 32 bits with a block align giving 16: the block align
  // is what is wrong.
  ExpectRefused<EWAVUNSUPPORTEDBLOCKALIGN>(
      file({3, 1, 44100, 2, 32}),
      Quote("WAV file ",
            " has unsupported block align 2 for 1 channel(s) and thus cannot be read"));
  // Widths no conversion has.
  for (const WavFormat& f : {WavFormat{1, 1, 8000, 0, 16}, WavFormat{1, 2, 8000, 5, 16}}) {
    ExpectRefused<EWAVUNSUPPORTEDBLOCKALIGN>(
        file(f), Quote("WAV file ",
                       (" has unsupported block align " + std::to_string(f.blockAlign) + " for " +
                        std::to_string(f.channels) + " channel(s) and thus cannot be read")
                           .c_str()));
  }

  for (uint16_t bits : {0, 33, 64}) {
    ExpectRefused<EWAVUNSUPPORTEDPCMFORMAT>(
        file({1, 1, 44100, 2, bits}),
        Quote("WAV file ", (" has unsupported PCM bitdepth " + std::to_string(bits)).c_str()));
  }

  ExpectRefused<EWAVUNSUPPORTEDCHANNELCOUNT>(
      file(PcmFormat(16, 9)),
      Quote("WAV file ", " has 9 channels; at most 8 channels can be converted"));
  // Zero channels is refused before any width is derived, whatever the tag.
  for (uint16_t tag : {1, 3, 0x55}) {
    ExpectRefused<EWAVUNSUPPORTEDCHANNELCOUNT>(
        file({tag, 0, 44100, 4, 16}), Quote("WAV file ", " has unsupported channel count 0"));
  }
  // Every refusal is a stored-data format error.
  WriteFileBytes(Path(), file(adpcm));
  EXPECT_THROW(TWAVREADER("in.wav"), EDATAFORMATERROR);
}

TEST_F(WavFiles, ExtensibleFormatReadsAsItsSubFormat) {
  struct Case {
    WavFormat format;
    test::WavExtension extension;
    int32_t tag, width, validBits;
    uint32_t mask;
  };
  const Case cases[] = {
      {PcmFormat(24, 2, 96000), {22, 24, 0x3, 1}, 1, 24, 24, 0x3},
      {PcmFormat(24, 1), {22, 20, 0x4, 1}, 1, 24, 20, 0x4},  // 20 bits in 24
      {PcmFormat(32, 2), {22, 32, 0, 1}, 1, 32, 32, 0},
      {PcmFormat(8, 1), {22, 8, 0x4, 1}, 1, 8, 8, 0x4},
      {FloatFormat(32, 2), {22, 32, 0x3, 3}, 3, 32, 32, 0x3},
      {FloatFormat(64, 1), {22, 64, 0x4, 3}, 3, 64, 64, 0x4},
      {PcmFormat(16, 6), {22, 16, 0x3F, 1}, 1, 16, 16, 0x3F},
      {PcmFormat(24, 8), {22, 24, 0x63F, 1}, 1, 24, 24, 0x63F},
      // A longer extension is read for its first 22 bytes; a mask naming
      // more positions than channels keeps the lowest.
      {PcmFormat(16, 3), {30, 16, 0x3F, 1}, 1, 16, 16, 0x7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.channels * 100 + c.format.bitsPerSample);
    Bytes fmt = test::ExtensibleChunkData(c.format, c.extension);
    fmt.resize(fmt.size() + (c.extension.size - 22), 0);
    WriteFileBytes(Path(), WavBuilder().Chunk("fmt ", fmt).Data(Bytes(24)).Build());
    TWAVREADER reader("in.wav");
    EXPECT_TRUE(reader.IsExtensible());
    EXPECT_EQ(reader.FormatTag(), c.tag);
    EXPECT_EQ(reader.Channels(), c.format.channels);
    EXPECT_EQ(reader.Width(), c.width);
    EXPECT_EQ(reader.ValidBits(), c.validBits);
    EXPECT_EQ(reader.ChannelMask(), c.mask);
    EXPECT_EQ(reader.DataOffset(), 12 + 8 + static_cast<int32_t>(fmt.size()) + 8);
  }
  // A plain file is not extensible and names no positions.
  WriteFileBytes(Path(), CanonicalWav(PcmFormat(24, 2), Bytes(12)));
  TWAVREADER plain("in.wav");
  EXPECT_FALSE(plain.IsExtensible());
  EXPECT_EQ(plain.ValidBits(), 24);
  EXPECT_EQ(plain.ChannelMask(), 0u);
}

TEST_F(WavFiles, ExtensibleSubFormatIsCheckedLikeItsTag) {
  // A float sub-format with 24-bit samples, and PCM with a depth beyond 32,
  // get the refusals of tags 3 and 1.
  ExpectRefused<EWAVUNSUPPORTEDIEEEFORMAT>(
      test::ExtensibleWav({1, 2, 44100, 6, 24}, {22, 24, 3, 3}, Bytes(12)),
      Quote("WAV file ", " has unsupported IEEE floating format bitdepth 24"));
  ExpectRefused<EWAVUNSUPPORTEDPCMFORMAT>(
      test::ExtensibleWav({1, 1, 44100, 5, 40}, {22, 40, 4, 1}, Bytes(10)),
      Quote("WAV file ", " has unsupported PCM bitdepth 40"));
  // Any other GUID, also one differing from the known ones in a later byte.
  Bytes fmt = test::ExtensibleChunkData(PcmFormat(16, 2), {22, 16, 3, 1});
  fmt[39] = 0x72;
  ExpectRefused<EWAVUNSUPPORTEDSUBFORMAT>(
      WavBuilder().Chunk("fmt ", fmt).Data(Bytes(8)).Build(),
      Quote("WAV file ",
            " has unsupported sub-format 00000001-0000-0010-8000-00AA00389B72 and thus cannot be "
            "read"));
}

struct LayoutCase {
  const char* what;
  Bytes file;
  WavContainer container;
  int64_t dataOffset;
  int64_t dataSize;
  bool runsToEnd;
};

// Reads the case's file, a 16-bit stereo one, and checks where its frames lie.
void ExpectLayout(const LayoutCase& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  WriteFileBytes(dir / "in.wav", c.file);
  try {
    TWAVREADER reader(dir / "in.wav");
    EXPECT_EQ(reader.Container(), c.container);
    EXPECT_EQ(reader.DataOffset(), c.dataOffset);
    EXPECT_EQ(reader.DataSize(), c.dataSize);
    EXPECT_EQ(reader.DataRunsToEnd(), c.runsToEnd);
    EXPECT_EQ(reader.Channels(), 2);
    EXPECT_EQ(reader.Width(), 16);
  } catch (const EXCEPTION& e) {
    ADD_FAILURE() << e.what();
  }
}

TEST_F(WavFiles, SizesNoWriterCouldKnowRunToTheEndOfTheFile) {
  // Ten bytes of 16-bit stereo after each header: two whole frames and half
  // of one; the loader takes the whole ones.
  const WavFormat fmt = PcmFormat(16, 2);
  const Bytes frames = test::Pcm16({1, -1, 2, -2, 3});
  const LayoutCase cases[] = {
      {"ffmpeg into a pipe",
       WavBuilder()
           .RiffSize(0xFFFFFFFF)
           .Fmt(fmt)
           .Chunk("LIST", Bytes(26))
           .ChunkDeclaring("data", 0xFFFFFFFF, frames)
           .Build(),
       WavContainer::Riff, 12 + 24 + 34 + 8, 10, true},
      {"SoX or espeak-ng into a pipe",
       WavBuilder()
           .RiffSize(0x7FFFF024)
           .Fmt(fmt)
           .ChunkDeclaring("data", 0x7FFFF000, frames)
           .Build(),
       WavContainer::Riff, 44, 10, true},
      {"GStreamer into a pipe",
       WavBuilder()
           .RiffSize(0x7FFF0024)
           .Fmt(fmt)
           .ChunkDeclaring("data", 0x7FFF0000, frames)
           .Build(),
       WavContainer::Riff, 44, 10, true},
      {"mpg123 into a pipe: data size 0, the samples after it",
       WavBuilder().RiffSize(36).Fmt(fmt).ChunkDeclaring("data", 0, frames).Build(),
       WavContainer::Riff, 44, 10, true},
      {"data size 0 and a RIFF size placeholder",
       WavBuilder().RiffSize(0xFFFFFFFF).Fmt(fmt).ChunkDeclaring("data", 0, frames).Build(),
       WavContainer::Riff, 44, 10, true},
      {"a recording cut off",
       WavBuilder().RiffSize(36 + 1000).Fmt(fmt).ChunkDeclaring("data", 1000, frames).Build(),
       WavContainer::Riff, 44, 10, true},
      {"RF64 from ffmpeg into a pipe: ds64 of zeros",
       WavBuilder()
           .RiffId("RF64")
           .RiffSize(0xFFFFFFFF)
           .Chunk("ds64", test::Ds64ChunkData(0, 0, 0))
           .Fmt(fmt)
           .ChunkDeclaring("data", 0xFFFFFFFF, frames)
           .Build(),
       WavContainer::Rf64, 12 + 36 + 24 + 8, 10, true},
      {"Wave64 from ffmpeg into a pipe",
       test::Wave64Builder()
           .FileSize(~uint64_t{0})
           .Fmt(fmt)
           .ChunkDeclaring("data", 0x7FFFFFFFFFFFFFFF, frames)
           .Build(),
       WavContainer::Wave64, 40 + 40 + 24, 10, true},
      // Sizes that are true stay as they are.
      {"empty data followed by another chunk",
       WavBuilder().Fmt(fmt).Data({}).Chunk("LIST", Bytes(4)).Build(), WavContainer::Riff, 44, 0,
       false},
      {"empty data at the end of the file", WavBuilder().Fmt(fmt).Data({}).Build(),
       WavContainer::Riff, 44, 0, false},
  };
  for (const LayoutCase& c : cases) ExpectLayout(c);
}

TEST_F(WavFiles, Rf64Bw64AndWave64) {
  const WavFormat fmt = PcmFormat(16, 2);
  const Bytes frames = test::Pcm16({1, -1, 2, -2});
  // RF64 with its sizes in "ds64": 12 + 36 + 24 + 8 + 8 bytes.
  auto rf64 = [&](const char* id) {
    return WavBuilder()
        .RiffId(id)
        .RiffSize(0xFFFFFFFF)
        .Chunk("ds64", test::Ds64ChunkData(80, 8, 2))
        .Fmt(fmt)
        .ChunkDeclaring("data", 0xFFFFFFFF, frames)
        .Build();
  };
  Bytes extensible = test::ExtensibleChunkData(fmt, {22, 16, 0x3, 1});
  const LayoutCase cases[] = {
      {"RF64", rf64("RF64"), WavContainer::Rf64, 80, 8, false},
      {"BW64", rf64("BW64"), WavContainer::Bw64, 80, 8, false},
      {"RF64 with another chunk's size in the table",
       WavBuilder()
           .RiffId("RF64")
           .RiffSize(0xFFFFFFFF)
           .Chunk("ds64", test::Ds64ChunkData(106, 8, 2, {{"LIST", 6}}))
           .Fmt(fmt)
           .ChunkDeclaring("LIST", 0xFFFFFFFF, Bytes(6))
           .Data(frames)
           .Build(),
       WavContainer::Rf64, 12 + 48 + 24 + 14 + 8, 8, false},
      {"RF64 whose 32-bit data size is true",
       WavBuilder()
           .RiffId("RF64")
           .RiffSize(0xFFFFFFFF)
           .Chunk("ds64", test::Ds64ChunkData(80, 1000, 2))
           .Fmt(fmt)
           .Data(frames)
           .Build(),
       WavContainer::Rf64, 80, 8, false},
      {"Wave64", test::Wave64Builder().Fmt(fmt).Data(frames).Build(), WavContainer::Wave64, 104, 8,
       false},
      {"Wave64, a foreign chunk first, the extensible format",
       test::Wave64Builder()
           .ForeignChunk(Bytes(5))
           .Chunk("fmt ", extensible)
           .Data(frames)
           .Chunk("LIST", Bytes(3))
           .Build(),
       WavContainer::Wave64, 40 + 32 + 64 + 24, 8, false},
  };
  for (const LayoutCase& c : cases) ExpectLayout(c);

  const std::string formedIncorrectly =
      Quote("WAV file ", " is formed incorrectly and thus cannot be read");
  // "ds64" too short for its fields; a size no table entry gives.
  ExpectRefused<EWAVFILEFORMEDINCORRECTLY>(WavBuilder()
                                               .RiffId("RF64")
                                               .Chunk("ds64", Bytes(20))
                                               .Fmt(fmt)
                                               .Data(frames)
                                               .Chunk("LIST", Bytes(20))
                                               .Build(),
                                           formedIncorrectly);
  ExpectRefused<EWAVFILEFORMEDINCORRECTLY>(WavBuilder()
                                               .RiffId("RF64")
                                               .Chunk("ds64", test::Ds64ChunkData(92, 8, 2))
                                               .Fmt(fmt)
                                               .ChunkDeclaring("LIST", 0xFFFFFFFF, Bytes(4))
                                               .Data(frames)
                                               .Build(),
                                           formedIncorrectly);
  // A Wave64 header with another form GUID, and one cut short.
  Bytes notWave = test::Wave64Builder().Fmt(fmt).Data(frames).Build();
  notWave[30] ^= 1;
  ExpectRefused<EWAVNOTAWAVFILE>(notWave, Quote("File ", " is not a recognised WAV-file"));
  const Bytes wave64 = test::Wave64Builder().Fmt(fmt).Data(frames).Build();
  ExpectRefused<ERSCREADPASTEND>(Bytes(wave64.begin(), wave64.begin() + 30),
                                 Quote("Read past end of resource ", ""));
}

// ------------------------------------------------------------- writing --

struct WriterCase {
  int32_t bits;
  int32_t channels;
  int32_t rate;
  Bytes frames;
  WavFormat format;  // expected "fmt " fields
};

TEST_F(WavFiles, WriterProducesTheCanonicalFile) {
  const WriterCase cases[] = {
      {8, 1, 8000, test::Pcm8({0, 128, 255}), PcmFormat(8, 1, 8000)},
      {16, 2, 48000, test::Pcm16({1, -1, 32767, -32768}), PcmFormat(16, 2, 48000)},
      {24, 2, 44100, test::Pcm24({1, -1, 0x7FFFFF, -0x800000}), PcmFormat(24, 2, 44100)},
      {32, 2, 96000, test::Float32({0.5f, -0.5f}), FloatFormat(32, 2, 96000)},
      {64, 1, 22050, test::Float64({0.25, -1.5}), FloatFormat(64, 1, 22050)},
      {16, 1, 11025, {}, PcmFormat(16, 1, 11025)},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.bits);
    TWAVWRITER writer("out.wav", c.bits, c.channels, c.rate);
    EXPECT_EQ(writer.BytesPerFrame(), c.bits / 8 * c.channels);
    const int32_t count = static_cast<int32_t>(c.frames.size()) / writer.BytesPerFrame();
    // Two calls: frames accumulate.
    writer.WriteFrames(c.frames.data(), count / 2);
    writer.WriteFrames(c.frames.data() + count / 2 * writer.BytesPerFrame(), count - count / 2);
    EXPECT_EQ(writer.FramesWritten(), count);
    writer.Destroy();
    EXPECT_EQ(writer.Resource(), nullptr);
    EXPECT_EQ(ReadFileBytes(Path("out.wav")), CanonicalWav(c.format, c.frames));
  }
}

TEST_F(WavFiles, WriterUsesTheExtensibleFormatBeyondTwoChannels) {
  struct Case {
    int32_t bits, channels;
    uint32_t maskGiven;
    Bytes frames;
    WavFormat format;
    test::WavExtension extension;
  };
  const Case cases[] = {
      {24, 6, 0, test::Pcm24({1, -1, 2, -2, 3, -3}), PcmFormat(24, 6), {22, 24, 0x3F, 1}},
      {16, 3, 0x10B, test::Pcm16({1, 2, 3, 4, 5, 6}), PcmFormat(16, 3), {22, 16, 0x10B, 1}},
      {8, 5, 0, test::Pcm8({1, 2, 3, 4, 5}), PcmFormat(8, 5), {22, 8, 0x37, 1}},  // odd: padded
      {32, 8, 0, test::Float32({1, 2, 3, 4, 5, 6, 7, 8}), FloatFormat(32, 8), {22, 32, 0x63F, 3}},
      {64, 4, 0, test::Float64({1, 2, 3, 4}), FloatFormat(64, 4), {22, 64, 0x33, 3}},
      {16, 7, 0, {}, PcmFormat(16, 7), {22, 16, 0x13F, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    TWAVWRITER writer("out.wav", c.bits, c.channels, 44100, 0, c.maskGiven);
    EXPECT_EQ(writer.HeaderBytes(), 68);
    writer.WriteFrames(c.frames.data(),
                       static_cast<int32_t>(c.frames.size()) / writer.BytesPerFrame());
    writer.Destroy();
    EXPECT_EQ(ReadFileBytes(Path("out.wav")), test::ExtensibleWav(c.format, c.extension, c.frames));
  }
  // One and two channels keep the canonical header, whatever mask is given.
  EXPECT_EQ(TWAVWRITER("out.wav", 16, 2, 44100, 0, 0x3).HeaderBytes(), 44);
  // The space claimed at once lies after the longer header.
  { TWAVWRITER claimed("out.wav", 16, 3, 44100, 3, 0); }
  EXPECT_EQ(ReadFileBytes(Path("out.wav")).size(), 68u);
}

TEST_F(WavFiles, WriterHeaderFields) {
  struct Case {
    int32_t bits, channels, rate;
    uint16_t tag, blockAlign;
    uint32_t bytesPerSecond;
  } cases[] = {
      {24, 2, 44100, 1, 6, 264600}, {32, 2, 44100, 3, 8, 352800}, {64, 1, 44100, 3, 8, 352800},
      {8, 2, 8000, 1, 2, 16000},    {16, 1, 1000, 1, 2, 2000},
  };
  for (const Case& c : cases) {
    { TWAVWRITER w("out.wav", c.bits, c.channels, c.rate); }
    Bytes file = ReadFileBytes(Path("out.wav"));
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(GetLE32(file, 4), 36u);
    EXPECT_EQ(GetLE32(file, 16), 16u);
    EXPECT_EQ(GetLE16(file, 20), c.tag) << c.bits;
    EXPECT_EQ(GetLE16(file, 22), c.channels);
    EXPECT_EQ(GetLE32(file, 24), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(GetLE32(file, 28), c.bytesPerSecond);
    EXPECT_EQ(GetLE16(file, 32), c.blockAlign);
    EXPECT_EQ(GetLE16(file, 34), c.bits);
    EXPECT_EQ(GetLE32(file, 40), 0u);
  }
}

TEST_F(WavFiles, WriterOddDataGetsPadByte) {
  TWAVWRITER writer("out.wav", 8, 1, 8000);
  writer.WriteFrames(test::Pcm8({1, 2, 3}).data(), 3);
  writer.Destroy();
  Bytes file = ReadFileBytes(Path("out.wav"));
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(GetLE32(file, 4), 40u);
  EXPECT_EQ(GetLE32(file, 40), 3u);
  EXPECT_EQ(file[47], 0);
}

TEST_F(WavFiles, WriterReplacesAnExistingFile) {
  WriteFileBytes(Path("out.wav"), Bytes(5000, 0x5A));
  { TWAVWRITER writer("out.wav", 16, 2, 44100); }
  EXPECT_EQ(ReadFileBytes(Path("out.wav")), CanonicalWav(PcmFormat(16, 2), {}));
}

TEST_F(WavFiles, WriterExpectedFramesClaimsTheLengthAtOnce) {
  {
    TWAVWRITER writer("out.wav", 8, 1, 8000, 3);
    // Asked through the open resource: no other handle may open the file
    // meanwhile.
    EXPECT_EQ(writer.Resource()->GetLength(), 48);
    EXPECT_EQ(writer.Resource()->GetPosition(), 44);
    writer.WriteFrames(test::Pcm8({7, 8, 9}).data(), 3);
    writer.Destroy();
  }
  EXPECT_EQ(ReadFileBytes(Path("out.wav")), CanonicalWav(PcmFormat(8, 1, 8000), {7, 8, 9}));
  {
    // Fewer frames than announced: the header tells the truth and the
    // unused claimed space is given back.
    TWAVWRITER writer("out.wav", 16, 2, 8000, 10);
    EXPECT_EQ(writer.Resource()->GetLength(), 84);
    writer.WriteFrames(test::Pcm16({1, 2}).data(), 1);
    writer.Destroy();
  }
  EXPECT_EQ(ReadFileBytes(Path("out.wav")),
            CanonicalWav(PcmFormat(16, 2, 8000), test::Pcm16({1, 2})));
  // Claims past 2 and 4 GiB take sparse space; one that passes what a RIFF
  // header can describe makes the file RF64, its frames after the longer
  // header. Destroyed without frames, the file is its header alone.
  struct Claim {
    int64_t frames;
    bool rf64;
    int64_t length;
  } claims[] = {
      {1073741802, false, 44 + int64_t{2147483604}},  // 16-bit mono: past 2^31
      {2147483629, false, 44 + int64_t{4294967258}},  // the most a RIFF header describes
      {2147483630, true, 80 + int64_t{4294967260}},   // one more
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.frames);
    TWAVWRITER writer("big.wav", 16, 1, 8000, c.frames);
    EXPECT_EQ(writer.IsRf64(), c.rf64);
    EXPECT_EQ(writer.Resource()->GetLength(), c.length);
    EXPECT_EQ(writer.Resource()->GetPosition(), c.rf64 ? 80 : 44);
    writer.Destroy();
    EXPECT_EQ(ReadFileBytes(Path("big.wav")).size(), c.rf64 ? 80u : 44u);
  }
}

TEST_F(WavFiles, WriterChoosesRf64WhenTheAnnouncedFramesPassTheRiffLimit) {
  // The most frames a RIFF header describes: a RIFF size up to FFFFFFFFh
  // with the pad byte counted, after 44 bytes of header (68 extensible).
  struct Case {
    int32_t bits, channels;
    int64_t announced;
    bool rf64;
    Bytes frames;
    Bytes fmt;  // the "fmt " chunk's data
  } cases[] = {
      {16, 2, 1073741814, false, test::Pcm16({1, -1, 2, -2}),
       test::FormatChunkData(PcmFormat(16, 2))},
      {16, 2, 1073741815, true, test::Pcm16({1, -1, 2, -2}),
       test::FormatChunkData(PcmFormat(16, 2))},
      {8, 1, 4294967258, false, test::Pcm8({1, 2, 3}), test::FormatChunkData(PcmFormat(8, 1))},
      {8, 1, 4294967259, true, test::Pcm8({1, 2, 3}), test::FormatChunkData(PcmFormat(8, 1))},
      {32, 2, int64_t{1} << 40, true, test::Float32({0.5f, -0.5f}),
       test::FormatChunkData(FloatFormat(32, 2))},
      {64, 1, int64_t{1} << 40, true, {}, test::FormatChunkData(FloatFormat(64, 1))},
      {24, 6, 238609290, false, test::Pcm24({1, 2, 3, 4, 5, 6}),
       test::ExtensibleChunkData(PcmFormat(24, 6), {22, 24, 0x3F, 1})},
      {24, 6, 238609291, true, test::Pcm24({1, 2, 3, 4, 5, 6}),
       test::ExtensibleChunkData(PcmFormat(24, 6), {22, 24, 0x3F, 1})},
      {64, 8, int64_t{1} << 40, true, test::Float64({1, 2, 3, 4, 5, 6, 7, 8}),
       test::ExtensibleChunkData(FloatFormat(64, 8), {22, 64, 0x63F, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bits << " bits, " << c.channels << " channels, " << c.announced << " frames");
    TWAVWRITER writer("out.wav", c.bits, c.channels, 44100, 0, 0, c.announced);
    EXPECT_EQ(writer.IsRf64(), c.rf64);
    const int32_t riffHeader = c.channels > 2 ? 68 : 44;
    EXPECT_EQ(writer.HeaderBytes(), c.rf64 ? riffHeader + 36 : riffHeader);
    // Only the header's form follows the announcement; the file is not
    // extended.
    EXPECT_EQ(writer.Resource()->GetLength(), 0);
    writer.WriteFrames(c.frames.data(),
                       static_cast<int32_t>(c.frames.size()) / writer.BytesPerFrame());
    writer.Destroy();
    const Bytes expected = c.rf64 ? test::Rf64Wav(c.fmt, c.frames)
                                  : WavBuilder().Chunk("fmt ", c.fmt).Data(c.frames).Build();
    EXPECT_EQ(ReadFileBytes(Path("out.wav")), expected);
  }
}

TEST_F(WavFiles, Rf64HeaderFields) {
  // Field by field, for a file of three 8-bit frames announced as 5 GiB.
  {
    TWAVWRITER writer("out.wav", 8, 1, 8000, 0, 0, int64_t{5} << 30);
    writer.WriteFrames(test::Pcm8({1, 2, 3}).data(), 3);
    writer.Destroy();
  }
  const Bytes file = ReadFileBytes(Path("out.wav"));
  ASSERT_EQ(file.size(), 84u);  // 80 + 3 + pad
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
  EXPECT_EQ(GetLE32(file, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEds64");
  EXPECT_EQ(GetLE32(file, 16), 28u);
  EXPECT_EQ(test::GetLE64(file, 20), 76u);  // the file's length less 8
  EXPECT_EQ(test::GetLE64(file, 28), 3u);   // data bytes, without the pad
  EXPECT_EQ(test::GetLE64(file, 36), 3u);   // frames
  EXPECT_EQ(GetLE32(file, 44), 0u);         // table length
  EXPECT_EQ(std::string(file.begin() + 48, file.begin() + 52), "fmt ");
  EXPECT_EQ(GetLE32(file, 52), 16u);
  EXPECT_EQ(GetLE16(file, 56), 1u);
  EXPECT_EQ(GetLE32(file, 60), 8000u);
  EXPECT_EQ(std::string(file.begin() + 72, file.begin() + 76), "data");
  EXPECT_EQ(GetLE32(file, 76), 0xFFFFFFFFu);
  EXPECT_EQ(Bytes(file.begin() + 80, file.end()), (Bytes{1, 2, 3, 0}));
}

TEST_F(WavFiles, WriterRefusesFramesItsHeaderCannotDescribe) {
  // A RIFF file of 16-bit stereo holds 1073741814 frames at most.
  TWAVWRITER writer("out.wav", 16, 2, 8000);
  ASSERT_FALSE(writer.IsRf64());
  EXPECT_EQ(writer.MaxFrames(), 1073741814);
  const Bytes frames = test::Pcm16({1, 2, 3, 4, 5, 6});
  writer.WriteFrames(frames.data(), 3);
  const std::string refusal = "WAV file \"" + Path("out.wav") +
                              "\" cannot take more than 1073741814 frames: that is all its RIFF "
                              "header can describe";
  {
    // Refused before a byte is written: a full disk would say otherwise.
    FakeDisk disk = FakeDisk::WithRoomFor(0);
    ScopedFileSystemOverride use(disk);
    EXPECT_THROW_MSG(writer.WriteFrames(frames.data(), 1073741814 - 3 + 1), EWAVOUTPUTTOOLARGE,
                     refusal);
    EXPECT_THROW_MSG(writer.WriteFrames(frames.data(), 0x7FFFFFFF), EWAVOUTPUTTOOLARGE, refusal);
  }
  EXPECT_EQ(writer.FramesWritten(), 3);
  writer.Destroy();
  EXPECT_EQ(ReadFileBytes(Path("out.wav")), CanonicalWav(PcmFormat(16, 2, 8000), frames));

  // Past even RF64's 2^63-1 bytes, a writer refuses at once.
  EXPECT_THROW_MSG(TWAVWRITER("huge.wav", 64, 8, 8000, 0, 0, INT64_MAX), EWAVOUTPUTTOOLARGE,
                   "WAV file \"" + Path("huge.wav") +
                       "\" cannot take more than 144115188075855870 frames: that is all its RF64 "
                       "header can describe");
}

TEST_F(WavFiles, WriterDestructorCompletesTheFile) {
  {
    TWAVWRITER writer("out.wav", 16, 1, 8000);
    writer.WriteFrames(test::Pcm16({5, 6}).data(), 2);
  }
  EXPECT_EQ(ReadFileBytes(Path("out.wav")),
            CanonicalWav(PcmFormat(16, 1, 8000), test::Pcm16({5, 6})));
}

TEST_F(WavFiles, WriterReportsHeaderFailureAndStaysUsable) {
  TWAVWRITER writer("out.wav", 8, 1, 8000);
  writer.WriteFrames(test::Pcm8({1, 2, 3}).data(), 3);
  {
    FakeDisk disk = FakeDisk::WithRoomFor(0);
    ScopedFileSystemOverride use(disk);
    EXPECT_THROW_MSG(writer.Destroy(), ERSCDISKFULL,
                     "Disk full writing 1 bytes to \"" + Path("out.wav") + "\"");
  }
  ASSERT_NE(writer.Resource(), nullptr);  // refused: still open, still counted
  EXPECT_EQ(writer.FramesWritten(), 3);
  writer.Destroy();
  EXPECT_EQ(ReadFileBytes(Path("out.wav")), CanonicalWav(PcmFormat(8, 1, 8000), {1, 2, 3}));
}

TEST_F(WavFiles, WriterFailedWriteIsNotCounted) {
  TWAVWRITER writer("out.wav", 8, 1, 8000);
  writer.WriteFrames(test::Pcm8({1, 2, 3}).data(), 3);
  {
    FakeDisk disk = FakeDisk::WithRoomFor(2);  // two of the five bytes land, then the disk is full
    ScopedFileSystemOverride use(disk);
    EXPECT_THROW(writer.WriteFrames(test::Pcm8({9, 9, 9, 9, 9}).data(), 5), ERSCDISKFULL);
  }
  EXPECT_EQ(writer.FramesWritten(), 3);
  writer.Destroy();
  // The two stray bytes of the failed write are cut off: the pad takes the
  // first one's place and the file ends with the RIFF form.
  EXPECT_EQ(ReadFileBytes(Path("out.wav")), CanonicalWav(PcmFormat(8, 1, 8000), {1, 2, 3}));
  TWAVREADER reader("out.wav");
  EXPECT_EQ(reader.DataSize(), 3);
}

TEST_F(WavFiles, WriterDestructorSwallowsFailures) {
  FakeDisk disk = FakeDisk::WithRoomFor(0);
  {
    TWAVWRITER writer("out.wav", 16, 2, 8000);
    ScopedFileSystemOverride use(disk);
  }  // header cannot be written; the destructor must not throw
  EXPECT_NO_THROW(TBINARYFILE(Path("out.wav"), ModeReadWrite));  // closed all the same
}

TEST_F(WavFiles, WriterCreateFailuresPassOn) {
  EXPECT_THROW_MSG(TWAVWRITER("nodir/out.wav", 16, 2, 8000), ERSCFILEOPENFAILED,
                   "File open error (\"" + Path("nodir/out.wav") + "\", mode 3)");
  TBINARYFILE held(Path("held.wav"), ModeCreate);
  EXPECT_THROW(TWAVWRITER("held.wav", 16, 2, 8000), ERSCFILEOPENFAILED);
}

// To the opener a name beginning with "mem:" is a new, empty memory buffer:
// a WAV file to read or write by that name is refused before anything is
// opened. Only that exact prefix is a memory name.
TEST_F(WavFiles, MemoryNamesAreNoWavFiles) {
  for (const std::string name : {"mem:x.wav", "mem:", "mem:sub/x.wav"}) {
    SCOPED_TRACE(name);
    const std::string message = "\"" + name +
                                "\" names a memory buffer, not a WAV file (write \"./" + name +
                                "\" for a file of that name)";
    EXPECT_THROW_MSG(TWAVREADER reader(name), EWAVNOTAFILE, message);
    EXPECT_THROW_MSG(TWAVWRITER(name, 16, 2, 8000), EWAVNOTAFILE, message);
  }
  { TWAVWRITER("MEM:x.wav", 16, 1, 8000).Destroy(); }
  EXPECT_EQ(TWAVREADER("MEM:x.wav").SampleRate(), 8000);
}

TEST_F(WavFiles, WrittenFilesReadBack) {
  for (int bits : {8, 16, 24, 32, 64}) {
    {
      TWAVWRITER writer("rt.wav", bits, 2, 32000);
      Bytes frames(static_cast<size_t>(writer.BytesPerFrame()) * 5, 0x11);
      writer.WriteFrames(frames.data(), 5);
      writer.Destroy();
    }
    TWAVREADER reader("rt.wav");
    EXPECT_EQ(reader.Width(), bits);
    EXPECT_EQ(reader.FormatTag(), bits >= 32 ? 3 : 1);
    EXPECT_EQ(reader.DataSize(), bits / 8 * 2 * 5);
    EXPECT_EQ(reader.SampleRate(), 32000);
  }
}

}  // namespace
}  // namespace kvx
