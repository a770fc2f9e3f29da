#include "engine/filterdesign.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "engine/filtertable_loops.h"

namespace kvx {

namespace {

// Below this distance from 0 the formulas divide by almost nothing; their
// limits at x = 0 are used instead.
constexpr double kNearZero = 1e-8;

}  // namespace

FilterSpec ChooseFilter(double ratio, int32_t qualityIndex) {
  assert(ratio > 0 && std::isfinite(ratio));
  assert(qualityIndex >= 0 && qualityIndex <= 4);
  const int32_t base = BaseTapCounts[qualityIndex];
  FilterSpec spec{};
  if (ratio > 1) {
    // Downsampling: the filter grows with the ratio so that the transition
    // band keeps its width in output terms. nearbyint rounds a half to the
    // even neighbour in the default rounding mode.
    const double rounded = std::nearbyint(base * ratio);
    int32_t taps;
    if (rounded > MaxTapCount) {
      taps = MaxTapCount;
    } else {
      taps = static_cast<int32_t>(rounded);
      if (taps % 2 != 0) ++taps;
    }
    const double c = std::pow(taps / 1000.0, 1.001);
    const double f = (1 - c) * 0.02;
    const double g = ratio <= 2 ? ratio - 1 : 1.0;
    spec.TapCount = taps;
    spec.PassEdge = (1 - f) / ratio * (1 - 0.16 * g) * 0.99;
    spec.StopEdge = (0.995 - f) / ratio;
  } else {
    // Upsampling or the same rate: the edges sit just below the input's
    // Nyquist frequency, closer to it for longer filters.
    spec.TapCount = base;
    spec.PassEdge = base * 0.027 / 500 + 0.96;
    spec.StopEdge = base * 0.022 / 500 + 0.97;
  }
  return spec;
}

FilterResponse::FilterResponse(const FilterSpec& spec)
    : passEdge_(spec.PassEdge),
      stopEdge_(spec.StopEdge),
      slope_(1 / (spec.PassEdge - spec.StopEdge)),
      intercept_(-spec.StopEdge / (spec.PassEdge - spec.StopEdge)),
      halfTaps_(spec.TapCount / 2) {}

double FilterResponse::KernelValue(double x) const {
  if (std::fabs(x) < kNearZero) return passEdge_ + RampIntegral(x);
  const double b = std::numbers::pi * x;
  return (std::sin(b * passEdge_) / b + RampIntegral(x)) * CosineWindow(x);
}

double FilterResponse::RampIntegral(double x) const {
  // Integral over w from PassEdge to StopEdge of (slope w + intercept) cos(pi x w).
  if (std::fabs(x) < kNearZero) {
    return slope_ * (stopEdge_ * stopEdge_ - passEdge_ * passEdge_) * 0.5 +
           intercept_ * (stopEdge_ - passEdge_);
  }
  const double b = std::numbers::pi * x;
  const double u = b * stopEdge_;
  const double v = b * passEdge_;
  const double sinU = std::sin(u);
  const double sinV = std::sin(v);
  return slope_ * (u * sinU + std::cos(u) - v * sinV - std::cos(v)) / (b * b) +
         intercept_ * (sinU - sinV) / b;
}

double FilterResponse::CosineWindow(double x) const {
  const double c = std::cos(0.5 * (std::numbers::pi / halfTaps_) * x);
  const double c2 = c * c;
  return c2 * c2;
}

void BuildFilterTableRowsReference(const FilterSpec& spec, const FilterTableLayout& table,
                                   int32_t firstRow, int32_t endRow) {
  if (firstRow >= endRow) return;
  const FilterResponse response(spec);
  const int32_t taps = spec.TapCount;
  const int32_t half = taps / 2;
  const double rowSpacing = 1.0 / PhaseCount;
  for (int32_t i = 0; i < taps; ++i) {
    table.Value(firstRow, i) = response.KernelValue(firstRow * rowSpacing + i - half);
  }
  // Up to row endRow, whose values only give the steps of the run's last row.
  for (int32_t k = firstRow + 1; k <= std::min(endRow, PhaseCount); ++k) {
    const bool inRun = k < endRow;
    for (int32_t i = 0; i < taps; ++i) {
      const double value = response.KernelValue(k * rowSpacing + i - half);
      if (inRun) table.Value(k, i) = value;
      table.Step(k - 1, i) = value - table.Value(k - 1, i);
    }
  }
  if (endRow == FilterTableRowCount) {
    for (int32_t i = 0; i < taps; ++i) table.Step(PhaseCount, i) = 0;
  }
}

void BuildFilterTableRowsPortable(const FilterSpec& spec, const FilterTableLayout& table,
                                  int32_t firstRow, int32_t endRow) {
  BuildTableRowsWithLoops(spec, table, firstRow, endRow);
}

std::span<const FilterTableRowsVariant> FilterTableRowsVariants() {
  static constexpr FilterTableRowsVariant kVariants[] = {
#if defined(KVX_WITH_AVX512)
    {"avx512", BuildFilterTableRowsAvx512, CpuNeed::Avx512},
#endif
#if defined(KVX_WITH_AVX2)
    {"avx2", BuildFilterTableRowsAvx2, CpuNeed::Avx2Fma},
#endif
    {"portable", BuildFilterTableRowsPortable, CpuNeed::Nothing},
    {"reference", BuildFilterTableRowsReference, CpuNeed::Nothing},
  };
  return kVariants;
}

void BuildFilterTableRows(const FilterSpec& spec, const FilterTableLayout& table, int32_t firstRow,
                          int32_t endRow) {
  ChooseVariant(FilterTableRowsVariants()).Run(spec, table, firstRow, endRow);
}

}  // namespace kvx
