// The engine library's C entry points. Each runs the engine behind a wall
// that nothing thrown can pass: every failure, std::bad_alloc included,
// becomes Failed = 1 and its message text in the caller's record (and in
// full in the thread's last message). The stream calls check their
// arguments, turn the formats into the engine's widths and run the engine's
// push mode: the same run loop as a file conversion.
#include "kvx.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "engine/resampler.h"
#include "engine/sampleencoding.h"
#include "engine/startup.h"
#include "engine/wavtool.h"
#include "foundation/baseexceptions.h"

namespace kvx {
namespace {

// Message keys and their format texts; the braced arguments given to Raise fill the %d, %s and
// %.4x placeholders in order.
constexpr MessageEntry kMessages[] = {
    {"skvxinvalidbits", "Invalid output bit depth %d"},
    {"skvxinvalidquality", "Invalid quality index %d"},
    {"skvxinvalidrate", "Invalid resample rate"},
    {"skvxinvalidsetrate", "Invalid sample rate %d for the output header"},
    {"skvxunexpected", "Unexpected failure in the conversion engine"},
    {"skvxinvalidinputformat", "Invalid input sample format %d"},
    {"skvxinvalidoutputformat", "Invalid output sample format %d"},
    {"skvxinvalidstream", "No stream given"},
    {"skvxnegativeframes", "Invalid %s frame count %s"},
    {"skvxbufferwithoutmemory", "No %s memory given for %s frames"},
    {"skvxinputafterend", "Input without the end of the input after the end was given"},
    {"skvxstreambroken", "The stream failed before and must be reset: %s"},
    {"skvxoutputtoosmall", "The output holds %s frames where %s are converted"},
    {"skvxinvalidflags", "Invalid stream option flags %.4x"},
};
constexpr UnitMessageTable<kMessages> kTable{};

// Every argument check in this file raises this type, and Guarded reports it like any other
// failure.
KVX_DECLARE_EXCEPTION(EKVXINVALIDARGUMENT, EXCEPTION);

// The process-wide objects live from the first call until the library is
// unloaded (or the process ends): started on first use, shut down in reverse
// order by the destructor of the function-local static.
void EnsureStarted() { static ScopedStartUp lifetime; }

// A null record is allowed; only the first message byte is reset, which is enough to make the text
// empty.
void ClearRecord(TKvxErrorInfo* info) noexcept {
  if (info == nullptr) return;
  info->Failed = 0;
  info->Message[0] = '\0';
}

// The whole message of this thread's last failure.
thread_local std::string lastErrorMessage;

// The copy may need memory; catching here keeps the function noexcept, so a failure report can
// never throw out of Guarded's handlers.
void KeepLastMessage(const char* text) noexcept {
  try {
    lastErrorMessage = text;
  } catch (...) {
    lastErrorMessage.clear();  // no memory for the copy: the record still holds the start
  }
}

// Stores `text` cut to fit with its terminating NUL; a cut never splits a
// UTF-8 sequence. The whole text becomes the thread's last message.
void FailRecord(TKvxErrorInfo* info, const char* text) noexcept {
  // A null text still marks the record as failed, with an empty message.
  if (text == nullptr) text = "";
  KeepLastMessage(text);
  // The last message is kept even without a record, so callers that pass no record can still read
  // it through kvx_lastErrorMessage.
  if (info == nullptr) return;
  info->Failed = 1;
  // strnlen reads at most the buffer's size, so a result equal to the size means the text does not
  // fit.
  size_t length = strnlen(text, KVX_ERROR_MESSAGE_SIZE);
  // Leaves room for the NUL, then steps back over continuation bytes (10xxxxxx). Example with an
  // 8-byte buffer and a 3-byte character at bytes 6..8: length starts at 7, text[7] is a
  // continuation byte so length drops to 6, text[6] is the lead byte, and bytes 0..5 are copied.
  if (length == KVX_ERROR_MESSAGE_SIZE) {
    length = KVX_ERROR_MESSAGE_SIZE - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(info->Message, text, length);
  // Zero-fills the rest, so the message is always terminated and no bytes of an earlier message
  // remain.
  std::memset(info->Message + length, 0, KVX_ERROR_MESSAGE_SIZE - length);
}

// Runs `body` and reports its outcome in `info`; nothing escapes.
template <class Body>
void Guarded(TKvxErrorInfo* info, Body&& body) noexcept {
  // Startup runs inside the try, so a startup failure is reported like a body failure. The record
  // is cleared only after a successful body; success leaves the thread's last message as it was.
  try {
    EnsureStarted();
    body();
    ClearRecord(info);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is caught before std::exception, its base, so the library's own out-of-memory
    // text replaces the allocator's what().
    FailRecord(info, BaseExceptionMessages().Text("soutofmemory").data());
  } catch (const std::exception& error) {
    FailRecord(info, error.what());
  } catch (...) {
    // Throws of other types get a fixed text.
    FailRecord(info, kTable.Text("skvxunexpected").data());
  }
}

// Constructing a std::string from a null pointer is undefined, so a null name becomes empty and
// the engine fails on it as on any bad name.
std::string NameOrEmpty(const char* name) {
  return name != nullptr ? std::string(name) : std::string();
}

// The engine trusts its callers for these; a C boundary cannot.
void CheckConversionArguments(int32_t setRate, int32_t outputBits, int32_t qualityIndex,
                              double resampleRate) {
  // Each check raises on the first bad argument, so the caller learns about one fault at a time.
  if (setRate <= 0) Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidsetrate", {setRate});
  if (!IsOutputWidth(outputBits))
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidbits", {outputBits});
  // Quality indices run from 0 to 4 inclusive.
  if (qualityIndex < 0 || qualityIndex > 4)
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidquality", {qualityIndex});
  // isfinite is needed because NaN fails `<= 0` as well as `> 0` and would otherwise pass.
  if (!std::isfinite(resampleRate) || resampleRate <= 0)
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidrate");
}

void ReadWavInfo(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample) {
  // The values are read into locals before Destroy and written out only afterwards, so a failed
  // open leaves the caller's variables untouched; null outputs are skipped.
  TWAVREADER reader(NameOrEmpty(fileName));
  const int32_t rate = reader.SampleRate();
  const int32_t bits = reader.Width();
  reader.Destroy();
  if (sampleRate != nullptr) *sampleRate = rate;
  if (bitsPerSample != nullptr) *bitsPerSample = bits;
}

// One conversion; the engine reports Process's failure before Destroy's.
void Convert(const char* inputFile, const char* outputFile, int32_t setRate, int32_t outputBits,
             int32_t qualityIndex, int32_t reservedFlag, double resampleRate,
             const int32_t* cancelFlag, TPROGRESSCALLBACK progressCallback, void* userData) {
  // The arguments are checked before any file is opened.
  CheckConversionArguments(setRate, outputBits, qualityIndex, resampleRate);
  RunConversion(NameOrEmpty(inputFile), NameOrEmpty(outputFile), setRate, outputBits, qualityIndex,
                reservedFlag, resampleRate, cancelFlag, progressCallback, userData);
}

// ---------------------------------------------------------------- streams --

// A sample format as the engine's loaders and ditherers know it.
struct SampleWidth {
  int32_t Bits;
  // Separates 32-bit integers from 32-bit floats; the other widths have only one form each.
  bool IsFloat;
};

// Returns false for an unknown format and leaves `width` unchanged.
bool WidthOfFormat(int32_t format, SampleWidth& width) {
  switch (format) {
    case KVX_FORMAT_UINT8:
      width = {8, false};
      return true;
    case KVX_FORMAT_INT16:
      width = {16, false};
      return true;
    case KVX_FORMAT_INT24:
      width = {24, false};
      return true;
    case KVX_FORMAT_INT32:
      width = {32, false};
      return true;
    case KVX_FORMAT_FLOAT32:
      width = {32, true};
      return true;
    case KVX_FORMAT_FLOAT64:
      width = {64, true};
      return true;
    default:
      return false;
  }
}

// Any flag bit outside this mask is refused as an invalid option.
constexpr uint32_t kKnownStreamFlags = KVX_STREAM_SEEDED | KVX_STREAM_BUILD_TABLE;

TRESAMPLER::PushSettings PushSettingsOf(double inputRate, double outputRate, int32_t channels,
                                        int32_t qualityIndex, int32_t inputFormat,
                                        int32_t outputFormat, const TKvxStreamOptions* options) {
  SampleWidth in{};
  SampleWidth out{};
  // The input format is checked first, so a bad input format is reported even when the output
  // format is bad too.
  if (!WidthOfFormat(inputFormat, in))
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidinputformat", {inputFormat});
  // Integer output goes up to 24 bits; 32 bits are floats.
  if (!WidthOfFormat(outputFormat, out) || outputFormat == KVX_FORMAT_INT32)
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidoutputformat", {outputFormat});
  const TKvxStreamOptions none{};
  // Without options the defaults of a value-initialised TKvxStreamOptions apply.
  const TKvxStreamOptions& o = options != nullptr ? *options : none;
  // The message shows the whole flag word, not only its unknown bits.
  if ((o.Flags & ~kKnownStreamFlags) != 0)
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidflags", {static_cast<int32_t>(o.Flags)});
  TRESAMPLER::PushSettings settings;
  settings.InputRate = inputRate;
  settings.OutputRate = outputRate;
  settings.Channels = channels;
  settings.QualityIndex = qualityIndex;
  settings.InputBits = in.Bits;
  settings.InputIsFloat = in.IsFloat;
  // Only the width is passed on: with INT32 refused above, 32 and 64 output bits can only be float
  // formats.
  settings.OutputBits = out.Bits;
  settings.Seeded = (o.Flags & KVX_STREAM_SEEDED) != 0;
  settings.DitherSeed = o.DitherSeed;
  settings.BuildWholeTable = (o.Flags & KVX_STREAM_BUILD_TABLE) != 0;
  settings.Threads = o.Threads;
  return settings;
}

// A caller's buffer of `frames` frames at `data`: none may be negative,
// and frames need memory.
void CheckBuffer(const char* which, const void* data, int64_t frames) {
  // The message names the buffer ("input" or "output") and the count.
  if (frames < 0) {
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxnegativeframes", {which, std::to_string(frames)});
  }
  // A buffer of zero frames may have a null pointer.
  if (frames > 0 && data == nullptr) {
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxbufferwithoutmemory", {which, std::to_string(frames)});
  }
}

}  // namespace
}  // namespace kvx

// The stream behind the C handle.
struct TKvxStream {
  // Owned by the stream, so kvx_streamDelete frees the engine with it.
  std::unique_ptr<kvx::TRESAMPLER> Engine;
  // For example, 44100 Hz in and 48000 Hz out give about 1.0884; kvx_streamDelay uses it.
  double OutputPerInput;  // outputRate / inputRate
  // Set only after a successful Push that carried the end, and cleared only by kvx_streamReset.
  bool EndGiven = false;  // a call has said that no input follows
  // While this is non-empty, every process call fails with this text until kvx_streamReset.
  std::string BrokenBy;   // the failure that broke the stream, "" while it works
};

namespace kvx {
namespace {

TKvxStream* CreateStream(const TRESAMPLER::PushSettings& settings) {
  // The stream is held by unique_ptr until the engine exists, so a failing CreateForPush frees it.
  // release() then hands ownership to the C caller, who frees it with kvx_streamDelete.
  auto stream = std::make_unique<TKvxStream>();
  stream->Engine = TRESAMPLER::CreateForPush(settings);
  stream->OutputPerInput = settings.OutputRate / settings.InputRate;
  return stream.release();
}

TKvxStream& CheckedStream(TKvxStream* stream) {
  if (stream == nullptr) Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidstream");
  return *stream;
}

void ProcessChunk(TKvxStream* handle, const void* input, int64_t inputFrames, bool endOfInput,
                  void* output, int64_t outputFrames, int64_t* inputUsed, int64_t* outputDone) {
  // The argument checks come before the broken check, and none of them sets BrokenBy, so a bad
  // call is reported without breaking a working stream.
  TKvxStream& stream = CheckedStream(handle);
  CheckBuffer("input", input, inputFrames);
  CheckBuffer("output", output, outputFrames);
  if (!stream.BrokenBy.empty()) Raise<EXCEPTION>(kTable, "skvxstreambroken", {stream.BrokenBy});
  // Once the end has been given, later calls may still pass the end to collect more output, but
  // they may not pass new input.
  if (stream.EndGiven && !endOfInput) Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinputafterend");
  TRESAMPLER::PushResult result{};
  // An engine failure marks the stream broken and is then rethrown, so that Guarded reports it to
  // the caller.
  try {
    result = stream.Engine->Push(input, inputFrames, endOfInput, output, outputFrames);
  } catch (const std::bad_alloc&) {
    stream.BrokenBy = BaseExceptionMessages().Text("soutofmemory");
    throw;
  } catch (const std::exception& failure) {
    stream.BrokenBy = failure.what();
    throw;
  }
  // EndGiven changes only after a successful Push.
  stream.EndGiven = stream.EndGiven || endOfInput;
  // The counts are written only on success; null pointers are skipped.
  if (inputUsed != nullptr) *inputUsed = result.Consumed;
  if (outputDone != nullptr) *outputDone = result.Produced;
}

void ResampleBuffer(const void* input, int64_t inputFrames,
                    const TRESAMPLER::PushSettings& settings, void* output, int64_t outputFrames,
                    int64_t* clipped) {
  CheckBuffer("input", input, inputFrames);
  CheckBuffer("output", output, outputFrames);
  const std::unique_ptr<TRESAMPLER> engine = TRESAMPLER::CreateForPush(settings);
  // The length comes from the input/output rate ratio, the same ratio kvx_outputLength uses, so a
  // caller can size `output` with that function.
  const int64_t length =
      TRESAMPLER::OutputLengthFor(inputFrames, settings.InputRate / settings.OutputRate);
  // The too-small output is refused before anything is pushed, so the output buffer is left
  // unwritten.
  if (outputFrames < length) {
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxoutputtoosmall",
                               {std::to_string(outputFrames), std::to_string(length)});
  }
  // The output has room for every frame, so one push takes the whole input.
  const TRESAMPLER::PushResult result =
      engine->Push(input, inputFrames, true, output, outputFrames);
  // These assertions are active only in builds without NDEBUG; `result` is otherwise unused, hence
  // the void cast below.
  assert(engine->PushFinished() && result.Consumed == inputFrames && result.Produced == length);
  (void)result;
  if (clipped != nullptr) *clipped = engine->ClippedSamples();
}

// NaN and infinities fail isfinite, and rates above the engine's MaxRate are refused as well.
bool RateInRange(double rate) {
  return std::isfinite(rate) && rate > 0 && rate <= TRESAMPLER::MaxRate;
}

}  // namespace
}  // namespace kvx

