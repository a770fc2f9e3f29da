// Filter design of the resampler: the windowed-sinc low-pass and its
// polyphase table.
//
// ChooseFilter picks the filter length and band edges from the conversion
// ratio and the quality index; FilterResponse evaluates the windowed impulse
// response h(x); BuildFilterTableRows samples h at PhaseCount fractional
// offsets per input sample period, with the step to the next row beside each
// value so that the run loop interpolates between phases with one
// multiply-add. The builders write through a FilterTableLayout, so the same
// arithmetic fills the engine's table (values and steps in separate arrays,
// rows in the order the kernels walk them) and any other arrangement.
#pragma once

#include <cstdint>
#include <span>

#include "engine/routinechoice.h"

namespace kvx {

// Base filter length per quality index 0 (shortest) to 4 (longest).
inline constexpr int32_t BaseTapCounts[5] = {100, 200, 300, 400, 500};
inline constexpr int32_t MaxTapCount = 1000;
// Rows of the table per input sample period; the table has one more row.
inline constexpr int32_t PhaseCount = 3270;
inline constexpr int32_t FilterTableRowCount = PhaseCount + 1;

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
class FilterResponse {
 public:
  explicit FilterResponse(const FilterSpec& spec);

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

// Fills rows firstRow .. endRow-1 of the table of `spec`: entry (k, i) =
// h(k / PhaseCount + i - L/2) and its step to row k + 1, for i < L; the
// values of row endRow give the steps of the last and are evaluated but not
// stored. The step of row PhaseCount, the last of the table, is set to 0;
// nothing reads it. Runs of rows built apart, also at once on several
// threads, give the table one run of all rows gives, bit for bit. Allocates
// nothing. Runs ChooseVariant(FilterTableRowsVariants()); every variant's
// entries lie within 1e-13 of the reference's.
// Requires: 0 <= firstRow <= endRow <= FilterTableRowCount.
void BuildFilterTableRows(const FilterSpec& spec, const FilterTableLayout& table, int32_t firstRow,
                          int32_t endRow);

// The variants of BuildFilterTableRows, same contract: the reference
// evaluates FilterResponse::KernelValue for every entry; the others the
// vectorised loop of filtertable_loops.h, built for any processor (portable)
// and with the flags of their instruction set.
void BuildFilterTableRowsReference(const FilterSpec& spec, const FilterTableLayout& table,
                                   int32_t firstRow, int32_t endRow);
void BuildFilterTableRowsPortable(const FilterSpec& spec, const FilterTableLayout& table,
                                  int32_t firstRow, int32_t endRow);
void BuildFilterTableRowsAvx2(const FilterSpec& spec, const FilterTableLayout& table,
                              int32_t firstRow, int32_t endRow);
void BuildFilterTableRowsAvx512(const FilterSpec& spec, const FilterTableLayout& table,
                                int32_t firstRow, int32_t endRow);

using FilterTableRowsRoutine = void (*)(const FilterSpec&, const FilterTableLayout&, int32_t,
                                        int32_t);
using FilterTableRowsVariant = RoutineVariant<FilterTableRowsRoutine>;
// Every variant built in, fastest first, the reference last.
std::span<const FilterTableRowsVariant> FilterTableRowsVariants();

}  // namespace kvx
