// CPU time of one conversion of 60 s of stereo in memory: the library's
// stream in chunks of 4096 frames, the same samples as a WAV file through
// kvx_execute2, and the peers' streaming calls on the same buffers
// (libsoxr's soxr_process, libsamplerate's src_process), all on one thread.
// Run with --benchmark_enable_random_interleaving=true and repetitions, so
// that the contenders alternate within one run:
//   stream_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "kvx.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kChannels = 2;
// Frames handed to each streaming call, for this library and both peers alike.
constexpr int64_t kChunk = 4096;

// Input and output rates in Hz; kRatios is indexed by a benchmark's first argument.
struct Ratio {
  double in, out;
};
constexpr Ratio kRatios[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}};

// 60 s of two tones per channel at `rate`, as 32-bit floats.
const std::vector<float>& Input(double rate) {
  // One cached buffer per input rate, filled on first use. 44100 maps to 0, 48000 to 1, and any
  // other rate to 2, which the rates in kRatios only reach with 96000.
  static std::vector<float> byRate[3];
  const int index = rate == 44100 ? 0 : rate == 48000 ? 1 : 2;
  std::vector<float>& samples = byRate[index];
  if (samples.empty()) {
    // Interleaved: channel 0 gets a 440 Hz tone and channel 1 a 7000 Hz tone, both at amplitude
    // 0.5. At 44100 Hz this is 2,646,000 frames, 5,292,000 floats.
    const auto frames = static_cast<int64_t>(rate) * kSeconds;
    for (int64_t f = 0; f < frames; ++f) {
      const double t = static_cast<double>(f) / rate;
      samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t)));
      samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 7000 * t)));
    }
  }
  return samples;
}

int64_t Frames(const std::vector<float>& samples) {
  return static_cast<int64_t>(samples.size()) / kChannels;
}

// Feeds the input in chunks until the stream reports itself finished. The output holds exactly
// kvx_outputLength frames, so each call gets only the room left after what was written. `at`
// advances by the frames the call used, which may be fewer than n, and `written` by the frames it
// produced.
void StreamOnce(const Ratio& r, int32_t quality, std::vector<float>& out) {
  const std::vector<float>& in = Input(r.in);
  const int64_t frames = Frames(in);
  const TKvxStreamOptions options{0, 0, 1};
  TKvxErrorInfo info;
  TKvxStream* stream = kvx_streamCreate(r.in, r.out, kChannels, quality, KVX_FORMAT_FLOAT32,
                                        KVX_FORMAT_FLOAT32, &options, &info);
  const int64_t length = kvx_outputLength(r.in, r.out, frames);
  out.resize(static_cast<size_t>(length * kChannels));
  int64_t at = 0;
  int64_t written = 0;
  while (!kvx_streamFinished(stream)) {
    // Once all input is used, n is 0 and the last-chunk flag stays true, so the remaining calls
    // only drain the stream.
    const int64_t n = std::min(kChunk, frames - at);
    int64_t used = 0;
    int64_t done = 0;
    kvx_streamProcess(stream, in.data() + at * kChannels, n, at + n == frames,
                      out.data() + written * kChannels, length - written, &used, &done, &info);
    at += used;
    written += done;
  }
  kvx_streamDelete(stream);
}

