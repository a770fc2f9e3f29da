#include "engine/filtertable.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "foundation/threadannotations.h"

namespace kvx {

namespace {

// Row storage comes in blocks of one large page (or of one row, for rows
// larger than that): few allocations and page faults, and at most a block
// held beyond the rows built.
constexpr std::size_t kBlockBytes = LargeBlock::PageBytes;

// A build is shared out on a pool only from this many rows on; below, waking
// the other threads costs more than it saves. A few parts per thread even
// out threads that start late; each part takes the first touch of its rows'
// memory.
constexpr int32_t kLeastRowsToShare = 32;
constexpr int32_t kBuildPartsPerThread = 4;

bool SameFilter(const FilterSpec& a, const FilterSpec& b) {
  return a.TapCount == b.TapCount && a.PassEdge == b.PassEdge && a.StopEdge == b.StopEdge;
}

}  // namespace

FilterTable::FilterTable(const FilterSpec& spec)
    : spec_(spec),
      rowStride_((spec.TapCount + 7) / 8 * 8),
      rows_(FilterTableRowCount, nullptr),
      requested_(FilterTableRowCount, 0) {
  assert(spec.TapCount >= 1 && spec.TapCount <= MaxTapCount);
  const std::size_t rowBytes = 2 * static_cast<std::size_t>(rowStride_) * sizeof(double);
  rowsPerBlock_ = static_cast<int32_t>(std::max<std::size_t>(1, kBlockBytes / rowBytes));
  blockBytes_ = LargeBlock::Rounded(static_cast<std::size_t>(rowsPerBlock_) * rowBytes);
  requests_.reserve(FilterTableRowCount);
  runs_.reserve(FilterTableRowCount);
  blocks_.reserve(
      static_cast<std::size_t>((FilterTableRowCount + rowsPerBlock_ - 1) / rowsPerBlock_));
}

std::size_t FilterTable::Bytes() const { return blocks_.size() * blockBytes_; }

void FilterTable::DropRequests() noexcept {
  for (int32_t k : requests_) requested_[static_cast<std::size_t>(k)] = 0;
  requests_.clear();
}

void FilterTable::BuildAllRows(WorkerPool* pool) {
  for (int32_t k = 0; k < FilterTableRowCount; ++k) RequestRow(k);
  BuildRequestedRows(pool);
}

void FilterTable::BuildRequestedRows(WorkerPool* pool) {
  if (requests_.empty()) return;
  // Consecutive rows next to each other in storage are built together,
  // which evaluates h once for each of them and once for the row after.
  std::sort(requests_.begin(), requests_.end());
  try {
    PlaceRequests();
  } catch (...) {
    runs_.clear();
    DropRequests();
    throw;
  }
  const auto count = static_cast<int32_t>(requests_.size());
  if (pool == nullptr || pool->Threads() == 1 || count < kLeastRowsToShare) {
    BuildRequestRange(0, count);
  } else {
    buildParts_ = std::min(count, pool->Threads() * kBuildPartsPerThread);
    pool->Start(BuildPart, this, buildParts_);
    pool->Wait();
  }
  for (const Run& run : runs_) {
    for (int32_t k = run.First; k < run.End; ++k) {
      rows_[static_cast<std::size_t>(k)] =
          run.Place + static_cast<std::ptrdiff_t>(k - run.First) * 2 * rowStride_;
    }
  }
  rowsBuilt_ += count;
  runs_.clear();
  DropRequests();
}

void FilterTable::PlaceRequests() {
  const std::size_t rowDoubles = 2 * static_cast<std::size_t>(rowStride_);
  // The blocks this build needs are allocated before any row is placed, so
  // a failure leaves the table as it was.
  const auto count = static_cast<int32_t>(requests_.size());
  const int32_t freeRows = blocks_.empty() ? 0 : rowsPerBlock_ - rowsInLastBlock_;
  const int32_t newBlocks = std::max(0, count - freeRows + rowsPerBlock_ - 1) / rowsPerBlock_;
  const auto firstNewBlock = static_cast<int32_t>(blocks_.size());
  try {
    for (int32_t b = 0; b < newBlocks; ++b) {
      blocks_.emplace_back(blockBytes_);
    }
  } catch (...) {
    blocks_.resize(static_cast<std::size_t>(firstNewBlock));
    throw;
  }
  int32_t block = freeRows > 0 ? firstNewBlock - 1 : firstNewBlock;
  int32_t used = freeRows > 0 ? rowsInLastBlock_ : 0;
  for (int32_t r = 0; r < count; ++r) {
    if (used == rowsPerBlock_) {
      ++block;
      used = 0;
    }
    const int32_t k = requests_[static_cast<std::size_t>(r)];
    double* place = reinterpret_cast<double*>(blocks_[static_cast<std::size_t>(block)].Data()) +
                    used * rowDoubles;
    // A run continues with the next row in the same block.
    if (used > 0 && !runs_.empty() && runs_.back().End == k &&
        runs_.back().Place + static_cast<std::ptrdiff_t>(k - runs_.back().First) * rowDoubles ==
            place) {
      ++runs_.back().End;
    } else {
      runs_.push_back({k, k + 1, place, r});
    }
    ++used;
  }
  rowsInLastBlock_ = used;
}

void FilterTable::BuildPart(void* table, int32_t part) {
  const auto& self = *static_cast<const FilterTable*>(table);
  const auto count = static_cast<int64_t>(self.requests_.size());
  const int64_t parts = self.buildParts_;
  self.BuildRequestRange(static_cast<int32_t>(count * part / parts),
                         static_cast<int32_t>(count * (part + 1) / parts));
}

void FilterTable::BuildRequestRange(int32_t begin, int32_t end) const {
  const int32_t padding = rowStride_ - spec_.TapCount;
  for (const Run& run : runs_) {
    // The part of this run that falls into begin .. end-1.
    const int32_t runBegin = std::max(begin, run.FirstRequest);
    const int32_t runEnd = std::min(end, run.FirstRequest + (run.End - run.First));
    if (runBegin >= runEnd) continue;
    const int32_t first = run.First + (runBegin - run.FirstRequest);
    const int32_t last = run.First + (runEnd - run.FirstRequest);
    // The padding before each array of a row is never read; zeros keep the
    // memory defined.
    for (int32_t k = first; k < last; ++k) {
      double* row = run.Place + static_cast<std::ptrdiff_t>(k - run.First) * 2 * rowStride_;
      std::fill_n(row, padding, 0.0);
      std::fill_n(row + rowStride_, padding, 0.0);
    }
    BuildFilterTableRows(spec_, RunLayout(run), first, last);
  }
}

FilterTableLayout FilterTable::RunLayout(const Run& run) const {
  // Entry i of row k sits at (k - First) x 2 x stride + (stride - L) +
  // (L-1-i) in the values, one stride further in the steps.
  const int64_t lastEntry = rowStride_ - 1;
  return {run.Place + lastEntry, run.Place + rowStride_ + lastEntry, 2 * int64_t{rowStride_}, -1,
          run.First};
}

// --- Tables kept between conversions -------------------------------------------

namespace {

class KeptTables {
 public:
  std::unique_ptr<FilterTable> Take(const FilterSpec& spec) {
    MutexLock lock(mutex_);
    for (auto& slot : slots_) {
      if (slot && SameFilter(slot->Spec(), spec)) return std::move(slot);
    }
    return nullptr;
  }

