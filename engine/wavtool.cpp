#include "engine/wavtool.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/convertsamples.h"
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
    {"swavmemoryname",
     "\"%s\" names a memory buffer, not a WAV file (write \"./%s\" for a file of that name)"},
};

constexpr UnitMessageTable<kMessages> kTable{};

// A WAV file is a file: opened by the resource opener, a memory name would
// be a new, empty buffer, an input holding nothing or an output that goes
// nowhere.
std::string_view FileName(std::string_view name) {
  if (IsMemoryName(name)) Raise<EWAVNOTAFILE>(kTable, "swavmemoryname", {name, name});
  return name;
}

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

// The 32-bit size a writer leaves where the real one does not fit or is not
// known: in RF64 and BW64 it stands for the 64-bit one in "ds64", elsewhere
// it is a placeholder. "ds64" holds the RIFF size, data size, frame count
// (8 each) and the table's length (4); each table entry is a chunk id and
// its size (8).
constexpr uint32_t kUnknownSize32 = 0xFFFFFFFF;
constexpr int32_t kDs64FieldBytes = 28;
constexpr int32_t kDs64ChunkBytes = kChunkHeaderBytes + kDs64FieldBytes;
constexpr int32_t kDs64EntryBytes = 12;
// Table entries kept; a real file has one or two.
constexpr int64_t kDs64MaxEntries = 64;
// Sizes of a plain RIFF file past 4 GiB wrap at this period.
constexpr int64_t kWrapPeriod = int64_t{1} << 32;

