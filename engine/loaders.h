// Sample loaders: random access to an input as frames of doubles at full
// scale +-1.0, whatever holds the samples: a WAV file (TWAVLOADER), memory
// (TMEMLOADER) or a callback fetching bytes on demand (TSTREAMLOADER). The
// conversion engine reads its input through TLOADER alone. Stored samples
// are little-endian, channels interleaved within a frame, frames in time
// order.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/wavtool.h"
#include "foundation/baseexceptions.h"

namespace kvx {

// How a caller describes samples in memory or behind a callback.
struct TSAMPLESOURCE {
  const void* Data = nullptr;  // first byte of frame 0; memory mode only; not owned
  int32_t SampleRate = 0;      // Hz
  int32_t Bits = 0;            // bits per stored sample: 8, 16, 24, 32 or 64
  int32_t Channels = 0;        // channels per frame: 1 to TWAVREADER::MaxChannels
  int32_t IsFloat = 0;         // nonzero: IEEE float samples; 0: integer PCM
  int32_t Frames = 0;          // number of frames
};

extern "C" {
// Supplies source bytes: sets `*data` to memory holding `count` bytes from
// byte `offset` on of the packed frames the TSAMPLESOURCE describes and
// returns 0; any other result is a failure code. The memory stays the
// callback's; the loader reads it only during the call to ReadFrames.
typedef int32_t (*TREADCALLBACK)(const void** data, int32_t offset, int32_t count);
}

class TLOADER {
 public:
  virtual ~TLOADER() = default;
  TLOADER(const TLOADER&) = delete;
  TLOADER& operator=(const TLOADER&) = delete;

  // Writes `count` frames, from frame `start` on, into `dest` as
  // count x Channels() doubles, channels interleaved, at full scale +-1.0.
  // Requires: 0 <= start, 0 <= count, start + count <= Frames(); `dest`
  // has room for count x Channels() doubles.
  virtual void ReadFrames(double* dest, int64_t start, int32_t count) = 0;

  // Reads up to `count` frames from frame `start` on into `dest`, as
  // ReadFrames does, and returns how many it read: `count`, or fewer where
  // the source ends (at Frames(); a source of unknown length then knows its
  // length) or, while the length is still unknown, where it has no more
  // frames for now (push mode, until the next chunk). The run loop asks for
  // each frame at most once and in increasing order, skipping the frames it
  // does not need, so a source that can be read only once, in order, serves
  // it. The base class serves sources of known length through ReadFrames.
  // Requires: 0 <= start, 0 <= count; `dest` has room for count x
  // Channels() doubles.
  virtual int32_t ReadFramesUpTo(double* dest, int64_t start, int32_t count);

  // Prepares for ReadFrames requests of up to `frames` frames, so that a
  // conversion loop that reads through this loader allocates nothing. Does
  // nothing for loaders that need no buffer of their own.
  virtual void ReserveFrames(int32_t /*frames*/) {}

  // Frames() of a source whose length shows only at its end (a WAV file on
  // a pipe whose header holds placeholder sizes, frames pushed chunk by
  // chunk). Such a source learns its length when it reaches its end: from
  // then on Frames() gives it.
  static constexpr int64_t UnknownLength = -1;

  // Number of frames in the source, or UnknownLength; at most 2^31-1 for
  // the memory and stream loaders, whose sources count in int32.
  int64_t Frames() const { return frames_; }
  bool LengthKnown() const { return frames_ != UnknownLength; }
  // Sample rate in Hz; always > 0.
  int32_t SampleRate() const { return sampleRate_; }
  // Channels per frame: 1 to TWAVREADER::MaxChannels.
  int32_t Channels() const { return channels_; }
  // Bits per stored sample: 8, 16, 24, 32 or 64.
  int32_t Bits() const { return bits_; }
  // Bytes per stored frame: (Bits() / 8) x Channels().
  int32_t FrameBytes() const { return frameBytes_; }

 protected:
  TLOADER() = default;
  void SetFormat(int64_t frames, int32_t sampleRate, int32_t channels, int32_t bits);
  // The source of unknown length has ended after `frames` frames.
  void SetLength(int64_t frames) { frames_ = frames; }

 private:
  int64_t frames_ = 0;
  int32_t sampleRate_ = 0;
  int32_t channels_ = 0;
  int32_t bits_ = 0;
  int32_t frameBytes_ = 0;
};

class TWAVLOADER : public TLOADER {
 public:
  // Opens and parses `inputFile` with a TWAVREADER and fails as it fails
  // (which includes every header whose frames cannot be converted); on
  // failure the file is closed again. Frames() is the data size divided by
  // the block align; bytes that do not fill a last frame are ignored.
  explicit TWAVLOADER(std::string_view inputFile);

