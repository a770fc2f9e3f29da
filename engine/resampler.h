// TRESAMPLER: the conversion engine. Reads frames through a sample loader,
// resamples them with a windowed-sinc polyphase filter, converts them to the
// output format (dithered integers or floats) and delivers them to a WAV
// file, to the caller's memory or to a callback.
//
// One conversion is always Create (or CreateFromMemory / CreateFromStream),
// then Process once, then Destroy. In file mode the output file's header is
// written only by Destroy, so the engine is destroyed after Process in every
// case, also when Process failed.
//
// Push mode (CreateForPush) serves audio held by the caller, of any length:
// the caller hands over input frames chunk by chunk with Push and takes the
// output frames that are ready into its own buffer. Every mode runs the same
// core: the run loop places output frames whose input is at hand, loading
// each input frame once and in order, and computes them; the frames, and so
// the output, are the same whatever the chunks, the mode or the threads.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/accessories.h"
#include "engine/channelarrays.h"
#include "engine/filterdesign.h"
#include "engine/filtertable.h"
#include "engine/largeblock.h"
#include "engine/loaders.h"
#include "engine/workerpool.h"
#include "foundation/baseexceptions.h"
#include "foundation/threadannotations.h"
#include "kvx.h"

namespace kvx {

class TDITHERER;
class TWAVWRITER;

// The progress callback, TPROGRESSCALLBACK, is declared in "kvx.h": the
// engine library hands its callers' callback to Process as it is, so the
// library boundary's C declaration is the only one.

extern "C" {
// Stream-mode output: `*data` holds the address of `count` converted bytes,
// valid during the call only. Returns 0 on success; any other value ends the
// conversion with "Write error " and that value.
typedef int32_t (*TWRITECALLBACK)(const void** data, int32_t count);
}

class TRESAMPLER {
 public:
  // Frames per input block advance, per output delivery and per progress step.
  static constexpr int32_t BlockFrames = 16384;
  // The most input or output frames a conversion takes: 2^53, up to which
  // a double holds every frame number exactly, so that the running input
  // position and the output length computed from it stay exact. Create and
  // CreateFromStream refuse more; memory mode counts in int32.
  static constexpr int64_t MaxFrames = int64_t{1} << 53;

  // File mode: converts the WAV file `inputFile` into a new WAV file
  // `outputFile` whose header carries `setRate`. Only `resampleRate` (Hz)
  // and the input's rate decide the conversion; `reservedFlag` is ignored.
  // The output file is created last, so a failure of the input or the
  // filter design leaves no output file. A failure leaves nothing behind.
  // Requires: IsOutputWidth(outputBits); 0 <= qualityIndex <= 4.
  static std::unique_ptr<TRESAMPLER> Create(const std::string& inputFile,
                                            const std::string& outputFile, int32_t setRate,
                                            int32_t outputBits, int32_t qualityIndex,
                                            int32_t reservedFlag, double resampleRate);

  // Memory mode: converts the samples `source` describes into
  // `outputMemory`, which holds `outputFrames` frames of
  // (outputBits div 8) x channels bytes and stays the caller's. Refuses a
  // negative `outputFrames`, and no memory for a positive one; the memory
  // loader refuses sources it cannot read (other than one or two channels,
  // among others).
  static std::unique_ptr<TRESAMPLER> CreateFromMemory(const TSAMPLESOURCE& source,
                                                      void* outputMemory, int32_t outputFrames,
                                                      double resampleRate, int32_t outputBits,
                                                      int32_t qualityIndex);

  // Stream mode: the input's format and length come from `source`, its bytes
  // from `readCallback`; the converted bytes go to `writeCallback`. Refuses a
  // missing write callback; the stream loader refuses sources it cannot read
  // and a missing read callback.
  static std::unique_ptr<TRESAMPLER> CreateFromStream(const TSAMPLESOURCE& source,
                                                      double resampleRate, int32_t outputBits,
                                                      int32_t qualityIndex,
                                                      TREADCALLBACK readCallback,
                                                      TWRITECALLBACK writeCallback);

