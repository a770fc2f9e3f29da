/*
 * Checks the process-wide state that StartUp creates and ShutDown removes: the shared random
 * generator, the class registry, the environment, the search prefixes and the bank list, each of
 * which the tests find null or unusable outside a started process. The fixture stops the process
 * before each test and restores its earlier state afterwards, so every test begins stopped. The
 * tests cover repeated starts, nested ScopedStartUp scopes, banks written back at shutdown, and a
 * fatal message when the generator is used outside a start.
 */
#include "engine/startup.h"

#include <gtest/gtest.h>

#include "engine/accessories.h"
#include "foundation/coll.h"
#include "foundation/rscbanklist.h"
#include "foundation/rscfilebank.h"
#include "foundation/rscopen.h"
#include "foundation/startup_foundation.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

// Leaves the process as it found it, started or not.
class StartUpTest : public testing::Test {
 protected:
  void SetUp() override {
    // Recorded before ShutDown, so that TearDown can restart a process that was running when the
    // test began.
    wasStarted_ = IsStartedUp();
    ShutDown();
  }
  void TearDown() override {
    if (wasStarted_)
      StartUp();
    else
      ShutDown();
  }

 private:
  bool wasStarted_ = false;
};

TEST_F(StartUpTest, StartUpIsIdempotent) {
  EXPECT_FALSE(IsStartedUp());
  StartUp();
  EXPECT_TRUE(IsStartedUp());
  // Kept as a pointer so that the second StartUp can be shown to return the same object.
  TRANDOMNUMBERGENERATOR* shared = &SharedRandomGenerator();
  shared->Init(1802, 9373);
  // Seeded with the same pair and advanced in step, twin gives the sequence expected only if the
  // second StartUp leaves the generator's state alone.
  TRANDOMNUMBERGENERATOR twin(1802, 9373);
  shared->Uniform();
  twin.Uniform();

  // A second start neither replaces nor reseeds the shared generator.
  StartUp();
  EXPECT_EQ(&SharedRandomGenerator(), shared);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(SharedRandomGenerator().Uniform(), twin.Uniform());

  ShutDown();
  EXPECT_FALSE(IsStartedUp());
  // ShutDown on an already stopped process must not throw.
  EXPECT_NO_THROW(ShutDown());
}

TEST_F(StartUpTest, SharedGeneratorIsSeededInRange) {
  StartUp();
  const TRANDOMNUMBERGENERATOR& shared = SharedRandomGenerator();
  // Whatever seeds StartUp picks must fall inside these bounds.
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

  // A scope opened on a process already running does not stop it.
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

TEST_F(StartUpTest, BankListLivesFromStartUpToShutDown) {
  EXPECT_EQ(BankList(), nullptr);
  StartUp();
  // The file bank tree is the third class registered.
  const TOBJECTCLASSTREE* registry = ObjectClassRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->NodeAt(2).classRef, &TARRAYANSISTRING::kClass);
  EXPECT_EQ(registry->NodeAt(3).classRef, &TFILEBANKTREE::kClass);
  EXPECT_EQ(registry->Find(104080102), &TFILEBANKTREE::kClass);
  TBANKLIST* list = BankList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 10);
  EXPECT_EQ(list->Delta(), 10);
  EXPECT_TRUE(list->Ascending());
  EXPECT_FALSE(list->Unique());
  ShutDown();
  EXPECT_EQ(BankList(), nullptr);
}

TEST_F(StartUpTest, ShutDownWritesBanksBackAndReportsOpenFiles) {
  test::TempDir dir;
  StartUp();
  { CreateBinary("closed.bnk>item")->Write("c", 1); }
  auto open = CreateBinary("open.bnk>item");
  open->Write("o", 1);
  testing::internal::CaptureStdout();
  ShutDown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Not all banked files were disposed in \"" + (dir / "open.bnk") + "\"!\r\n");
  EXPECT_TRUE(TFILEBANK::Create("closed.bnk")->ItemExists("item"));
  // The open file still reaches its bank, which is written back after it.
  open->Write("k", 1);
  DestroyResource(open);
  std::unique_ptr<TFILEBANK> bank = TFILEBANK::Create("open.bnk");
  TBANKEDBINARYFILE item(*bank, "item", ModeRead);
  char bytes[2];
  item.Read(bytes, 2);
  EXPECT_EQ(std::string(bytes, 2), "ok");
}

using StartUpDeathTest = StartUpTest;

TEST_F(StartUpDeathTest, SharedGeneratorOutsideStartUpFailsClearly) {
  // The generator aborts with its message both before any StartUp and after ShutDown.
  EXPECT_DEATH(SharedRandomGenerator(), "shared random generator used before StartUp");
  StartUp();
  ShutDown();
  EXPECT_DEATH(SharedRandomGenerator().Uniform(), "after ShutDown");
}

}  // namespace
}  // namespace kvx
