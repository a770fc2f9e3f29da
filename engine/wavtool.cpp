#include "engine/wavtool.h"

#include <algorithm>
#include <cassert>
#include <climits>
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
};

constexpr MessageTable kTable{kMessages};

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatIeeeFloat = 3;

constexpr int32_t kRiffHeaderBytes = 12;   // "RIFF", size, "WAVE"
constexpr int32_t kChunkHeaderBytes = 8;   // id, size
constexpr int32_t kFormatFieldBytes = 14;  // tag to block align
constexpr int32_t kFormatChunkBytes = 16;  // with bits per sample
constexpr int32_t kCanonicalHeaderBytes = 44;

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

void TWAVREADER::RaiseFormedIncorrectly() const {
  Raise<EWAVFILEFORMEDINCORRECTLY>(kTable, "swavfileformedincorrectly", {resource_->Name()});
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
  const uint16_t tag = GetLE16(fields);
  const uint16_t channels = GetLE16(fields + 2);
  const uint32_t sampleRate = GetLE32(fields + 4);
  const uint16_t blockAlign = GetLE16(fields + 12);

  if (channels == 0)
    Raise<EWAVUNSUPPORTEDCHANNELCOUNT>(kTable, "swavunsupportedchannelcount", {res.Name(), 0});
  if (tag != kFormatPcm && tag != kFormatIeeeFloat)
    Raise<EWAVUNSUPPORTEDFORMATTAG>(kTable, "swavunsupportedformattag", {res.Name(), tag});
  const int32_t width = blockAlign * 8 / channels;
  if (size < kFormatChunkBytes) RaiseFormedIncorrectly();
  res.Read(fields + kFormatFieldBytes, 2);
  const uint16_t bitsPerSample = GetLE16(fields + kFormatFieldBytes);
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
  if (channels != 1 && channels != 2)
    Raise<EWAVUNSUPPORTEDCHANNELCOUNT>(kTable, "swavunsupportedchannelcount",
                                       {res.Name(), channels});
  formatTag_ = tag;
  channels_ = channels;
  sampleRate_ = sampleRate;
  blockAlign_ = blockAlign;
  width_ = width;
  fmtSeen_ = true;
}

// ---------------------------------------------------------------- writer --

TWAVWRITER::TWAVWRITER(std::string_view name, int32_t bits, int32_t channels, int32_t sampleRate,
                       int32_t expectedFrames)
    : bytesPerFrame_(bits / 8 * channels),
      bits_(bits),
      channels_(channels),
      sampleRate_(sampleRate) {
  assert(IsOutputWidth(bits));
  assert(channels >= 1 && channels <= 0xFFFF);
  resource_ = CreateBinary(name);
  if (expectedFrames > 0) {
    int64_t bytes = int64_t{expectedFrames} * bytesPerFrame_;
    bytes += bytes % 2;
    const int64_t lastByte = kCanonicalHeaderBytes + bytes - 1;
    // No resource reaches past the signed 32-bit range: the medium is full.
    if (lastByte >= INT32_MAX)
      Raise<ERSCDISKFULL>(RscMessages(), "srscdiskfull", {1, resource_->Name()});
    static constexpr uint8_t kZero = 0;
    resource_->SetPosition(static_cast<int32_t>(lastByte));
    resource_->Write(&kZero, 1);
  }
  resource_->SetPosition(kCanonicalHeaderBytes);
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
  if (int64_t{count} * bytesPerFrame_ <= INT32_MAX) {
    resource_->Write(buffer, count * bytesPerFrame_);
  } else {
    // More than one write can carry; a resource never holds that much, so
    // the resource reports the medium full on the way.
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

void TWAVWRITER::WriteHeader() {
  TBINARYRESOURCE& res = *resource_;
  // Every frame counted lies in the resource, so this stays below 2^31.
  const int64_t dataBytes = int64_t{framesWritten_} * bytesPerFrame_;
  const bool odd = dataBytes % 2 != 0;
  const uint16_t tag = IsFloatOutputWidth(bits_) ? kFormatIeeeFloat : kFormatPcm;

  uint8_t header[kCanonicalHeaderBytes];
  PutId(header, "RIFF");
  PutLE32(header + 4, static_cast<uint32_t>(dataBytes + 36 + (odd ? 1 : 0)));
  PutId(header + 8, "WAVE");
  PutId(header + 12, "fmt ");
  PutLE32(header + 16, kFormatChunkBytes);
  PutLE16(header + 20, tag);
  PutLE16(header + 22, static_cast<uint16_t>(channels_));
  PutLE32(header + 24, static_cast<uint32_t>(sampleRate_));
  PutLE32(header + 28, static_cast<uint32_t>(sampleRate_) * static_cast<uint32_t>(bytesPerFrame_));
  PutLE16(header + 32, static_cast<uint16_t>(bytesPerFrame_));
  PutLE16(header + 34, static_cast<uint16_t>(bits_));
  PutId(header + 36, "data");
  PutLE32(header + 40, static_cast<uint32_t>(dataBytes));

  // The file ends with the counted frames and their pad, so that its length
  // agrees with the header: a write that failed half way (a full disk) may
  // have left part of a block after them, a claimed length unused space.
  const int64_t framesEnd = kCanonicalHeaderBytes + dataBytes;
  const int64_t fileEnd = framesEnd + (odd ? 1 : 0);
  if (res.GetLength() > fileEnd) res.SetLength(static_cast<int32_t>(fileEnd));
  if (odd) {
    static constexpr uint8_t kPad = 0;
    res.SetPosition(static_cast<int32_t>(framesEnd));
    res.Write(&kPad, 1);
  }
  res.SetPosition(0);
  res.Write(header, kCanonicalHeaderBytes);
}

}  // namespace kvx
