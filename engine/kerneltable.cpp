#include "engine/kerneltable.h"

#include <algorithm>

namespace kvx {

namespace {

// One build shared out on a pool: part p builds the p-th of `parts` runs of
// rows.
struct SharedBuild {
  KernelTable* table;
  const FilterSpec* spec;
  int32_t parts;
};

}  // namespace

KernelTable::KernelTable(const FilterSpec& spec, WorkerPool* pool)
    : tapCount_(spec.TapCount),
      rowStride_((spec.TapCount + 7) / 8 * 8),
      values_(static_cast<std::size_t>(rowStride_) * FilterTableRows),
      steps_(static_cast<std::size_t>(rowStride_) * FilterTableRows) {
  if (pool == nullptr || pool->Threads() == 1) {
    BuildRows(spec, 0, FilterTableRows);
    return;
  }
  // A few runs per thread even out threads that start late; each thread
  // also takes the first touch of its rows' memory.
  constexpr int32_t kRunsPerThread = 4;
  SharedBuild build{this, &spec, pool->Threads() * kRunsPerThread};
  pool->Start(
      [](void* context, int32_t part) {
        const auto& shared = *static_cast<SharedBuild*>(context);
        const int64_t first = int64_t{FilterTableRows} * part / shared.parts;
        const int64_t end = int64_t{FilterTableRows} * (part + 1) / shared.parts;
        shared.table->BuildRows(*shared.spec, static_cast<int32_t>(first),
                                static_cast<int32_t>(end));
      },
      &build, build.parts);
  pool->Wait();
}

void KernelTable::BuildRows(const FilterSpec& spec, int32_t firstRow, int32_t endRow) {
  // The padding before each row is never read; zeros keep the memory defined.
  const int32_t padding = rowStride_ - tapCount_;
  for (int32_t k = firstRow; k < endRow; ++k) {
    const std::size_t start = static_cast<std::size_t>(k) * rowStride_;
    std::fill_n(values_.Data() + start, padding, 0.0);
    std::fill_n(steps_.Data() + start, padding, 0.0);
  }
  BuildFilterTableRows(spec, Layout(), firstRow, endRow);
}

FilterTableLayout KernelTable::Layout() const {
  // Entry i of row k sits at k x stride + (stride - L) + (L-1-i).
  const int64_t lastEntry = rowStride_ - 1;
  return {values_.Data() + lastEntry, steps_.Data() + lastEntry, rowStride_, -1};
}

}  // namespace kvx
