#include "engine/resampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/convertsamples.h"
#include "engine/ditherer.h"
#include "engine/loaders.h"
#include "engine/sampleencoding.h"
#include "engine/wavtool.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"sresamplerinvalidresamplerate", "The rate to resample to must be a positive number of Hz"},
    {"sresamplertoolong", "The input or the output would exceed %s frames"},
    {"sresamplerinvalidoutputmemory", "Invalid output memory for %d frames"},
    {"sresamplermissingwritecallback", "Stream conversion needs a write callback"},
    {"sresamplerwriteerror", "Write error %d"},
    {"sresamplerinvalidrates",
     "The input and output rates must be numbers of Hz from above 0 to %s"},
    {"sresamplerinvalidchannels", "Invalid channel count %d: 1 to %d channels are converted"},
    {"sresamplerinvalidinputbits", "Invalid input sample width of %d bits"},
    {"sresamplerinvalidoutputbits", "Invalid output sample width of %d bits"},
    {"sresamplerinvalidquality", "Invalid quality index %d"},
    {"sresamplerinvalidthreads", "Invalid thread count %d"},
};

constexpr UnitMessageTable<kMessages> kTable{};

// Dither settings of every integer output: noise of about one step, and a
// very small share of the error shaping.
constexpr double kDitherGain = 1.0;
constexpr double kDitherFeedback = 3e-05;

bool Cancelled(const int32_t* cancelFlag) { return cancelFlag != nullptr && *cancelFlag != 0; }

// Runs of slots a block's frames are shared out in between threads: at
// least this many frames each, and at most a few runs per thread (one when
// there is one thread, which then sorts the whole block by row).
constexpr int32_t kLeastFramesPerPart = 1024;
constexpr int32_t kPartsPerThread = 2;
int32_t MaxComputeParts(int32_t threads) { return threads == 1 ? 1 : threads * kPartsPerThread; }

// Threads a conversion of `outputFrames` frames can use: one per run of a
// block at most, and only the caller's below kLeastFramesToShare frames,
// where making a thread and waking it for every block costs about as much
// CPU time as it saves in wall time.
constexpr int64_t kLeastFramesToShare = 4 * int64_t{TRESAMPLER::BlockFrames};
// An output of unknown length may be long.
int32_t UsefulThreads(int64_t outputFrames) {
  const bool short_ =
      outputFrames != TRESAMPLER::UnknownLength && outputFrames < kLeastFramesToShare;
  return short_ ? 1 : TRESAMPLER::BlockFrames / kLeastFramesPerPart;
}

// The output format's bytes per sample.
int32_t SampleBytes(int32_t outputBits) { return outputBits / 8; }

// Push settings as the engine checks them; the C boundary checks them
// before, with its own words for the formats.
void CheckPushSettings(const TRESAMPLER::PushSettings& s) {
  auto validRate = [](double rate) {
    return std::isfinite(rate) && rate > 0 && rate <= TRESAMPLER::MaxRate;
  };
  if (!validRate(s.InputRate) || !validRate(s.OutputRate)) {
    Raise<ERESAMPLERINVALIDSETTINGS>(kTable, "sresamplerinvalidrates",
                                     {std::to_string(static_cast<int64_t>(TRESAMPLER::MaxRate))});
  }
  if (s.Channels < 1 || s.Channels > TWAVREADER::MaxChannels) {
    Raise<ERESAMPLERINVALIDSETTINGS>(kTable, "sresamplerinvalidchannels",
                                     {s.Channels, TWAVREADER::MaxChannels});
  }
  if (!IsConvertibleWidth(s.InputBits))
    Raise<ERESAMPLERINVALIDSETTINGS>(kTable, "sresamplerinvalidinputbits", {s.InputBits});
  if (!IsOutputWidth(s.OutputBits))
    Raise<ERESAMPLERINVALIDSETTINGS>(kTable, "sresamplerinvalidoutputbits", {s.OutputBits});
  if (s.QualityIndex < 0 || s.QualityIndex > 4)
    Raise<ERESAMPLERINVALIDSETTINGS>(kTable, "sresamplerinvalidquality", {s.QualityIndex});
  if (s.Threads < 0)
    Raise<ERESAMPLERINVALIDSETTINGS>(kTable, "sresamplerinvalidthreads", {s.Threads});
}

}  // namespace

ProgressReport ScaleProgress(int64_t done, int64_t length) {
  assert(done >= 0 && length >= 0);
  int shift = 0;
  while ((length >> shift) > INT32_MAX) ++shift;
  return {static_cast<int32_t>(std::min(done, length) >> shift),
          static_cast<int32_t>(length >> shift)};
}

TRESAMPLER::TRESAMPLER() = default;

