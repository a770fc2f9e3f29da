// TRESAMPLER: the conversion engine. Reads frames through a sample loader,
// resamples them with a windowed-sinc polyphase filter, converts them to the
// output format (dithered integers or floats) and delivers them to a WAV
// file, to the caller's memory or to a callback.
//
// One conversion is always Create (or CreateFromMemory / CreateFromStream),
// then Process once, then Destroy. In file mode the output file's header is
// written only by Destroy, so the engine is destroyed after Process in every
// case, also when Process failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

  int32_t TapCount() const { return TapCount_; }
  int32_t Channels() const { return Channels_; }
  // Frames the conversion produces; at most MaxFrames.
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

  void Setup(int32_t qualityIndex);
  void DesignFilter(const FilterSpec& spec);
  // Makes the worker pool, with as many threads as the conversion of
  // OutputLength frames can use, and the buffers of the run loop.
  void StartThreadsAndBuffers();
  // OutputLength for an input of `inputFrames` frames at the current Ratio;
  // refuses either count past MaxFrames.
  int64_t ComputeOutputLength(int64_t inputFrames) const;

  // Process steps.
  struct RunState;
  // Places the next output frames, from output slot `firstSlot` on, in
  // conversion order, reading the cancel flag before each, until the output
  // buffer is full or the next frame needs a new input block; sets
  // run.finished when the conversion ends after them (cancelled, OutputLength
  // reached, or the input used up). Returns the number of frames placed.
  int32_t PlanNextFrames(RunState& run, const int32_t* cancelFlag, int32_t firstSlot)
      KVX_REQUIRES(ComputeInputs_);
  void LoadInputBlock(RunState& run) KVX_REQUIRES(ComputeInputs_);
  // Records the next output frame's input slot, table row and fraction in
  // plan slot `index`, and requests its row.
  void PlaceFrame(const RunState& run, int32_t index) KVX_REQUIRES(ComputeInputs_);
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
  void PadOutput();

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
  int64_t OutputLength_ = 0;
  int64_t OutputDone_ = 0;
  int32_t OutputBits_ = 0;
  double ResampleRate_ = 0;
  // The input block split per channel, and the kernels.
  ChannelArrays ChannelArrays_ KVX_GUARDED_BY(ComputeInputs_);
  std::vector<std::unique_ptr<TDITHERER>> Ditherers_;  // integer output only, one per channel
  std::unique_ptr<TWAVWRITER> Writer_;                 // file mode only
  TWRITECALLBACK WriteCallback_ = nullptr;             // stream mode only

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
