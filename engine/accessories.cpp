/*
 * Holds a uniform random generator built from a table of lagged values and a carry, its Gaussian
 * and integer draws, the set-up of a sine oscillator, and the process-wide generator that
 * conversions take their dither generators from. Init turns two seeds into the lag table and
 * carry. DrawBlock copies that state into 24-bit integers, lets the loops of one
 * UniformBlockVariant extend the sequence and sum groups, then writes the state back.
 * CreateSharedRandomGenerator must run before SharedRandomGenerator, which aborts otherwise;
 * ConversionDitherGenerator copies the shared generator under a lock and reseeds it, unless
 * KVX_DITHER_SEED supplies a seed.
 */
#include "engine/accessories.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>

#include "engine/uniformblock_loops.h"
#include "foundation/platform/tickcount.h"
#include "foundation/threadannotations.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"srandomnumbergeneratorrangeerror", "Random number generator parameters out of range"},
    {"ssinegensamplerateinvalid", "Invalid sample rate %d"},
};

constexpr UnitMessageTable<kMessages> kTable{};

// Constant-initialised, so usable from any start-up code regardless of the
// order in which the program's files are initialised.
std::unique_ptr<TRANDOMNUMBERGENERATOR> gSharedGenerator;

}  // namespace

TRANDOMNUMBERGENERATOR::TRANDOMNUMBERGENERATOR() { Init(0, 0); }

TRANDOMNUMBERGENERATOR::TRANDOMNUMBERGENERATOR(int32_t seedIJ, int32_t seedKL) {
  Init(seedIJ, seedKL);
}

void TRANDOMNUMBERGENERATOR::Init(int32_t seedIJ, int32_t seedKL) {
  // The check comes before any field is written, so a raised ERANGEERROR leaves the old state
  // intact.
  if (seedIJ < 0 || seedIJ > kMaxSeedIJ || seedKL < 0 || seedKL > kMaxSeedKL)
    Raise<ERANGEERROR>(kTable, "srandomnumbergeneratorrangeerror");
  SeedIJ_ = seedIJ;
  SeedKL_ = seedKL;

  // The published seeding: four small state values from the two seeds, then
  // 24 bits of every lag value from a combination of two simple sequences.
  int32_t i = (seedIJ / 177) % 177 + 2;
  int32_t j = seedIJ % 177 + 2;
  int32_t k = (seedKL / 169) % 178 + 1;
  int32_t l = seedKL % 169;
  // Bit weights start at 0.5 and halve, so every lag value is a multiple of 2^-24 in [0, 1 -
  // 2^-24]; DrawBlock relies on this to scale by 2^24 exactly.
  for (double& lag : Lags_) {
    double s = 0.0;
    double t = 0.5;
    for (int bit = 0; bit < 24; ++bit) {
      // m is a product of the three previous values mod 179 and l a linear sequence mod 169; a bit
      // is set when (l * m) % 64 is at least 32.
      const int32_t m = ((i * j) % 179 * k) % 179;
      i = j;
      j = k;
      k = m;
      l = (53 * l + 1) % 169;
      if ((l * m) % 64 >= 32) s += t;
      t *= 0.5;
    }
    lag = s;
  }
  Carry_ = kCarryStart;
  LagI_ = 96;
  LagJ_ = 32;
  // A waiting deviate belongs to the old sequence.
  HasSpare_ = false;
  Spare_ = 0.0;
}

namespace {

// The recurrences one number after the other, as Uniform() steps them.
void ExtendSequencesReference(int32_t* history, int32_t* carries, int32_t count, int32_t carry) {
  // Each new value subtracts the one kShortLag back from the one kLongLag back, masked by
  // kUnitMask; the carry steps down by kCarryStep, wraps by adding kCarryLimit, and is kept per
  // number for Draw.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t m = kLongLag + k;
    history[m] = (history[m - kLongLag] - history[m - kShortLag]) & kUnitMask;
    carry -= kCarryStep;
    if (carry < 0) carry += kCarryLimit;
    carries[k] = carry;
  }
}

void BlockOutputReference(const int32_t* history, const int32_t* carries, double* out,
                          int32_t groups, int32_t groupSize) {
  for (int32_t g = 0; g < groups; ++g) {
    int32_t sum = 0;
    // Group g sums numbers groupSize * g to groupSize * g + groupSize - 1 before scaling by kUnit.
    for (int32_t i = 0; i < groupSize; ++i) sum += Draw(history, carries, groupSize * g + i);
    out[g] = sum * kUnit;
  }
}

// Wrap the generic loops of uniformblock_loops.h so that they fit the variant table beside the
// reference ones.
void ExtendSequencesPortable(int32_t* history, int32_t* carries, int32_t count, int32_t carry) {
  ExtendSequences(history, carries, count, carry);
}

void BlockOutputPortable(const int32_t* history, const int32_t* carries, double* out,
                         int32_t groups, int32_t groupSize) {
  BlockOutputAnyGroup(history, carries, out, groups, groupSize);
}

}  // namespace

