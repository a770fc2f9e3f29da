#include "engine/kerneltable.h"

#include <algorithm>

namespace kvx {

KernelTable::KernelTable(const FilterSpec& spec)
    : tapCount_(spec.TapCount),
      rowStride_((spec.TapCount + 7) / 8 * 8),
      values_(static_cast<std::size_t>(rowStride_) * FilterTableRows),
      steps_(static_cast<std::size_t>(rowStride_) * FilterTableRows) {
  // The padding before each row is never read; zeros keep the memory defined.
  const int32_t padding = rowStride_ - tapCount_;
  for (int32_t k = 0; k < FilterTableRows; ++k) {
    const std::size_t start = static_cast<std::size_t>(k) * rowStride_;
    std::fill_n(values_.Data() + start, padding, 0.0);
    std::fill_n(steps_.Data() + start, padding, 0.0);
  }
  BuildFilterTable(spec, Layout());
}

FilterTableLayout KernelTable::Layout() const {
  // Entry i of row k sits at k x stride + (stride - L) + (L-1-i).
  const int64_t lastEntry = rowStride_ - 1;
  return {values_.Data() + lastEntry, steps_.Data() + lastEntry, rowStride_, -1};
}

}  // namespace kvx
