// Throughput of HRC compression and decompression in both modes, on a few
// megabytes of mixed data: text-like words, runs, repeats from up to 64 KB
// back and stretches of noise.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/hrc.h"
#include "foundation/rscbuffer.h"

namespace kvx {
namespace {

// 4 << 20 is 4,194,304 bytes (4 MB) of input for every case.
constexpr size_t kDataSize = 4 << 20;

// Built once, on the first call, from a fixed seed, so every run and both benchmarks see the same
// bytes.
const std::vector<uint8_t>& MixedData() {
  static const std::vector<uint8_t> data = [] {
    static const char* const kWords[] = {"sample ", "rate ", "filter ",  "window ", "frame ",
                                         "the ",    "of ",   "quality ", "output ", "block "};
    std::mt19937 g(2024);
    std::vector<uint8_t> out;
    // One chunk adds at most 1,087 bytes (noise: 64 + 1,023), so the extra 4,096 keeps the loop
    // from reallocating.
    out.reserve(kDataSize + 4096);
    while (out.size() < kDataSize) {
      switch (g() % 4) {
        case 0:  // words
          for (int k = 0; k < 64; ++k) {
            std::string w = kWords[g() % std::size(kWords)];
            out.insert(out.end(), w.begin(), w.end());
          }
          break;
        case 1:  // a run
          out.insert(out.end(), 16 + g() % 512, static_cast<uint8_t>(g()));
          break;
        case 2:  // a repeat of something earlier
          // A repeat needs more than 1 KB of history. Until then this case adds nothing. When
          // `back` is smaller than the length, the copy rereads bytes it has just appended and
          // makes a periodic stretch.
          if (out.size() > 1024) {
            size_t back = 1 + g() % std::min<size_t>(out.size(), 65536);
            size_t from = out.size() - back;
            for (size_t k = 0, n = 8 + g() % 400; k < n; ++k) out.push_back(out[from + k]);
          }
          break;
        default:  // noise
          for (size_t k = 0, n = 64 + g() % 1024; k < n; ++k)
            out.push_back(static_cast<uint8_t>(g() >> 24));
      }
    }
    // Trims the last chunk's overshoot, so the size is exactly kDataSize.
    out.resize(kDataSize);
    return out;
  }();
  return data;
}

void BM_Compress(benchmark::State& state) {
  const bool fast = state.range(0) != 0;
  const std::vector<uint8_t>& data = MixedData();
  TBINARYBUFFER out;
  for (auto _ : state) {
    // Each pass writes a fresh block from the start instead of appending, so the length read for
    // `ratio` is that of one block.
    out.SetLength(0);
    out.SetPosition(0);
    WriteHRCBlock(out, data.data(), static_cast<int32_t>(data.size()), fast);
  }
  // Both cases count the uncompressed size, so their bytes per second compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(out.GetLength()) / static_cast<double>(data.size());
}

void BM_Decompress(benchmark::State& state) {
  const bool fast = state.range(0) != 0;
  const std::vector<uint8_t>& data = MixedData();
  TBINARYBUFFER block;
  // Compressed once, outside the timing. Each pass rewinds and times only the decoding.
  WriteHRCBlock(block, data.data(), static_cast<int32_t>(data.size()), fast);
  for (auto _ : state) {
    block.SetPosition(0);
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> decoded = LoadHRCBlock(block, size);
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_Compress)->ArgName("fast")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->ArgName("fast")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx
