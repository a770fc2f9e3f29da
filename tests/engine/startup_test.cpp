#include "startup.h"

#include <gtest/gtest.h>

#include "accessories.h"
#include "coll.h"
#include "startup_foundation.h"

namespace kvx {
namespace {

// Leaves the process as it found it, started or not.
class StartUpTest : public testing::Test {
 protected:
  void SetUp() override {
    wasStarted_ = IsStartedUp();
    ShutDown();
  }
  void TearDown() override {
    if (wasStarted_) StartUp();
    else ShutDown();
  }

 private:
  bool wasStarted_ = false;
};

TEST_F(StartUpTest, StartUpIsIdempotent) {
  EXPECT_FALSE(IsStartedUp());
  StartUp();
  EXPECT_TRUE(IsStartedUp());
  TRANDOMNUMBERGENERATOR* shared = &SharedRandomGenerator();
  shared->Init(1802, 9373);
  TRANDOMNUMBERGENERATOR twin(1802, 9373);
  shared->Uniform();
  twin.Uniform();

  // A second start neither replaces nor reseeds the shared generator.
  StartUp();
  EXPECT_EQ(&SharedRandomGenerator(), shared);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(SharedRandomGenerator().Uniform(), twin.Uniform());

  ShutDown();
  EXPECT_FALSE(IsStartedUp());
  EXPECT_NO_THROW(ShutDown());
}

TEST_F(StartUpTest, SharedGeneratorIsSeededInRange) {
  StartUp();
  const TRANDOMNUMBERGENERATOR& shared = SharedRandomGenerator();
  EXPECT_GE(shared.GetSeedIJ(), 0);
  EXPECT_LE(shared.GetSeedIJ(), 31328);
  EXPECT_GE(shared.GetSeedKL(), 0);
  EXPECT_LE(shared.GetSeedKL(), 30081);
}

TEST_F(StartUpTest, ScopedStartUpStopsOnlyWhatItStarted) {
  {
    ScopedStartUp outer;
    EXPECT_TRUE(IsStartedUp());
    { ScopedStartUp inner; }
    EXPECT_TRUE(IsStartedUp());
    SharedRandomGenerator().Uniform();
  }
  EXPECT_FALSE(IsStartedUp());

  StartUp();
  { ScopedStartUp scoped; }
  EXPECT_TRUE(IsStartedUp());
}

TEST_F(StartUpTest, FoundationObjectsLiveFromStartUpToShutDown) {
  StartUp();
  ASSERT_NE(ObjectClassRegistry(), nullptr);
  EXPECT_EQ(ObjectClassRegistry()->Find(104080002), &TBASEOBJECT::kClass);
  EXPECT_EQ(ObjectClassRegistry()->Find(104080021), &TCOLLECTION::kClass);
  ASSERT_NE(Environment(), nullptr);
  EXPECT_EQ(Environment()->BucketCount(), 11113);
  ASSERT_NE(SearchPrefixes(), nullptr);
  ASSERT_EQ(SearchPrefixes()->Count(), 1);
  EXPECT_EQ(SearchPrefixes()->Get(0), "");

  ShutDown();
  EXPECT_EQ(ObjectClassRegistry(), nullptr);
  EXPECT_EQ(Environment(), nullptr);
  EXPECT_EQ(SearchPrefixes(), nullptr);

  // A second start registers the classes again without complaint.
  StartUp();
  EXPECT_EQ(ObjectClassRegistry()->Find(104080053), &THASHTABLEANSISTRING::kClass);
}

using StartUpDeathTest = StartUpTest;

TEST_F(StartUpDeathTest, SharedGeneratorOutsideStartUpFailsClearly) {
  EXPECT_DEATH(SharedRandomGenerator(), "shared random generator used before StartUp");
  StartUp();
  ShutDown();
  EXPECT_DEATH(SharedRandomGenerator().Uniform(), "after ShutDown");
}

}  // namespace
}  // namespace kvx