std::span<const UniformBlockVariant> UniformBlockVariants() {
  // Entries for AVX-512 and AVX2 exist only when their macros are defined; each entry records the
  // CpuNeed its loops require.
  static constexpr UniformBlockVariant kVariants[] = {
#if defined(KVX_WITH_AVX512)
    {"avx512", ExtendSequencesAvx512, BlockOutputAvx512, CpuNeed::Avx512},
#endif
#if defined(KVX_WITH_AVX2)
    {"avx2", ExtendSequencesAvx2, BlockOutputAvx2, CpuNeed::Avx2Fma},
#endif
    {"portable", ExtendSequencesPortable, BlockOutputPortable, CpuNeed::Nothing},
    {"reference", ExtendSequencesReference, BlockOutputReference, CpuNeed::Nothing},
  };
  return kVariants;
}

void TRANDOMNUMBERGENERATOR::DrawBlock(double* out, int32_t groups, int32_t groupSize,
                                       const UniformBlockVariant& loops) {
  // Numbers per pass through the history: a multiple of every group size.
  constexpr int32_t kChunk = 2040;
  // Room before the history and after both arrays for the widest loops.
  constexpr int32_t kPadding = 16;
  // Layout: zeroed padding, kLongLag old values, up to kChunk new values, then padding.
  int32_t historyStorage[kPadding + kLongLag + kChunk + kPadding];
  std::fill_n(historyStorage, kPadding, 0);
  int32_t* history = historyStorage + kPadding;
  int32_t carries[kChunk + kPadding];
  // With groupSize 5 a pass covers 408 groups; 1000 sums take passes of 408, 408 and 184.
  // groupSize must lie in 1..kChunk so that a pass covers at least one group.
  const int32_t groupsPerChunk = kChunk / groupSize;
  while (groups > 0) {
    const int32_t chunkGroups = groups < groupsPerChunk ? groups : groupsPerChunk;
    const int32_t n = chunkGroups * groupSize;
    // Oldest first: the value Uniform() takes from Lags_[LagI_] next, then the
    // ones it takes after it, the lags being used downwards.
    for (int32_t t = 0; t < kLongLag; ++t) {
      int32_t index = LagI_ - t;
      if (index < 0) index += kLongLag;
      // Exact, since each lag value is a multiple of 2^-24 below 1, giving 0..2^24 - 1.
      history[t] = static_cast<int32_t>(Lags_[index] * 16777216.0);
    }
    loops.Extend(history, carries, n, static_cast<int32_t>(Carry_ * 16777216.0));
    loops.Output(history, carries, out, chunkGroups, groupSize);

    // Back into the state, as n calls of Uniform() would have left it.
    LagI_ = (LagI_ - n % kLongLag + kLongLag) % kLongLag;
    LagJ_ = (LagJ_ - n % kLongLag + kLongLag) % kLongLag;
    // The last kLongLag numbers of the pass become the lag table, in the same oldest-first order
    // they were read in.
    for (int32_t t = 0; t < kLongLag; ++t) {
      int32_t index = LagI_ - t;
      if (index < 0) index += kLongLag;
      Lags_[index] = history[n + t] * kUnit;
    }
    // The carry after the pass's last number; n is at least one here.
    Carry_ = carries[n - 1] * kUnit;
    out += chunkGroups;
    groups -= chunkGroups;
  }
}

void TRANDOMNUMBERGENERATOR::UniformBlock(double* out, int32_t count,
                                          const UniformBlockVariant& loops) {
  // count single uniforms.
  DrawBlock(out, count, 1, loops);
}

void TRANDOMNUMBERGENERATOR::UniformFiveSums(double* sums, int32_t count,
                                             const UniformBlockVariant& loops) {
  // Each output is the sum of five consecutive uniforms.
  DrawBlock(sums, count, 5, loops);
}

// Restarts the sequence that the stored seeds give, also dropping any waiting Gaussian.
void TRANDOMNUMBERGENERATOR::Reset() { Init(SeedIJ_, SeedKL_); }

double TRANDOMNUMBERGENERATOR::Gaussian() {
  // The polar method yields two deviates per accepted pair; the second waits for the next call.
  if (HasSpare_) {
    HasSpare_ = false;
    return Spare_;
  }
  double a, b, r;
  do {
    a = 2.0 * Uniform() - 1.0;
    b = 2.0 * Uniform() - 1.0;
    r = a * a + b * b;
    // r == 0 (both exactly zero) would give log(0) and a NaN pair.
  } while (r >= 1.0 || r == 0.0);
  // r lies in (0, 1), so log(r) is negative and -2 log(r) / r is positive.
  const double f = std::sqrt(std::fabs(-2.0 * std::log(r) / r));
  Spare_ = f * b;
  HasSpare_ = true;
  return f * a;
}