  // Push mode. Refuses settings no conversion can follow
  // (ERESAMPLERINVALIDSETTINGS): rates that are not finite numbers from
  // above 0 to MaxRate, channels outside 1 .. TWAVREADER::MaxChannels, an
  // input width ConvertSamples cannot read, an output width other than
  // those of IsOutputWidth, a quality outside 0 .. 4, threads below 0.
  struct PushSettings {
    double InputRate = 0;   // Hz
    double OutputRate = 0;  // Hz
    int32_t Channels = 0;
    int32_t QualityIndex = 0;
    int32_t InputBits = 0;      // 8 (unsigned), 16, 24, 32 (integer or float) or 64 (float)
    bool InputIsFloat = false;  // matters for 32 bits only
    int32_t OutputBits = 0;     // as for Create
    // The dither generator's start: from DitherSeed when Seeded, otherwise
    // as a file conversion takes it (FreshDitherGenerator).
    bool Seeded = false;
    uint32_t DitherSeed = 0;
    // Every row of the filter table is built at creation, so that Push
    // allocates nothing.
    bool BuildWholeTable = false;
    // The most threads to compute with, the caller's included; 0: as many
    // as ConversionThreads() gives.
    int32_t Threads = 0;
  };
  static constexpr double MaxRate = 2147483647.0;
  static std::unique_ptr<TRESAMPLER> CreateForPush(const PushSettings& settings);

  // What one Push call did.
  struct PushResult {
    int64_t Consumed;  // input frames taken from the chunk (read or skipped)
    int64_t Produced;  // output frames written to the caller's buffer
  };
  // Push mode: takes input frames from `input` (`inputFrames` frames in the
  // input format, interleaved) as far as the conversion can use them, and
  // writes the output frames that are ready, up to `outputCapacity` frames,
  // to `output` (in the output format, interleaved). `last` says that no
  // input follows this chunk: once it is taken whole, the frames that wait
  // for the input's end follow, then the zero tail up to the output length
  // that OutputLength gives. Frames the caller's buffer cannot take wait for
  // the next call, which may bring no input. Float output comes as soon as
  // it is computed; integer output in whole blocks of BlockFrames frames
  // (and the last, shorter one), since the dither runs over whole blocks,
  // channel after channel, as a file conversion dithers them. Input beyond
  // what the conversion can hold before its output is taken stays unread:
  // PushResult says how much was taken.
  // Requires: push mode; `input` holds inputFrames frames (may be null when
  // 0); `output` has room for outputCapacity frames; after a call with
  // `last` whose chunk was not taken whole, the next calls bring the rest
  // of it, again with `last`.
  PushResult Push(const void* input, int64_t inputFrames, bool last, void* output,
                  int64_t outputCapacity);
  // Push mode: every output frame has been handed over.
  bool PushFinished() const { return PushDone_; }
  // Push mode: starts a new stream with the same settings, keeping the
  // filter table, the threads and the buffers. A seeded dither generator
  // starts again from its seed.
  void Restart();
  // Push mode: the input frames taken so far and the output frames handed
  // over so far.
  int64_t InputTaken() const;
  int64_t OutputHandedOver() const { return PushHandedOver_; }
  // Push mode: how many more input frames the caller must hand over (beyond
  // InputTaken()) so that `outputFrames` more output frames come out without
  // the end of the input; 0 when they are ready already.
  int64_t InputNeededFor(int64_t outputFrames) const;

  TRESAMPLER(const TRESAMPLER&) = delete;
  TRESAMPLER& operator=(const TRESAMPLER&) = delete;
  // Frees what Destroy has not; swallows failures.
  ~TRESAMPLER();

  // Converts the whole input and returns the number of frames delivered:
  // OutputLength after a complete conversion in file or stream mode,
  // otherwise (cancelled, or memory mode) the frames computed. Calls
  // `progressCallback` (when given) with (0, OutputLength) first and after
  // every BlockFrames frames with the frames produced so far, both as
  // ScaleProgress gives them for the callback's int32 arguments;
  // `*cancelFlag` (when given) is read before every frame and a nonzero
  // value stops the conversion there.
  // Requires: called once, before Destroy.
  int64_t Process(const int32_t* cancelFlag, TPROGRESSCALLBACK progressCallback, void* userData);

  // Frees the filter, the buffers, the ditherers and the loader, then the
  // writer, which writes the output file's header with the frames actually
  // written. Raises what the writer raises; the engine may then still be
  // deleted. Idempotent.
  void Destroy();

  // The output frames an input of `inputFrames` frames gives at `ratio`
  // (input rate / output rate): the nearest whole number to
  // inputFrames / ratio, a half rounding up. Refuses either count past
  // MaxFrames.
  static int64_t OutputLengthFor(int64_t inputFrames, double ratio);