TRESAMPLER::~TRESAMPLER() {
  FreeAllButWriter();
  Writer_.reset();  // the writer's destructor completes the file, swallowing failures
}

std::unique_ptr<TRESAMPLER> TRESAMPLER::Create(const std::string& inputFile,
                                               const std::string& outputFile, int32_t setRate,
                                               int32_t outputBits, int32_t qualityIndex,
                                               int32_t /*reservedFlag*/, double resampleRate) {
  // A failure anywhere below frees the half-built engine on the way out.
  std::unique_ptr<TRESAMPLER> engine(new TRESAMPLER());
  engine->ResampleRate_ = resampleRate;
  engine->OutputBits_ = outputBits;
  auto loader = std::make_unique<TWAVLOADER>(inputFile);
  const uint32_t channelMask = loader->Reader().ChannelMask();
  engine->Loader_ = std::move(loader);
  engine->Setup(qualityIndex, engine->Loader_->SampleRate());
  if (engine->Loader_->LengthKnown()) {
    engine->OutputLength_ = engine->ComputeOutputLength(engine->Loader_->Frames());
  }
  engine->StartThreadsAndBuffers();
  // Created last: an input or design failure leaves no output file behind.
  // Told the length (0: not known yet), the writer chooses a header that can
  // describe it.
  engine->Writer_ =
      std::make_unique<TWAVWRITER>(outputFile, outputBits, engine->Channels_, setRate, 0,
                                   channelMask, std::max<int64_t>(engine->OutputLength_, 0));
  return engine;
}

std::unique_ptr<TRESAMPLER> TRESAMPLER::CreateFromMemory(const TSAMPLESOURCE& source,
                                                         void* outputMemory, int32_t outputFrames,
                                                         double resampleRate, int32_t outputBits,
                                                         int32_t qualityIndex) {
  if (outputFrames < 0 || (outputFrames > 0 && outputMemory == nullptr)) {
    Raise<EXCEPTION>(kTable, "sresamplerinvalidoutputmemory", {outputFrames});
  }
  std::unique_ptr<TRESAMPLER> engine(new TRESAMPLER());
  engine->MemoryMode_ = true;
  engine->OutputBytes_ = static_cast<uint8_t*>(outputMemory);
  engine->ResampleRate_ = resampleRate;
  engine->OutputBits_ = outputBits;
  engine->Loader_ = std::make_unique<TMEMLOADER>(source);
  engine->Setup(qualityIndex, engine->Loader_->SampleRate());
  engine->OutputLength_ = outputFrames;
  engine->StartThreadsAndBuffers();
  return engine;
}

std::unique_ptr<TRESAMPLER> TRESAMPLER::CreateFromStream(const TSAMPLESOURCE& source,
                                                         double resampleRate, int32_t outputBits,
                                                         int32_t qualityIndex,
                                                         TREADCALLBACK readCallback,
                                                         TWRITECALLBACK writeCallback) {
  if (writeCallback == nullptr) Raise<EXCEPTION>(kTable, "sresamplermissingwritecallback");
  std::unique_ptr<TRESAMPLER> engine(new TRESAMPLER());
  engine->WriteCallback_ = writeCallback;
  engine->ResampleRate_ = resampleRate;
  engine->OutputBits_ = outputBits;
  engine->Loader_ = std::make_unique<TSTREAMLOADER>(source, readCallback);
  engine->Setup(qualityIndex, engine->Loader_->SampleRate());
  engine->OutputLength_ = engine->ComputeOutputLength(engine->Loader_->Frames());
  engine->StartThreadsAndBuffers();
  return engine;
}

std::unique_ptr<TRESAMPLER> TRESAMPLER::CreateForPush(const PushSettings& settings) {
  CheckPushSettings(settings);
  std::unique_ptr<TRESAMPLER> engine(new TRESAMPLER());
  engine->PushSettings_ = settings;
  engine->ResampleRate_ = settings.OutputRate;
  engine->OutputBits_ = settings.OutputBits;
  // The loader's whole-number rate is for show only: the ratio takes the
  // rate as given.
  const auto shownRate = static_cast<int32_t>(std::max(1.0, std::round(settings.InputRate)));
  auto loader = std::make_unique<TPUSHLOADER>(shownRate, settings.Channels, settings.InputBits,
                                              settings.InputIsFloat);
  engine->PushLoader_ = loader.get();
  engine->Loader_ = std::move(loader);
  engine->Setup(settings.QualityIndex, settings.InputRate);
  engine->StartThreadsAndBuffers();
  engine->ComputeInputs_.AssertOwned();
  if (settings.BuildWholeTable) engine->FilterTable_->BuildAllRows(engine->Pool_.get());
  return engine;
}

