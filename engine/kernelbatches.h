// Parts the fast kernels share: the split of the frames handed to a kernel
// into batches of a size known at compile time, so that a kernel's batch
// loop keeps all its frames' sums in registers, and the taps a kernel does
// one by one before its vector loop.
//
// Internal linkage on purpose: each kernel source compiles them with its own
// instruction-set flags.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/kernels.h"

namespace kvx {
namespace {

// As many batches of `Largest` frames as fit, then at most one batch of each
// smaller size for the rest: calls compute(std::integral_constant<int, B>{}, first) for batches of
// B frames from `first` on, covering frames 0 .. count-1 in order.
template <int Largest, class Compute>
inline void InBatches(int32_t count, Compute&& compute) {
  int32_t first = 0;
  for (; first + Largest <= count; first += Largest) {
    compute(std::integral_constant<int, Largest>{}, first);
  }
  if constexpr (Largest > 1) {
    if (first < count) {
      InBatches<Largest - 1>(count - first,
                             [&](auto size, int32_t at) { compute(size, first + at); });
    }
  }
}

// The sum over taps 0 .. head-1 of one channel of a frame, `samples` at its
// tap 0, in tap order, with the fused multiply-adds spelt out: the
// coefficient and each product's addition are rounded once each, whatever
// the compiler would contract on its own.
inline double HeadSum(const KernelRow& row, const double* samples, int32_t head, double fraction) {
  double sum = 0;
  for (int32_t t = 0; t < head; ++t) {
    const double c = std::fma(row.Steps[t], fraction, row.Values[t]);
    sum = std::fma(c, samples[t], sum);
  }
  return sum;
}

}  // namespace
}  // namespace kvx