  // One positioning and one read of the frames' bytes into the loader's
  // byte buffer, which ReserveFrames sizes ahead (a larger request still
  // grows it, and it is kept). Raises the resource's
  // failures, ERSCREADPASTEND for a file shorter than its "data" chunk
  // declares.
  void ReadFrames(double* dest, int64_t start, int32_t count) override;
  // Sizes the byte buffer for min(frames, Frames()) frames.
  void ReserveFrames(int32_t frames) override;

  // The parsed input file; owned, closed with the loader.
  const TWAVREADER& Reader() const { return *reader_; }

 private:
  std::unique_ptr<TWAVREADER> reader_;
  std::vector<uint8_t> bytes_;  // the stored frames of the last request
};

class TMEMLOADER : public TLOADER {
 public:
  // Copies the description from `source`; reads nothing yet. Refuses
  // (ELOADERUNSUPPORTEDSOURCE) a source with Bits other than 8, 16, 24, 32
  // or 64, Channels outside 1 .. TWAVREADER::MaxChannels, SampleRate <= 0,
  // Frames < 0, more
  // than 2^31-1 bytes of frames, or no Data while Frames > 0.
  explicit TMEMLOADER(const TSAMPLESOURCE& source);

  // Converts straight from the source memory; cannot fail.
  void ReadFrames(double* dest, int64_t start, int32_t count) override;

  // First byte of frame 0; not owned.
  const uint8_t* Data() const { return data_; }
  // Samples are IEEE floating point; matters for 32 bits only.
  bool IsFloat() const { return isFloat_; }

 protected:
  // `needsData`: whether the source must point at its frames.
  TMEMLOADER(const TSAMPLESOURCE& source, bool needsData);

 private:
  const uint8_t* data_;
  bool isFloat_;
};

class TSTREAMLOADER : public TMEMLOADER {
 public:
  // Keeps `readCallback`, then checks and copies `source` as TMEMLOADER
  // does, except that Data is not used. A missing callback is refused
  // (ELOADERUNSUPPORTEDSOURCE).
  TSTREAMLOADER(const TSAMPLESOURCE& source, TREADCALLBACK readCallback);

  // Asks the callback for the frames' bytes and converts them in place.
  // A callback result r other than 0 raises EXCEPTION
  // "Error reading data <r>"; success without an address raises EXCEPTION
  // too.
  void ReadFrames(double* dest, int64_t start, int32_t count) override;

  TREADCALLBACK ReadCallback() const { return readCallback_; }

 private:
  TREADCALLBACK readCallback_;
};

// Frames the caller hands over chunk by chunk (push mode): each chunk's
// frames are converted as the run loop asks for them, and the loader tells
// how many of the chunk were taken. The length is unknown until the last
// chunk has been taken whole.
class TPUSHLOADER : public TLOADER {
 public:
  // Frames of `channels` samples of `bits` bits (8: unsigned; 32: integer,
  // or IEEE single when `isFloat`; 64: IEEE double), at `sampleRate` Hz as
  // far as TLOADER tells it. Requires: IsConvertibleWidth(bits),
  // 1 <= channels <= TWAVREADER::MaxChannels.
  TPUSHLOADER(int32_t sampleRate, int32_t channels, int32_t bits, bool isFloat);

  // The next chunk: `frames` frames from `data` on, which stay the caller's
  // and are read only until the next Offer; `last`: no chunk follows. The
  // frames of the chunk before that were not taken are the caller's again.
  void Offer(const void* data, int64_t frames, bool last);
  // Frames of the current chunk taken so far (read, or skipped because the
  // conversion does not need them).
  int64_t TakenOfChunk() const { return taken_ - chunkFirst_; }
  // Frames taken since the start.
  int64_t Taken() const { return taken_; }
  // Back to the start of a new stream, with no chunk.
  void Restart();

  // Reads from the current chunk; frames from the input's frame `start` on
  // that lie beyond it are not there yet (or, after the last chunk, never).
  int32_t ReadFramesUpTo(double* dest, int64_t start, int32_t count) override;
  // Requires: the frames lie in the current chunk.
  void ReadFrames(double* dest, int64_t start, int32_t count) override;

 private:
  const uint8_t* chunk_ = nullptr;
  int64_t chunkFirst_ = 0;  // the input frame the chunk starts with
  int64_t chunkEnd_ = 0;    // the input frame after its last
  int64_t taken_ = 0;       // the first frame not taken yet
  bool last_ = false;
  bool isFloat_;
};

// A TSAMPLESOURCE (or read callback) that no loader can read from.
KVX_DECLARE_EXCEPTION(ELOADERUNSUPPORTEDSOURCE, EDATAFORMATERROR);

}  // namespace kvx
