// FilterTable: the polyphase filter table in the layout the kernels read,
// built row by row as a conversion first needs each row.
//
// The values and the steps of a row lie in two separate arrays. Each row
// holds its entries backwards, in the order the kernels walk them (tap j is
// entry L-1-j), so that a run of taps is one contiguous load from each
// array; each array starts on a 64-byte boundary, padded at its start to a
// multiple of eight doubles (at most seven zeros). A row therefore takes
// (L rounded up to a multiple of 8) / L times the bytes of a plain row, at
// most 1.04 times for the filters the resampler designs (L >= 100).
//
// A conversion reads only the rows its positions fall on, often a tenth of
// them or less, so rows are built when first asked for: the run loop notes
// the rows of the frames it places (RequestRow) and has them built before
// any kernel runs (BuildRequestedRows), on the calling thread or shared out
// on a pool. Rows are taken from blocks of storage allocated as the rows
// come (LargeBlock, 2 MiB each), so the memory held follows the rows built;
// a row, once built, never moves or changes. Every row is the one the whole-table build gives, bit
// for bit (BuildFilterTableRows).
//
// Threads: a table belongs to one conversion at a time. Only its owner's
// thread requests rows and starts builds; the pool's threads fill rows
// during a build, and nothing reads a row before the build that made it
// has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/filterdesign.h"
#include "engine/kernels.h"
#include "engine/largeblock.h"
#include "engine/workerpool.h"

namespace kvx {

class FilterTable {
 public:
  FilterTable() = default;
  // The table of `spec` with no row built yet: allocates its row index only.
  explicit FilterTable(const FilterSpec& spec);
  FilterTable(FilterTable&&) noexcept = default;
  FilterTable& operator=(FilterTable&&) noexcept = default;

  const FilterSpec& Spec() const { return spec_; }
  int32_t TapCount() const { return spec_.TapCount; }
  // Doubles per row in each array: L rounded up to a multiple of 8.
  int32_t RowStride() const { return rowStride_; }

  bool HasRow(int32_t k) const { return rows_[static_cast<std::size_t>(k)] != nullptr; }
  // Notes that row k is needed; nothing when it is built or noted already.
  // Allocates nothing. Requires: 0 <= k < FilterTableRowCount.
  void RequestRow(int32_t k) {
    const auto index = static_cast<std::size_t>(k);
    if (rows_[index] != nullptr || requested_[index] != 0) return;
    requested_[index] = 1;
    requests_.push_back(k);  // never grows past its capacity of every row
  }
  bool HasRequests() const { return !requests_.empty(); }
  // Builds the rows noted since the last build: takes their storage on the
  // calling thread (allocating a block when the last one is full: the only
  // allocations of a build), then fills them, shared out on `pool` when
  // there are enough of them and it has other threads. Clears the notes,
  // also when the storage cannot be had (std::bad_alloc).
  void BuildRequestedRows(WorkerPool* pool);
  // Forgets the rows noted and not built.
  void DropRequests() noexcept;
  // Every row not built yet, as BuildRequestedRows builds them.
  void BuildAllRows(WorkerPool* pool = nullptr);

  // Row k (0 <= k < FilterTableRowCount) as the kernels take it.
  // Requires: HasRow(k).
  KernelRow Row(int32_t k) const {
    const double* values = rows_[static_cast<std::size_t>(k)] + (rowStride_ - spec_.TapCount);
    return {values, values + rowStride_, spec_.TapCount};
  }
  // Entry (k, i) of the table, as BuildFilterTableRows defines it.
  // Requires: HasRow(k), 0 <= i < TapCount().
  double Value(int32_t k, int32_t i) const { return Row(k).Values[spec_.TapCount - 1 - i]; }
  double Step(int32_t k, int32_t i) const { return Row(k).Steps[spec_.TapCount - 1 - i]; }

  int32_t RowsBuilt() const { return rowsBuilt_; }
  // Bytes of row storage held (whole blocks of 2 MiB, the unused end of the
  // last one included), and the blocks allocated for it.
  std::size_t Bytes() const;
  int32_t StorageBlocks() const { return static_cast<int32_t>(blocks_.size()); }

 private:
  // Consecutive rows placed one after the other in storage, built with one
  // call: rows First .. End-1 at Place, the first of them being entry
  // FirstRequest of the sorted requests.
  struct Run {
    int32_t First;
    int32_t End;
    double* Place;
    int32_t FirstRequest;
  };
  // Places the sorted requests in storage as runs; allocates blocks.
  void PlaceRequests();
  // Builds the requests runRequests[begin .. end-1] (indices into the sorted
  // requests), run by run. Allocates nothing; called on any thread.
  void BuildRequestRange(int32_t begin, int32_t end) const;
  FilterTableLayout RunLayout(const Run& run) const;
  static void BuildPart(void* table, int32_t part);

  FilterSpec spec_{};
  int32_t rowStride_ = 0;
  int32_t rowsPerBlock_ = 0;
  std::size_t blockBytes_ = 0;  // rowsPerBlock_ rows, rounded up to whole large pages
  // Where each row starts (its values; its steps follow RowStride doubles
  // later), nullptr for a row not built. FilterTableRowCount entries.
  std::vector<double*> rows_;
  int32_t rowsBuilt_ = 0;
  std::vector<uint8_t> requested_;  // 1 for a row noted and not built; FilterTableRowCount entries
  std::vector<int32_t> requests_;   // the rows noted; capacity FilterTableRowCount
  std::vector<Run> runs_;           // the runs of the build under way; capacity FilterTableRowCount
  int32_t buildParts_ = 0;          // parts of the build under way on a pool
  // Row storage; capacity for every row, so that adding a block never moves
  // the others.
  std::vector<LargeBlock> blocks_;
  int32_t rowsInLastBlock_ = 0;
};

// Tables kept between conversions in this process, so that the next
// conversion with the same filter starts from the rows built so far.
//
// A conversion takes the kept table of its filter (or a new, empty one) and
// owns it alone while it runs; it hands it back when it ends. At most
// KeptTableCount tables holding at most KeptTableBytes of rows in all are
// kept, the ones handed back longest ago given up first; a table of a
// filter kept already replaces it when it has more rows built. All three
// calls may come from several threads at once.
inline constexpr int32_t KeptTableCount = 4;
inline constexpr std::size_t KeptTableBytes = std::size_t{64} << 20;

// The kept table of `spec`, taken out of the store, or a new table of it
// with no row built.
std::unique_ptr<FilterTable> TakeFilterTable(const FilterSpec& spec);
// Keeps `table` for the next conversion with its filter, within the bounds
// above; a null `table` is ignored. Rows noted and not built are forgotten.
void KeepFilterTable(std::unique_ptr<FilterTable> table) noexcept;
// Frees every kept table; the next conversion of each filter starts with
// no row built.
void ReleaseKeptFilterTables() noexcept;

}  // namespace kvx
