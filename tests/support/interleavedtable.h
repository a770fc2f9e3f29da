// The whole filter table in one array, entry after entry with its value and
// step side by side: the arrangement tests and benchmarks compare the
// engine's table builders in.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/filterdesign.h"

namespace kvx::test {

// One table entry: h at the entry's offset, and how much it changes up to
// the same entry of the next row.
struct FilterTap {
  double Value;
  double Step;
};
static_assert(sizeof(FilterTap) == 16);

// Number of entries in the table of an L-tap filter.
inline constexpr int64_t FilterTableEntries(int32_t tapCount) {
  return static_cast<int64_t>(tapCount) * FilterTableRowCount;
}

// The layout of FilterTableEntries(tapCount) entries at `table`, row after
// row, entry after entry.
inline FilterTableLayout InterleavedTableLayout(FilterTap* table, int32_t tapCount) {
  double* first = reinterpret_cast<double*>(table);
  return {first, first + 1, 2 * static_cast<int64_t>(tapCount), 2};
}

// Fills all rows of the table of `spec` at `table` with `build` (the
// engine's chosen builder unless a variant is named).
inline void BuildInterleavedTable(const FilterSpec& spec, FilterTap* table,
                                  FilterTableRowsRoutine build = BuildFilterTableRows) {
  build(spec, InterleavedTableLayout(table, spec.TapCount), 0, FilterTableRowCount);
}

// The same into a new array.
inline std::vector<FilterTap> InterleavedTable(
    const FilterSpec& spec, FilterTableRowsRoutine build = BuildFilterTableRows) {
  std::vector<FilterTap> table(static_cast<size_t>(FilterTableEntries(spec.TapCount)));
  BuildInterleavedTable(spec, table.data(), build);
  return table;
}

}  // namespace kvx::test
