/*
 * Keeps the process's routine tier in one atomic: ActiveRoutineTier reads it and falls back to
 * ForceReferenceRoutines when no scope holds one, while each ScopedRoutineTier swaps its tier in
 * and puts the earlier one back.
 */
#include "engine/routinechoice.h"

#include <atomic>

namespace kvx {

namespace {

// The tier a ScopedRoutineTier holds; kNone while none does.
constexpr int kNone = -1;
std::atomic<int> gHeldTier{kNone};

}  // namespace

RoutineTier ActiveRoutineTier() {
  const int held = gHeldTier.load(std::memory_order_acquire);
  if (held != kNone) return static_cast<RoutineTier>(held);
  return ForceReferenceRoutines() ? RoutineTier::Reference : RoutineTier::Fastest;
}

// exchange hands back the tier held before, so nested scopes restore in reverse order of
// construction.
ScopedRoutineTier::ScopedRoutineTier(RoutineTier tier)
    : previous_(gHeldTier.exchange(static_cast<int>(tier), std::memory_order_acq_rel)) {}

ScopedRoutineTier::~ScopedRoutineTier() { gHeldTier.store(previous_, std::memory_order_release); }

}  // namespace kvx