  // Returns what no longer fits, to be freed outside the lock.
  std::array<std::unique_ptr<FilterTable>, KeptTableCount + 1> Keep(
      std::unique_ptr<FilterTable> table) {
    std::array<std::unique_ptr<FilterTable>, KeptTableCount + 1> dropped;
    std::size_t droppedCount = 0;
    MutexLock lock(mutex_);
    for (auto& slot : slots_) {
      if (!slot || !SameFilter(slot->Spec(), table->Spec())) continue;
      // Another conversion of the same filter ran at the same time.
      if (table->RowsBuilt() > slot->RowsBuilt()) std::swap(slot, table);
      dropped[droppedCount++] = std::move(table);
      return dropped;
    }
    // Slot 0 holds the table handed back last; the oldest drop off the end.
    for (auto& slot : slots_) std::swap(slot, table);
    dropped[droppedCount++] = std::move(table);
    std::size_t bytes = 0;
    for (auto& slot : slots_) {
      if (!slot) continue;
      bytes += slot->Bytes();
      if (bytes > KeptTableBytes) {
        bytes -= slot->Bytes();
        dropped[droppedCount++] = std::move(slot);
      }
    }
    return dropped;
  }

  std::array<std::unique_ptr<FilterTable>, KeptTableCount> Release() {
    MutexLock lock(mutex_);
    return std::exchange(slots_, {});
  }

 private:
  Mutex mutex_;
  std::array<std::unique_ptr<FilterTable>, KeptTableCount> slots_ KVX_GUARDED_BY(mutex_);
};

KeptTables& Kept() {
  static KeptTables kept;
  return kept;
}

}  // namespace

std::unique_ptr<FilterTable> TakeFilterTable(const FilterSpec& spec) {
  if (std::unique_ptr<FilterTable> kept = Kept().Take(spec)) return kept;
  return std::make_unique<FilterTable>(spec);
}

void KeepFilterTable(std::unique_ptr<FilterTable> table) noexcept {
  if (!table) return;
  table->DropRequests();
  // Freed here, after the store's lock is released.
  const auto dropped = Kept().Keep(std::move(table));
}

void ReleaseKeptFilterTables() noexcept { const auto released = Kept().Release(); }

}  // namespace kvx
