// Filter design of the resampler: the windowed-sinc low-pass and its
// polyphase table.
//
// ChooseFilter picks the filter length and band edges from the conversion
// ratio and the quality index; FilterKernel evaluates the windowed impulse
// response h(x); BuildFilterTable samples h at PhaseCount fractional offsets
// per input sample period, with the step to the next row beside each value so
// that the run loop interpolates between phases with one multiply-add.
#pragma once

#include <cstdint>

namespace kvx {

// Base filter length per quality index 0 (shortest) to 4 (longest).
inline constexpr int32_t BaseTapCounts[5] = {100, 200, 300, 400, 500};
inline constexpr int32_t MaxTapCount = 1000;
// Rows of the table per input sample period; the table has one more row.
inline constexpr int32_t PhaseCount = 3270;
inline constexpr int32_t FilterTableRows = PhaseCount + 1;

// One table entry: h at the entry's offset, and how much it changes up to
// the same entry of the next row.
struct FilterTap {
  double Value;
  double Step;
};
static_assert(sizeof(FilterTap) == 16);

struct FilterSpec {
  int32_t TapCount;  // L, always even, 100 to 1000
  double PassEdge;   // end of the pass band, in units of the input's Nyquist frequency
  double StopEdge;   // start of the stop band, same units
};

// Filter for `ratio` = input rate / output rate with quality `qualityIndex`.
// Requires: ratio > 0 and finite; 0 <= qualityIndex <= 4.
FilterSpec ChooseFilter(double ratio, int32_t qualityIndex);

// The windowed impulse response of a filter: gain 1 up to PassEdge, falling
// linearly to 0 at StopEdge, 0 above; x in input sample periods.
class FilterKernel {
 public:
  explicit FilterKernel(const FilterSpec& spec);

  // h(x); falls to 0 at x = -L/2 and x = +L/2, the ends of the window.
  double KernelValue(double x) const;
  // Contribution of the transition band to the unwindowed response at x.
  double RampIntegral(double x) const;
  // cos(pi x / L) to the fourth power.
  double CosineWindow(double x) const;

 private:
  double passEdge_;
  double stopEdge_;
  double slope_;      // gain falls by this much per unit of frequency in the transition band
  double intercept_;  // gain of that straight line at frequency 0
  double halfTaps_;   // M = L / 2
};

// Number of entries in the table of an L-tap filter.
inline constexpr int64_t FilterTableEntries(int32_t tapCount) {
  return static_cast<int64_t>(tapCount) * FilterTableRows;
}

// Where a table builder puts the entries: the value of entry (k, i) at
// Values[(k - FirstRow) x RowStride + i x EntryStride], its step at the same
// index of Steps. A layout with FirstRow > 0 holds rows from FirstRow on
// only. The layouts differ only in where entries go, never in their
// arithmetic.
struct FilterTableLayout {
  double* Values;
  double* Steps;
  int64_t RowStride;
  int64_t EntryStride;
  int32_t FirstRow = 0;

  double& Value(int32_t k, int32_t i) const { return Values[Index(k, i)]; }
  double& Step(int32_t k, int32_t i) const { return Steps[Index(k, i)]; }
  int64_t Index(int32_t k, int32_t i) const { return (k - FirstRow) * RowStride + i * EntryStride; }
};

// The layout of FilterTableEntries(tapCount) FilterTap entries, row after
// row, entry after entry.
FilterTableLayout InterleavedTableLayout(FilterTap* table, int32_t tapCount);

// Fills the table of `spec` row after row: entry (k, i) = h(k / PhaseCount +
// i - L/2) and the step to row k + 1, for k < FilterTableRows and i < L. The
// step of the last row is set to 0; nothing reads it. Runs the fastest
// variant below that the processor supports (the reference when
// ForceReferenceRoutines()); every variant's entries lie within 1e-13 of the
// reference's.
void BuildFilterTable(const FilterSpec& spec, const FilterTableLayout& table);
// The same for rows firstRow .. endRow-1 only: their values, and their steps
// (from the values of row endRow, evaluated but not stored). Runs of rows
// built apart, also at once on several threads, give the table the whole
// build gives, bit for bit. Allocates nothing.
// Requires: 0 <= firstRow <= endRow <= FilterTableRows.
void BuildFilterTableRows(const FilterSpec& spec, const FilterTableLayout& table, int32_t firstRow,
                          int32_t endRow);

// The reference: FilterKernel::KernelValue for every entry.
void BuildFilterTableReference(const FilterSpec& spec, const FilterTableLayout& table);
// Vectorised evaluation (filtertable_loops.h) for the baseline instruction
// set, AVX2 with fused multiply-add (requires CpuHasAvx2Fma()) and AVX-512
// (requires CpuHasAvx512()).
void BuildFilterTablePortable(const FilterSpec& spec, const FilterTableLayout& table);
void BuildFilterTableAvx2(const FilterSpec& spec, const FilterTableLayout& table);
void BuildFilterTableAvx512(const FilterSpec& spec, const FilterTableLayout& table);
// Each variant for a run of rows, as BuildFilterTableRows.
void BuildFilterTableRowsReference(const FilterSpec& spec, const FilterTableLayout& table,
                                   int32_t firstRow, int32_t endRow);
void BuildFilterTableRowsPortable(const FilterSpec& spec, const FilterTableLayout& table,
                                  int32_t firstRow, int32_t endRow);
void BuildFilterTableRowsAvx2(const FilterSpec& spec, const FilterTableLayout& table,
                              int32_t firstRow, int32_t endRow);
void BuildFilterTableRowsAvx512(const FilterSpec& spec, const FilterTableLayout& table,
                                int32_t firstRow, int32_t endRow);

}  // namespace kvx
