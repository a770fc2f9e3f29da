// The loop that fills the filter table, included by one source per
// instruction set (filterdesign.cpp for the portable variant,
// filtertable_avx2.cpp and filtertable_avx512.cpp with their flags) so that
// the same code is vectorised for each.
//
// Each entry is the response h of FilterResponse::KernelValue at its own
// offset, computed from the same double-precision arguments as that
// function: x = k / PhaseCount + i - L/2, b = pi x, and the angles
// b x StopEdge, b x PassEdge, pi x / L. Only sine and cosine differ: a
// branch-free evaluation (reduction by pi/2 in three parts, polynomials on
// [-pi/4, pi/4]) that the compiler turns into vector code, within about
// 1e-16 of the library's. Entries with |x| < 1, where the formula subtracts
// nearly equal terms and divides by a small b squared, take the library's
// sine and cosine through KernelValue itself, since there a last-bit
// difference in a cosine would be magnified.
//
// Everything here has internal linkage on purpose: each including source
// keeps its own copy, built with its own instruction-set flags.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/filterdesign.h"

namespace kvx {
namespace {

struct SineCosine {
  double Sine;
  double Cosine;
};

// sin and cos of `a`, for |a| up to a few thousand.
inline SineCosine SinCos(double a) {
  // pi/2 in three parts; the first two have 33 bits, so q times them is
  // exact for the quadrant counts that occur here (|q| < 2^20).
  constexpr double kPiOver2Part1 = 1.57079632673412561417e+00;
  constexpr double kPiOver2Part2 = 6.07710050630396597660e-11;
  constexpr double kPiOver2Part3 = 2.02226624879595063154e-21;
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  // Adding and taking away 1.5 x 2^52 rounds to the nearest integer (in the
  // default rounding mode) with plain arithmetic, which every instruction
  // set vectorises.
  constexpr double kRoundingShift = 6755399441055744.0;
  const double q = (a * kTwoOverPi + kRoundingShift) - kRoundingShift;
  const double r = ((a - q * kPiOver2Part1) - q * kPiOver2Part2) - q * kPiOver2Part3;
  const double r2 = r * r;
  // The minimax polynomials of the classic fdlibm kernels.
  const double sine = r + r * r2 *
                              (-1.66666666666666324348e-01 +
                               r2 * (8.33333333332248946124e-03 +
                                     r2 * (-1.98412698298579493134e-04 +
                                           r2 * (2.75573137070700676789e-06 +
                                                 r2 * (-2.50507602534068634195e-08 +
                                                       r2 * 1.58969099521155010221e-10)))));
  const double cosine = 1.0 - 0.5 * r2 +
                        r2 * r2 *
                            (4.16666666666666019037e-02 +
                             r2 * (-1.38888888888741095749e-03 +
                                   r2 * (2.48015872894767294178e-05 +
                                         r2 * (-2.75573143513906633035e-07 +
                                               r2 * (2.08757232129817482790e-09 +
                                                     r2 * -1.13596475577881948265e-11)))));
  // Quadrant q mod 4: 0 (s, c), 1 (c, -s), 2 (-s, -c), 3 (-c, s).
  const int32_t quadrant = static_cast<int32_t>(q) & 3;
  const bool swap = (quadrant & 1) != 0;
  const double s = swap ? cosine : sine;
  const double c = swap ? sine : cosine;
  return {(quadrant & 2) != 0 ? -s : s, ((quadrant + 1) & 2) != 0 ? -c : c};
}

// Fills `values` with value(k, i) for i = 0 .. L-1.
inline void EvaluateRowWithLoops(const FilterSpec& spec, const FilterResponse& response, int32_t k,
                                 double* __restrict values) {
  const int32_t taps = spec.TapCount;
  const int32_t half = taps / 2;
  const double passEdge = spec.PassEdge;
  const double stopEdge = spec.StopEdge;
  const double slope = 1 / (passEdge - stopEdge);
  const double intercept = -stopEdge / (passEdge - stopEdge);
  const double windowScale = 0.5 * (std::numbers::pi / half);
  const double offset = k * (1.0 / PhaseCount);
  for (int32_t i = 0; i < taps; ++i) {
    const double x = offset + i - half;
    const double b = std::numbers::pi * x;
    const double u = b * stopEdge;
    const double v = b * passEdge;
    const SineCosine atU = SinCos(u);
    const SineCosine atV = SinCos(v);
    const double ramp = slope * (u * atU.Sine + atU.Cosine - v * atV.Sine - atV.Cosine) / (b * b) +
                        intercept * (atU.Sine - atV.Sine) / b;
    const double c = SinCos(windowScale * x).Cosine;
    const double c2 = c * c;
    values[i] = (atV.Sine / b + ramp) * (c2 * c2);
  }
  // |x| < 1: entries L/2 - 1 and L/2 (x in [-1, 0) and [0, 1)).
  for (int32_t i = half - 1; i <= half; ++i) values[i] = response.KernelValue(offset + i - half);
}

// Rows firstRow .. endRow-1 of the table, row after row, from
// EvaluateRowWithLoops; the values of row endRow give the steps of the last
// and are not stored.
inline void BuildTableRowsWithLoops(const FilterSpec& spec, const FilterTableLayout& table,
                                    int32_t firstRow, int32_t endRow) {
  if (firstRow >= endRow) return;
  const FilterResponse response(spec);
  const int32_t taps = spec.TapCount;
  double scratch[MaxTapCount];  // on the stack: runs on worker threads allocate nothing
  EvaluateRowWithLoops(spec, response, firstRow, scratch);
  for (int32_t i = 0; i < taps; ++i) table.Value(firstRow, i) = scratch[i];
  for (int32_t k = firstRow + 1; k <= std::min(endRow, PhaseCount); ++k) {
    EvaluateRowWithLoops(spec, response, k, scratch);
    const bool inRun = k < endRow;
    for (int32_t i = 0; i < taps; ++i) {
      if (inRun) table.Value(k, i) = scratch[i];
      table.Step(k - 1, i) = scratch[i] - table.Value(k - 1, i);
    }
  }
  if (endRow == FilterTableRowCount) {
    for (int32_t i = 0; i < taps; ++i) table.Step(PhaseCount, i) = 0;
  }
}

}  // namespace
}  // namespace kvx
