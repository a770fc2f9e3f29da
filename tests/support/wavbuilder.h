// WAV files built byte by byte for tests: a RIFF header, then chunks in the
// order they are added, each padded to an even length. Sizes are computed
// unless a test overrides them to build a broken file; samples are encoded
// little-endian by the helpers at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace kvx::test {

// The fields of a "fmt " chunk, as stored.
struct WavFormat {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
  // Bytes per second; 0 means sampleRate x blockAlign.
  uint32_t bytesPerSecond = 0;
};

// Integer PCM (tag 1) or IEEE float (tag 3) with a consistent block align.
WavFormat PcmFormat(uint16_t bits, uint16_t channels, uint32_t sampleRate = 44100);
WavFormat FloatFormat(uint16_t bits, uint16_t channels, uint32_t sampleRate = 44100);

// The 16 data bytes of a "fmt " chunk.
Bytes FormatChunkData(const WavFormat& format);

// The fields the extensible format adds after the first 16 bytes.
struct WavExtension {
  uint16_t size = 22;  // the extension's declared size
  uint16_t validBits = 16;
  uint32_t channelMask = 0;
  uint32_t subFormat = 1;  // first field of the sub-format GUID
};

// The 40 data bytes of an extensible "fmt " chunk: `format` with tag FFFEh,
// then the extension size, valid bits, channel mask and the sub-format GUID
// xxxxxxxx-0000-0010-8000-00AA00389B71 with `subFormat` as its first field.
Bytes ExtensibleChunkData(const WavFormat& format, const WavExtension& extension);
// A file of that "fmt " chunk and a "data" chunk of `frames`.
Bytes ExtensibleWav(const WavFormat& format, const WavExtension& extension, const Bytes& frames);

// The file as an RF64 writer writes it: "RF64", RIFF size FFFFFFFFh,
// "WAVE", a "ds64" chunk with the real RIFF size, data size and frame count
// (frames = data size / the block align in `fmtData`) and a table length of
// 0, the "fmt " chunk of `fmtData`, then "data" with size FFFFFFFFh holding
// `frames` and a zero pad byte when their size is odd.
Bytes Rf64Wav(const Bytes& fmtData, const Bytes& frames);

class WavBuilder {
 public:
  WavBuilder& RiffId(std::string_view id);    // default "RIFF"
  WavBuilder& FormType(std::string_view id);  // default "WAVE"
  // Stores `size` as the RIFF size instead of the real count.
  WavBuilder& RiffSize(uint32_t size);
  // A 16-byte "fmt " chunk.
  WavBuilder& Fmt(const WavFormat& format);
  // A "data" chunk holding `frames`.
  WavBuilder& Data(const Bytes& frames);
  // Any chunk; `id` must have 4 characters (NULs allowed via std::string).
  WavBuilder& Chunk(std::string_view id, const Bytes& data);
  // A chunk header declaring `declaredSize` followed by `data` as given,
  // with no pad: for sizes that lie.
  WavBuilder& ChunkDeclaring(std::string_view id, uint32_t declaredSize, const Bytes& data);
  // Raw bytes appended as they are.
  WavBuilder& Raw(const Bytes& bytes);

  Bytes Build() const;
  void WriteTo(const std::string& path) const;

 private:
  std::string riffId_ = "RIFF";
  std::string formType_ = "WAVE";
  bool riffSizeSet_ = false;
  uint32_t riffSize_ = 0;
  Bytes body_;  // everything after the form type
};

// The data of a "ds64" chunk (RF64, BW64): the 64-bit RIFF size, data size
// and frame count, then the table of other chunks' 64-bit sizes.
struct Ds64Entry {
  std::string id;  // 4 characters
  uint64_t size;
};
Bytes Ds64ChunkData(uint64_t riffSize, uint64_t dataSize, uint64_t frames,
                    const std::vector<Ds64Entry>& table = {});

// Wave64 files, built as WavBuilder builds RIFF files: the 40-byte header
// ("riff" GUID, file size, "wave" GUID), then chunks whose GUIDs are those
// of the format for four-character ids ("fmt ", "data", ...), each padded
// to a multiple of 8 bytes. Sizes (64-bit, counting the 24-byte chunk
// header) are computed unless overridden.
class Wave64Builder {
 public:
  Wave64Builder& FileSize(uint64_t size);
  Wave64Builder& Fmt(const WavFormat& format);
  Wave64Builder& Data(const Bytes& frames);
  Wave64Builder& Chunk(std::string_view id, const Bytes& data);
  // A chunk header whose size field holds `sizeField` as it is, followed by
  // `data`, with no pad.
  Wave64Builder& ChunkDeclaring(std::string_view id, uint64_t sizeField, const Bytes& data);
  // A chunk whose GUID belongs to no family of ids (padded like any other).
  Wave64Builder& ForeignChunk(const Bytes& data);

  Bytes Build() const;

 private:
  Wave64Builder& AppendChunk(const Bytes& guid, const Bytes& data);

  bool fileSizeSet_ = false;
  uint64_t fileSize_ = 0;
  Bytes body_;  // every chunk
};

// The canonical file: 44-byte header describing `frames`, the frames, and
// a zero pad byte when their count of bytes is odd.
Bytes CanonicalWav(const WavFormat& format, const Bytes& frames);
void WriteWav(const std::string& path, const WavFormat& format, const Bytes& frames);

// Little-endian sample bytes, in the order given.
Bytes Pcm8(const std::vector<int>& values);  // values 0 to 255
Bytes Pcm16(const std::vector<int32_t>& values);
Bytes Pcm24(const std::vector<int32_t>& values);
Bytes Pcm32(const std::vector<int32_t>& values);
Bytes Float32(const std::vector<float>& values);
Bytes Float64(const std::vector<double>& values);

}  // namespace kvx::test
