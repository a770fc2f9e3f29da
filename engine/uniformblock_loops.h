// The generator's block loops, included by one source per instruction set
// (accessories.cpp for the portable variant, uniformblock_avx2.cpp with
// AVX2) so that the same loops compile to each; uniformblock_avx512.cpp
// takes its own vector loops for the extension and the sums of five, and
// these for the rest.
//
// Every value of the generator is a multiple of 2^-24 below 1 (the lags,
// the arithmetic sequence and the result), so in units of 2^-24 each step
// is exact integer arithmetic: the lags subtract modulo 2^24, the arithmetic
// sequence steps down modulo 16777213. Written that way the new lag values
// of a block form the linear recurrence history[m] = history[m - 97] -
// history[m - 33], whose loop vectorises (any 33 consecutive values are
// independent), and the arithmetic sequence advances by whole vectors.
//
// Everything here has internal linkage on purpose: each including source
// must keep its own copy, built with its own instruction-set flags.
#pragma once

#include <cstdint>

#include "engine/accessories.h"

namespace kvx {
namespace {

constexpr int32_t kLongLag = 97;         // history[m] depends on history[m - 97] ...
constexpr int32_t kShortLag = 33;        // ... and on history[m - 33]
constexpr int32_t kUnitMask = 0xFFFFFF;  // modulo 2^24
constexpr double kUnit = 1.0 / 16777216.0;
constexpr int32_t kCarryStep = 7654321;
constexpr int32_t kCarryLimit = 16777213;
constexpr int32_t kCarryLanes = 8;  // carries computed side by side

// `history` holds kLongLag lag values, oldest first; appends the next
// `count` ones. Then fills carries[0 .. count) with the arithmetic
// sequence's next values after `carry` (all in units).
inline void ExtendSequences(int32_t* history, int32_t* carries, int32_t count, int32_t carry) {
  for (int32_t m = kLongLag; m < kLongLag + count; ++m) {
    history[m] = (history[m - kLongLag] - history[m - kShortLag]) & kUnitMask;
  }
  // The first lanes one by one, then whole groups of lanes, each
  // kCarryLanes steps on from the group before.
  const int32_t head = count < kCarryLanes ? count : kCarryLanes;
  for (int32_t k = 0; k < head; ++k) {
    carry -= kCarryStep;
    if (carry < 0) carry += kCarryLimit;
    carries[k] = carry;
  }
  constexpr int32_t kGroupStep =
      static_cast<int32_t>((int64_t{kCarryLanes} * kCarryStep) % kCarryLimit);
  for (int32_t k = kCarryLanes; k < count; ++k) {
    const int32_t c = carries[k - kCarryLanes] - kGroupStep;
    carries[k] = c < 0 ? c + kCarryLimit : c;
  }
}

// The numbers of a block extended by ExtendSequences, in units.
inline int32_t Draw(const int32_t* history, const int32_t* carries, int32_t k) {
  return (history[kLongLag + k] - carries[k]) & kUnitMask;
}

// out[k]: number k of the block; or, with kGroup 5, the exact sum of
// numbers 5 k .. 5 k + 4 (at most 5 x (2^24 - 1) units, exact as a double).
template <int32_t kGroup>
inline void BlockOutput(const int32_t* history, const int32_t* carries, double* out,
                        int32_t groups) {
  for (int32_t g = 0; g < groups; ++g) {
    int32_t sum = 0;
    for (int32_t i = 0; i < kGroup; ++i) sum += Draw(history, carries, kGroup * g + i);
    out[g] = sum * kUnit;
  }
}

inline void BlockOutputAnyGroup(const int32_t* history, const int32_t* carries, double* out,
                                int32_t groups, int32_t groupSize) {
  if (groupSize == 5) {
    BlockOutput<5>(history, carries, out, groups);
  } else {
    BlockOutput<1>(history, carries, out, groups);
  }
}

}  // namespace

// The same two loops built with AVX2 (uniformblock_avx2.cpp); run them only
// when CpuSupports(CpuNeed::Avx2Fma).
void ExtendSequencesAvx2(int32_t* history, int32_t* carries, int32_t count, int32_t carry);
void BlockOutputAvx2(const int32_t* history, const int32_t* carries, double* out, int32_t groups,
                     int32_t groupSize);
// With AVX-512 (uniformblock_avx512.cpp; only when
// CpuSupports(CpuNeed::Avx512)). The
// extension may read the 15 values before `history` and write up to 15
// values past the `count` new ones (and as many carries); the caller leaves
// room for both.
void ExtendSequencesAvx512(int32_t* history, int32_t* carries, int32_t count, int32_t carry);
void BlockOutputAvx512(const int32_t* history, const int32_t* carries, double* out, int32_t groups,
                       int32_t groupSize);

}  // namespace kvx