extern "C" {

KVX_API void kvx_getWAVInfo(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample,
                            TKvxErrorInfo* errorInfo) {
  kvx::Guarded(errorInfo, [&] { kvx::ReadWavInfo(fileName, sampleRate, bitsPerSample); });
}

KVX_API void kvx_execute2(const char* inputFile, const char* outputFile, int32_t setRate,
                          int32_t outputBits, int32_t qualityIndex, int32_t reservedFlag,
                          double resampleRate, const int32_t* cancelFlag,
                          TPROGRESSCALLBACK progressCallback, void* userData,
                          TKvxErrorInfo* errorInfo) {
  kvx::Guarded(errorInfo, [&] {
    kvx::Convert(inputFile, outputFile, setRate, outputBits, qualityIndex, reservedFlag,
                 resampleRate, cancelFlag, progressCallback, userData);
  });
}

// The pointer refers to this thread's string: it stays valid until the next failure on the same
// thread, and it is empty if that thread has had no failure yet.
KVX_API const char* kvx_lastErrorMessage(void) { return kvx::lastErrorMessage.c_str(); }

KVX_API TKvxStream* kvx_streamCreate(double inputRate, double outputRate, int32_t channels,
                                     int32_t qualityIndex, int32_t inputFormat,
                                     int32_t outputFormat, const TKvxStreamOptions* options,
                                     TKvxErrorInfo* errorInfo) {
  // Stays null on any failure, because the assignment happens only after CreateStream returns.
  TKvxStream* stream = nullptr;
  kvx::Guarded(errorInfo, [&] {
    stream = kvx::CreateStream(kvx::PushSettingsOf(inputRate, outputRate, channels, qualityIndex,
                                                   inputFormat, outputFormat, options));
  });
  return stream;
}

KVX_API void kvx_streamProcess(TKvxStream* stream, const void* input, int64_t inputFrames,
                               int32_t endOfInput, void* output, int64_t outputFrames,
                               int64_t* inputUsed, int64_t* outputDone, TKvxErrorInfo* errorInfo) {
  kvx::Guarded(errorInfo, [&] {
    kvx::ProcessChunk(stream, input, inputFrames, endOfInput != 0, output, outputFrames, inputUsed,
                      outputDone);
  });
}

KVX_API int32_t kvx_streamFinished(const TKvxStream* stream) {
  // 0 for a null stream.
  return stream != nullptr && stream->Engine->PushFinished() ? 1 : 0;
}

KVX_API int64_t kvx_streamInputNeeded(const TKvxStream* stream, int64_t outputFrames) {
  // -1 marks a null stream; otherwise the answer is the engine's.
  if (stream == nullptr) return -1;
  return stream->Engine->InputNeededFor(outputFrames);
}

KVX_API double kvx_streamDelay(const TKvxStream* stream) {
  if (stream == nullptr) return 0.0;
  const kvx::TRESAMPLER& engine = *stream->Engine;
  // Output frames still owed for the input taken so far: input taken × out/in − output handed
  // over. For example, at 44100 to 48000 Hz, with 441 frames taken and 400 handed over, 441 ×
  // 48000 / 44100 = 480, and 480 − 400 = 80.
  return static_cast<double>(engine.InputTaken()) * stream->OutputPerInput -
         static_cast<double>(engine.OutputHandedOver());
}

KVX_API int64_t kvx_streamClipped(const TKvxStream* stream) {
  // 0 for a null stream.
  return stream != nullptr ? stream->Engine->ClippedSamples() : 0;
}

KVX_API void kvx_streamReset(TKvxStream* stream, TKvxErrorInfo* errorInfo) {
  // Reset is the only way back from a broken stream; a null handle is reported as a failure.
  kvx::Guarded(errorInfo, [&] {
    TKvxStream& checked = kvx::CheckedStream(stream);
    checked.Engine->Restart();
    checked.EndGiven = false;
    checked.BrokenBy.clear();
  });
}

// Deleting null does nothing.
KVX_API void kvx_streamDelete(TKvxStream* stream) { delete stream; }

KVX_API int64_t kvx_outputLength(double inputRate, double outputRate, int64_t inputFrames) {
  // -1 marks rates out of range or a negative frame count.
  if (!kvx::RateInRange(inputRate) || !kvx::RateInRange(outputRate) || inputFrames < 0) return -1;
  try {
    // Any exception from OutputLengthFor is turned into -1, so nothing escapes this entry point
    // either.
    return kvx::TRESAMPLER::OutputLengthFor(inputFrames, inputRate / outputRate);
  } catch (const std::exception&) {
    return -1;  // past what a conversion can produce
  }
}

KVX_API void kvx_resampleBuffer(const void* input, int64_t inputFrames, double inputRate,
                                double outputRate, int32_t channels, int32_t qualityIndex,
                                int32_t inputFormat, int32_t outputFormat,
                                const TKvxStreamOptions* options, void* output,
                                int64_t outputFrames, int64_t* clipped, TKvxErrorInfo* errorInfo) {
  // The format, flag and rate settings are built and checked before the buffers are.
  kvx::Guarded(errorInfo, [&] {
    kvx::ResampleBuffer(input, inputFrames,
                        kvx::PushSettingsOf(inputRate, outputRate, channels, qualityIndex,
                                            inputFormat, outputFormat, options),
                        output, outputFrames, clipped);
  });
}

}  // extern "C"