void TRESAMPLER::Setup(int32_t qualityIndex, double inputRate) {
  assert(qualityIndex >= 0 && qualityIndex <= 4);
  assert(IsOutputWidth(OutputBits_));
  // The loaders refuse channel counts beyond TWAVREADER::MaxChannels and
  // sample rates of 0 or beyond the signed 32-bit range, which would give a
  // zero or negative ratio.
  Channels_ = Loader_->Channels();
  assert(Channels_ >= 1 && Channels_ <= TWAVREADER::MaxChannels);
  assert(inputRate > 0);
  // A ratio that is not a positive finite number would never advance the
  // run loop (or divide by zero).
  Ratio_ = inputRate / ResampleRate_;
  if (!(ResampleRate_ > 0) || !std::isfinite(Ratio_) || !(Ratio_ > 0)) {
    Raise<EXCEPTION>(kTable, "sresamplerinvalidresamplerate");
  }

  DesignFilter(ChooseFilter(Ratio_, qualityIndex));
  // A block load never asks for more than the block holds.
  Loader_->ReserveFrames(TapCount_ + BlockFrames);
  if (!IsFloatOutputWidth(OutputBits_)) {
    Random_ = DitherGeneratorAtStart();
    for (int32_t ch = 0; ch < Channels_; ++ch) {
      Ditherers_.push_back(std::make_unique<TDITHERER>(OutputBits_, Channels_, ch, kDitherGain,
                                                       kDitherFeedback, Random_));
    }
  }
  ResetRun();
}

TRANDOMNUMBERGENERATOR TRESAMPLER::DitherGeneratorAtStart() const {
  if (PushLoader_ != nullptr && PushSettings_.Seeded) {
    const RandomSeeds seeds = SeedsFromValue(PushSettings_.DitherSeed);
    return TRANDOMNUMBERGENERATOR(seeds.ij, seeds.kl);
  }
  return ConversionDitherGenerator();
}

void TRESAMPLER::ResetRun() {
  Run_ = RunState();
  if (Loader_->LengthKnown()) {
    Run_.inputFrames = Loader_->Frames();
    Run_.endPosition = static_cast<double>(Run_.inputFrames);
  }
}