  // Samples the integer output clipped to its range so far (never for float
  // output): every channel's, the zero tail's included.
  int64_t ClippedSamples() const;

  int32_t TapCount() const { return TapCount_; }
  int32_t Channels() const { return Channels_; }
  // Frames the conversion produces, at most MaxFrames; UnknownLength while
  // the length of the input is not known (a source that shows it only at its
  // end, push mode before the last chunk).
  static constexpr int64_t UnknownLength = -1;
  int64_t OutputLength() const { return OutputLength_; }
  double Ratio() const { return Ratio_; }
  // Threads the conversion computes with, the caller's included: at most
  // ConversionThreads(), and 1 for fewer than 65536 output frames.
  int32_t ComputeThreads() const { return Pool_ ? Pool_->Threads() : 1; }
  // The polyphase table: FilterTableRowCount rows of TapCount entries, of which
  // the rows the conversion has read so far are built (with those that
  // earlier conversions of the same filter built). Destroy hands it back to
  // the kept tables (TakeFilterTable).
  // Requires: Process is not running.
  const FilterTable& Table() const {
    ComputeInputs_.AssertOwned();
    return *FilterTable_;
  }

 private:
  TRESAMPLER();

  // Sets up the filter, the ditherers and the dither generator for the
  // loader's channels and `inputRate` (Hz), and the run loop's start.
  void Setup(int32_t qualityIndex, double inputRate);
  // The dither generator's start: the push settings' seed, or the one a
  // file conversion takes (ConversionDitherGenerator).
  TRANDOMNUMBERGENERATOR DitherGeneratorAtStart() const;
  // The run loop at its start, the input's length known when the loader
  // knows it.
  void ResetRun();
  void DesignFilter(const FilterSpec& spec);
  // Makes the worker pool, with as many threads as the conversion of
  // OutputLength frames can use, and the buffers of the run loop.
  void StartThreadsAndBuffers();
  // OutputLength for an input of `inputFrames` frames at the current Ratio;
  // refuses either count past MaxFrames.
  int64_t ComputeOutputLength(int64_t inputFrames) const;

  // Where the run loop stands: the input position, the input block, what
  // has been read and placed. Touched by the loop's thread only.
  struct RunState {
    int64_t inputFrames = UnknownLength;  // known once the input has ended
    // The position at which the output ends: inputFrames, or infinity while
    // it is not known.
    double endPosition = std::numeric_limits<double>::infinity();
    double position = 0;     // exact input position of the next output frame
    int64_t blockStart = 0;  // integer position at which the current block starts
    int64_t blockEnd = 0;    // blockStart + BlockFrames; 0 before the first block
    // The frames at integer positions below this one have every input frame
    // they read in the block (FrameReady).
    int64_t readyEnd = 0;
    bool hasBlock = false;  // a block has been started
    // Slots of the block set so far, from slot 0 on: the input frames from
    // blockStart - HalfTaps on, zeros before the input's start and up to
    // HalfTaps frames after its end.
    int32_t blockFilled = 0;
    int64_t nextInputFrame = 0;  // the first input frame not read yet
    int64_t placed = 0;          // frames placed, delivered or not
    bool loadsHeld = false;      // no input is read before the waiting output is delivered
    bool finished = false;       // no frame follows the ones placed last
  };

