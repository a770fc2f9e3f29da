#include "tests/support/wavbuilder.h"

#include <bit>
#include <cassert>
#include <fstream>
#include <type_traits>

namespace kvx::test {

namespace {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendLE(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendId(Bytes& out, std::string_view id) {
  assert(id.size() == 4);
  out.insert(out.end(), id.begin(), id.end());
}

}  // namespace

WavFormat PcmFormat(uint16_t bits, uint16_t channels, uint32_t sampleRate) {
  WavFormat f;
  f.tag = 1;
  f.channels = channels;
  f.sampleRate = sampleRate;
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
  AppendLE(out, f.tag, 2);
  AppendLE(out, f.channels, 2);
  AppendLE(out, f.sampleRate, 4);
  uint32_t bytesPerSecond = f.bytesPerSecond != 0 ? f.bytesPerSecond : f.sampleRate * f.blockAlign;
  AppendLE(out, bytesPerSecond, 4);
  AppendLE(out, f.blockAlign, 2);
  AppendLE(out, f.bitsPerSample, 2);
  return out;
}

Bytes ExtensibleChunkData(const WavFormat& format, const WavExtension& extension) {
  WavFormat f = format;
  f.tag = 0xFFFE;
  Bytes out = FormatChunkData(f);
  AppendLE(out, extension.size, 2);
  AppendLE(out, extension.validBits, 2);
  AppendLE(out, extension.channelMask, 4);
  AppendLE(out, extension.subFormat, 4);
  Append(out, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return out;
}

Bytes ExtensibleWav(const WavFormat& format, const WavExtension& extension, const Bytes& frames) {
  return WavBuilder().Chunk("fmt ", ExtensibleChunkData(format, extension)).Data(frames).Build();
}

WavBuilder& WavBuilder::RiffId(std::string_view id) {
  riffId_ = id;
  return *this;
}

WavBuilder& WavBuilder::FormType(std::string_view id) {
  formType_ = id;
  return *this;
}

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
  ChunkDeclaring(id, static_cast<uint32_t>(data.size()), data);
  if (data.size() % 2 != 0) body_.push_back(0);
  return *this;
}

WavBuilder& WavBuilder::ChunkDeclaring(std::string_view id, uint32_t declaredSize,
                                       const Bytes& data) {
  AppendId(body_, id);
  AppendLE(body_, declaredSize, 4);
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
  AppendLE(out, riffSizeSet_ ? riffSize_ : static_cast<uint32_t>(body_.size() + 4), 4);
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

Bytes CanonicalWav(const WavFormat& format, const Bytes& frames) {
  return WavBuilder().Fmt(format).Data(frames).Build();
}

void WriteWav(const std::string& path, const WavFormat& format, const Bytes& frames) {
  WavBuilder().Fmt(format).Data(frames).WriteTo(path);
}

namespace {

// Each value's low `bytes` bytes, little-endian, one value after another.
template <class T>
Bytes Encode(const std::vector<T>& values, int bytes) {
  Bytes out;
  for (T v : values) {
    if constexpr (std::is_same_v<T, float>)
      AppendLE(out, std::bit_cast<uint32_t>(v), bytes);
    else if constexpr (std::is_same_v<T, double>)
      AppendLE(out, std::bit_cast<uint64_t>(v), bytes);
    else
      AppendLE(out, static_cast<uint64_t>(static_cast<uint32_t>(v)), bytes);
  }
  return out;
}

}  // namespace

Bytes Pcm8(const std::vector<int>& values) { return Encode(values, 1); }
Bytes Pcm16(const std::vector<int32_t>& values) { return Encode(values, 2); }
Bytes Pcm24(const std::vector<int32_t>& values) { return Encode(values, 3); }
Bytes Pcm32(const std::vector<int32_t>& values) { return Encode(values, 4); }
Bytes Float32(const std::vector<float>& values) { return Encode(values, 4); }
Bytes Float64(const std::vector<double>& values) { return Encode(values, 8); }

uint16_t Le16At(const Bytes& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t Le32At(const Bytes& bytes, size_t offset) {
  return Le16At(bytes, offset) | (static_cast<uint32_t>(Le16At(bytes, offset + 2)) << 16);
}

}  // namespace kvx::test
