#include "engine/wavtool.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/sampleencoding.h"
#include "foundation/lebytes.h"
#include "foundation/rscopen.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"swavnotawavfile", "File \"%s\" is not a recognised WAV-file"},
    {"swavfileformedincorrectly", "WAV file \"%s\" is formed incorrectly and thus cannot be read"},
    {"swavunsupportedformattag",
     "WAV file \"%s\" has unsupported tag %.4xh and thus cannot be read"},
    {"swavunsupportedchannelcount", "WAV file \"%s\" has unsupported channel count %d"},
    {"swavunsupportedieeeformat",
     "WAV file \"%s\" has unsupported IEEE floating format bitdepth %d"},
    {"swavunsupportedpcmformat", "WAV file \"%s\" has unsupported PCM bitdepth %d"},
    {"swavunsupportedblockalign",
     "WAV file \"%s\" has unsupported block align %d for %d channel(s) and thus cannot be read"},
    {"swavunsupportedpcmwidth", "WAV file \"%s\" has unsupported PCM sample width %d"},
    {"swavunsupportedsamplerate", "WAV file \"%s\" has unsupported sample rate %s"},
    {"swavunsupportedsubformat",
     "WAV file \"%s\" has unsupported sub-format %s and thus cannot be read"},
    {"swavshortextension", "WAV file \"%s\" has an extensible format extension of only %d bytes"},
    {"swavunsupportedvalidbits",
     "WAV file \"%s\" has %d valid bits in samples of %d bits and thus cannot be read"},
    {"swavchannelmasktooshort",
     "WAV file \"%s\" has %d channels but a channel mask of %.4xh naming fewer"},
    {"swavtoomanychannels", "WAV file \"%s\" has %d channels; at most 8 channels can be converted"},
    {"swavoutputtoolarge",
     "WAV file \"%s\" cannot take more than %s frames: that is all its %s header can describe"},
};

constexpr MessageTable kTable{kMessages};

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The extensible format's extension: its size field, then valid bits (2),
// channel mask (4) and sub-format GUID (16).
constexpr int32_t kExtensionSizeBytes = 2;
constexpr int32_t kExtensionFieldBytes = 22;
constexpr int32_t kExtensibleChunkBytes = 40;  // 16 + 2 + 22
constexpr int32_t kExtensibleHeaderBytes = 68;

// Bytes 4 to 15 of every sub-format GUID this system reads and writes:
// xxxxxxxx-0000-0010-8000-00AA00389B71, whose first field is the format tag.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A GUID's usual text form: the first three fields as little-endian numbers,
// then the last eight bytes in order, upper-case hexadecimal.
std::string GuidText(const uint8_t* guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(GetLE32(guid)), static_cast<unsigned>(GetLE16(guid + 4)),
                static_cast<unsigned>(GetLE16(guid + 6)), guid[8], guid[9], guid[10], guid[11],
                guid[12], guid[13], guid[14], guid[15]);
  return text;
}

// The lowest `count` positions of `mask`.
uint32_t LowestPositions(uint32_t mask, int32_t count) {
  uint32_t kept = 0;
  for (; mask != 0 && count > 0; --count) {
    const uint32_t lowest = mask & (~mask + 1);
    kept |= lowest;
    mask &= ~lowest;
  }
  return kept;
}

constexpr int32_t kRiffHeaderBytes = 12;   // "RIFF", size, "WAVE"
constexpr int32_t kChunkHeaderBytes = 8;   // id, size
constexpr int32_t kFormatFieldBytes = 14;  // tag to block align
constexpr int32_t kFormatChunkBytes = 16;  // with bits per sample
constexpr int32_t kCanonicalHeaderBytes = 44;

// RF64: a "ds64" chunk after the form type carries the 64-bit sizes; the
// 32-bit size fields it stands for hold kSizeInDs64.
// Its fields: RIFF size (8), data size (8), frames (8), table length (4).
constexpr int32_t kDs64FieldBytes = 28;
constexpr int32_t kDs64ChunkBytes = kChunkHeaderBytes + kDs64FieldBytes;
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
constexpr int32_t kMaxHeaderBytes = kExtensibleHeaderBytes + kDs64ChunkBytes;