void TRESAMPLER::StartThreadsAndBuffers() {
  ComputeInputs_.AssertOwned();
  // Made here, so that the conversion itself allocates nothing.
  int32_t threads = std::min(ConversionThreads(), UsefulThreads(OutputLength_));
  if (PushSettings_.Threads > 0) threads = std::min(threads, PushSettings_.Threads);
  Pool_ = std::make_unique<WorkerPool>(threads);
  // Every buffer of the run loop lies in one large block, each part on a
  // 64-byte boundary: its memory comes in a few large pages.
  constexpr std::size_t kPartAlignment = 64;
  std::size_t bytes = 0;
  auto place = [&bytes](std::size_t partBytes) {
    const std::size_t at = bytes;
    bytes += (partBytes + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    return at;
  };
  const auto channels = static_cast<std::size_t>(Channels_);
  const std::size_t inputAt =
      place(static_cast<std::size_t>(TapCount_ + BlockFrames) * channels * sizeof(double));
  const std::size_t arraysAt =
      place(ChannelArrays::MemoryBytes(Channels_, TapCount_ + BlockFrames));
  // With one thread a buffer's frames are computed only after the full
  // buffer before them is delivered, so one buffer serves as both.
  const int32_t outputBuffers = Pool_->Threads() == 1 ? 1 : 2;
  std::size_t samplesAt[2] = {};
  for (int32_t i = 0; i < outputBuffers; ++i) {
    samplesAt[i] = place(BlockFrames * channels * sizeof(double));
  }
  const std::size_t bytesAt =
      MemoryMode_
          ? 0
          : place(BlockFrames * channels * static_cast<std::size_t>(SampleBytes(OutputBits_)));
  const std::size_t planAt = place(BlockFrames * sizeof(PlannedFrame));
  // Channels dithered in pairs keep a noise buffer for a whole block.
  const auto pairedChannels = static_cast<std::size_t>(Ditherers_.empty() ? 0 : Channels_ / 2 * 2);
  const std::size_t noiseAt = place(pairedChannels * BlockFrames * sizeof(double));
  RowSorts_.resize(static_cast<std::size_t>(MaxComputeParts(Pool_->Threads())));
  std::vector<std::size_t> sortsAt;
  for (std::size_t i = 0; i < RowSorts_.size(); ++i) {
    sortsAt.push_back(place(PhaseCount * sizeof(int32_t)));
    sortsAt.push_back(place(BlockFrames * sizeof(int32_t)));
  }

  Buffers_ = LargeBlock(bytes);
  uint8_t* base = Buffers_.Data();
  InputBlock_ = reinterpret_cast<double*>(base + inputAt);
  // The kernels read each channel's samples of the block from its own array.
  ChannelArrays_ =
      ChannelArrays(Channels_, TapCount_ + BlockFrames, reinterpret_cast<double*>(base + arraysAt));
  for (int32_t i = 0; i < 2; ++i) {
    OutputSamples_[i] = reinterpret_cast<double*>(base + samplesAt[i < outputBuffers ? i : 0]);
  }
  if (!MemoryMode_) OutputBytes_ = base + bytesAt;
  Plan_ = reinterpret_cast<PlannedFrame*>(base + planAt);
  for (std::size_t ch = 0; ch < pairedChannels; ++ch) {
    Ditherers_[ch]->UseNoiseMemory(reinterpret_cast<double*>(base + noiseAt) + ch * BlockFrames,
                                   BlockFrames);
  }
  for (std::size_t i = 0; i < RowSorts_.size(); ++i) {
    RowSorts_[i] = {reinterpret_cast<int32_t*>(base + sortsAt[2 * i]),
                    reinterpret_cast<int32_t*>(base + sortsAt[2 * i + 1])};
  }
}

void TRESAMPLER::DesignFilter(const FilterSpec& spec) {
  TapCount_ = spec.TapCount;
  FirstTapOffset_ = 1 - spec.TapCount / 2;
  HalfTaps_ = spec.TapCount / 2;
  // The rows come when the conversion first needs them, on top of those an
  // earlier conversion of the same filter built.
  FilterTable_ = TakeFilterTable(spec);
}

int64_t TRESAMPLER::OutputLengthFor(int64_t inputFrames, double ratio) {
  const double length = static_cast<double>(inputFrames) / ratio + 0.5;
  if (inputFrames > MaxFrames || !(length <= static_cast<double>(MaxFrames)))
    Raise<EXCEPTION>(kTable, "sresamplertoolong", {std::to_string(MaxFrames)});
  return static_cast<int64_t>(length);
}

int64_t TRESAMPLER::ComputeOutputLength(int64_t inputFrames) const {
  return OutputLengthFor(inputFrames, Ratio_);
}

int64_t TRESAMPLER::Process(const int32_t* cancelFlag, TPROGRESSCALLBACK progressCallback,
                            void* userData) {
  auto reportProgress = [&] {
    if (progressCallback == nullptr) return;
    // While the length is not known, the frames so far with a maximum of 0.
    const ProgressReport report =
        OutputLength_ == UnknownLength
            ? ProgressReport{static_cast<int32_t>(std::min<int64_t>(OutputDone_, INT32_MAX)), 0}
            : ScaleProgress(OutputDone_, OutputLength_);
    progressCallback(report.Position, report.Maximum, userData);
  };
  ComputeInputs_.AssertOwned();
  reportProgress();
  // Whatever ends the conversion, no thread computes into the buffers
  // after Process has left.
  struct FramesWaiter {
    TRESAMPLER& engine;
    ~FramesWaiter() { engine.WaitForFrames(); }
  } waiter{*this};

  RunState& run = Run_;
  // The output buffer being filled, and a full one computed but not yet
  // delivered: it is delivered while the next one's frames are computed.
  int32_t current = 0;
  int32_t buffered = 0;
  bool fullBufferWaiting = false;
  auto deliverWaitingBuffer = [&] {
    FlushOutput(OutputSamples_[1 - current], BlockFrames);
    fullBufferWaiting = false;
    reportProgress();
  };
  while (!run.finished) {
    // Callbacks keep their order: the previous buffer is written (and
    // reported) before the input is read further.
    run.loadsHeld = fullBufferWaiting;
    const int32_t planned = PlanNextFrames(run, cancelFlag, buffered);
    // The rows of the frames just placed that are not built yet: the only
    // allocations of the loop (a block of rows now and then).
    if (FilterTable_->HasRequests()) FilterTable_->BuildRequestedRows(Pool_.get());
    StartComputingFrames(OutputSamples_[current], buffered, planned);
    if (fullBufferWaiting) {
      deliverWaitingBuffer();
      // The frames placed since were placed before the callback could set
      // the flag: a conversion cancelled there delivers none of them.
      if (Cancelled(cancelFlag)) {
        WaitForFrames();
        return OutputDone_;
      }
    }
    WaitForFrames();
    buffered += planned;
    if (buffered == BlockFrames) {
      fullBufferWaiting = true;
      current = 1 - current;
      buffered = 0;
    }
  }
  if (fullBufferWaiting) deliverWaitingBuffer();
  if (buffered > 0) FlushOutput(OutputSamples_[current], buffered);
  if (MemoryMode_ || Cancelled(cancelFlag)) return OutputDone_;
  PadOutput();
  return OutputLength_;
}

int32_t TRESAMPLER::PlanNextFrames(RunState& run, const int32_t* cancelFlag, int32_t firstSlot) {
  // The frames placed here are delivered after the progress call of the
  // previous output buffer; Process drops them when that call cancels.
  int32_t planned = 0;
  while (firstSlot + planned < BlockFrames) {
    // The position is compared as a double first, so that a position far
    // past the end is never truncated into an integer. While the lengths
    // are unknown, neither end can be reached.
    if (Cancelled(cancelFlag) || run.placed + planned == OutputLength_ ||
        run.position >= run.endPosition) {
      run.finished = true;
      break;
    }
    const auto integerPosition = static_cast<int64_t>(run.position);
    if (integerPosition >= run.readyEnd) {
      if (integerPosition >= run.blockEnd) {
        // The frames placed so far read the current block: they are
        // computed before it is replaced.
        if (planned > 0 || run.loadsHeld) break;
        StartInputBlock(run, integerPosition);
      }
      if (!FrameReady(run, integerPosition)) {
        // Filling only adds slots after those the placed frames read.
        if (run.loadsHeld || !FillInputBlock(run)) break;
        continue;  // the input's end may be known now
      }
    }
    PlaceFrame(run, integerPosition, firstSlot + planned);
    // A running sum, not frame number x ratio.
    run.position += Ratio_;
    ++planned;
  }
  run.placed += planned;
  return planned;
}

bool TRESAMPLER::FrameReady(const RunState& run, int64_t integerPosition) const {
  return integerPosition < run.readyEnd;
}

void TRESAMPLER::NoteReadyFrames(RunState& run) const {
  // A frame reads the slots integerPosition - blockStart + 1 up to
  // integerPosition - blockStart + TapCount.
  run.readyEnd = std::min(run.blockEnd, run.blockStart + run.blockFilled - TapCount_);
}

void TRESAMPLER::StartInputBlock(RunState& run, int64_t start) {
  // The computing threads read the block: it changes only between jobs.
  ComputeInputs_.AssertOwned();
  // Slot 0 of the block holds input frame start - HalfTaps.
  const int64_t first = start - HalfTaps_;
  int64_t kept = 0;
  if (run.hasBlock) {
    // The frames the two blocks share move to the front; each input frame
    // is read from the loader once.
    const int64_t oldFirst = run.blockStart - HalfTaps_;
    kept = std::max<int64_t>(0, oldFirst + run.blockFilled - first);
    if (kept > 0) {
      ChannelArrays_.Move(static_cast<int32_t>(first - oldFirst), 0, static_cast<int32_t>(kept));
    }
  }
  run.blockStart = start;
  run.blockEnd = start + BlockFrames;
  run.hasBlock = true;
  run.blockFilled = static_cast<int32_t>(kept);
  NoteReadyFrames(run);
}

bool TRESAMPLER::FillInputBlock(RunState& run) {
  ComputeInputs_.AssertOwned();
  const int32_t capacity = TapCount_ + BlockFrames;
  const int32_t filledBefore = run.blockFilled;
  const bool endKnownBefore = run.inputFrames != UnknownLength;
  const int64_t first = run.blockStart - HalfTaps_;
  while (run.blockFilled < capacity) {
    const int64_t frame = first + run.blockFilled;
    const int64_t room = capacity - run.blockFilled;
    if (frame < 0) {
      // Frames before the input's start read as zeros.
      FillZeros(run, std::min(-frame, room));
      continue;
    }
    if (run.inputFrames != UnknownLength && frame >= run.inputFrames) {
      // So do frames after its end; no frame reads further than HalfTaps
      // frames past the last, so the rest of the block stays as it is.
      FillZeros(run, std::clamp<int64_t>(run.inputFrames + HalfTaps_ - frame, 0, room));
      break;
    }
    const auto wanted = static_cast<int32_t>(
        run.inputFrames == UnknownLength ? room : std::min(room, run.inputFrames - frame));
    const int32_t got = Loader_->ReadFramesUpTo(InputBlock_, frame, wanted);
    ChannelArrays_.Split(InputBlock_, run.blockFilled, got);
    run.blockFilled += got;
    run.nextInputFrame = frame + got;
    if (got == wanted) continue;
    if (Loader_->LengthKnown()) {
      EndInput(run, Loader_->Frames());
    } else if (PushLoader_ == nullptr) {
      // A source that is read in full came short: it has ended.
      EndInput(run, frame + got);
    } else {
      break;  // the caller's next chunk brings more
    }
  }
  NoteReadyFrames(run);
  return run.blockFilled != filledBefore || (run.inputFrames != UnknownLength) != endKnownBefore;
}

void TRESAMPLER::FillZeros(RunState& run, int64_t frames) {
  ChannelArrays_.Zero(run.blockFilled, static_cast<int32_t>(frames));
  run.blockFilled += static_cast<int32_t>(frames);
}

void TRESAMPLER::EndInput(RunState& run, int64_t inputFrames) {
  run.inputFrames = inputFrames;
  run.endPosition = static_cast<double>(inputFrames);
  if (OutputLength_ == UnknownLength) OutputLength_ = ComputeOutputLength(inputFrames);
}

void TRESAMPLER::PlaceFrame(const RunState& run, int64_t integerPosition, int32_t index) {
  const double periodOffset = run.position - static_cast<double>(integerPosition);
  const double phase = periodOffset * PhaseCount;
  // periodOffset < 1, so the row is at most PhaseCount - 1 and has a next row;
  // the clamp only guards against the product rounding up to PhaseCount.
  const int32_t row = std::min(static_cast<int32_t>(phase), PhaseCount - 1);
  FilterTable_->RequestRow(row);
  // The first input frame used is integerPosition + FirstTapOffset, which
  // sits in slot integerPosition - blockStart + 1 of the block.
  const int64_t slot = integerPosition + FirstTapOffset_ - (run.blockStart - HalfTaps_);
  Plan_[index] = {static_cast<int32_t>(slot), row, phase - row};
}

void TRESAMPLER::ComputeFrames(double* output, int32_t first, int32_t count) {
  ComputeInputs_.AssertOwned();
  if (count == 0) return;
  if (FilterTable_->HasRequests()) FilterTable_->BuildRequestedRows(Pool_.get());
  // Frames too few to share out are computed here, without waking (or
  // locking) the pool.
  if (Pool_->Threads() == 1 || count < 2 * kLeastFramesPerPart) {
    ComputeSlots(output, first, count, RowSorts_[0]);
    return;
  }
  StartComputingFrames(output, first, count);
  WaitForFrames();
}

void TRESAMPLER::StartComputingFrames(double* output, int32_t first, int32_t count) {
  ComputeOutput_ = output;
  ComputeFirst_ = first;
  ComputeCount_ = count;
  // One thread sorts the whole block by row, for the most reuse of each row;
  // several share it out in runs of slots, a few per thread so that threads
  // starting late (the caller's writes the previous block first) even out.
  const int32_t parts =
      count == 0 ? 0
                 : std::clamp(count / kLeastFramesPerPart, 1, MaxComputeParts(Pool_->Threads()));
  ComputeParts_ = parts;
  // Lent before the job starts, so that its threads find it lent.
  ComputeInputs_.Lend();
  if (parts > 0) Pool_->Start(ComputeFramesPart, this, parts);
}

void TRESAMPLER::WaitForFrames() noexcept {
  if (Pool_) Pool_->Wait();
  ComputeInputs_.Reclaim();
}

void TRESAMPLER::ComputeFramesPart(void* engine, int32_t part) {
  auto& self = *static_cast<TRESAMPLER*>(engine);
  self.ComputeInputs_.AssertLent();
  const int64_t count = self.ComputeCount_;
  const int64_t parts = self.ComputeParts_;
  const auto begin = static_cast<int32_t>(count * part / parts);
  const auto end = static_cast<int32_t>(count * (part + 1) / parts);
  self.ComputeSlots(self.ComputeOutput_, self.ComputeFirst_ + begin, end - begin,
                    self.RowSorts_[static_cast<std::size_t>(part)]);
}

void TRESAMPLER::ComputeSlots(double* output, int32_t first, int32_t count,
                              RowSort& scratch) const {
  // Counting sort of the frames by row; a row's frames keep their order, so
  // the input is walked forwards within a group.
  const PlannedFrame* plan = Plan_;
  int32_t* counts = scratch.Counts;
  int32_t* order = scratch.Order;
  std::fill_n(counts, PhaseCount, 0);
  for (int32_t i = first; i < first + count; ++i) ++counts[plan[i].Row];
  int32_t start = 0;
  for (int32_t row = 0; row < PhaseCount; ++row) {
    const int32_t rowFrames = counts[row];
    counts[row] = start;
    start += rowFrames;
  }
  for (int32_t i = first; i < first + count; ++i) order[counts[plan[i].Row]++] = i;

  // Consecutive frames of the same row go to the kernels together, so that
  // each load of the row serves all of them.
  KernelFrame batch[ChannelArrays::MaxFrames];
  int32_t n = 0;
  while (n < count) {
    const int32_t row = plan[order[n]].Row;
    int32_t size = 0;
    for (; n < count && size < ChannelArrays::MaxFrames && plan[order[n]].Row == row; ++n) {
      const int32_t i = order[n];
      batch[size++] = {plan[i].InputSlot, plan[i].Fraction,
                       output + static_cast<int64_t>(i) * Channels_};
    }
    ChannelArrays_.Compute(FilterTable_->Row(row), batch, size);
  }
}

void TRESAMPLER::EncodeOutput(const double* samples, int32_t frames, uint8_t* dest) {
  const std::size_t count = static_cast<std::size_t>(frames) * Channels_;
  if (OutputBits_ == 32) {
    EncodeFloat32(samples, dest, count);
  } else if (OutputBits_ == 64) {
    EncodeFloat64(samples, dest, count);
  } else {
    // Channel by channel, each drawing the noise of all its frames before
    // the next one: a pair call draws its first channel's first too.
    int32_t ch = 0;
    for (; ch + 1 < Channels_; ch += 2) {
      TDITHERER::DitherPair(*Ditherers_[ch], *Ditherers_[ch + 1], samples, dest, frames);
    }
    if (ch < Channels_) Ditherers_[ch]->Dither(samples, dest, frames);
  }
}

void TRESAMPLER::FlushOutput(const double* samples, int32_t frames) {
  const int32_t bytesPerFrame = SampleBytes(OutputBits_) * Channels_;
  uint8_t* dest = OutputBytes_;
  if (MemoryMode_) dest += OutputDone_ * bytesPerFrame;
  EncodeOutput(samples, frames, dest);
  OutputDone_ += frames;
  if (MemoryMode_) return;
  if (WriteCallback_ == nullptr) {
    Writer_->WriteFrames(dest, frames);
    return;
  }
  const void* address = dest;
  const int32_t result = WriteCallback_(&address, frames * bytesPerFrame);
  if (result != 0) Raise<EXCEPTION>(kTable, "sresamplerwriteerror", {result});
}

void TRESAMPLER::PadOutput() {
  // The zeros pass through the same conversion as real output, so integer
  // outputs get a dithered tail.
  int64_t remaining = OutputLength_ - OutputDone_;
  double* zeros = OutputSamples_[0];
  while (remaining > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(remaining, BlockFrames));
    std::fill_n(zeros, static_cast<std::size_t>(chunk) * Channels_, 0.0);
    FlushOutput(zeros, chunk);
    remaining -= chunk;
  }
}

