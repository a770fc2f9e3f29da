// Time to build the filter table, per builder, for the filters of a
// 44.1 kHz -> 48 kHz conversion at every quality and of 96 kHz -> 44.1 kHz
// at qualities 2 and 4 (654 and 1000 taps). `entries_per_s` counts table
// entries (value and step).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/alignedbuffer.h"
#include "engine/filterdesign.h"
#include "engine/routinechoice.h"
#include "tests/support/interleavedtable.h"

namespace kvx {
namespace {

void TableCase(benchmark::State& state, FilterTableRowsRoutine build, double ratio) {
  const FilterSpec spec = ChooseFilter(ratio, static_cast<int32_t>(state.range(0)));
  AlignedBuffer<test::FilterTap> table(
      static_cast<size_t>(test::FilterTableEntries(spec.TapCount)));
  for (auto _ : state) {
    test::BuildInterleavedTable(spec, table.Data(), build);
    benchmark::ClobberMemory();
  }
  state.counters["taps"] = spec.TapCount;
  state.counters["entries_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * test::FilterTableEntries(spec.TapCount),
      benchmark::Counter::kIsRate);
}

const int registered = [] {
  std::vector<FilterTableRowsVariant> builders = {
      {"chosen", BuildFilterTableRows, CpuNeed::Nothing}};
  for (const FilterTableRowsVariant& variant : SupportedVariants(FilterTableRowsVariants())) {
    builders.push_back(variant);
  }
  for (const FilterTableRowsVariant& b : builders) {
    benchmark::RegisterBenchmark((std::string("FilterTable/") + b.Name + "/44100to48000").c_str(),
                                 TableCase, b.Run, 44100.0 / 48000.0)
        ->DenseRange(0, 4)
        ->ArgName("quality")
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark((std::string("FilterTable/") + b.Name + "/96000to44100").c_str(),
                                 TableCase, b.Run, 96000.0 / 44100.0)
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
