#include "engine/accessories.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>

#include "foundation/platform/tickcount.h"

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"srandomnumbergeneratorrangeerror", "Random number generator parameters out of range"},
    {"ssinegensamplerateinvalid", "Invalid sample rate %d"},
};

constexpr MessageTable kTable{kMessages};

// Constant-initialised, so usable from any start-up code regardless of the
// order in which the program's files are initialised.
std::unique_ptr<TRANDOMNUMBERGENERATOR> gSharedGenerator;

}  // namespace

const MessageTable& AccessoriesMessages() { return kTable; }

TRANDOMNUMBERGENERATOR::TRANDOMNUMBERGENERATOR() { Init(0, 0); }

TRANDOMNUMBERGENERATOR::TRANDOMNUMBERGENERATOR(int32_t seedIJ, int32_t seedKL) {
  Init(seedIJ, seedKL);
}

void TRANDOMNUMBERGENERATOR::Init(int32_t seedIJ, int32_t seedKL) {
  if (seedIJ < 0 || seedIJ > kMaxSeedIJ || seedKL < 0 || seedKL > kMaxSeedKL)
    Raise<ERANGEERROR>(kTable, "srandomnumbergeneratorrangeerror");
  SeedIJ = seedIJ;
  SeedKL = seedKL;

  // The published seeding: four small state values from the two seeds, then
  // 24 bits of every lag value from a combination of two simple sequences.
  int32_t i = (seedIJ / 177) % 177 + 2;
  int32_t j = seedIJ % 177 + 2;
  int32_t k = (seedKL / 169) % 178 + 1;
  int32_t l = seedKL % 169;
  for (double& lag : Lags) {
    double s = 0.0;
    double t = 0.5;
    for (int bit = 0; bit < 24; ++bit) {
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
  Carry = kCarryStart;
  LagI = 96;
  LagJ = 32;
  // A waiting deviate belongs to the old sequence.
  HasSpare = false;
  Spare = 0.0;
}

// Every value of the generator is a multiple of 2^-24 below 1 (the lags,
// the arithmetic sequence and the result), so in units of 2^-24 each step
// is exact integer arithmetic: the lags subtract modulo 2^24, the arithmetic
// sequence steps down modulo 16777213. Written that way the new lag values
// of a block form the linear recurrence history[m] = history[m - 97] -
// history[m - 33], whose loop the compiler vectorises (any 33 consecutive
// values are independent), and the arithmetic sequence advances by whole
// vectors.
void TRANDOMNUMBERGENERATOR::UniformBlock(double* out, int32_t count) {
  constexpr int32_t kChunk = 1024;     // numbers per pass through the history
  constexpr int32_t kLongLag = 97;     // history[m] depends on history[m - 97] ...
  constexpr int32_t kShortLag = 33;    // ... and on history[m - 33]
  constexpr int32_t kMask = 0xFFFFFF;  // modulo 2^24
  constexpr double kUnit = 1.0 / 16777216.0;
  constexpr int32_t kCarryStep = 7654321;
  constexpr int32_t kCarryLimit = 16777213;
  constexpr int32_t kLanes = 8;  // carries computed side by side

  int32_t history[kLongLag + kChunk];
  int32_t carries[kChunk];
  while (count > 0) {
    const int32_t n = count < kChunk ? count : kChunk;
    // Oldest first: the value Uniform() takes from Lags[LagI] next, then the
    // ones it takes after it, the lags being used downwards.
    for (int32_t t = 0; t < kLongLag; ++t) {
      int32_t index = LagI - t;
      if (index < 0) index += kLongLag;
      history[t] = static_cast<int32_t>(Lags[index] * 16777216.0);
    }
    for (int32_t m = kLongLag; m < kLongLag + n; ++m) {
      history[m] = (history[m - kLongLag] - history[m - kShortLag]) & kMask;
    }

    // The arithmetic sequence: the first lanes one by one, then whole
    // groups of lanes, each kLanes steps on from the group before.
    int32_t carry = static_cast<int32_t>(Carry * 16777216.0);
    const int32_t head = n < kLanes ? n : kLanes;
    for (int32_t k = 0; k < head; ++k) {
      carry -= kCarryStep;
      if (carry < 0) carry += kCarryLimit;
      carries[k] = carry;
    }
    constexpr int32_t kGroupStep =
        static_cast<int32_t>((int64_t{kLanes} * kCarryStep) % kCarryLimit);
    for (int32_t k = kLanes; k < n; ++k) {
      const int32_t c = carries[k - kLanes] - kGroupStep;
      carries[k] = c < 0 ? c + kCarryLimit : c;
    }

    for (int32_t k = 0; k < n; ++k) {
      out[k] = ((history[kLongLag + k] - carries[k]) & kMask) * kUnit;
    }

    // Back into the state, as n calls of Uniform() would have left it.
    LagI = (LagI - n % kLongLag + kLongLag) % kLongLag;
    LagJ = (LagJ - n % kLongLag + kLongLag) % kLongLag;
    for (int32_t t = 0; t < kLongLag; ++t) {
      int32_t index = LagI - t;
      if (index < 0) index += kLongLag;
      Lags[index] = history[n + t] * kUnit;
    }
    Carry = carries[n - 1] * kUnit;
    out += n;
    count -= n;
  }
}

void TRANDOMNUMBERGENERATOR::Reset() { Init(SeedIJ, SeedKL); }

double TRANDOMNUMBERGENERATOR::Gaussian() {
  if (HasSpare) {
    HasSpare = false;
    return Spare;
  }
  double a, b, r;
  do {
    a = 2.0 * Uniform() - 1.0;
    b = 2.0 * Uniform() - 1.0;
    r = a * a + b * b;
    // r == 0 (both exactly zero) would give log(0) and a NaN pair.
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(std::fabs(-2.0 * std::log(r) / r));
  Spare = f * b;
  HasSpare = true;
  return f * a;
}

int32_t TRANDOMNUMBERGENERATOR::RandomBelow(int32_t n) {
  return static_cast<int32_t>(Uniform() * n);
}

TSINEGENERATOR::TSINEGENERATOR(double amplitude, double phase, double frequency,
                               int32_t sampleRate) {
  if (sampleRate <= 0) Raise<ERANGEERROR>(kTable, "ssinegensamplerateinvalid", {sampleRate});
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  Amplitude = amplitude;
  Step = kTwoPi * frequency / sampleRate;
  Coefficient = 2.0 * std::cos(Step);
  Current = std::sin(kTwoPi * phase);
  Previous = std::sin(kTwoPi * phase - Step);
}

TRANDOMNUMBERGENERATOR& SharedRandomGenerator() {
  if (!gSharedGenerator) {
    std::fputs("kvx: shared random generator used before StartUp() or after ShutDown()\n", stderr);
    std::abort();
  }
  return *gSharedGenerator;
}

RandomSeeds SeedsFromTickCount(uint64_t milliseconds) {
  std::mt19937 engine(static_cast<std::mt19937::result_type>(milliseconds));
  std::uniform_int_distribution<int32_t> drawIJ(0, TRANDOMNUMBERGENERATOR::kMaxSeedIJ);
  std::uniform_int_distribution<int32_t> drawKL(0, TRANDOMNUMBERGENERATOR::kMaxSeedKL);
  RandomSeeds seeds;
  seeds.ij = drawIJ(engine);
  seeds.kl = drawKL(engine);
  return seeds;
}

void CreateSharedRandomGenerator() {
  if (gSharedGenerator) return;
  const RandomSeeds seeds = SeedsFromTickCount(SystemTickCountMilliseconds());
  gSharedGenerator = std::make_unique<TRANDOMNUMBERGENERATOR>(seeds.ij, seeds.kl);
}

void DestroySharedRandomGenerator() noexcept { gSharedGenerator.reset(); }

}  // namespace kvx
