// Unit wavtool: reading and writing WAV files.
//
// TWAVREADER parses the header of a WAV file and says where its frames lie;
// TWAVWRITER creates a WAV file, appends encoded frames and writes the
// header once the frame count is known: the canonical 44 bytes for one or
// two channels, the extensible format (68 bytes) for more, and the RF64
// form of either when the file is to pass what a RIFF header can describe.
//
// Layout (integers little-endian; sizes unsigned 32-bit, read as signed):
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
//
// RF64 as the writer writes it: "RF64", RIFF size FFFFFFFFh, "WAVE", then a
// "ds64" chunk of 28 bytes (RIFF size (8), "data" size (8), frame count (8),
// table length (4) = 0) holding the real sizes, then "fmt " as above, then
// "data" with size FFFFFFFFh: 80 bytes before the frames, 104 with the
// extensible format.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/baseexceptions.h"
#include "foundation/rsc.h"

namespace kvx {

class TWAVREADER {
 public:
  // The most channels a file may have.
  static constexpr int32_t MaxChannels = 8;

  // Opens `name` for reading through the resource opener and parses the
  // header: "fmt " and "data" in either order among any other chunks, which
  // are skipped. The walk ends at a chunk id of four zero bytes or at a
  // chunk that does not fit in the RIFF size. Raises the WAV errors below,
  // or the opener's and the resource's own (ERSCREADPASTEND for a file
  // shorter than its headers); on failure the file is closed again.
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
  // Byte offset of the first byte of the "data" chunk's data.
  int64_t DataOffset() const { return dataOffset_; }
  // Bytes of sample data as the "data" chunk declares them; not checked
  // against the real length of the file.
  int64_t DataSize() const { return dataSize_; }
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
  // Frames per second, as stored.
  uint32_t SampleRate() const { return sampleRate_; }
  // SampleRate() when it can be converted (1 to 2^31-1), else raises
  // EWAVUNSUPPORTEDSAMPLERATE.
  int32_t UsableSampleRate() const;
  // Bytes per frame, as stored; may be 0.
  int32_t BlockAlign() const { return blockAlign_; }
  // Bits per sample in use: BlockAlign() x 8 / Channels() (integer
  // division); a 20-bit file in 3-byte samples reads as 24.
  int32_t Width() const { return width_; }

 private:
  void ReadHeader();
  // Reads the "fmt " chunk of `size` bytes at the resource's position.
  void ReadFormat(int32_t size);
  // Reads the extensible format's fields after the first 16 bytes of a
  // "fmt " chunk of `size` bytes, and returns the tag its sub-format
  // stands for.
  uint16_t ReadExtension(int32_t size, uint16_t bitsPerSample, uint16_t channels);
  [[noreturn]] void RaiseFormedIncorrectly() const;
  [[noreturn]] void RaiseTooManyChannels(int32_t channels) const;

  std::unique_ptr<TBINARYRESOURCE> resource_;
  int64_t dataOffset_ = 0;
  int64_t dataSize_ = 0;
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
  // failure the file is closed again.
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

// Message table of the unit; the loaders raise its format refusals too.
const MessageTable& WavToolMessages();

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
// Headers the reader accepts but no sample conversion can follow: a block
// align of 0 or one giving an unconvertible width, and sample rates the
// engine cannot resample from. The WAV loader raises them.
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDBLOCKALIGN, EDATAFORMATERROR);
KVX_DECLARE_EXCEPTION(EWAVUNSUPPORTEDSAMPLERATE, EDATAFORMATERROR);
// More frames than the header of a file being written can describe.
KVX_DECLARE_EXCEPTION(EWAVOUTPUTTOOLARGE, EDATAFORMATERROR);

}  // namespace kvx
