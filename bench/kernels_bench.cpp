// Speed of the convolution kernels, against the machine's double-precision
// fused multiply-add peak.
//
// FmaPeak measures the peak: twelve independent chains of vector
// multiply-adds (enough to cover the latency of both units), in the widest
// registers the processor has, timed in CPU time. Every kernel case reports
// ns per output frame per tap and `peak_share`: the useful multiply-adds per
// second (per tap one for the interpolation and one per channel) over that
// peak.
//
// Kernel cases run the active variant and the others side by side, for
// every quality, mono and stereo, in three access patterns, from input split
// per channel as the run loop holds it:
//   Conversion: rows in the order a 44.1 kHz -> 48 kHz conversion uses them,
//               over the whole table (the filter is the one of that
//               conversion), input advancing as in the run loop;
//   Grouped:    the same frames, computed grouped by row as the run loop
//               does, the frames of a row handed to the kernel together in
//               batches of up to ChannelArrays::MaxFrames (a row serves all
//               its frames of the block from the first-level cache, the
//               input streams instead);
//   HotRow:     one row again and again, in batches of the same size (the
//               kernel's own speed, with the table in the first-level cache).
//
// ReadBandwidth reads a buffer of the given size again and again with
// 512-bit loads: the bytes per second the kernels can stream from each
// cache level (32 KB: first level, 768 KB: the 160 rows of 44.1k->48k at
// quality 2 in the second, 8 MB and 64 MB beyond).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/peakloops.h"
#include "engine/alignedbuffer.h"
#include "engine/channelarrays.h"
#include "engine/filterdesign.h"
#include "engine/filtertable.h"
#include "engine/kernels.h"
#include "engine/routinechoice.h"

namespace kvx {
namespace {

// Double-precision multiply-adds per second at the peak: the best of a few
// short runs in the widest registers available.
double FmaPeak() {
  static const double peak = [] {
    const FmaRateVariant& variant = ChooseVariant(FmaRateVariants(), RoutineTier::Fastest);
    double best = 0;
    for (int run = 0; run < 5; ++run) best = std::max(best, variant.Run(4'000'000));
    return best;
  }();
  return peak;
}

void FmaPeakCase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FmaPeak());
  state.counters["GFMA_per_s"] = FmaPeak() * 1e-9;
  state.counters["GFLOP_per_s"] = 2 * FmaPeak() * 1e-9;
}
BENCHMARK(FmaPeakCase)->Name("FmaPeak")->Iterations(1);