  // Process steps.
  // Places the next output frames, from output slot `firstSlot` on, in
  // conversion order, reading the cancel flag before each, until the output
  // buffer is full, the next frame needs a new input block while frames are
  // placed, or the loader has no input for the next frame yet (push mode);
  // sets run.finished when the conversion ends after them (cancelled,
  // OutputLength reached, or the input used up). Returns the number of
  // frames placed.
  int32_t PlanNextFrames(RunState& run, const int32_t* cancelFlag, int32_t firstSlot)
      KVX_REQUIRES(ComputeInputs_);
  // Starts the input block of the frames from integer position `start` on,
  // keeping the input frames of the current block that the new one holds.
  void StartInputBlock(RunState& run, int64_t start) KVX_REQUIRES(ComputeInputs_);
  // Sets further slots of the block (zeros, input frames from the loader)
  // until it is full or the loader has nothing more for now; notes the
  // input's end when the loader reaches it. Returns whether anything
  // changed.
  bool FillInputBlock(RunState& run) KVX_REQUIRES(ComputeInputs_);
  void FillZeros(RunState& run, int64_t frames) KVX_REQUIRES(ComputeInputs_);
  // Sets run.readyEnd after the block has changed.
  void NoteReadyFrames(RunState& run) const;
  // The input has ended after `inputFrames` frames.
  void EndInput(RunState& run, int64_t inputFrames);
  // The output frame at integer position `integerPosition` has every input
  // frame it reads in the block.
  bool FrameReady(const RunState& run, int64_t integerPosition) const;
  // Records the next output frame's input slot, table row and fraction in
  // plan slot `index`, and requests its row.
  void PlaceFrame(const RunState& run, int64_t integerPosition, int32_t index)
      KVX_REQUIRES(ComputeInputs_);
  // Computes the planned frames of slots first .. first+count-1 into
  // `output` and waits for them, on the caller's thread alone when they are
  // too few to share out.
  void ComputeFrames(double* output, int32_t first, int32_t count);
  // Starts computing the planned frames of slots first .. first+count-1 into
  // `output` on the worker pool, and lends ComputeInputs_ to the computing threads
  // until WaitForFrames: the caller's thread may deliver the other output
  // buffer meanwhile, but nothing that the frames read may change.
  void StartComputingFrames(double* output, int32_t first, int32_t count)
      KVX_RELEASE(ComputeInputs_);
  // Ends the computation StartComputingFrames began (if any) and takes
  // ComputeInputs_ back.
  void WaitForFrames() noexcept KVX_ASSERT_CAPABILITY(ComputeInputs_);
  static void ComputeFramesPart(void* engine, int32_t part);
  // Computes the planned frames of slots first .. first+count-1 into
  // `output`, grouped by table row with the help of `scratch`. Reads only
  // the engine's shared state, and a run of slots is a run of the output and
  // mostly of the input block, so runs on different threads neither write
  // into the same cache lines nor read much of what the other wrote.
  struct RowSort;
  void ComputeSlots(double* output, int32_t first, int32_t count, RowSort& scratch) const
      KVX_REQUIRES_SHARED(ComputeInputs_);
  // Converts `frames` frames of `samples` to the output format and hands
  // them on (file, memory or stream), after the frames delivered so far.
  void FlushOutput(const double* samples, int32_t frames);
  // Converts `frames` frames of `samples` to the output format at `dest`:
  // narrowed or copied floats, or dithered integers, channel by channel.
  void EncodeOutput(const double* samples, int32_t frames, uint8_t* dest);
  void PadOutput();
  // Push steps: hands the encoded frames not yet handed over to the
  // caller's `output`, up to `capacity` frames; returns how many.
  int64_t HandOverEncoded(uint8_t* output, int64_t capacity);
  // Computes, encodes or pads the next frames of push mode; returns false
  // when nothing can be done before more input comes.
  bool AdvancePush();
  // Encodes the computed frames of the push block not encoded yet.
  void EncodePushFrames();

  // Frees everything the engine owns except the writer, in the order Destroy
  // gives.
  void FreeAllButWriter() noexcept;

  std::unique_ptr<TLOADER> Loader_;
  // The buffers below that point into it, except the caller's memory.
  LargeBlock Buffers_;
  // (BlockFrames + TapCount) frames, interleaved.
  double* InputBlock_ KVX_PT_GUARDED_BY(ComputeInputs_) = nullptr;
  // Two buffers of BlockFrames frames, interleaved: one is computed while the
  // other is delivered. With one thread both are the same buffer.
  double* OutputSamples_[2] = {};
  // BlockFrames frames in the output format, or the caller's memory in
  // memory mode.
  uint8_t* OutputBytes_ = nullptr;
  bool MemoryMode_ = false;
  double Ratio_ = 0;  // input frames advanced per output frame
  std::unique_ptr<FilterTable> FilterTable_ KVX_PT_GUARDED_BY(ComputeInputs_);
  int32_t TapCount_ = 0;        // L, even
  int32_t FirstTapOffset_ = 0;  // 1 - L/2: first input frame used, relative to the integer position
  int32_t HalfTaps_ = 0;        // L / 2
  int32_t Channels_ = 0;
  int64_t OutputLength_ = UnknownLength;
  int64_t OutputDone_ = 0;
  int32_t OutputBits_ = 0;
  double ResampleRate_ = 0;
  // The input block split per channel, and the kernels.
  ChannelArrays ChannelArrays_ KVX_GUARDED_BY(ComputeInputs_);
  // The dither noise of this conversion alone, so that conversions on
  // several threads neither share nor disturb each other's.
  TRANDOMNUMBERGENERATOR Random_;
  std::vector<std::unique_ptr<TDITHERER>> Ditherers_;  // integer output only, one per channel
  std::unique_ptr<TWAVWRITER> Writer_;                 // file mode only
  TWRITECALLBACK WriteCallback_ = nullptr;             // stream mode only

