// The generator's block loops with AVX-512 (this file alone gets -mavx512f
// -mavx512dq -mfma; run it only when CpuSupports(CpuNeed::Avx512)).
//
// History: the new lag values, 16 per vector, stay in registers while they
// serve as operands: with 97 values given before the new ones, the operands
// history[m - 97] and history[m - 33] of the vector from m on are the 16
// values from element 15 of the seventh (third) vector before on, which one
// two-source alignment forms from the last seven vectors. The arithmetic
// sequence advances 16 steps per vector, in four interleaved chains.
//
// Sums of five: 16 sums take 80 consecutive numbers, five vectors; number
// 5 i + g of them, for lane i, comes from one of the pairs (0, 1), (2, 3) or
// (4) of those vectors, so fifteen two-source permutes, each keeping the
// lanes its pair serves, bring all five terms of every lane into place.
#include <array>

#include "engine/avx512intrinsics.h"
#include "engine/uniformblock_loops.h"

namespace kvx {

namespace {

constexpr int32_t kVector = 16;
constexpr int32_t kCarryChains = 4;

inline __m512i LagOperand(__m512i later, __m512i earlier) {
  return _mm512_alignr_epi32(later, earlier, kVector - 1);
}

// The vector of the 16 values from history[first] on, read once from memory
// (only the given 97 values and the padding before them are read so).
inline __m512i LoadValues(const int32_t* history, int32_t first) {
  return _mm512_loadu_si512(history + first);
}

// Where term g of sum i lies among the 80 numbers: in pair p (vectors 2p and
// 2p + 1, or vector 4 alone) at element 5 i + g - 32 p.
struct SumPermutes {
  std::array<std::array<std::array<int32_t, kVector>, 3>, 5> Index{};
  std::array<std::array<__mmask16, 3>, 5> Lanes{};
};

SumPermutes MakeSumPermutes() {
  SumPermutes permutes;
  for (int32_t g = 0; g < 5; ++g) {
    for (int32_t i = 0; i < kVector; ++i) {
      const int32_t element = 5 * i + g;
      const int32_t pair = element / 32;
      permutes.Index[g][pair][i] = element - 32 * pair;
      permutes.Lanes[g][pair] = static_cast<__mmask16>(permutes.Lanes[g][pair] | (1u << i));
    }
  }
  return permutes;
}

}  // namespace

void ExtendSequencesAvx512(int32_t* history, int32_t* carries, int32_t count, int32_t carry) {
  const int32_t vectors = (count + kVector - 1) / kVector;
  const __m512i mask = _mm512_set1_epi32(kUnitMask);
  // The seven vectors before the first new one: history[97 - 16 k] on for
  // k = 7 .. 1 (k = 7 begins 15 values before the history, in its padding;
  // only its last value, history[0], is used).
  __m512i w7 = LoadValues(history, kLongLag - 7 * kVector);
  __m512i w6 = LoadValues(history, kLongLag - 6 * kVector);
  __m512i w5 = LoadValues(history, kLongLag - 5 * kVector);
  __m512i w4 = LoadValues(history, kLongLag - 4 * kVector);
  __m512i w3 = LoadValues(history, kLongLag - 3 * kVector);
  __m512i w2 = LoadValues(history, kLongLag - 2 * kVector);
  __m512i w1 = LoadValues(history, kLongLag - 1 * kVector);

  // Four vectors of the arithmetic sequence in turn, each 64 steps on from
  // the one four before: four independent chains.
  alignas(64) int32_t firstCarries[kCarryChains * kVector];
  for (int32_t k = 0; k < kCarryChains * kVector; ++k) {
    carry -= kCarryStep;
    if (carry < 0) carry += kCarryLimit;
    firstCarries[k] = carry;
  }
  __m512i c0 = _mm512_load_si512(firstCarries);
  __m512i c1 = _mm512_load_si512(firstCarries + kVector);
  __m512i c2 = _mm512_load_si512(firstCarries + 2 * kVector);
  __m512i c3 = _mm512_load_si512(firstCarries + 3 * kVector);
  const __m512i step = _mm512_set1_epi32(
      static_cast<int32_t>((int64_t{kCarryChains * kVector} * kCarryStep) % kCarryLimit));
  const __m512i limit = _mm512_set1_epi32(kCarryLimit);
  const __m512i zero = _mm512_setzero_si512();

  for (int32_t v = 0; v < vectors; ++v) {
    const __m512i value =
        _mm512_and_si512(_mm512_sub_epi32(LagOperand(w6, w7), LagOperand(w2, w3)), mask);
    _mm512_storeu_si512(history + kLongLag + kVector * v, value);
    _mm512_storeu_si512(carries + kVector * v, c0);
    w7 = w6;
    w6 = w5;
    w5 = w4;
    w4 = w3;
    w3 = w2;
    w2 = w1;
    w1 = value;
    const __m512i next = _mm512_sub_epi32(c0, step);
    c0 = c1;
    c1 = c2;
    c2 = c3;
    c3 = _mm512_mask_add_epi32(next, _mm512_cmplt_epi32_mask(next, zero), next, limit);
  }
}

void BlockOutputAvx512(const int32_t* history, const int32_t* carries, double* out, int32_t groups,
                       int32_t groupSize) {
  if (groupSize != 5) {
    BlockOutputAnyGroup(history, carries, out, groups, groupSize);
    return;
  }
  static const SumPermutes permutes = MakeSumPermutes();
  const __m512i mask = _mm512_set1_epi32(kUnitMask);
  const __m512d unit = _mm512_set1_pd(kUnit);
  int32_t g0 = 0;
  for (; g0 + kVector <= groups; g0 += kVector) {
    __m512i numbers[5];
    for (int32_t v = 0; v < 5; ++v) {
      const int32_t k = 5 * g0 + kVector * v;
      numbers[v] = _mm512_and_si512(_mm512_sub_epi32(_mm512_loadu_si512(history + kLongLag + k),
                                                     _mm512_loadu_si512(carries + k)),
                                    mask);
    }
    __m512i sums = _mm512_setzero_si512();
    for (int32_t g = 0; g < 5; ++g) {
      for (int32_t pair = 0; pair < 3; ++pair) {
        const __m512i index = _mm512_loadu_si512(permutes.Index[g][pair].data());
        const __m512i low = numbers[2 * pair];
        const __m512i high = pair < 2 ? numbers[2 * pair + 1] : low;
        sums = _mm512_add_epi32(
            sums, _mm512_maskz_permutex2var_epi32(permutes.Lanes[g][pair], low, index, high));
      }
    }
    _mm512_storeu_pd(out + g0,
                     _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(sums)), unit));
    _mm512_storeu_pd(out + g0 + 8,
                     _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(sums, 1)), unit));
  }
  // The last groups one by one.
  for (; g0 < groups; ++g0) {
    int32_t sum = 0;
    for (int32_t i = 0; i < 5; ++i) sum += Draw(history, carries, 5 * g0 + i);
    out[g0] = sum * kUnit;
  }
}

}  // namespace kvx