// The longest file each layout describes: a RIFF size counts the bytes
// after its own field, and positions are signed 64-bit.
constexpr int64_t kRiffMaxFileBytes = int64_t{0xFFFFFFFF} + kChunkHeaderBytes;
constexpr int64_t kRf64MaxFileBytes = INT64_MAX;

// The most frames of `bytesPerFrame` bytes after a header of `headerBytes`
// in a file of at most `maxFileBytes`, the pad byte after odd data counted:
// both limits are odd and headers even, so the largest data that fits is
// the even size one below what is left.
int64_t MaxFramesAfter(int32_t headerBytes, int32_t bytesPerFrame, int64_t maxFileBytes) {
  return (maxFileBytes - headerBytes - 1) / bytesPerFrame;
}

bool IdIs(const uint8_t* id, const char (&expected)[5]) {
  return std::memcmp(id, expected, 4) == 0;
}

void PutId(uint8_t* p, const char (&id)[5]) { std::memcpy(p, id, 4); }

}  // namespace

const MessageTable& WavToolMessages() { return kTable; }

// ---------------------------------------------------------------- reader --

TWAVREADER::TWAVREADER(std::string_view name) : resource_(OpenBinary(name, ModeRead)) {
  ReadHeader();
}

TWAVREADER::~TWAVREADER() = default;

void TWAVREADER::Destroy() { DestroyResource(resource_); }

int32_t TWAVREADER::UsableSampleRate() const {
  if (sampleRate_ == 0 || sampleRate_ > INT32_MAX)
    Raise<EWAVUNSUPPORTEDSAMPLERATE>(kTable, "swavunsupportedsamplerate",
                                     {resource_->Name(), std::to_string(sampleRate_)});
  return static_cast<int32_t>(sampleRate_);
}

void TWAVREADER::RaiseFormedIncorrectly() const {
  Raise<EWAVFILEFORMEDINCORRECTLY>(kTable, "swavfileformedincorrectly", {resource_->Name()});
}

void TWAVREADER::RaiseTooManyChannels(int32_t channels) const {
  Raise<EWAVUNSUPPORTEDCHANNELCOUNT>(kTable, "swavtoomanychannels", {resource_->Name(), channels});
}

void TWAVREADER::ReadHeader() {
  TBINARYRESOURCE& res = *resource_;
  uint8_t riff[kRiffHeaderBytes];
  res.Read(riff, kChunkHeaderBytes);
  if (!IdIs(riff, "RIFF")) Raise<EWAVNOTAWAVFILE>(kTable, "swavnotawavfile", {res.Name()});
  res.Read(riff + kChunkHeaderBytes, 4);
  if (!IdIs(riff + kChunkHeaderBytes, "WAVE"))
    Raise<EWAVNOTAWAVFILE>(kTable, "swavnotawavfile", {res.Name()});

  // 64-bit arithmetic: sizes near the signed 32-bit limit must not wrap.
  // The walk keeps pos + remaining = RIFF size + 8, so every position it
  // sets lies within the RIFF size.
  const int64_t riffSize = static_cast<int32_t>(GetLE32(riff + 4));
  int64_t remaining = riffSize - 4;
  int64_t pos = kRiffHeaderBytes;
  bool dataSeen = false;
  while (remaining >= kChunkHeaderBytes) {
    uint8_t chunk[kChunkHeaderBytes];
    res.SetPosition(static_cast<int32_t>(pos));
    res.Read(chunk, kChunkHeaderBytes);
    const int64_t size = static_cast<int32_t>(GetLE32(chunk + 4));
    if (size < 0) break;
    if (remaining - (size + kChunkHeaderBytes) < 0) break;  // overruns the RIFF size
    const int64_t start = pos + kChunkHeaderBytes;
    // Chunk data starting past the last offset a resource can address
    // cannot be reached; such a chunk does not fit either.
    if (start > INT32_MAX) break;
    remaining -= size + kChunkHeaderBytes;
    int64_t next = start + size;
    if (size % 2 != 0) {
      remaining -= 1;
      next += 1;
    }
    static constexpr uint8_t kZeroId[4] = {0, 0, 0, 0};
    if (std::memcmp(chunk, kZeroId, 4) == 0) break;
    if (IdIs(chunk, "fmt ")) {
      ReadFormat(static_cast<int32_t>(size));
    } else if (IdIs(chunk, "data")) {
      if (dataSeen) RaiseFormedIncorrectly();
      dataOffset_ = static_cast<int32_t>(start);
      dataSize_ = static_cast<int32_t>(size);
      dataSeen = true;
    }
    pos = next;
  }
  if (!fmtSeen_ || !dataSeen) RaiseFormedIncorrectly();
}