void ReadBandwidthCase(benchmark::State& state) {
  const ReadAllVariant* readAll = FindVariant(ReadAllVariants(), "avx512");
  if (readAll == nullptr) {
    state.SkipWithError("needs AVX-512");
    return;
  }
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  AlignedBuffer<double> buffer(bytes / sizeof(double));
  for (size_t i = 0; i < buffer.Count(); ++i) buffer.Data()[i] = 1.0;
  for (auto _ : state) benchmark::DoNotOptimize(readAll->Run(buffer.Data(), buffer.Count()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(ReadBandwidthCase)
    ->Name("ReadBandwidth")
    ->ArgName("KB")
    ->Arg(32)
    ->Arg(768)
    ->Arg(8192)
    ->Arg(65536)
    ->MeasureProcessCPUTime();

// The filter of a 44.1 kHz -> 48 kHz conversion at each quality, built once.
const FilterTable& Table(int quality) {
  static FilterTable tables[5];
  FilterTable& table = tables[quality];
  if (table.TapCount() == 0) {
    table = FilterTable(ChooseFilter(44100.0 / 48000.0, quality));
    table.BuildAllRows();
  }
  return table;
}

enum class Pattern { kConversion, kGrouped, kHotRow };

void KernelCase(benchmark::State& state, KernelVariant variant, int channels, Pattern pattern) {
  const int quality = static_cast<int>(state.range(0));
  const FilterTable& table = Table(quality);
  const int32_t taps = table.TapCount();
  const KernelRoutine kernel = channels == 1 ? variant.Mono : variant.Stereo;
  constexpr int32_t kFrames = 16384;  // output frames per iteration: one block
  constexpr double kRatio = 44100.0 / 48000.0;
  const int32_t inputFrames = static_cast<int32_t>(kFrames * kRatio) + taps + 2;
  // The input split per channel, as the run loop holds it.
  std::vector<AlignedBuffer<double>> input;
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> fullScale(-1.0, 1.0);
  for (int c = 0; c < channels; ++c) {
    input.emplace_back(static_cast<size_t>(inputFrames));
    for (size_t i = 0; i < input.back().Count(); ++i) input.back().Data()[i] = fullScale(random);
  }
  const double* channelInput[2] = {input.front().Data(), input.back().Data()};
  std::vector<double> output(static_cast<size_t>(kFrames) * channels);
  // The frames of one block, in the order they are computed.
  struct Frame {
    int32_t whole;
    int32_t row;
    double fraction;
  };
  std::vector<Frame> frames(kFrames);
  double position = 0;
  for (Frame& frame : frames) {
    frame.whole = static_cast<int32_t>(position);
    const double phase = (position - frame.whole) * PhaseCount;
    frame.row = std::min(static_cast<int32_t>(phase), PhaseCount - 1);
    frame.fraction = phase - frame.row;
    if (pattern == Pattern::kHotRow) frame.row = 1234;
    position += kRatio;
  }
  std::vector<int32_t> order(kFrames);
  for (int32_t n = 0; n < kFrames; ++n) order[n] = n;
  if (pattern == Pattern::kGrouped) {
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return frames[a].row < frames[b].row; });
  }
  // Consecutive frames of one row go to the kernel together, up to the run
  // loop's batch of ChannelArrays::MaxFrames (in conversion order a batch is
  // a single frame, since neighbouring frames have different rows).
  struct Batch {
    int32_t row;
    std::vector<KernelFrame> frames;
  };
  std::vector<Batch> batches;
  for (int32_t n : order) {
    const Frame& frame = frames[n];
    if (batches.empty() || batches.back().row != frame.row ||
        static_cast<int32_t>(batches.back().frames.size()) == ChannelArrays::MaxFrames) {
      batches.push_back({frame.row, {}});
    }
    batches.back().frames.push_back(
        {frame.whole, frame.fraction, output.data() + static_cast<size_t>(n) * channels});
  }

  for (auto _ : state) {
    for (const Batch& batch : batches) {
      kernel(channelInput, table.Row(batch.row), batch.frames.data(),
             static_cast<int32_t>(batch.frames.size()));
    }
    benchmark::ClobberMemory();
  }
  const double done = static_cast<double>(state.iterations()) * kFrames;
  state.counters["ns_per_frame_tap"] = benchmark::Counter(
      done * taps * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Useful multiply-adds: the interpolation of each coefficient and one per
  // channel.
  const double fmas = done * taps * (1 + channels);
  state.counters["peak_share"] =
      benchmark::Counter(FmaPeak() > 0 ? fmas / FmaPeak() : 0, benchmark::Counter::kIsRate);
}

const int registered = [] {
  for (const KernelVariant& variant : SupportedVariants(KernelVariants())) {
    for (int channels : {1, 2}) {
      for (Pattern pattern : {Pattern::kConversion, Pattern::kGrouped, Pattern::kHotRow}) {
        const char* patternName = pattern == Pattern::kConversion ? "/Conversion"
                                  : pattern == Pattern::kGrouped  ? "/Grouped"
                                                                  : "/HotRow";
        const std::string name = std::string("Kernel/") + variant.Name +
                                 (channels == 1 ? "/mono" : "/stereo") + patternName;
        benchmark::RegisterBenchmark(name.c_str(), KernelCase, variant, channels, pattern)
            ->DenseRange(0, 4)
            ->ArgName("quality")
            ->MeasureProcessCPUTime();
      }
    }
  }
  return 0;
}();

}  // namespace
}  // namespace kvx
