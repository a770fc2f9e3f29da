// Unit wavtool: reading and writing WAV files.
//
// TWAVREADER parses the header of a WAV file and says where its frames lie;
// TWAVWRITER creates a WAV file, appends encoded frames and writes the
// header once the frame count is known: the canonical 44 bytes for one or
// two channels, the extensible format (68 bytes) for more, and the RF64
// form of either when the file is to pass what a RIFF header can describe.
//
// RIFF layout (integers little-endian; sizes unsigned 32-bit):
//   0   "RIFF"   4  RIFF size = bytes after this field   8  "WAVE"
//   12  chunks:  id (4 chars), size (4), data (size bytes), one pad byte
//                when size is odd, so every chunk starts at an even offset
//   "fmt " data: format tag (2; 1 = integer PCM, 3 = IEEE float,
//                FFFEh = extensible), channels (2), sample rate (4), bytes
//                per second (4), block align = bytes per frame (2), bits per
//                sample (2); the extensible format goes on with the size of
//                its extension (2, at least 22), valid bits per sample (2),
//                channel mask (4; bit i = speaker position i) and the
//                sub-format GUID (16), whose first four bytes carry the tag
//                1 or 3 and whose other twelve are fixed
//   "data" data: frames in time order, channels interleaved; samples of
//                block align x 8 / channels bits: 8-bit unsigned with 128 as
//                zero, 16/24/32-bit two's complement, 32/64-bit IEEE float
// RF64 and BW64: the same with "RF64" or "BW64" in place of "RIFF"; the
//   first chunk is "ds64": RIFF size (8), data size (8), frame count (8),
//   table length (4), then per table entry a chunk id (4) and its size (8).
//   A 32-bit size of FFFFFFFFh (the RIFF size, the data chunk's, any other
//   chunk's) stands for the 64-bit one in "ds64".
// Wave64: 16-byte GUIDs in place of the ids ("riff", "wave", "fmt ",
//   "data" followed by fixed bytes, see wavtool.cpp) and 64-bit sizes that
//   count the 24-byte chunk header; the file header is the "riff" GUID, the
//   file size (8) and the "wave" GUID; chunks start at multiples of 8.
//
// RF64 as the writer writes it: no table, 80 bytes before the frames (104
// with the extensible format), every 32-bit size FFFFFFFFh.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/baseexceptions.h"
#include "foundation/rsc.h"

namespace kvx {

// How the file's chunks are laid out.
enum class WavContainer { Riff, Rf64, Bw64, Wave64 };

class TWAVREADER {
 public:
  // The most channels a file may have.
  static constexpr int32_t MaxChannels = 8;

  // Opens `name` for reading through the resource opener and parses the
  // header: "fmt " and "data" in either order among any other chunks, which
  // are skipped. The walk ends at a chunk id of zeros or at a chunk that
  // does not fit in the RIFF size (or in the file, where that ends first).
  // When "data" is the last chunk and its size is a placeholder (0,
  // FFFFFFFFh, anything running past the end of the file) or wrapped (a
  // plain RIFF file past 4 GiB whose bytes after the chunk header are its
  // size plus a multiple of 2^32), the data runs to the end of the file.
  // Also refuses headers no conversion can follow, naming the field: a
  // block align of 0 or one giving a width other than 8, 16, 24, 32 or 64
  // bits (float: 32 or 64), integer PCM of 64 bits, a sample rate of 0 or
  // above 2^31-1. Raises the WAV errors below, or the opener's and the
  // resource's own (ERSCREADPASTEND for a file shorter than its first
  // header); on failure the file is closed again. A memory name ("mem:...")
  // is refused with EWAVNOTAFILE before anything is opened.
  explicit TWAVREADER(std::string_view name);
  // Closes the file; swallows errors.
  ~TWAVREADER();
  TWAVREADER(const TWAVREADER&) = delete;
  TWAVREADER& operator=(const TWAVREADER&) = delete;

  // Closes the file, reporting failures; afterwards only the format fields
  // remain usable. Idempotent.
  void Destroy();