void TWAVREADER::ReadFormat(int32_t size) {
  if (fmtSeen_) RaiseFormedIncorrectly();
  // A chunk too short for its fields would have them read from whatever
  // follows it.
  if (size < kFormatFieldBytes) RaiseFormedIncorrectly();
  TBINARYRESOURCE& res = *resource_;
  uint8_t fields[kFormatChunkBytes];
  res.Read(fields, kFormatFieldBytes);
  uint16_t tag = GetLE16(fields);
  const uint16_t channels = GetLE16(fields + 2);
  const uint32_t sampleRate = GetLE32(fields + 4);
  const uint16_t blockAlign = GetLE16(fields + 12);

  if (channels == 0)
    Raise<EWAVUNSUPPORTEDCHANNELCOUNT>(kTable, "swavunsupportedchannelcount", {res.Name(), 0});
  if (tag != kFormatPcm && tag != kFormatIeeeFloat && tag != kFormatExtensible)
    Raise<EWAVUNSUPPORTEDFORMATTAG>(kTable, "swavunsupportedformattag", {res.Name(), tag});
  const int32_t width = blockAlign * 8 / channels;
  if (size < kFormatChunkBytes) RaiseFormedIncorrectly();
  res.Read(fields + kFormatFieldBytes, 2);
  const uint16_t bitsPerSample = GetLE16(fields + kFormatFieldBytes);
  validBits_ = bitsPerSample;
  if (tag == kFormatExtensible) {
    // Refused before the mask, which cannot name so many channels anyway.
    if (channels > MaxChannels) RaiseTooManyChannels(channels);
    tag = ReadExtension(size, bitsPerSample, channels);
  }
  if (tag == kFormatPcm) {
    // The declared depth is checked; the width in use comes from the block
    // align, so a 20-bit file in 3-byte samples reads as 24-bit.
    if (bitsPerSample < 1 || bitsPerSample > 32)
      Raise<EWAVUNSUPPORTEDPCMFORMAT>(kTable, "swavunsupportedpcmformat",
                                      {res.Name(), bitsPerSample});
  } else if (width != 32 && width != 64) {
    Raise<EWAVUNSUPPORTEDIEEEFORMAT>(kTable, "swavunsupportedieeeformat",
                                     {res.Name(), bitsPerSample});
  }
  if (channels > MaxChannels) RaiseTooManyChannels(channels);
  formatTag_ = tag;
  channels_ = channels;
  sampleRate_ = sampleRate;
  blockAlign_ = blockAlign;
  width_ = width;
  fmtSeen_ = true;
}

