// How the engine picks one variant of a fast routine.
//
// Each family of hot loops (the convolution kernels, the filter-table row
// builders, sample conversion, the requantiser, the uniform random block)
// lists its variants in one table: fastest first, the plain reference
// last; each entry has a name, the routine, and what the processor must
// support to run it. ChooseVariant is the one chooser: the first entry the
// processor runs, or the reference when the process runs its reference
// routines. Tests and benchmarks name the variant they want with
// FindVariant, or set the tier of a whole conversion with
// ScopedRoutineTier.
#pragma once

#include <cassert>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cpufeatures.h"

namespace kvx {

// The name every family gives its reference variant.
inline constexpr std::string_view kReferenceVariant = "reference";

// A variant of a family whose variants are one routine each. Families of
// several routines (the kernels, the random block) have their own entry
// type with the same Name and Needs.
template <class Routine>
struct RoutineVariant {
  const char* Name;
  Routine Run;
  CpuNeed Needs;
};

// Which variant the families run: the fastest the processor supports, or
// the reference.
enum class RoutineTier { Fastest, Reference };

// The tier of this process: Reference when ForceReferenceRoutines(),
// otherwise Fastest, unless a ScopedRoutineTier holds another.
RoutineTier ActiveRoutineTier();

// Sets the tier of the process while it lives, then restores the one
// before. For tests and benchmarks: set it before the conversion whose
// routines it should decide, not while one runs.
class ScopedRoutineTier {
 public:
  explicit ScopedRoutineTier(RoutineTier tier);
  ~ScopedRoutineTier();
  ScopedRoutineTier(const ScopedRoutineTier&) = delete;
  ScopedRoutineTier& operator=(const ScopedRoutineTier&) = delete;

 private:
  int previous_;  // the tier held before, or none
};

// The variant of `variants` for `tier`: the reference (the last entry) for
// RoutineTier::Reference, otherwise the first entry the processor runs.
template <class Variant>
const Variant& ChooseVariant(std::span<const Variant> variants,
                             RoutineTier tier = ActiveRoutineTier()) {
  assert(!variants.empty() && variants.back().Name == kReferenceVariant);
  if (tier == RoutineTier::Reference) return variants.back();
  for (const Variant& variant : variants) {
    if (CpuSupports(variant.Needs)) return variant;
  }
  return variants.back();
}

// The variant called `name` when the processor runs it; nullptr when it
// does not or no variant has that name.
template <class Variant>
const Variant* FindVariant(std::span<const Variant> variants, std::string_view name) {
  for (const Variant& variant : variants) {
    if (variant.Name == name) return CpuSupports(variant.Needs) ? &variant : nullptr;
  }
  return nullptr;
}

// The variants the processor runs, in table order (fastest first, the
// reference last).
template <class Variant>
std::vector<Variant> SupportedVariants(std::span<const Variant> variants) {
  std::vector<Variant> supported;
  for (const Variant& variant : variants) {
    if (CpuSupports(variant.Needs)) supported.push_back(variant);
  }
  return supported;
}

}  // namespace kvx