// ----------------------------------------------------------- push mode --

TRESAMPLER::PushResult TRESAMPLER::Push(const void* input, int64_t inputFrames, bool last,
                                        void* output, int64_t outputCapacity) {
  assert(PushLoader_ != nullptr && inputFrames >= 0 && outputCapacity >= 0);
  PushLoader_->Offer(input, inputFrames, last);
  const int64_t bytesPerFrame = SampleBytes(OutputBits_) * Channels_;
  auto* out = static_cast<uint8_t*>(output);
  int64_t produced = 0;
  for (;;) {
    produced += HandOverEncoded(out + produced * bytesPerFrame, outputCapacity - produced);
    // Stop when the caller's buffer is full, or nothing more can be done.
    if (PushHandedOut_ < PushEncoded_ || PushDone_ || !AdvancePush()) break;
  }
  return {PushLoader_->TakenOfChunk(), produced};
}

int64_t TRESAMPLER::HandOverEncoded(uint8_t* output, int64_t capacity) {
  const int32_t frames =
      static_cast<int32_t>(std::min<int64_t>(PushEncoded_ - PushHandedOut_, capacity));
  if (frames == 0) return 0;
  const std::size_t bytesPerFrame = static_cast<std::size_t>(SampleBytes(OutputBits_)) * Channels_;
  std::memcpy(output, OutputBytes_ + PushHandedOut_ * bytesPerFrame, frames * bytesPerFrame);
  PushHandedOut_ += frames;
  PushHandedOver_ += frames;
  return frames;
}

