/*
 * Turns stored frames into interleaved doubles through ConvertSamples, whether the bytes come from
 * a WAV file, caller memory, a read callback or chunks pushed by the caller. Each loader records
 * its format once through SetFormat. ReadFrames then finds frame `start` at start × FrameBytes()
 * bytes from its own origin: the data chunk offset, the memory base, the callback's byte offset or
 * the current chunk's first frame. The base ReadFramesUpTo clamps a request to the known length.
 * The push loader clamps to the current chunk instead and learns its length once its last chunk
 * has been taken whole.
 */
#include "engine/loaders.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <string>

#include "engine/convertsamples.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"sloaderunsupportedsource",
     "Unsupported sample source (%d bits, %d channels, %d Hz, %d frames)"},
    {"sloadersourcewithoutdata", "Sample source has no data to read"},
    {"sloaderreaderror", "Error reading data %d"},
    {"sloadercallbackwithoutdata", "Read callback returned no data"},
};

// Lets Raise look up the texts above by key.
constexpr UnitMessageTable<kMessages> kTable{};

// Frames whose bytes fit the signed 32-bit offsets and counts of the system.
bool BytesFit(int32_t frames, int32_t frameBytes) {
  // The product is taken in 64 bits so it cannot overflow. Example: 2^28 frames of 8 bytes make
  // 2^31 bytes, one more than INT32_MAX, so the source is refused.
  return int64_t{frames} * frameBytes <= INT32_MAX;
}

}  // namespace

void TLOADER::SetFormat(int64_t frames, int32_t sampleRate, int32_t channels, int32_t bits) {
  frames_ = frames;
  sampleRate_ = sampleRate;
  channels_ = channels;
  bits_ = bits;
  // Example: 24 bits and 2 channels give 3 × 2 = 6 bytes per frame.
  frameBytes_ = bits / 8 * channels;
}

int32_t TLOADER::ReadFramesUpTo(double* dest, int64_t start, int32_t count) {
  // Sources of unknown length read themselves.
  assert(LengthKnown() && start >= 0 && count >= 0);
  // Clamps what is left to [0, count]. Example: Frames() = 1000, start 900, count 256 gives 100,
  // and a start past the end gives 0.
  const auto frames = static_cast<int32_t>(std::clamp<int64_t>(Frames() - start, 0, count));
  // ReadFrames is called only when at least one frame is in range.
  if (frames > 0) ReadFrames(dest, start, frames);
  return frames;
}

// ------------------------------------------------------------ WAV loader --

TWAVLOADER::TWAVLOADER(std::string_view inputFile)
    : reader_(std::make_unique<TWAVREADER>(inputFile)) {
  const TWAVREADER& r = *reader_;
  // Integer division drops a trailing partial frame. Example: 1003 data bytes at block align 4
  // give 250 frames.
  SetFormat(r.DataSize() / r.BlockAlign(), r.SampleRate(), r.Channels(), r.Width());
  // Bits x Channels / 8 is the block align itself for every accepted width.
  assert(FrameBytes() == r.BlockAlign());
}

void TWAVLOADER::ReadFrames(double* dest, int64_t start, int32_t count) {
  assert(start >= 0 && count >= 0 && start + count <= Frames());
  TBINARYRESOURCE& res = reader_->Resource();
  // Within Frames() the frames lie inside the "data" chunk, so the
  // position stays within the reader's data offset plus size.
  const int64_t position = reader_->DataOffset() + start * FrameBytes();
  // count × FrameBytes() stays within the int32 range because Frames() does.
  const int32_t bytes = count * FrameBytes();
  res.SetPosition(position);
  // The buffer only grows and is kept between calls, so repeated reads of the same size allocate
  // nothing.
  if (bytes_.size() < static_cast<size_t>(bytes)) bytes_.resize(static_cast<size_t>(bytes));
  res.Read(bytes_.data(), bytes);
  // Format tag 3 is the WAV IEEE-float tag.
  ConvertSamples(bytes_.data(), dest, Bits(), Channels(), count, reader_->FormatTag() == 3);
}

void TWAVLOADER::ReserveFrames(int32_t frames) {
  // A negative request is treated as 0 and a request is capped at the file's length. Example: with
  // 1000 frames of 4 bytes, a request for 4096 frames reserves 4000 bytes.
  const int64_t bytes = std::min<int64_t>(std::max(frames, 0), Frames()) * FrameBytes();
  if (bytes_.size() < static_cast<size_t>(bytes)) bytes_.resize(static_cast<size_t>(bytes));
}

// --------------------------------------------------------- memory loader --

TMEMLOADER::TMEMLOADER(const TSAMPLESOURCE& source) : TMEMLOADER(source, true) {}