  // The open file; its position is wherever the last reader left it.
  // Requires: not destroyed.
  TBINARYRESOURCE& Resource() const { return *resource_; }
  WavContainer Container() const { return container_; }
  // Byte offset of the first byte of the "data" chunk's data.
  int64_t DataOffset() const { return dataOffset_; }
  // Bytes of sample data: as the "data" chunk declares them, or what the
  // file holds after the chunk header when DataRunsToEnd().
  int64_t DataSize() const { return dataSize_; }
  // The declared data size could not be used (a placeholder, past the end
  // of the file, wrapped past 4 GiB): the data is taken to the file's end.
  bool DataRunsToEnd() const { return dataRunsToEnd_; }
  // 1 (integer PCM) or 3 (IEEE float); for the extensible format the tag
  // its sub-format stands for.
  int32_t FormatTag() const { return formatTag_; }
  // The "fmt " chunk is of the extensible format.
  bool IsExtensible() const { return extensible_; }
  // Bits of each sample that carry signal: the extensible format's field,
  // otherwise the bits-per-sample field. Samples are read by Width().
  int32_t ValidBits() const { return validBits_; }
  // Speaker positions of the channels (bit i = position i) as the
  // extensible format gives them; 0 when the file names none. Has at least
  // Channels() bits set when not 0.
  uint32_t ChannelMask() const { return channelMask_; }
  // 1 to MaxChannels.
  int32_t Channels() const { return channels_; }
  // Frames per second: 1 to 2^31-1.
  int32_t SampleRate() const { return static_cast<int32_t>(sampleRate_); }
  // Bytes per frame: Width() / 8 x Channels().
  int32_t BlockAlign() const { return blockAlign_; }
  // Bits per sample in use: BlockAlign() x 8 / Channels(); 8, 16, 24, 32 or
  // 64. A 20-bit file in 3-byte samples reads as 24.
  int32_t Width() const { return width_; }

 private:
  // A chunk header as the walk sees it, whatever the container.
  struct ChunkHeader;

  void ReadHeader();
  // The header before the first chunk; sets the walk's bounds.
  void ReadRiffHeader(const uint8_t* first8);
  void ReadWave64Header(const uint8_t* first8);
  void ReadDs64(int64_t& riffSize);
  ChunkHeader ReadChunkHeader(int64_t pos);
  // Walks the chunks from firstChunk_ to walkEnd_; returns whether "data"
  // was seen.
  bool WalkChunks();
  // "data" whose bytes run from `start` to the end of the file.
  void TakeDataToEnd(int64_t start);
  // The data size `declared` cannot be right for data starting at `start`.
  bool DataSizeUnusable(const ChunkHeader& chunk, int64_t start) const;
  // Reads the "fmt " chunk of `size` bytes at the resource's position.
  void ReadFormat(int64_t size);
  // Reads the extensible format's fields after the first 16 bytes of a
  // "fmt " chunk of `size` bytes, and returns the tag its sub-format
  // stands for.
  uint16_t ReadExtension(int64_t size, int32_t width, uint16_t channels);
  // The refusals that need the whole header.
  void CheckConvertible() const;
  [[noreturn]] void RaiseFormedIncorrectly() const;
  [[noreturn]] void RaiseTooManyChannels(int32_t channels) const;
  [[noreturn]] void RaiseBlockAlign() const;

  std::unique_ptr<TBINARYRESOURCE> resource_;
  WavContainer container_ = WavContainer::Riff;
  int64_t fileLength_ = 0;
  int64_t firstChunk_ = 0;  // offset of the first chunk the walk reads
  int64_t walkEnd_ = 0;     // the walk reads no chunk past this offset
  // RF64/BW64: the 64-bit data size, and the table of other chunks' sizes.
  uint64_t ds64DataSize_ = 0;
  std::vector<std::pair<uint32_t, uint64_t>> ds64Table_;
  int64_t dataOffset_ = 0;
  int64_t dataSize_ = 0;
  bool dataRunsToEnd_ = false;
  int32_t formatTag_ = 0;
  int32_t channels_ = 0;
  uint32_t sampleRate_ = 0;
  int32_t blockAlign_ = 0;
  int32_t width_ = 0;
  bool extensible_ = false;
  int32_t validBits_ = 0;
  uint32_t channelMask_ = 0;
  bool fmtSeen_ = false;
};

class TWAVWRITER {
 public:
  // Creates `name` through the resource opener (an existing file is
  // emptied) and stands after the header bytes. With `expectedFrames` > 0
  // the file is first extended to its final length (header plus that many
  // frames, rounded up to an even size) so the space is claimed at once.
  // `announcedFrames` is how many frames the caller means to write; it only
  // chooses the header: when the larger of the two counts would pass what
  // a RIFF header can describe (RIFF size above FFFFFFFFh), the file is
  // RF64 from the start, whatever is written in the end. 0 for either means
  // not known. Refuses (EWAVOUTPUTTOOLARGE) a count past what even RF64 can
  // describe. Other failures are the opener's and the resource's; on
  // failure the file is closed again. A memory name ("mem:...") is refused
  // with EWAVNOTAFILE before anything is created.
  // More than two channels are written in the extensible format with
  // `channelMask` (bit i = speaker position i; 0 gives DefaultChannelMask),
  // valid bits equal to `bits`, and the sub-format of integer PCM or float.
  // Requires: `bits` is 8, 16 or 24 (integer PCM) or 32, 64 (IEEE float);
  // `channels` 1 to 65535 so that a frame fits the header's fields;
  // `expectedFrames` and `announcedFrames` >= 0.
  TWAVWRITER(std::string_view name, int32_t bits, int32_t channels, int32_t sampleRate,
             int64_t expectedFrames = 0, uint32_t channelMask = 0, int64_t announcedFrames = 0);
  // Completes the file as Destroy() does if that has not happened, and
  // swallows errors. Owners call Destroy() so that failures are reported.
  ~TWAVWRITER();
  TWAVWRITER(const TWAVWRITER&) = delete;
  TWAVWRITER& operator=(const TWAVWRITER&) = delete;