bool TRESAMPLER::AdvancePush() {
  ComputeInputs_.AssertOwned();
  // Every frame encoded so far has been handed over. A block handed over
  // whole (or the last one, or a chunk of the zero tail) makes room for the
  // next.
  if (PushHandedOut_ == BlockFrames || (Run_.finished && PushHandedOut_ == PushComputed_)) {
    PushComputed_ = PushEncoded_ = PushHandedOut_ = 0;
  }
  if (!Run_.finished) {
    const int32_t planned = PlanNextFrames(Run_, nullptr, PushComputed_);
    if (planned > 0) {
      ComputeFrames(OutputSamples_[0], PushComputed_, planned);
      PushComputed_ += planned;
      // Float output goes out as it is computed; integer output in the
      // blocks a file conversion dithers.
      if (IsFloatOutputWidth(OutputBits_) || PushComputed_ == BlockFrames) EncodePushFrames();
      return true;
    }
    if (!Run_.finished) return false;  // waiting for input
  }
  if (PushEncoded_ < PushComputed_) {
    EncodePushFrames();
    return true;
  }
  // The zero tail, in the chunks a file conversion pads with.
  if (PushTail_ == UnknownLength) PushTail_ = OutputLength_ - OutputDone_;
  if (PushTail_ > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(PushTail_, BlockFrames));
    std::fill_n(OutputSamples_[0], static_cast<std::size_t>(chunk) * Channels_, 0.0);
    PushComputed_ = chunk;
    EncodePushFrames();
    PushTail_ -= chunk;
    return true;
  }
  PushDone_ = true;
  return false;
}