  // Where the run loop stands (every mode; kept between Push calls).
  RunState Run_;
  // Push mode: the loader over the caller's chunks (Loader_ holds it), the
  // settings, and the output block in OutputSamples_[0] and OutputBytes_:
  // frames computed, encoded and handed over of it, and the frames of the
  // zero tail still to come once the run loop has finished.
  TPUSHLOADER* PushLoader_ = nullptr;
  PushSettings PushSettings_;
  int32_t PushComputed_ = 0;
  int32_t PushEncoded_ = 0;
  int32_t PushHandedOut_ = 0;
  int64_t PushTail_ = UnknownLength;
  int64_t PushHandedOver_ = 0;
  bool PushDone_ = false;

  // One output frame, placed but not yet computed: where its taps start in
  // InputBlock (in frames), its table row and the fraction towards the next.
  struct PlannedFrame {
    int32_t InputSlot;
    int32_t Row;
    double Fraction;
  };
  // Frames are computed grouped by table row, so that a row is read from
  // memory once per group and serves every frame that needs it from the
  // first-level cache. Sized at setup: BlockFrames entries.
  PlannedFrame* Plan_ KVX_PT_GUARDED_BY(ComputeInputs_) = nullptr;  // by output slot
  // What one run of slots needs to be sorted by row: one counter per row and
  // the run's slots in row order. One per run of a block.
  struct RowSort {
    int32_t* Counts;  // PhaseCount counters
    int32_t* Order;   // BlockFrames slots
  };
  std::vector<RowSort> RowSorts_ KVX_GUARDED_BY(ComputeInputs_);

  // The threads that compute planned frames together with the caller's.
  std::unique_ptr<WorkerPool> Pool_;
  // The frames being computed: run `part` of ComputeParts_ runs of slots
  // ComputeFirst_ .. ComputeFirst_ + ComputeCount_ - 1.
  double* ComputeOutput_ KVX_GUARDED_BY(ComputeInputs_) = nullptr;
  int32_t ComputeFirst_ KVX_GUARDED_BY(ComputeInputs_) = 0;
  int32_t ComputeCount_ KVX_GUARDED_BY(ComputeInputs_) = 0;
  int32_t ComputeParts_ KVX_GUARDED_BY(ComputeInputs_) = 0;
  // What the computing threads read: the input block and its lanes, the
  // planned frames, the table's rows and the job's slots. The run loop's
  // thread owns it while it plans (and loads blocks, and builds rows); from
  // StartComputingFrames to WaitForFrames it is lent, read only, to every
  // computing thread, and the loop's thread only delivers the other output
  // buffer. Each computing thread writes only its own slots of the output
  // buffer being computed and its own RowSort.
  HandOver ComputeInputs_;
};

// Push-mode settings no conversion can follow.
KVX_DECLARE_EXCEPTION(ERESAMPLERINVALIDSETTINGS, EXCEPTION);

// One file-mode conversion in a single call: Create, then Process, then
// Destroy in every case, so that the output file gets its header also after
// a failure of Process. Raises the first failure of Create, Process or
// Destroy; a failure of Destroy after a failed Process is dropped. Returns
// what Process returned. Arguments and requirements are those of Create and
// Process.
int64_t RunConversion(const std::string& inputFile, const std::string& outputFile, int32_t setRate,
                      int32_t outputBits, int32_t qualityIndex, int32_t reservedFlag,
                      double resampleRate, const int32_t* cancelFlag,
                      TPROGRESSCALLBACK progressCallback, void* userData);

// One progress report as TPROGRESSCALLBACK carries it.
struct ProgressReport {
  int32_t Position;
  int32_t Maximum;
};

// The report of `done` frames out of `length`: the counts themselves up to
// 2^31-1 frames; beyond, both divided (rounding down) by the same power of
// two, the smallest that brings `length` within int32, so that their ratio
// holds and each block still gives one report. A `done` past `length`
// reports as `length`, so Position <= Maximum always; done = length gives
// Position = Maximum.
// Requires: 0 <= done, 0 <= length.
ProgressReport ScaleProgress(int64_t done, int64_t length);

}  // namespace kvx
