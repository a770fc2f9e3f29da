// Time to build the filter table, per builder, for the filters of a
// 44.1 kHz -> 48 kHz conversion at every quality and of 96 kHz -> 44.1 kHz
// at qualities 2 and 4 (654 and 1000 taps). `entries_per_s` counts table
// entries (value and step).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/alignedbuffer.h"
#include "engine/cpufeatures.h"
#include "engine/filterdesign.h"

namespace kvx {
namespace {

void TableCase(benchmark::State& state, void (*build)(const FilterSpec&, const FilterTableLayout&),
               double ratio) {
  const FilterSpec spec = ChooseFilter(ratio, static_cast<int32_t>(state.range(0)));
  AlignedBuffer<FilterTap> table(static_cast<size_t>(FilterTableEntries(spec.TapCount)));
  for (auto _ : state) {
    build(spec, InterleavedTableLayout(table.Data(), spec.TapCount));
    benchmark::ClobberMemory();
  }
  state.counters["taps"] = spec.TapCount;
  state.counters["entries_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * FilterTableEntries(spec.TapCount),
      benchmark::Counter::kIsRate);
}

const int registered = [] {
  struct Builder {
    const char* name;
    void (*build)(const FilterSpec&, const FilterTableLayout&);
    bool supported;
  };
  const Builder builders[] = {
      {"chosen", BuildFilterTable, true},
      {"reference", BuildFilterTableReference, true},
      {"portable", BuildFilterTablePortable, true},
      {"avx2", BuildFilterTableAvx2, CpuHasAvx2Fma()},
      {"avx512", BuildFilterTableAvx512, CpuHasAvx512()},
  };
  for (const Builder& b : builders) {
    if (!b.supported) continue;
    benchmark::RegisterBenchmark((std::string("FilterTable/") + b.name + "/44100to48000").c_str(),
                                 TableCase, b.build, 44100.0 / 48000.0)
        ->DenseRange(0, 4)
        ->ArgName("quality")
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark((std::string("FilterTable/") + b.name + "/96000to44100").c_str(),
                                 TableCase, b.build, 96000.0 / 44100.0)
        ->Arg(2)
        ->Arg(4)
        ->ArgName("quality")
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
  }
  return 0;
}();

}  // namespace
}  // namespace kvx