void TRESAMPLER::EncodePushFrames() {
  const int32_t frames = PushComputed_ - PushEncoded_;
  const std::size_t bytesPerFrame = static_cast<std::size_t>(SampleBytes(OutputBits_)) * Channels_;
  EncodeOutput(OutputSamples_[0] + static_cast<std::size_t>(PushEncoded_) * Channels_, frames,
               OutputBytes_ + PushEncoded_ * bytesPerFrame);
  PushEncoded_ += frames;
  OutputDone_ += frames;
}

void TRESAMPLER::Restart() {
  assert(PushLoader_ != nullptr);
  ComputeInputs_.AssertOwned();
  PushLoader_->Restart();
  ResetRun();
  OutputLength_ = UnknownLength;
  OutputDone_ = 0;
  PushComputed_ = PushEncoded_ = PushHandedOut_ = 0;
  PushTail_ = UnknownLength;
  PushHandedOver_ = 0;
  PushDone_ = false;
  if (Ditherers_.empty()) return;
  // A seeded stream repeats its noise; an unseeded one draws on.
  if (PushSettings_.Seeded) Random_ = DitherGeneratorAtStart();
  for (const auto& ditherer : Ditherers_) ditherer->Restart();
}

int64_t TRESAMPLER::InputTaken() const {
  assert(PushLoader_ != nullptr);
  return PushLoader_->Taken();
}

