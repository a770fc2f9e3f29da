// Wall time of one conversion through the engine library (kvx_execute2), on
// one thread and on every core, and what making a pool of threads costs: 30 s of stereo 16-bit
// music-like input, 44.1 kHz -> 48 kHz, 16-bit output, at quality 2 and 4. The thread count is set
// through KVX_THREADS for each case (0 stands for the machine's count, the default). Compare the
// real times of a pair: the target for two cores is at most 0.55 of the one-thread time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "engine/wavtool.h"
#include "engine/workerpool.h"
#include "foundation/lebytes.h"
#include "kvx.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = 30 * kRate;
const char* const kInput = "/tmp/kvx_threads_bench_in.wav";
const char* const kOutput = "/tmp/kvx_threads_bench_out.wav";

// Chords with slowly moving levels and a little noise, so that the dither
// and the kernels see music-like values.
void MakeInput() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kFrames) * 4);
  uint32_t noise = 1;
  for (int32_t f = 0; f < kFrames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    for (int32_t c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double level = 0.3 + 0.2 * std::sin(2 * std::numbers::pi * 0.3 * t + c);
      const double v = level * (std::sin(2 * std::numbers::pi * 220.0 * t) +
                                0.5 * std::sin(2 * std::numbers::pi * (330.0 + c) * t) +
                                0.25 * std::sin(2 * std::numbers::pi * 1760.0 * t)) +
                       0.01 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
      const auto code = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 16000)));
      kvx::PutLE16(&bytes[static_cast<size_t>(f) * 4 + c * 2], code);
    }
  }
  kvx::ScopedStartUp startUp;
  kvx::TWAVWRITER writer(kInput, 16, 2, kRate);
  writer.WriteFrames(bytes.data(), kFrames);
  writer.Destroy();
}

void BM_LibraryConversion(benchmark::State& state) {
  const auto quality = static_cast<int32_t>(state.range(0));
  const auto threads = static_cast<int32_t>(state.range(1));
  static const bool made = (MakeInput(), true);
  (void)made;
  const std::string setting = threads == 0 ? "" : std::to_string(threads);
  setenv("KVX_THREADS", setting.c_str(), 1);
  state.counters["threads"] = kvx::ConversionThreads();
  for (auto _ : state) {
    TKvxErrorInfo error{};
    kvx_execute2(kInput, kOutput, 48000, 16, quality, 1, 48000.0, nullptr, nullptr, nullptr,
                 &error);
    if (error.Failed) {
      const std::string message(error.Message, strnlen(error.Message, KVX_ERROR_MESSAGE_SIZE));
      state.SkipWithError(message.c_str());
      break;
    }
  }
  unsetenv("KVX_THREADS");
  std::remove(kOutput);
}

BENCHMARK(BM_LibraryConversion)
    ->ArgNames({"quality", "threads"})
    ->ArgsProduct({{2, 4}, {1, 0}})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// Making a pool and ending it, as every conversion long enough to share
// does: the cost of its threads alone, CPU time of the whole process.
void BM_PoolStartAndStop(benchmark::State& state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    kvx::WorkerPool pool(threads);
    benchmark::DoNotOptimize(pool.Threads());
  }
}

BENCHMARK(BM_PoolStartAndStop)
    ->Arg(2)
    ->Arg(4)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
