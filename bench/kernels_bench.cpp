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
// every quality, mono and stereo, in two access patterns:
//   Conversion: rows in the order a 44.1 kHz -> 48 kHz conversion uses them,
//               over the whole table (the filter is the one of that
//               conversion), input advancing as in the run loop;
//   HotRow:     one row again and again (the kernel's own speed, with the
//               table in the first-level cache).
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "alignedbuffer.h"
#include "cpufeatures.h"
#include "filterdesign.h"
#include "kernels.h"

namespace kvx {
namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

#if defined(__x86_64__)
__attribute__((target("avx512f,fma"))) double FmaPerSecondAvx512(int64_t rounds) {
  __m512d a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_pd(0.1 * i);
  const __m512d m = _mm512_set1_pd(0.999999);
  const __m512d c = _mm512_set1_pd(1e-9);
  const double start = CpuSeconds();
  for (int64_t r = 0; r < rounds; ++r) {
    // Unrolled by hand so that the twelve chains stay in registers.
    a[0] = _mm512_fmadd_pd(a[0], m, c);
    a[1] = _mm512_fmadd_pd(a[1], m, c);
    a[2] = _mm512_fmadd_pd(a[2], m, c);
    a[3] = _mm512_fmadd_pd(a[3], m, c);
    a[4] = _mm512_fmadd_pd(a[4], m, c);
    a[5] = _mm512_fmadd_pd(a[5], m, c);
    a[6] = _mm512_fmadd_pd(a[6], m, c);
    a[7] = _mm512_fmadd_pd(a[7], m, c);
    a[8] = _mm512_fmadd_pd(a[8], m, c);
    a[9] = _mm512_fmadd_pd(a[9], m, c);
    a[10] = _mm512_fmadd_pd(a[10], m, c);
    a[11] = _mm512_fmadd_pd(a[11], m, c);
  }
  const double seconds = CpuSeconds() - start;
  __m512d sum = a[0];
  for (int i = 1; i < 12; ++i) sum = _mm512_add_pd(sum, a[i]);
  benchmark::DoNotOptimize(sum);
  return rounds * 12.0 * 8.0 / seconds;
}

__attribute__((target("avx2,fma"))) double FmaPerSecondAvx2(int64_t rounds) {
  __m256d a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_pd(0.1 * i);
  const __m256d m = _mm256_set1_pd(0.999999);
  const __m256d c = _mm256_set1_pd(1e-9);
  const double start = CpuSeconds();
  for (int64_t r = 0; r < rounds; ++r) {
    a[0] = _mm256_fmadd_pd(a[0], m, c);
    a[1] = _mm256_fmadd_pd(a[1], m, c);
    a[2] = _mm256_fmadd_pd(a[2], m, c);
    a[3] = _mm256_fmadd_pd(a[3], m, c);
    a[4] = _mm256_fmadd_pd(a[4], m, c);
    a[5] = _mm256_fmadd_pd(a[5], m, c);
    a[6] = _mm256_fmadd_pd(a[6], m, c);
    a[7] = _mm256_fmadd_pd(a[7], m, c);
    a[8] = _mm256_fmadd_pd(a[8], m, c);
    a[9] = _mm256_fmadd_pd(a[9], m, c);
    a[10] = _mm256_fmadd_pd(a[10], m, c);
    a[11] = _mm256_fmadd_pd(a[11], m, c);
  }
  const double seconds = CpuSeconds() - start;
  __m256d sum = a[0];
  for (int i = 1; i < 12; ++i) sum = _mm256_add_pd(sum, a[i]);
  benchmark::DoNotOptimize(sum);
  return rounds * 12.0 * 4.0 / seconds;
}
#endif

// Double-precision multiply-adds per second at the peak: the best of a few
// short runs in the widest registers available.
double FmaPeak() {
  static const double peak = [] {
    double best = 0;
#if defined(__x86_64__)
    for (int run = 0; run < 5; ++run) {
      const double rate = CpuHasAvx512()    ? FmaPerSecondAvx512(4'000'000)
                          : CpuHasAvx2Fma() ? FmaPerSecondAvx2(4'000'000)
                                            : 0.0;
      best = std::max(best, rate);
    }
#endif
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

// The filter of a 44.1 kHz -> 48 kHz conversion at each quality, built once.
const std::vector<FilterTap>& Table(int quality) {
  static std::vector<FilterTap> tables[5];
  std::vector<FilterTap>& table = tables[quality];
  if (table.empty()) {
    const FilterSpec spec = ChooseFilter(44100.0 / 48000.0, quality);
    table.resize(static_cast<size_t>(FilterTableEntries(spec.TapCount)));
    BuildFilterTable(spec, table.data());
  }
  return table;
}

enum class Pattern { kConversion, kHotRow };

void KernelCase(benchmark::State& state, KernelVariant variant, int channels, Pattern pattern) {
  const int quality = static_cast<int>(state.range(0));
  const std::vector<FilterTap>& table = Table(quality);
  const int32_t taps = BaseTapCounts[quality];
  const KernelRoutine kernel = channels == 1 ? variant.Mono : variant.Stereo;
  constexpr int32_t kFrames = 4096;  // output frames per iteration
  constexpr double kRatio = 44100.0 / 48000.0;
  const int32_t inputFrames = static_cast<int32_t>(kFrames * kRatio) + taps + 2;
  AlignedBuffer<double> input(static_cast<size_t>(inputFrames) * channels);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> fullScale(-1.0, 1.0);
  for (size_t i = 0; i < input.Count(); ++i) input.Data()[i] = fullScale(random);
  std::vector<double> output(static_cast<size_t>(kFrames) * channels);

  for (auto _ : state) {
    double position = 0;
    for (int32_t n = 0; n < kFrames; ++n) {
      const int32_t whole = static_cast<int32_t>(position);
      const double phase = (position - whole) * PhaseCount;
      int32_t row = std::min(static_cast<int32_t>(phase), PhaseCount - 1);
      const double sub = phase - row;
      if (pattern == Pattern::kHotRow) row = 1234;
      kernel(input.Data() + static_cast<size_t>(whole) * channels,
             table.data() + static_cast<size_t>(row) * taps + (taps - 1),
             output.data() + static_cast<size_t>(n) * channels, sub, taps);
      position += kRatio;
    }
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["ns_per_frame_tap"] =
      benchmark::Counter(frames * taps * 1e-9, benchmark::Counter::kIsRate |
                                                   benchmark::Counter::kInvert);
  // Useful multiply-adds: the interpolation of each coefficient and one per
  // channel.
  const double fmas = frames * taps * (1 + channels);
  state.counters["peak_share"] =
      benchmark::Counter(FmaPeak() > 0 ? fmas / FmaPeak() : 0, benchmark::Counter::kIsRate);
}

const int registered = [] {
  for (const KernelVariant& variant : AvailableKernelVariants()) {
    for (int channels : {1, 2}) {
      for (Pattern pattern : {Pattern::kConversion, Pattern::kHotRow}) {
        const std::string name = std::string("Kernel/") + variant.Name +
                                 (channels == 1 ? "/mono" : "/stereo") +
                                 (pattern == Pattern::kConversion ? "/Conversion" : "/HotRow");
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