int64_t TRESAMPLER::InputNeededFor(int64_t outputFrames) const {
  assert(PushLoader_ != nullptr);
  if (outputFrames <= 0 || Run_.inputFrames != UnknownLength) return 0;
  // The last of those frames, counted from the output's start; integer
  // output comes in whole blocks.
  int64_t last = PushHandedOver_ + outputFrames - 1;
  if (!IsFloatOutputWidth(OutputBits_)) last = (last / BlockFrames + 1) * BlockFrames - 1;
  if (last < Run_.placed) return 0;
  // Its position as the run loop will reach it, by the same running sum.
  double position = Run_.position;
  for (int64_t frame = Run_.placed; frame < last; ++frame) position += Ratio_;
  const int64_t lastInputRead = static_cast<int64_t>(position) + HalfTaps_;
  return std::max<int64_t>(0, lastInputRead + 1 - PushLoader_->Taken());
}

int64_t TRESAMPLER::ClippedSamples() const {
  int64_t clipped = 0;
  for (const auto& ditherer : Ditherers_) clipped += ditherer->Clipped();
  return clipped;
}

void TRESAMPLER::Destroy() {
  FreeAllButWriter();
  if (Writer_) {
    Writer_->Destroy();
    Writer_.reset();
  }
}

void TRESAMPLER::FreeAllButWriter() noexcept {
  ComputeInputs_.AssertOwned();
  // First the threads, which could still read what follows.
  Pool_.reset();
  KeepFilterTable(std::move(FilterTable_));
  InputBlock_ = nullptr;
  OutputSamples_[0] = OutputSamples_[1] = nullptr;
  Plan_ = nullptr;
  RowSorts_.clear();
  ChannelArrays_ = ChannelArrays();
  Ditherers_.clear();
  PushLoader_ = nullptr;
  Loader_.reset();  // closes the input
  OutputBytes_ = nullptr;
  Buffers_ = LargeBlock();
}

int64_t RunConversion(const std::string& inputFile, const std::string& outputFile, int32_t setRate,
                      int32_t outputBits, int32_t qualityIndex, int32_t reservedFlag,
                      double resampleRate, const int32_t* cancelFlag,
                      TPROGRESSCALLBACK progressCallback, void* userData) {
  const std::unique_ptr<TRESAMPLER> engine = TRESAMPLER::Create(
      inputFile, outputFile, setRate, outputBits, qualityIndex, reservedFlag, resampleRate);
  int64_t frames = 0;
  try {
    frames = engine->Process(cancelFlag, progressCallback, userData);
  } catch (...) {
    try {
      engine->Destroy();
    } catch (...) {
      // The failure of Process is the one that explains the conversion.
    }
    throw;
  }
  engine->Destroy();
  return frames;
}

}  // namespace kvx