uint16_t TWAVREADER::ReadExtension(int32_t size, uint16_t bitsPerSample, uint16_t channels) {
  TBINARYRESOURCE& res = *resource_;
  // The extension holds what both its size field and the chunk allow.
  int32_t extensionBytes = 0;
  if (size >= kFormatChunkBytes + kExtensionSizeBytes) {
    uint8_t sizeField[kExtensionSizeBytes];
    res.Read(sizeField, kExtensionSizeBytes);
    extensionBytes =
        std::min<int32_t>(GetLE16(sizeField), size - kFormatChunkBytes - kExtensionSizeBytes);
  }
  if (extensionBytes < kExtensionFieldBytes)
    Raise<EWAVUNSUPPORTEDEXTENSION>(kTable, "swavshortextension", {res.Name(), extensionBytes});
  uint8_t extension[kExtensionFieldBytes];
  res.Read(extension, kExtensionFieldBytes);
  const uint16_t validBits = GetLE16(extension);
  const uint32_t mask = GetLE32(extension + 2);
  const uint8_t* guid = extension + 6;
  const uint32_t subFormat = GetLE32(guid);
  if ((subFormat != kFormatPcm && subFormat != kFormatIeeeFloat) ||
      std::memcmp(guid + 4, kSubFormatTail, sizeof kSubFormatTail) != 0)
    Raise<EWAVUNSUPPORTEDSUBFORMAT>(kTable, "swavunsupportedsubformat",
                                    {res.Name(), GuidText(guid)});
  if (validBits == 0 || validBits > bitsPerSample)
    Raise<EWAVUNSUPPORTEDEXTENSION>(kTable, "swavunsupportedvalidbits",
                                    {res.Name(), validBits, bitsPerSample});
  if (mask != 0 && std::popcount(mask) < channels)
    Raise<EWAVUNSUPPORTEDEXTENSION>(kTable, "swavchannelmasktooshort",
                                    {res.Name(), channels, mask});
  extensible_ = true;
  validBits_ = validBits;
  channelMask_ = LowestPositions(mask, channels);
  return static_cast<uint16_t>(subFormat);
}

// ---------------------------------------------------------------- writer --

