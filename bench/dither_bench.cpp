// Speed of the dither: requantisation to 16 and 24 bits with the noise drawn
// from the shared generator, as the engine calls it for one block of
// TRESAMPLER::BlockFrames frames (mono: one channel; stereo: the two
// channels side by side). Each case reports `ns_per_sample` (printed with an
// "s"): CPU time in ns over frames x channels, generator included.
// Its two parts alone: Requantise (the active requantisation loop on noise
// drawn beforehand, ns per sample) and the generator (`ns_per_number` for
// UniformBlock, and per sum of five numbers for UniformFiveSums).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/accessories.h"
#include "engine/ditherer.h"
#include "engine/requantiser.h"
#include "engine/resampler.h"
#include "engine/routinechoice.h"
#include "engine/startup.h"

namespace kvx {
namespace {

constexpr int32_t kFrames = TRESAMPLER::BlockFrames;
constexpr double kEngineGain = 1.0;
constexpr double kEngineFeedback = 3e-05;

// CPU ns per item when each iteration handles `items` items.
benchmark::Counter NsPerItem(const benchmark::State& state, double items) {
  return benchmark::Counter(items * static_cast<double>(state.iterations()) * 1e-9,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Music-like interleaved samples: two tones and a slow sweep per channel.
std::vector<double> MusicLikeSamples(int32_t channels) {
  std::vector<double> samples(static_cast<size_t>(kFrames) * channels);
  for (int32_t f = 0; f < kFrames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      samples[static_cast<size_t>(f) * channels + c] = 0.3 * std::sin(f * (0.031 + 0.007 * c)) +
                                                       0.2 * std::sin(f * f * 1e-7) +
                                                       0.05 * std::cos(f * 0.9);
    }
  }
  return samples;
}

void DitherCase(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const auto bits = static_cast<int32_t>(state.range(1));
  ScopedStartUp startUp;
  const std::vector<double> samples = MusicLikeSamples(channels);
  std::vector<uint8_t> bytes(samples.size() * static_cast<size_t>(bits / 8));
  TDITHERER first(bits, channels, 0, kEngineGain, kEngineFeedback);
  TDITHERER second(bits, channels, channels - 1, kEngineGain, kEngineFeedback);
  first.ReserveNoise(kFrames);
  second.ReserveNoise(kFrames);
  for (auto _ : state) {
    if (channels == 2) {
      TDITHERER::DitherPair(first, second, samples.data(), bytes.data(), kFrames);
    } else {
      first.Dither(samples.data(), bytes.data(), kFrames);
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = NsPerItem(state, static_cast<double>(samples.size()));
}
BENCHMARK(DitherCase)
    ->Name("Dither")
    ->ArgNames({"channels", "bits"})
    ->ArgsProduct({{1, 2}, {16, 24}});

void RequantiseCase(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const std::vector<double> samples = MusicLikeSamples(channels);
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::vector<double> noise(kFrames);
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  random.UniformFiveSums(noise.data(), kFrames);
  RequantiserState states[2];
  RequantiserRun runs[2];
  for (int32_t l = 0; l < channels; ++l) {
    states[l].Feedback = kEngineFeedback;
    states[l].Scale = 32768.0;
    states[l].Lsb = 1.0 / 32768.0;
    states[l].NoiseAmplitude = states[l].Lsb * kEngineGain;
    states[l].HalfLsb = 0.5 * states[l].Lsb;
    runs[l] = {&states[l], samples.data() + l, noise.data(), bytes.data() + 2 * l};
  }
  const RequantiseRoutine routine = ChooseVariant(RequantiseVariants()).Run;
  for (auto _ : state) {
    routine(runs, channels, channels, 16, kFrames);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = NsPerItem(state, static_cast<double>(samples.size()));
}
BENCHMARK(RequantiseCase)->Name("Requantise")->ArgNames({"channels"})->Arg(1)->Arg(2);

void FiveSumsCase(benchmark::State& state) {
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  std::vector<double> sums(kFrames);
  for (auto _ : state) {
    random.UniformFiveSums(sums.data(), kFrames);
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sum"] = NsPerItem(state, static_cast<double>(sums.size()));
}
BENCHMARK(FiveSumsCase)->Name("UniformFiveSums");

void GeneratorCase(benchmark::State& state) {
  TRANDOMNUMBERGENERATOR random(1802, 9373);
  std::vector<double> numbers(5 * static_cast<size_t>(kFrames));
  for (auto _ : state) {
    random.UniformBlock(numbers.data(), static_cast<int32_t>(numbers.size()));
    benchmark::DoNotOptimize(numbers.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_number"] = NsPerItem(state, static_cast<double>(numbers.size()));
}
BENCHMARK(GeneratorCase)->Name("UniformBlock");

}  // namespace
}  // namespace kvx