  // Appends `count` frames from `buffer`, already in the file's sample
  // encoding (count x BytesPerFrame() bytes), and counts them. Frames of a
  // call that fails are not counted. Refuses (EWAVOUTPUTTOOLARGE), before
  // writing any of them, frames that would take the file past MaxFrames().
  // Requires: not destroyed.
  void WriteFrames(const void* buffer, int32_t count);

  // Writes the header for the frames written so far (and the pad byte after
  // odd-sized data), then closes the file. When writing fails the exception
  // passes on and the writer stays as it was, file open; the destructor
  // tries once more. Idempotent once it has succeeded.
  void Destroy();

  // The open file, or nullptr once destroyed.
  TBINARYRESOURCE* Resource() const { return resource_.get(); }
  // Frames successfully written so far.
  int64_t FramesWritten() const { return framesWritten_; }
  // (Bits() / 8) x Channels().
  int32_t BytesPerFrame() const { return bytesPerFrame_; }
  int32_t Bits() const { return bits_; }
  int32_t Channels() const { return channels_; }
  // The rate written into the header, in Hz.
  int32_t SampleRate() const { return sampleRate_; }
  // The mask written for more than two channels.
  uint32_t ChannelMask() const { return channelMask_; }
  // The file is written as RF64, chosen at creation.
  bool IsRf64() const { return rf64_; }
  // Bytes before the first frame: 44, or 68 in the extensible format; 36
  // more in RF64.
  int32_t HeaderBytes() const { return headerBytes_; }
  // The most frames the header can describe: in a RIFF header a RIFF size
  // up to FFFFFFFFh, in RF64 a file length up to 2^63-1 bytes.
  int64_t MaxFrames() const { return maxFrames_; }

  // The usual speaker positions of `channels` channels: front centre for
  // one, front left and right for two, and on up to 7.1 for eight; 0 beyond.
  static uint32_t DefaultChannelMask(int32_t channels);

 private:
  void WriteHeader();
  [[noreturn]] void RaiseTooLarge() const;

  std::unique_ptr<TBINARYRESOURCE> resource_;
  int64_t framesWritten_ = 0;
  int32_t bytesPerFrame_;
  int32_t bits_;
  int32_t channels_;
  int32_t sampleRate_;
  uint32_t channelMask_;
  bool rf64_ = false;
  int32_t headerBytes_ = 0;
  int64_t maxFrames_ = 0;
};

// Every WAV error is a stored-data format error, so callers catch them all
// as EDATAFORMATERROR.
KVX_DECLARE_EXCEPTION(EWAVNOTAWAVFILE, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVFILEFORMEDINCORRECTLY, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDFORMATTAG, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDCHANNELCOUNT, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDIEEEFORMAT, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDPCMFORMAT, EDATAFORMATERROR);
// Refusals of the extensible format's fields: a sub-format other than
// integer PCM and float, an extension too short for its fields, valid bits
// of 0 or more than the samples hold, a channel mask naming fewer positions
// than there are channels.
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDSUBFORMAT, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDEXTENSION, EDATAFORMATERROR);
// Headers no sample conversion can follow: a block align of 0 or one giving
// an unconvertible width, and sample rates the engine cannot resample from.
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDBLOCKALIGN, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDSAMPLERATE, EDATAFORMATERROR);
// More frames than the header of a file being written can describe.
KVX_DECLARE_EXCEPTION(EWAVOUTPUTTOOLARGE, EDATAFORMATERROR);
// A name that the resource opener takes as a memory buffer ("mem:..."),
// given as a WAV file to read or write.
KVX_DECLARE_EXCEPTION(EWAVNOTAFILE, EXCEPTION);

}  // namespace kvx
