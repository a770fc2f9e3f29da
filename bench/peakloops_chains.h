// The multiply-add chains of the peak measurement, included by one source
// per instruction set with that set's vector type and operations.
//
// Everything here has internal linkage on purpose: each including source
// keeps its own copy, built with its own instruction-set flags.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/peakloops.h"

namespace kvx {
namespace {

// Multiply-adds per second over `rounds` rounds of twelve independent
// chains of `Vector`s of `kWidth` doubles; `set` broadcasts a double,
// `fmadd` is a x m + c, `add` a + b.
template <int kWidth, class Vector, class Set, class Fmadd, class Add>
double TwelveChainRate(int64_t rounds, Set set, Fmadd fmadd, Add add) {
  constexpr int kChains = 12;
  Vector a[kChains];
  for (int i = 0; i < kChains; ++i) a[i] = set(0.1 * i);
  const Vector m = set(0.999999);
  const Vector c = set(1e-9);
  const double start = CpuSeconds();
  for (int64_t r = 0; r < rounds; ++r) {
    // A fixed count of independent chains: the compiler unrolls the loop,
    // so that the twelve stay in registers.
    for (int i = 0; i < kChains; ++i) a[i] = fmadd(a[i], m, c);
  }
  const double seconds = CpuSeconds() - start;
  Vector sum = a[0];
  for (int i = 1; i < kChains; ++i) sum = add(sum, a[i]);
  benchmark::DoNotOptimize(sum);
  return rounds * static_cast<double>(kChains) * kWidth / seconds;
}

}  // namespace
}  // namespace kvx
