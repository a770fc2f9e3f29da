// Random numbers and a sine oscillator for the signal path.
//
// TRANDOMNUMBERGENERATOR is the universal generator of Marsaglia and Zaman
// (RANMAR: a lagged Fibonacci sequence over 97 values combined with an
// arithmetic sequence). The process holds one shared instance, created by
// StartUp() (startup.h), from which every ditherer draws its noise.
// TSINEGENERATOR produces a sampled sine by a two-term recurrence.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/routinechoice.h"
#include "foundation/baseexceptions.h"

namespace kvx {

// The loops of one variant of the generator's block draws
// (uniformblock_loops.h has the portable ones and their contract), an entry
// of UniformBlockVariants().
struct UniformBlockVariant {
  const char* Name;
  // Appends `count` lag values to the 97 at `history` and fills `carries`
  // with the arithmetic sequence after `carry`, all in units of 2^-24.
  void (*Extend)(int32_t* history, int32_t* carries, int32_t count, int32_t carry);
  // The numbers (groupSize 1) or sums of five (groupSize 5) of such a block.
  void (*Output)(const int32_t* history, const int32_t* carries, double* out, int32_t groups,
                 int32_t groupSize);
  CpuNeed Needs;
};

// Every variant built in, fastest first, the reference (one number after
// the other, as Uniform() steps) last.
std::span<const UniformBlockVariant> UniformBlockVariants();

class TRANDOMNUMBERGENERATOR {
 public:
  static constexpr int32_t kMaxSeedIJ = 31328;
  static constexpr int32_t kMaxSeedKL = 30081;

  // Init(0, 0).
  TRANDOMNUMBERGENERATOR();
  // Init(seedIJ, seedKL); ERANGEERROR for seeds out of range.
  TRANDOMNUMBERGENERATOR(int32_t seedIJ, int32_t seedKL);

  // Restarts the generator on a new pair of seeds. Raises ERANGEERROR, with
  // the state left as it was, unless 0 <= seedIJ <= 31328 and
  // 0 <= seedKL <= 30081.
  void Init(int32_t seedIJ, int32_t seedKL);

  // The next number of the sequence, in [0, 1); always a multiple of 2^-24.
  double Uniform() {
    double u = Lags_[LagI_] - Lags_[LagJ_];
    if (u < 0.0) u += 1.0;
    Lags_[LagI_] = u;
    if (--LagI_ < 0) LagI_ = kLagCount - 1;
    if (--LagJ_ < 0) LagJ_ = kLagCount - 1;
    Carry_ -= kCarryDecrement;
    if (Carry_ < 0.0) Carry_ += kCarryModulus;
    u -= Carry_;
    if (u < 0.0) u += 1.0;
    return u;
  }

  // The next `count` numbers of the sequence, exactly as `count` calls of
  // Uniform() would return them, leaving the same state behind. The lagged
  // sequence has 33 values that depend on no other of them, so they are
  // computed side by side, in integer units of 2^-24, by `loops` (all give
  // the same numbers). Requires: count >= 0.
  void UniformBlock(double* out, int32_t count,
                    const UniformBlockVariant& loops = ChooseVariant(UniformBlockVariants()));

  // sums[k]: the sum of the next numbers 5 k .. 5 k + 4, exactly (each is a
  // multiple of 2^-24, so the sum is exact in any order); the sequence
  // advances by 5 x count numbers, as with UniformBlock. Requires:
  // count >= 0.
  void UniformFiveSums(double* sums, int32_t count,
                       const UniformBlockVariant& loops = ChooseVariant(UniformBlockVariants()));

  // Init again with the stored seeds: the sequence starts over.
  void Reset();

  // A normal deviate, mean 0 and deviation 1 (polar method; deviates come in
  // pairs, the second is kept for the next call).
  double Gaussian();

  // The next Uniform() times `n`, truncated: an integer in 0..n-1.
  // Requires: n > 0.
  int32_t RandomBelow(int32_t n);

  int32_t GetSeedIJ() const { return SeedIJ_; }
  int32_t GetSeedKL() const { return SeedKL_; }

 private:
  // UniformBlock (groupSize 1) and UniformFiveSums (groupSize 5).
  void DrawBlock(double* out, int32_t groups, int32_t groupSize, const UniformBlockVariant& loops);

  static constexpr int32_t kLagCount = 97;
  // The arithmetic sequence's constants are exact binary fractions (2^-24).
  static constexpr double kCarryStart = 362436.0 / 16777216.0;
  static constexpr double kCarryDecrement = 7654321.0 / 16777216.0;
  static constexpr double kCarryModulus = 16777213.0 / 16777216.0;

  int32_t SeedIJ_ = 0;
  int32_t SeedKL_ = 0;
  double Carry_ = 0.0;                    // the arithmetic sequence
  std::array<double, kLagCount> Lags_{};  // the lagged Fibonacci values
  int32_t LagI_ = 96;
  int32_t LagJ_ = 32;
  bool HasSpare_ = false;  // Gaussian() has a second deviate waiting
  double Spare_ = 0.0;
};

class TSINEGENERATOR {
 public:
  // `phase` in cycles, `frequency` in Hz, `sampleRate` in samples per second.
  // Raises ERANGEERROR when sampleRate <= 0.
  TSINEGENERATOR(double amplitude, double phase, double frequency, int32_t sampleRate);

  // amplitude * sin(2 pi phase + k * step) for k = 0, 1, 2, ... on
  // successive calls.
  double NextSample() {
    const double result = Amplitude_ * Current_;
    const double next = Coefficient_ * Current_ - Previous_;
    Previous_ = Current_;
    Current_ = next;
    return result;
  }

 private:
  double Amplitude_;
  double Step_;         // radians per sample
  double Coefficient_;  // 2 cos(Step_)
  double Current_;
  double Previous_;
};

// The process-wide generator. Requires: StartUp() has run and ShutDown() has
// not; a call outside that span ends the process with a message on stderr.
TRANDOMNUMBERGENERATOR& SharedRandomGenerator();

// Seeds of the shared generator: the standard library's generator, seeded
// with `milliseconds`, draws them uniformly from their ranges.
struct RandomSeeds {
  int32_t ij;
  int32_t kl;
};
RandomSeeds SeedsFromTickCount(uint64_t milliseconds);

// Seeds from one number: seedIJ = seed mod 31329, seedKL =
// (seed div 31329) mod 30082, so that every pair of seeds has a number.
RandomSeeds SeedsFromValue(uint32_t seed);

// The dither generator of one conversion, which draws from it alone: from
// the seed in the environment variable KVX_DITHER_SEED when it holds a whole
// number from 0 to 4294967295 (the same noise, and so the same integer
// output, at every run), otherwise a copy of the shared generator as it
// stands, after which the shared generator starts over on seeds drawn from
// it, so that the next conversion's noise is another. Callable from several
// threads at once (the only use of the shared generator that is).
// Requires: StartUp() has run and ShutDown() has not.
TRANDOMNUMBERGENERATOR ConversionDitherGenerator();

// Start-up steps of the shared generator (called by StartUp and ShutDown
// only). Creating seeds it from the system's millisecond tick count.
void CreateSharedRandomGenerator();
void DestroySharedRandomGenerator() noexcept;

}  // namespace kvx
