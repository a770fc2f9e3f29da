// KernelTable: the polyphase filter table in the layout the kernels read.
//
// The values and the steps lie in two separate arrays. Each row holds its
// entries backwards, in the order the kernels walk them (tap j is entry
// L-1-j), so that a run of taps is one contiguous load from each array; the
// rows start on a 64-byte boundary, padded at their start to a multiple of
// eight doubles (at most seven zeros each). The table therefore takes
// (L rounded up to a multiple of 8) / L times the bytes of the plain table,
// at most 1.04 times for the filters the resampler designs (L >= 100).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/alignedbuffer.h"
#include "engine/filterdesign.h"
#include "engine/kernels.h"
#include "engine/workerpool.h"

namespace kvx {

class KernelTable {
 public:
  KernelTable() = default;
  // Designs and builds the table of `spec` with BuildFilterTableRows, in
  // runs of rows shared out on `pool` when one is given (the table is the
  // same bit for bit).
  explicit KernelTable(const FilterSpec& spec, WorkerPool* pool = nullptr);

  int32_t TapCount() const { return tapCount_; }
  // Row k (0 <= k < FilterTableRows) as the kernels take it.
  KernelRow Row(int32_t k) const {
    const int64_t start = static_cast<int64_t>(k) * rowStride_ + (rowStride_ - tapCount_);
    return {values_.Data() + start, steps_.Data() + start, tapCount_};
  }
  // Entry (k, i) of the table, as BuildFilterTable defines it.
  double Value(int32_t k, int32_t i) const { return Layout().Value(k, i); }
  double Step(int32_t k, int32_t i) const { return Layout().Step(k, i); }

  // Doubles per row in each array: L rounded up to a multiple of 8.
  int32_t RowStride() const { return rowStride_; }
  std::size_t Bytes() const { return (values_.Count() + steps_.Count()) * sizeof(double); }

 private:
  FilterTableLayout Layout() const;
  // Zeros the padding of rows firstRow .. endRow-1, then builds them.
  void BuildRows(const FilterSpec& spec, int32_t firstRow, int32_t endRow);

  int32_t tapCount_ = 0;
  int32_t rowStride_ = 0;
  AlignedBuffer<double> values_;
  AlignedBuffer<double> steps_;
};

}  // namespace kvx
