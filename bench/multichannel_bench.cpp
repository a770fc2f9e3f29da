// Cost per channel of a file conversion of six channels against one of two:
// the same 44.1 kHz -> 48 kHz conversion of two seconds of 24-bit tones at
// quality 2, to 16-bit (dithered) and 64-bit output. Each case reports
// `ns_per_channel_frame` (printed with an "s"): CPU time in ns over input
// frames x channels. The filter design is part of every conversion and is
// shared by all channels. Six channels run the stereo kernel over three
// channel pairs, so the figure should be no higher than the stereo one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "engine/resampler.h"
#include "engine/startup.h"
#include "engine/wavtool.h"
#include "foundation/lebytes.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = 2 * kRate;

std::string InputName(int32_t channels) {
  return "/tmp/kvx_multichannel_bench_" + std::to_string(channels) + ".wav";
}

// Writes the input of `channels` channels once per process.
void MakeInput(int32_t channels) {
  std::vector<uint8_t> frames(static_cast<size_t>(kFrames) * channels * 3);
  uint8_t* out = frames.data();
  for (int32_t f = 0; f < kFrames; ++f) {
    for (int32_t c = 0; c < channels; ++c, out += 3) {
      const double v = 0.5 * std::sin(2 * std::numbers::pi * (200.0 + 300.0 * c) * f / kRate);
      const auto code = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0)));
      kvx::PutLE24(out, code);
    }
  }
  kvx::TWAVWRITER writer(InputName(channels), 24, channels, kRate);
  writer.WriteFrames(frames.data(), kFrames);
  writer.Destroy();
}

void BM_Conversion(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const auto bits = static_cast<int32_t>(state.range(1));
  kvx::ScopedStartUp startUp;
  MakeInput(channels);
  const std::string output = "/tmp/kvx_multichannel_bench_out.wav";
  for (auto _ : state) {
    auto engine = kvx::TRESAMPLER::Create(InputName(channels), output, 48000, bits, 2, 1, 48000.0);
    engine->Process(nullptr, nullptr, nullptr);
    engine->Destroy();
  }
  state.counters["ns_per_channel_frame"] = benchmark::Counter(
      static_cast<double>(kFrames) * channels * static_cast<double>(state.iterations()) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::remove(InputName(channels).c_str());
  std::remove(output.c_str());
}

BENCHMARK(BM_Conversion)
    ->ArgNames({"channels", "bits"})
    ->ArgsProduct({{1, 2, 6}, {16, 64}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