void BM_Stream(benchmark::State& state) {
  const Ratio& r = kRatios[state.range(0)];
  const auto quality = static_cast<int32_t>(state.range(1));
  std::vector<float> out;
  StreamOnce(r, quality, out);  // builds the filter table the library keeps
  for (auto _ : state) {
    StreamOnce(r, quality, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// The same samples as a 32-bit float WAV file, converted by name.
std::string WavFile(double rate) {
  // The rate and the process id in the name keep concurrent runs, and runs at different rates,
  // from sharing a file.
  const std::string path = "/tmp/kvx_stream_bench_" + std::to_string(static_cast<int>(rate)) + "_" +
                           std::to_string(getpid()) + ".wav";
  const std::vector<float>& in = Input(rate);
  const auto dataBytes = static_cast<uint32_t>(in.size() * sizeof(float));
  const auto r = static_cast<uint32_t>(rate);
  // Eleven 32-bit words, 44 bytes: 36 + dataBytes is the file size minus its first 8 bytes; the
  // byte rate r * 8 is 2 channels x 4 bytes per frame, e.g. 44100 gives 352800; 8 | (32 << 16)
  // packs a block of 8 bytes with 32 bits per sample.
  const uint32_t header[] = {
      0x46464952, 36 + dataBytes, 0x45564157,     0x20746d66, 16,       3 | (kChannels << 16),
      r,          r * 8,          8 | (32 << 16), 0x61746164, dataBytes};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(header, sizeof header, 1, file);
  std::fwrite(in.data(), sizeof(float), in.size(), file);
  std::fclose(file);
  return path;
}

void BM_FileConversion(benchmark::State& state) {
  const Ratio& r = kRatios[state.range(0)];
  const auto quality = static_cast<int32_t>(state.range(1));
  const std::string in = WavFile(r.in);
  const std::string out = in + ".out.wav";
  // One thread, as the other contenders run; removed again after the loop.
  setenv("KVX_THREADS", "1", 1);
  TKvxErrorInfo info;
  auto convert = [&] {
    kvx_execute2(in.c_str(), out.c_str(), static_cast<int32_t>(r.out), 32, quality, 1, r.out,
                 nullptr, nullptr, nullptr, &info);
  };
  // An untimed first conversion, as BM_Stream makes.
  convert();
  for (auto _ : state) convert();
  unsetenv("KVX_THREADS");
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// soxr's quality recipes: SOXR_HQ (20 bits), SOXR_VHQ (28 bits).
void BM_Soxr(benchmark::State& state) {
  const Ratio& r = kRatios[state.range(0)];
  const std::vector<float>& in = Input(r.in);
  const int64_t frames = Frames(in);
  // Capacity is the scaled frame count plus 1000 frames of slack: 2,646,000 x 48000 / 44100 =
  // 2,880,000, so 2,881,000 frames.
  std::vector<float> out(static_cast<size_t>(frames * r.out / r.in + 1000) * kChannels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality =
      soxr_quality_spec(state.range(1) == 0 ? SOXR_HQ : SOXR_VHQ, 0);
  // One thread for soxr.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  for (auto _ : state) {
    // Creation sits inside the timed loop, as kvx_streamCreate does in StreamOnce.
    soxr_t soxr = soxr_create(r.in, r.out, kChannels, nullptr, &io, &quality, &runtime);
    int64_t at = 0;
    size_t written = 0;
    for (;;) {
      const int64_t n = std::min(kChunk, frames - at);
      size_t used = 0;
      size_t done = 0;
      // After the input is used up, a null input tells soxr the input has ended, and the following
      // calls flush what it still holds.
      soxr_process(soxr, n > 0 ? in.data() + at * kChannels : nullptr, static_cast<size_t>(n),
                   &used, out.data() + written * kChannels, out.size() / kChannels - written,
                   &done);
      at += static_cast<int64_t>(used);
      written += done;
      // Ends on the first flushing call that produces no frames.
      if (n == 0 && done == 0) break;
    }
    soxr_delete(soxr);
    benchmark::DoNotOptimize(out.data());
  }
}

// libsamplerate's converters: SRC_SINC_MEDIUM_QUALITY, SRC_SINC_BEST_QUALITY.
void BM_Samplerate(benchmark::State& state) {
  const Ratio& r = kRatios[state.range(0)];
  const std::vector<float>& in = Input(r.in);
  const int64_t frames = Frames(in);
  std::vector<float> out(static_cast<size_t>(frames * r.out / r.in + 1000) * kChannels);
  const int converter = state.range(1) == 0 ? SRC_SINC_MEDIUM_QUALITY : SRC_SINC_BEST_QUALITY;
  for (auto _ : state) {
    int error = 0;
    SRC_STATE* src = src_new(converter, kChannels, &error);
    SRC_DATA data{};
    // Output rate over input rate, e.g. 48000 / 44100 = 1.088.
    data.src_ratio = r.out / r.in;
    int64_t at = 0;
    long written = 0;
    for (;;) {
      const int64_t n = std::min(kChunk, frames - at);
      data.data_in = in.data() + at * kChannels;
      data.input_frames = static_cast<long>(n);
      data.data_out = out.data() + written * kChannels;
      data.output_frames = static_cast<long>(out.size() / kChannels) - written;
      // End of input is signalled only once every frame has been consumed; the loop then repeats
      // flushing calls until one generates nothing.
      data.end_of_input = n == 0;
      src_process(src, &data);
      at += data.input_frames_used;
      written += data.output_frames_gen;
      if (data.end_of_input && data.output_frames_gen == 0) break;
    }
    src_delete(src);
    benchmark::DoNotOptimize(out.data());
  }
}

// Ratios 0..2 of kRatios; qualities 2 and 4 (ours), the peers' high and
// best recipes beside them.
void Args(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> qualities) {
  for (int64_t ratio = 0; ratio < 3; ++ratio) {
    for (int64_t quality : qualities) b->Args({ratio, quality});
  }
  // Process CPU time includes every thread, which is why each contender is held to one thread;
  // three fixed iterations per case.
  b->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_Stream)->Apply([](auto* b) { Args(b, {2, 4}); });
BENCHMARK(BM_FileConversion)->Apply([](auto* b) { Args(b, {2, 4}); });
// Range value 0 picks the peer's high recipe, 1 its best, beside this library's qualities 2 and 4.
BENCHMARK(BM_Soxr)->Apply([](auto* b) { Args(b, {0, 1}); });
BENCHMARK(BM_Samplerate)->Apply([](auto* b) { Args(b, {0, 1}); });

}  // namespace