uint32_t TWAVWRITER::DefaultChannelMask(int32_t channels) {
  // Front centre; front left and right; with centre; quadraphonic; 5.0;
  // 5.1; 6.1 with back centre; 7.1 with side left and right.
  static constexpr uint32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
  return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

TWAVWRITER::TWAVWRITER(std::string_view name, int32_t bits, int32_t channels, int32_t sampleRate,
                       int64_t expectedFrames, uint32_t channelMask, int64_t announcedFrames)
    : bytesPerFrame_(bits / 8 * channels),
      bits_(bits),
      channels_(channels),
      sampleRate_(sampleRate),
      channelMask_(channelMask != 0 ? channelMask : DefaultChannelMask(channels)) {
  assert(IsOutputWidth(bits));
  assert(channels >= 1 && channels <= 0xFFFF);
  assert(expectedFrames >= 0 && announcedFrames >= 0);
  const int32_t riffHeaderBytes = channels > 2 ? kExtensibleHeaderBytes : kCanonicalHeaderBytes;
  const int64_t plannedFrames = std::max(expectedFrames, announcedFrames);
  rf64_ = plannedFrames > MaxFramesAfter(riffHeaderBytes, bytesPerFrame_, kRiffMaxFileBytes);
  headerBytes_ = rf64_ ? riffHeaderBytes + kDs64ChunkBytes : riffHeaderBytes;
  maxFrames_ =
      MaxFramesAfter(headerBytes_, bytesPerFrame_, rf64_ ? kRf64MaxFileBytes : kRiffMaxFileBytes);
  resource_ = CreateBinary(name);
  if (plannedFrames > maxFrames_) RaiseTooLarge();
  if (expectedFrames > 0) {
    int64_t bytes = expectedFrames * bytesPerFrame_;
    bytes += bytes % 2;
    static constexpr uint8_t kZero = 0;
    resource_->SetPosition(headerBytes_ + bytes - 1);
    resource_->Write(&kZero, 1);
  }
  resource_->SetPosition(headerBytes_);
}

TWAVWRITER::~TWAVWRITER() {
  try {
    Destroy();
  } catch (...) {
    // Best effort only; the resource's destructor still closes the file.
  }
}

void TWAVWRITER::WriteFrames(const void* buffer, int32_t count) {
  assert(resource_ != nullptr);
  if (count < 0) {
    // The resource refuses the count with its own message.
    resource_->Write(buffer, count);
    return;
  }
  if (count > maxFrames_ - framesWritten_) RaiseTooLarge();
  if (int64_t{count} * bytesPerFrame_ <= INT32_MAX) {
    resource_->Write(buffer, count * bytesPerFrame_);
  } else {
    // More than one write can carry: written in parts.
    const int32_t framesPerWrite = INT32_MAX / bytesPerFrame_;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (int32_t done = 0; done < count;) {
      const int32_t n = std::min(framesPerWrite, count - done);
      resource_->Write(bytes + int64_t{done} * bytesPerFrame_, n * bytesPerFrame_);
      done += n;
    }
  }
  framesWritten_ += count;
}

void TWAVWRITER::Destroy() {
  if (!resource_) return;
  WriteHeader();
  DestroyResource(resource_);
}

void TWAVWRITER::RaiseTooLarge() const {
  Raise<EWAVOUTPUTTOOLARGE>(
      kTable, "swavoutputtoolarge",
      {resource_->Name(), std::to_string(maxFrames_), rf64_ ? "RF64" : "RIFF"});
}

void TWAVWRITER::WriteHeader() {
  TBINARYRESOURCE& res = *resource_;
  // WriteFrames keeps the frames within MaxFrames(), so the file's length
  // fits its layout's size fields.
  const int64_t dataBytes = framesWritten_ * bytesPerFrame_;
  const bool odd = dataBytes % 2 != 0;
  const int64_t riffSize = headerBytes_ - kChunkHeaderBytes + dataBytes + (odd ? 1 : 0);
  const uint16_t tag = IsFloatOutputWidth(bits_) ? kFormatIeeeFloat : kFormatPcm;
  const bool extensible = channels_ > 2;
  const int32_t fmtBytes = extensible ? kExtensibleChunkBytes : kFormatChunkBytes;

  uint8_t header[kMaxHeaderBytes];
  PutId(header, rf64_ ? "RF64" : "RIFF");
  PutLE32(header + 4, rf64_ ? kSizeInDs64 : static_cast<uint32_t>(riffSize));
  PutId(header + 8, "WAVE");
  uint8_t* chunk = header + kRiffHeaderBytes;
  if (rf64_) {
    PutId(chunk, "ds64");
    PutLE32(chunk + 4, kDs64FieldBytes);
    PutLE64(chunk + 8, static_cast<uint64_t>(riffSize));
    PutLE64(chunk + 16, static_cast<uint64_t>(dataBytes));
    PutLE64(chunk + 24, static_cast<uint64_t>(framesWritten_));
    PutLE32(chunk + 32, 0);  // no table of other chunks' sizes
    chunk += kDs64ChunkBytes;
  }
  PutId(chunk, "fmt ");
  PutLE32(chunk + 4, static_cast<uint32_t>(fmtBytes));
  uint8_t* fmt = chunk + kChunkHeaderBytes;
  PutLE16(fmt, extensible ? kFormatExtensible : tag);
  PutLE16(fmt + 2, static_cast<uint16_t>(channels_));
  PutLE32(fmt + 4, static_cast<uint32_t>(sampleRate_));
  PutLE32(fmt + 8, static_cast<uint32_t>(sampleRate_) * static_cast<uint32_t>(bytesPerFrame_));
  PutLE16(fmt + 12, static_cast<uint16_t>(bytesPerFrame_));
  PutLE16(fmt + 14, static_cast<uint16_t>(bits_));
  if (extensible) {
    PutLE16(fmt + 16, kExtensionFieldBytes);
    PutLE16(fmt + 18, static_cast<uint16_t>(bits_));  // every bit is valid
    PutLE32(fmt + 20, channelMask_);
    PutLE32(fmt + 24, tag);
    std::memcpy(fmt + 28, kSubFormatTail, sizeof kSubFormatTail);
  }
  uint8_t* data = fmt + fmtBytes;
  PutId(data, "data");
  PutLE32(data + 4, rf64_ ? kSizeInDs64 : static_cast<uint32_t>(dataBytes));
  assert(data + kChunkHeaderBytes == header + headerBytes_);

  // The file ends with the counted frames and their pad, so that its length
  // agrees with the header: a write that failed half way (a full disk) may
  // have left part of a block after them, a claimed length unused space.
  const int64_t framesEnd = headerBytes_ + dataBytes;
  const int64_t fileEnd = framesEnd + (odd ? 1 : 0);
  if (res.GetLength() > fileEnd) res.SetLength(fileEnd);
  if (odd) {
    static constexpr uint8_t kPad = 0;
    res.SetPosition(framesEnd);
    res.Write(&kPad, 1);
  }
  res.SetPosition(0);
  res.Write(header, headerBytes_);
}

}  // namespace kvx
