// Splits the frames handed to a kernel into batches of a size known at
// compile time, so that a kernel's batch loop keeps all its frames' sums in
// registers: as many batches of `Largest` frames as fit, then at most one
// batch of each smaller size for the rest.
//
// Internal linkage on purpose: each kernel source instantiates it with its
// own instruction-set flags.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kvx {
namespace {

// Calls compute(std::integral_constant<int, B>{}, first) for batches of B
// frames from `first` on, covering frames 0 .. count-1 in order.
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

}  // namespace
}  // namespace kvx