// Wave64: the GUID that opens the file, and the twelve bytes that follow the
// four characters of every other GUID of the format ("wave", "fmt ",
// "data", ...).
constexpr uint8_t kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                     0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWave64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                     0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr int32_t kWave64HeaderBytes = 40;       // "riff" GUID, file size, "wave" GUID
constexpr int32_t kWave64ChunkHeaderBytes = 24;  // GUID, size counting this header
// The id a chunk of a GUID outside that family gets: no id looked for.
constexpr uint8_t kForeignId[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// The longest header the writer writes: RF64 with the extensible format.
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

// ---------------------------------------------------------------- reader --

// What the walk needs of one chunk header: its id (Wave64 GUIDs of the
// family every id here belongs to become their four characters) and its
// data size, which may be unknown: a placeholder no table resolves.
struct TWAVREADER::ChunkHeader {
  uint8_t id[4];
  bool zeroId;
  bool sizeKnown;
  uint64_t size;        // bytes of chunk data, without header or padding
  int32_t headerBytes;  // 8, or 24 in Wave64
};

TWAVREADER::TWAVREADER(std::string_view name) : resource_(OpenBinary(FileName(name), ModeRead)) {
  ReadHeader();
}

TWAVREADER::~TWAVREADER() = default;

void TWAVREADER::Destroy() { DestroyResource(resource_); }

void TWAVREADER::RaiseFormedIncorrectly() const {
  Raise<EWAVFILEFORMEDINCORRECTLY>(kTable, "swavfileformedincorrectly", {resource_->Name()});
}

void TWAVREADER::RaiseTooManyChannels(int32_t channels) const {
  Raise<EWAVUNSUPPORTEDCHANNELCOUNT>(kTable, "swavtoomanychannels", {resource_->Name(), channels});
}

void TWAVREADER::RaiseBlockAlign() const {
  Raise<EWAVUNSUPPORTEDBLOCKALIGN>(kTable, "swavunsupportedblockalign",
                                   {resource_->Name(), blockAlign_, channels_});
}

void TWAVREADER::ReadHeader() {
  TBINARYRESOURCE& res = *resource_;
  fileLength_ = res.GetLength();
  uint8_t first[kChunkHeaderBytes];
  res.Read(first, kChunkHeaderBytes);
  if (IdIs(first, "RIFF") || IdIs(first, "RF64") || IdIs(first, "BW64")) {
    ReadRiffHeader(first);
  } else if (std::memcmp(first, kWave64Riff, 4) == 0) {
    ReadWave64Header(first);
  } else {
    Raise<EWAVNOTAWAVFILE>(kTable, "swavnotawavfile", {res.Name()});
  }
  const bool dataSeen = WalkChunks();
  if (!fmtSeen_ || !dataSeen) RaiseFormedIncorrectly();
  CheckConvertible();
}

void TWAVREADER::ReadRiffHeader(const uint8_t* first8) {
  TBINARYRESOURCE& res = *resource_;
  uint8_t form[4];
  res.Read(form, 4);
  if (!IdIs(form, "WAVE")) Raise<EWAVNOTAWAVFILE>(kTable, "swavnotawavfile", {res.Name()});
  int64_t riffSize = GetLE32(first8 + 4);
  firstChunk_ = kRiffHeaderBytes;
  if (!IdIs(first8, "RIFF")) {
    container_ = IdIs(first8, "RF64") ? WavContainer::Rf64 : WavContainer::Bw64;
    ReadDs64(riffSize);
  }
  // A RIFF size past the end of the file is a placeholder or a file cut
  // short: the file's own end bounds the walk then.
  walkEnd_ = std::min(kChunkHeaderBytes + riffSize, fileLength_);
}

void TWAVREADER::ReadDs64(int64_t& riffSize) {
  TBINARYRESOURCE& res = *resource_;
  // "ds64" comes first; without it no size of the file can be known.
  if (fileLength_ - kRiffHeaderBytes < kChunkHeaderBytes + kDs64FieldBytes)
    RaiseFormedIncorrectly();
  uint8_t chunk[kChunkHeaderBytes + kDs64FieldBytes];
  res.Read(chunk, sizeof chunk);
  const int64_t size = GetLE32(chunk + 4);
  const int64_t end = kRiffHeaderBytes + kChunkHeaderBytes + size;
  if (!IdIs(chunk, "ds64") || size < kDs64FieldBytes || end > fileLength_) RaiseFormedIncorrectly();
  const uint8_t* fields = chunk + kChunkHeaderBytes;
  const uint64_t riff64 = GetLE64(fields);
  ds64DataSize_ = GetLE64(fields + 8);
  // fields + 16: the frame count, which the data size and block align give.
  const int64_t entries =
      std::min<int64_t>(GetLE32(fields + 24), (size - kDs64FieldBytes) / kDs64EntryBytes);
  for (int64_t i = 0; i < std::min<int64_t>(entries, kDs64MaxEntries); ++i) {
    uint8_t entry[kDs64EntryBytes];
    res.Read(entry, kDs64EntryBytes);
    ds64Table_.emplace_back(GetLE32(entry), GetLE64(entry + 4));
  }
  firstChunk_ = end + size % 2;
  // 0 is what a writer that cannot seek back leaves; like a size past the
  // end of the file, it leaves the walk to the file's end.
  if (riffSize == kUnknownSize32)
    riffSize = riff64 == 0 || riff64 > static_cast<uint64_t>(fileLength_)
                   ? fileLength_
                   : static_cast<int64_t>(riff64);
}

void TWAVREADER::ReadWave64Header(const uint8_t* first8) {
  TBINARYRESOURCE& res = *resource_;
  container_ = WavContainer::Wave64;
  uint8_t header[kWave64HeaderBytes];
  std::memcpy(header, first8, kChunkHeaderBytes);
  res.Read(header + kChunkHeaderBytes, kWave64HeaderBytes - kChunkHeaderBytes);
  if (std::memcmp(header, kWave64Riff, sizeof kWave64Riff) != 0 ||
      std::memcmp(header + 24, "wave", 4) != 0 ||
      std::memcmp(header + 28, kWave64Tail, sizeof kWave64Tail) != 0)
    Raise<EWAVNOTAWAVFILE>(kTable, "swavnotawavfile", {res.Name()});
  // The file size counts the whole file; one smaller than the header is a
  // placeholder, as is one past the end of the file.
  const uint64_t size = GetLE64(header + 16);
  firstChunk_ = kWave64HeaderBytes;
  walkEnd_ = size < kWave64HeaderBytes || size > static_cast<uint64_t>(fileLength_)
                 ? fileLength_
                 : static_cast<int64_t>(size);
}

TWAVREADER::ChunkHeader TWAVREADER::ReadChunkHeader(int64_t pos) {
  TBINARYRESOURCE& res = *resource_;
  res.SetPosition(pos);
  ChunkHeader chunk{};
  if (container_ == WavContainer::Wave64) {
    uint8_t raw[kWave64ChunkHeaderBytes];
    res.Read(raw, kWave64ChunkHeaderBytes);
    chunk.headerBytes = kWave64ChunkHeaderBytes;
    chunk.zeroId = std::all_of(raw, raw + 16, [](uint8_t b) { return b == 0; });
    // Ids outside the family keep a tail no four characters match.
    const bool family = std::memcmp(raw + 4, kWave64Tail, sizeof kWave64Tail) == 0;
    std::memcpy(chunk.id, family ? raw : kForeignId, 4);
    const uint64_t size = GetLE64(raw + 16);
    chunk.sizeKnown = size >= kWave64ChunkHeaderBytes && size <= static_cast<uint64_t>(INT64_MAX);
    chunk.size = chunk.sizeKnown ? size - kWave64ChunkHeaderBytes : 0;
    return chunk;
  }
  uint8_t raw[kChunkHeaderBytes];
  res.Read(raw, kChunkHeaderBytes);
  chunk.headerBytes = kChunkHeaderBytes;
  std::memcpy(chunk.id, raw, 4);
  chunk.zeroId = GetLE32(raw) == 0;
  chunk.size = GetLE32(raw + 4);
  chunk.sizeKnown = true;
  if (container_ != WavContainer::Riff && chunk.size == kUnknownSize32) {
    // The 64-bit size stands in "ds64": the data size in its own field,
    // others in the table. A data size of 0 there is a placeholder.
    if (IdIs(chunk.id, "data")) {
      chunk.size = ds64DataSize_;
      chunk.sizeKnown = ds64DataSize_ != 0;
    } else {
      const uint32_t id = GetLE32(raw);
      const auto entry = std::find_if(ds64Table_.begin(), ds64Table_.end(),
                                      [id](const auto& e) { return e.first == id; });
      chunk.sizeKnown = entry != ds64Table_.end();
      chunk.size = chunk.sizeKnown ? entry->second : 0;
    }
  } else if (container_ == WavContainer::Riff && chunk.size == kUnknownSize32 &&
             IdIs(chunk.id, "data")) {
    chunk.sizeKnown = false;  // the size a writer that cannot seek back leaves
  }
  return chunk;
}

bool TWAVREADER::DataSizeUnusable(const ChunkHeader& chunk, int64_t start) const {
  const int64_t available = fileLength_ - start;
  if (!chunk.sizeKnown || chunk.size > static_cast<uint64_t>(available)) return true;
  // A plain RIFF file past 4 GiB whose writer let the 32-bit size wrap: the
  // bytes that follow are the size plus whole multiples of 2^32 (and the
  // pad byte of an odd size).
  if (container_ != WavContainer::Riff) return false;
  const int64_t beyond = available - static_cast<int64_t>(chunk.size);
  const int64_t pad = static_cast<int64_t>(chunk.size % 2);
  return beyond >= kWrapPeriod && (beyond % kWrapPeriod == 0 || (beyond - pad) % kWrapPeriod == 0);
}

void TWAVREADER::TakeDataToEnd(int64_t start) {
  dataOffset_ = start;
  dataSize_ = fileLength_ - start;
  dataRunsToEnd_ = true;
}

bool TWAVREADER::WalkChunks() {
  const int32_t alignment = container_ == WavContainer::Wave64 ? 8 : 2;
  const int32_t headerBytes =
      container_ == WavContainer::Wave64 ? kWave64ChunkHeaderBytes : kChunkHeaderBytes;
  bool dataSeen = false;
  // An empty "data" chunk with bytes after it is a placeholder when nothing
  // that reads as a chunk follows it: its frames run to the end.
  bool emptyDataLast = false;
  int64_t pos = firstChunk_;
  while (walkEnd_ - pos >= headerBytes) {
    const ChunkHeader chunk = ReadChunkHeader(pos);
    if (chunk.zeroId) break;
    const int64_t start = pos + headerBytes;
    const bool isData = IdIs(chunk.id, "data");
    if (isData && !dataSeen && DataSizeUnusable(chunk, start)) {
      // Nothing after such data can be found: it is the last chunk.
      TakeDataToEnd(start);
      return true;
    }
    if (!chunk.sizeKnown || chunk.size > static_cast<uint64_t>(walkEnd_ - start)) break;
    const auto size = static_cast<int64_t>(chunk.size);
    emptyDataLast = false;
    if (IdIs(chunk.id, "fmt ")) {
      ReadFormat(size);
    } else if (isData) {
      if (dataSeen) RaiseFormedIncorrectly();
      dataOffset_ = start;
      dataSize_ = size;
      dataSeen = true;
      emptyDataLast = size == 0 && fileLength_ > start;
    }
    pos = start + size + (alignment - size % alignment) % alignment;
  }
  if (emptyDataLast) TakeDataToEnd(dataOffset_);
  return dataSeen;
}

void TWAVREADER::ReadFormat(int64_t size) {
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
    tag = ReadExtension(size, width, channels);
  }
  if (tag == kFormatPcm) {
    // The declared depth is checked; the width in use comes from the block
    // align, so a 20-bit file in 3-byte samples reads as 24-bit.
    if (bitsPerSample < 1 || bitsPerSample > 32)
      Raise<EWAVUNSUPPORTEDPCMFORMAT>(kTable, "swavunsupportedpcmformat",
                                      {res.Name(), bitsPerSample});
  } else if (width != 32 && width != 64 && bitsPerSample != 32 && bitsPerSample != 64) {
    // A float width of 32 or 64 bits declared with a block align that
    // gives another is the block align's fault; CheckConvertible names it.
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

uint16_t TWAVREADER::ReadExtension(int64_t size, int32_t width, uint16_t channels) {
  TBINARYRESOURCE& res = *resource_;
  // The extension holds what both its size field and the chunk allow.
  int64_t extensionBytes = 0;
  if (size >= kFormatChunkBytes + kExtensionSizeBytes) {
    uint8_t sizeField[kExtensionSizeBytes];
    res.Read(sizeField, kExtensionSizeBytes);
    extensionBytes =
        std::min<int64_t>(GetLE16(sizeField), size - kFormatChunkBytes - kExtensionSizeBytes);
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
  // Valid bits are held to the samples as stored; a block align that gives
  // no usable width is refused by CheckConvertible instead.
  if (validBits == 0 || (IsConvertibleWidth(width) && validBits > width))
    Raise<EWAVUNSUPPORTEDEXTENSION>(kTable, "swavunsupportedvalidbits",
                                    {res.Name(), validBits, width});
  if (mask != 0 && std::popcount(mask) < channels)
    Raise<EWAVUNSUPPORTEDEXTENSION>(kTable, "swavchannelmasktooshort",
                                    {res.Name(), channels, mask});
  extensible_ = true;
  validBits_ = validBits;
  channelMask_ = LowestPositions(mask, channels);
  return static_cast<uint16_t>(subFormat);
}

void TWAVREADER::CheckConvertible() const {
  const std::string& name = resource_->Name();
  // The declared depth was checked with the format; conversion needs the
  // width the block align gives, and a block align of 0 would leave no
  // frame size.
  const bool isFloat = formatTag_ == kFormatIeeeFloat;
  if (blockAlign_ == 0 || !IsConvertibleWidth(width_) || (isFloat && width_ != 32 && width_ != 64))
    RaiseBlockAlign();
  if (!isFloat && width_ == 64)
    Raise<EWAVUNSUPPORTEDPCMFORMAT>(kTable, "swavunsupportedpcmwidth", {name, width_});
  if (sampleRate_ == 0 || sampleRate_ > INT32_MAX)
    Raise<EWAVUNSUPPORTEDSAMPLERATE>(kTable, "swavunsupportedsamplerate",
                                     {name, std::to_string(sampleRate_)});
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
  resource_ = CreateBinary(FileName(name));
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
  PutLE32(header + 4, rf64_ ? kUnknownSize32 : static_cast<uint32_t>(riffSize));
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
  PutLE32(data + 4, rf64_ ? kUnknownSize32 : static_cast<uint32_t>(dataBytes));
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