TMEMLOADER::TMEMLOADER(const TSAMPLESOURCE& source, bool needsData)
    : data_(static_cast<const uint8_t*>(source.Data)), isFloat_(source.IsFloat != 0) {
  // Frames is checked to be non-negative before BytesFit uses it; BytesFit bounds the callback's
  // byte offsets for the stream loader as well.
  const bool supported = IsConvertibleWidth(source.Bits) && source.Channels >= 1 &&
                         source.Channels <= TWAVREADER::MaxChannels && source.SampleRate > 0 &&
                         source.Frames >= 0 &&
                         BytesFit(source.Frames, source.Bits / 8 * source.Channels);
  if (!supported)
    Raise<ELOADERUNSUPPORTEDSOURCE>(
        kTable, "sloaderunsupportedsource",
        {source.Bits, source.Channels, source.SampleRate, source.Frames});
  // A source of zero frames may have no data; the stream loader skips this check because its data
  // comes from the callback.
  if (needsData && data_ == nullptr && source.Frames > 0)
    Raise<ELOADERUNSUPPORTEDSOURCE>(kTable, "sloadersourcewithoutdata");
  SetFormat(source.Frames, source.SampleRate, source.Channels, source.Bits);
}

void TMEMLOADER::ReadFrames(double* dest, int64_t start, int32_t count) {
  assert(start >= 0 && count >= 0 && start + count <= Frames());
  // In range by the precondition, since Frames() × FrameBytes() was bounded when the loader was
  // made.
  ConvertSamples(data_ + start * FrameBytes(), dest, Bits(), Channels(), count, isFloat_);
}

// --------------------------------------------------------- stream loader --

TSTREAMLOADER::TSTREAMLOADER(const TSAMPLESOURCE& source, TREADCALLBACK readCallback)
    : TMEMLOADER(source, false), readCallback_(readCallback) {
  // Runs after the TMEMLOADER checks, so an unsupported format is reported before a missing
  // callback.
  if (readCallback_ == nullptr) Raise<ELOADERUNSUPPORTEDSOURCE>(kTable, "sloadersourcewithoutdata");
}

void TSTREAMLOADER::ReadFrames(double* dest, int64_t start, int32_t count) {
  assert(start >= 0 && count >= 0 && start + count <= Frames());
  // Both stay within Frames() x FrameBytes(), which the constructor bounded
  // to the callback's int32 offsets and counts.
  const auto offset = static_cast<int32_t>(start * FrameBytes());
  const int32_t bytes = count * FrameBytes();
  const void* data = nullptr;
  const int32_t result = readCallback_(&data, offset, bytes);
  // Any non-zero callback result is a failure, whatever the data pointer holds.
  if (result != 0) Raise<EXCEPTION>(kTable, "sloaderreaderror", {result});
  // A request of zero frames accepts a null address.
  if (data == nullptr && count > 0) Raise<EXCEPTION>(kTable, "sloadercallbackwithoutdata");
  ConvertSamples(data, dest, Bits(), Channels(), count, IsFloat());
}

}  // namespace kvx

namespace kvx {

// ----------------------------------------------------------- push loader --

TPUSHLOADER::TPUSHLOADER(int32_t sampleRate, int32_t channels, int32_t bits, bool isFloat)
    : isFloat_(isFloat) {
  // Only asserted: callers must pass a convertible width and a valid channel count.
  assert(IsConvertibleWidth(bits) && channels >= 1 && channels <= TWAVREADER::MaxChannels);
  // The length is unknown until the last chunk has been taken whole.
  SetFormat(UnknownLength, sampleRate, channels, bits);
}

void TPUSHLOADER::Offer(const void* data, int64_t frames, bool last) {
  assert(frames >= 0 && (data != nullptr || frames == 0));
  chunk_ = static_cast<const uint8_t*>(data);
  // The new chunk is numbered from the first frame not taken. Example: after 60 of a 100-frame
  // chunk were taken, a 50-frame Offer covers frames 60..109, so the caller puts the 40 untaken
  // frames at the start of its next chunk.
  chunkFirst_ = taken_;
  chunkEnd_ = taken_ + frames;
  last_ = last;
}

void TPUSHLOADER::Restart() {
  chunk_ = nullptr;
  chunkFirst_ = chunkEnd_ = taken_ = 0;
  last_ = false;
  // Forgets a length learnt from an earlier last chunk.
  SetLength(UnknownLength);
}

int32_t TPUSHLOADER::ReadFramesUpTo(double* dest, int64_t start, int32_t count) {
  assert(start >= taken_ && count >= 0);
  // Frames before `start` are not needed: they are taken unread.
  taken_ = std::min(start, chunkEnd_);
  const auto frames = static_cast<int32_t>(std::clamp<int64_t>(chunkEnd_ - start, 0, count));
  if (frames > 0) ReadFrames(dest, start, frames);
  // Once the last chunk has been taken whole, Frames() becomes its end, so later requests see a
  // known length.
  if (last_ && taken_ == chunkEnd_) SetLength(chunkEnd_);
  return frames;
}

void TPUSHLOADER::ReadFrames(double* dest, int64_t start, int32_t count) {
  assert(start >= chunkFirst_ && count >= 0 && start + count <= chunkEnd_);
  // Offsets are relative to the chunk, whose first byte holds input frame chunkFirst_.
  ConvertSamples(chunk_ + (start - chunkFirst_) * FrameBytes(), dest, Bits(), Channels(), count,
                 isFloat_);
  // Reading moves taken_ past the frames read.
  taken_ = start + count;
}

}  // namespace kvx