int32_t TRANDOMNUMBERGENERATOR::RandomBelow(int32_t n) {
  // Truncates towards zero: a uniform of 0.73 with n = 10 gives 7.
  return static_cast<int32_t>(Uniform() * n);
}

TSINEGENERATOR::TSINEGENERATOR(double amplitude, double phase, double frequency,
                               int32_t sampleRate) {
  if (sampleRate <= 0) Raise<ERANGEERROR>(kTable, "ssinegensamplerateinvalid", {sampleRate});
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  Amplitude_ = amplitude;
  // Radians per sample: 1000 Hz at 48000 Hz gives 2π / 48 ≈ 0.131. Coefficient_, Current_ and
  // Previous_ are the three terms of sin(x + s) = 2 cos(s) sin(x) - sin(x - s); phase is in
  // cycles.
  Step_ = kTwoPi * frequency / sampleRate;
  Coefficient_ = 2.0 * std::cos(Step_);
  Current_ = std::sin(kTwoPi * phase);
  Previous_ = std::sin(kTwoPi * phase - Step_);
}

TRANDOMNUMBERGENERATOR& SharedRandomGenerator() {
  // Aborts with a message instead of dereferencing an empty pointer.
  if (!gSharedGenerator) {
    std::fputs("kvx: shared random generator used before StartUp() or after ShutDown()\n", stderr);
    std::abort();
  }
  return *gSharedGenerator;
}

RandomSeeds SeedsFromTickCount(uint64_t milliseconds) {
  // The cast keeps the tick count's low 32 bits; two uniform draws then cover the full seed
  // ranges.
  std::mt19937 engine(static_cast<std::mt19937::result_type>(milliseconds));
  std::uniform_int_distribution<int32_t> drawIJ(0, TRANDOMNUMBERGENERATOR::kMaxSeedIJ);
  std::uniform_int_distribution<int32_t> drawKL(0, TRANDOMNUMBERGENERATOR::kMaxSeedKL);
  RandomSeeds seeds;
  seeds.ij = drawIJ(engine);
  seeds.kl = drawKL(engine);
  return seeds;
}

RandomSeeds SeedsFromValue(uint32_t seed) {
  constexpr uint32_t kIJValues = TRANDOMNUMBERGENERATOR::kMaxSeedIJ + 1;
  constexpr uint32_t kKLValues = TRANDOMNUMBERGENERATOR::kMaxSeedKL + 1;
  // Splits seed into mixed-radix digits: ij is seed mod (kMaxSeedIJ + 1), kl is the next digit, so
  // larger seeds wrap around.
  return {static_cast<int32_t>(seed % kIJValues),
          static_cast<int32_t>(seed / kIJValues % kKLValues)};
}

namespace {

// Conversions on several threads take their generators from the shared one.
Mutex gSharedGeneratorLock;

// KVX_DITHER_SEED as a number, when it is one.
bool DitherSeedFromEnvironment(uint32_t& seed) {
  const char* value = std::getenv("KVX_DITHER_SEED");
  // Requiring a leading digit refuses the signs and leading spaces that strtoull would accept; the
  // rest must be digits only, with no overflow and no value above UINT32_MAX.
  if (value == nullptr || *value < '0' || *value > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(value, &end, 10);
  if (*end != '\0' || errno != 0 || number > UINT32_MAX) return false;
  seed = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

TRANDOMNUMBERGENERATOR ConversionDitherGenerator() {
  uint32_t seed = 0;
  if (DitherSeedFromEnvironment(seed)) {
    const RandomSeeds seeds = SeedsFromValue(seed);
    return TRANDOMNUMBERGENERATOR(seeds.ij, seeds.kl);
  }
  // Held until the return, so that copying and reseeding happen as one step for concurrent
  // conversions.
  MutexLock lock(gSharedGeneratorLock);
  TRANDOMNUMBERGENERATOR& shared = SharedRandomGenerator();
  // The caller gets the shared sequence as it stands; the shared one is then reseeded from two of
  // its own draws, so the next caller gets another sequence.
  TRANDOMNUMBERGENERATOR own = shared;
  const int32_t ij = shared.RandomBelow(TRANDOMNUMBERGENERATOR::kMaxSeedIJ + 1);
  const int32_t kl = shared.RandomBelow(TRANDOMNUMBERGENERATOR::kMaxSeedKL + 1);
  shared.Init(ij, kl);
  return own;
}

void CreateSharedRandomGenerator() {
  // A second call keeps the existing generator.
  if (gSharedGenerator) return;
  const RandomSeeds seeds = SeedsFromTickCount(SystemTickCountMilliseconds());
  gSharedGenerator = std::make_unique<TRANDOMNUMBERGENERATOR>(seeds.ij, seeds.kl);
}

// After this, SharedRandomGenerator aborts until the generator is created again.
void DestroySharedRandomGenerator() noexcept { gSharedGenerator.reset(); }

}  // namespace kvx
