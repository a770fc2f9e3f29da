#include "engine/startup.h"

#include <cstddef>
#include <exception>
#include <iterator>

#include "engine/accessories.h"
#include "foundation/rscbanklist.h"
#include "foundation/startup_foundation.h"

namespace kvx {

namespace {

struct StartStep {
  void (*start)();
  void (*stop)();  // undoes `start`; nullptr when there is nothing to undo
};

// The steps in start order; they stop in reverse.
constexpr StartStep kSteps[] = {
    // 1. Class registry: created, then TBASEOBJECT registered.
    {StartClassRegistry, StopClassRegistry},
    // 2. Shared random generator, seeded from the millisecond tick count.
    {CreateSharedRandomGenerator, DestroySharedRandomGenerator},
    // 3. Class registrations: string array, file bank tree, collection and
    //    hash-table classes, in the registry's order. They end with the
    //    registry (step 1).
    {RegisterFoundationClasses, nullptr},
    // 4. Environment table and the one-entry list of search prefixes.
    {StartEnvironment, StopEnvironment},
    // 5. Bank list (its stop destroys the banks it still holds).
    {CreateBankList, DestroyBankList},
};

constexpr std::size_t kStepCount = std::size(kSteps);

// Number of steps started; all of them once StartUp() has finished.
std::size_t gStartedSteps = 0;
bool gStarted = false;

// Stops the started steps in reverse; every step runs, the first failure is
// returned.
std::exception_ptr StopStartedSteps() {
  std::exception_ptr firstFailure;
  while (gStartedSteps > 0) {
    --gStartedSteps;
    try {
      if (kSteps[gStartedSteps].stop != nullptr) kSteps[gStartedSteps].stop();
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  return firstFailure;
}

}  // namespace

void StartUp() {
  if (gStarted) return;
  try {
    while (gStartedSteps < kStepCount) {
      kSteps[gStartedSteps].start();
      ++gStartedSteps;
    }
  } catch (...) {
    StopStartedSteps();
    throw;
  }
  gStarted = true;
}

void ShutDown() {
  if (!gStarted) return;
  gStarted = false;
  if (std::exception_ptr failure = StopStartedSteps()) std::rethrow_exception(failure);
}

bool IsStartedUp() { return gStarted; }

ScopedStartUp::ScopedStartUp() : started_(!IsStartedUp()) { StartUp(); }

ScopedStartUp::~ScopedStartUp() {
  if (!started_) return;
  try {
    ShutDown();
  } catch (...) {
    // A destructor cannot report; callers that need the failure call
    // ShutDown() themselves.
  }
}

}  // namespace kvx
