#include "foundation/threadannotations.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

#ifndef NDEBUG
// The run loop's assertions: touching lent state, or reading it outside a
// job, stops the program in a build with assertions.
TEST(HandOverDeathTest, OwnerTouchingLentStateStops) {
  HandOver state;
  state.Lend();
  EXPECT_DEATH(state.AssertOwned(), "other threads read it");
  EXPECT_DEATH(state.Lend(), "lent already");
  state.AssertLent();
  state.Reclaim();
  state.AssertOwned();
  EXPECT_DEATH(state.AssertLent(), "outside a job");
}
#endif

}  // namespace
}  // namespace kvx
