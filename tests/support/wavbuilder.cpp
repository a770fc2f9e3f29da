/*
 * Assembles RIFF, RF64 and Wave64 test files in memory. WavBuilder and Wave64Builder append chunk
 * headers and data to body_ in call order, and Build prepends the file header, computing sizes
 * from body_ unless a setter fixed them. Free helpers produce chunk payloads (fmt, extensible fmt,
 * ds64) to feed into Chunk, and compose whole files from a builder chain. The Pcm and Float
 * encoders turn sample vectors into little-endian data bytes.
 */
#include "tests/support/wavbuilder.h"

#include <bit>
#include <cassert>
#include <fstream>

namespace kvx::test {

namespace {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendId(Bytes& out, std::string_view id) {
  // Every id must be four bytes, since a longer or shorter one would shift every later field of
  // the file.
  assert(id.size() == 4);
  out.insert(out.end(), id.begin(), id.end());
}

}  // namespace

WavFormat PcmFormat(uint16_t bits, uint16_t channels, uint32_t sampleRate) {
  WavFormat f;
  f.tag = 1;
  f.channels = channels;
  f.sampleRate = sampleRate;
  // Example: PcmFormat(24, 2) gives blockAlign 3 x 2 = 6.
  f.blockAlign = static_cast<uint16_t>(bits / 8 * channels);
  f.bitsPerSample = bits;
  return f;
}

WavFormat FloatFormat(uint16_t bits, uint16_t channels, uint32_t sampleRate) {
  WavFormat f = PcmFormat(bits, channels, sampleRate);
  f.tag = 3;
  return f;
}

Bytes FormatChunkData(const WavFormat& f) {
  Bytes out;
  AppendLE16(out, f.tag);
  AppendLE16(out, f.channels);
  AppendLE32(out, f.sampleRate);
  // With the defaults this is 44100 x 4 = 176400; a nonzero bytesPerSecond is written as it is, so
  // a test can store a value that disagrees.
  uint32_t bytesPerSecond = f.bytesPerSecond != 0 ? f.bytesPerSecond : f.sampleRate * f.blockAlign;
  AppendLE32(out, bytesPerSecond);
  AppendLE16(out, f.blockAlign);
  AppendLE16(out, f.bitsPerSample);
  return out;
}

Bytes ExtensibleChunkData(const WavFormat& format, const WavExtension& extension) {
  WavFormat f = format;
  // Only the tag changes; the first 16 bytes are otherwise those FormatChunkData writes.
  f.tag = 0xFFFE;
  Bytes out = FormatChunkData(f);
  AppendLE16(out, extension.size);
  AppendLE16(out, extension.validBits);
  AppendLE32(out, extension.channelMask);
  AppendLE32(out, extension.subFormat);
  // The 12 fixed bytes that complete the sub-format GUID after its 4-byte first field, for 16 + 2
  // + 2 + 4 + 4 + 12 = 40 bytes in all.
  Append(out, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return out;
}

Bytes ExtensibleWav(const WavFormat& format, const WavExtension& extension, const Bytes& frames) {
  return WavBuilder().Chunk("fmt ", ExtensibleChunkData(format, extension)).Data(frames).Build();
}

Bytes Rf64Wav(const Bytes& fmtData, const Bytes& frames) {
  // ChunkDeclaring never pads, so the pad byte for odd frames is added by Raw below and counted
  // here.
  const uint64_t pad = frames.size() % 2;
  // For a 16-byte fmt and 8 frame bytes, the RIFF size written first is 4 + 36 + 8 + 16 + 8 + 8 +
  // 0 = 80.
  Bytes ds64;
  // Form type, "ds64" (8 + 28), "fmt " (8 + its data), "data" (8 + frames).
  AppendLE64(ds64, 4 + 36 + 8 + fmtData.size() + 8 + frames.size() + pad);
  AppendLE64(ds64, frames.size());
  // Offset 12 of the fmt data is blockAlign (after tag 2, channels 2, rate 4 and bytes per second
  // 4), so 8 bytes at block align 4 give 2 frames.
  AppendLE64(ds64, frames.size() / GetLE16(fmtData, 12));
  AppendLE32(ds64, 0);
  Bytes padding(pad, 0);
  return WavBuilder()
      .RiffId("RF64")
      .RiffSize(0xFFFFFFFF)
      .Chunk("ds64", ds64)
      .Chunk("fmt ", fmtData)
      .ChunkDeclaring("data", 0xFFFFFFFF, frames)
      .Raw(padding)
      .Build();
}

WavBuilder& WavBuilder::RiffId(std::string_view id) {
  riffId_ = id;
  return *this;
}

WavBuilder& WavBuilder::FormType(std::string_view id) {
  formType_ = id;
  return *this;
}

// The flag, not a nonzero riffSize_, tells Build to use the override, so even 0 can be stored.
WavBuilder& WavBuilder::RiffSize(uint32_t size) {
  riffSizeSet_ = true;
  riffSize_ = size;
  return *this;
}

WavBuilder& WavBuilder::Fmt(const WavFormat& format) {
  return Chunk("fmt ", FormatChunkData(format));
}

WavBuilder& WavBuilder::Data(const Bytes& frames) { return Chunk("data", frames); }

WavBuilder& WavBuilder::Chunk(std::string_view id, const Bytes& data) {
  // The declared size is the unpadded length: 3 data bytes declare 3 and take 4 with the zero pad
  // added next.
  ChunkDeclaring(id, static_cast<uint32_t>(data.size()), data);
  if (data.size() % 2 != 0) body_.push_back(0);
  return *this;
}

WavBuilder& WavBuilder::ChunkDeclaring(std::string_view id, uint32_t declaredSize,
                                       const Bytes& data) {
  // Chunk also goes through here and adds its pad afterwards.
  AppendId(body_, id);
  AppendLE32(body_, declaredSize);
  Append(body_, data);
  return *this;
}

WavBuilder& WavBuilder::Raw(const Bytes& bytes) {
  Append(body_, bytes);
  return *this;
}

Bytes WavBuilder::Build() const {
  Bytes out;
  AppendId(out, riffId_);
  // The size counts the form type and body_ but not the id and size fields: a 16-byte fmt and 4
  // data bytes make body_ 8 + 16 + 8 + 4 = 36, the size 40 and the file 48.
  AppendLE32(out, riffSizeSet_ ? riffSize_ : static_cast<uint32_t>(body_.size() + 4));
  AppendId(out, formType_);
  Append(out, body_);
  return out;
}

void WavBuilder::WriteTo(const std::string& path) const {
  Bytes bytes = Build();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes Ds64ChunkData(uint64_t riffSize, uint64_t dataSize, uint64_t frames,
                    const std::vector<Ds64Entry>& table) {
  // Laid out as 8 + 8 + 8 + 4 bytes, then 12 bytes for each table entry (4-byte id, 8-byte size).
  Bytes out;
  AppendLE64(out, riffSize);
  AppendLE64(out, dataSize);
  AppendLE64(out, frames);
  AppendLE32(out, static_cast<uint32_t>(table.size()));
  for (const Ds64Entry& entry : table) {
    AppendId(out, entry.id);
    AppendLE64(out, entry.size);
  }
  return out;
}

namespace {

// A Wave64 chunk header is a 16-byte GUID followed by an 8-byte size.
constexpr size_t kWave64ChunkHeaderBytes = 24;
// Written verbatim as the first 16 bytes of every file Build makes.
const Bytes kWave64Riff = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
// The shared last 12 bytes of each GUID that Wave64Guid builds from a four-character id.
const Bytes kWave64Tail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The GUID of a four-character id.
Bytes Wave64Guid(std::string_view id) {
  Bytes guid;
  AppendId(guid, id);
  Append(guid, kWave64Tail);
  return guid;
}

}  // namespace

Wave64Builder& Wave64Builder::FileSize(uint64_t size) {
  fileSizeSet_ = true;
  fileSize_ = size;
  return *this;
}

Wave64Builder& Wave64Builder::Fmt(const WavFormat& format) {
  return Chunk("fmt ", FormatChunkData(format));
}

Wave64Builder& Wave64Builder::Data(const Bytes& frames) { return Chunk("data", frames); }

Wave64Builder& Wave64Builder::Chunk(std::string_view id, const Bytes& data) {
  return AppendChunk(Wave64Guid(id), data);
}

Wave64Builder& Wave64Builder::ForeignChunk(const Bytes& data) {
  Bytes guid = Wave64Guid("JUNK");
  // Flipping the last byte takes the GUID out of the family Wave64Guid builds while keeping it 16
  // bytes long.
  guid[15] ^= 0xFF;
  return AppendChunk(guid, data);
}

Wave64Builder& Wave64Builder::AppendChunk(const Bytes& guid, const Bytes& data) {
  Append(body_, guid);
  // The size counts the 24-byte header but not the pad: 6 data bytes give 30, then (8 - 6) % 8 = 2
  // pad bytes; for 8 data bytes the outer % 8 makes the pad 0.
  AppendLE64(body_, kWave64ChunkHeaderBytes + data.size());
  Append(body_, data);
  body_.resize(body_.size() + (8 - data.size() % 8) % 8, 0);
  return *this;
}

Wave64Builder& Wave64Builder::ChunkDeclaring(std::string_view id, uint64_t sizeField,
                                             const Bytes& data) {
  // Unlike AppendChunk, neither the size nor the length is adjusted here.
  Append(body_, Wave64Guid(id));
  AppendLE64(body_, sizeField);
  Append(body_, data);
  return *this;
}

Bytes Wave64Builder::Build() const {
  Bytes out = kWave64Riff;
  const Bytes wave = Wave64Guid("wave");
  // At this point out holds only the 16-byte header GUID, so the computed size is 16 + 8 + 16 +
  // body_, the whole file: 40 bytes for an empty body.
  AppendLE64(out, fileSizeSet_ ? fileSize_ : out.size() + 8 + wave.size() + body_.size());
  Append(out, wave);
  Append(out, body_);
  return out;
}

Bytes CanonicalWav(const WavFormat& format, const Bytes& frames) {
  return WavBuilder().Fmt(format).Data(frames).Build();
}

void WriteWav(const std::string& path, const WavFormat& format, const Bytes& frames) {
  WavBuilder().Fmt(format).Data(frames).WriteTo(path);
}

namespace {

// Each value appended by `append`, one after another.
template <class T, class Append>
Bytes Encode(const std::vector<T>& values, Append append) {
  Bytes out;
  for (T v : values) append(out, v);
  return out;
}

}  // namespace

Bytes Pcm8(const std::vector<int>& values) {
  // The cast keeps the low 8 bits, which is why values belong in 0 to 255.
  return Encode(values, [](Bytes& out, int v) { out.push_back(static_cast<uint8_t>(v)); });
}
Bytes Pcm16(const std::vector<int32_t>& values) {
  // Negative values go out in two's complement: -1 is written as FF FF.
  return Encode(values, [](Bytes& out, int32_t v) { AppendLE16(out, static_cast<uint16_t>(v)); });
}
Bytes Pcm24(const std::vector<int32_t>& values) {
  return Encode(values, [](Bytes& out, int32_t v) { AppendLE24(out, static_cast<uint32_t>(v)); });
}
Bytes Pcm32(const std::vector<int32_t>& values) {
  return Encode(values, [](Bytes& out, int32_t v) { AppendLE32(out, static_cast<uint32_t>(v)); });
}
Bytes Float32(const std::vector<float>& values) {
  // bit_cast stores the IEEE bit pattern unchanged; 1.0f is written as the bytes of 0x3F800000,
  // low byte first.
  return Encode(values, [](Bytes& out, float v) { AppendLE32(out, std::bit_cast<uint32_t>(v)); });
}
Bytes Float64(const std::vector<double>& values) {
  return Encode(values, [](Bytes& out, double v) { AppendLE64(out, std::bit_cast<uint64_t>(v)); });
}

}  // namespace kvx::test
