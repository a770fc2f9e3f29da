/*
 * Starts the foundation's class registry and environment once for the whole test program through a
 * gtest global environment, and stops them afterwards. The tests then check what start-up leaves
 * behind: the foundation classes in a fixed registration order, an empty environment table, and
 * one empty search prefix. One test also adds a prefix, confirms that the openers use it, and
 * removes it again.
 */
#include "foundation/startup_foundation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/coll.h"
#include "foundation/rscfilebank.h"
#include "foundation/rscopen.h"
#include "tests/foundation/test_objects.h"

namespace kvx {

namespace test {

// The lookup makes a second call do nothing, so the test class is never registered twice.
void RegisterTestClasses() {
  if (ObjectClassRegistry()->Find(TTESTINT::kClass.id) == nullptr)
    RegisterObjectClass(TTESTINT::kClass);
}

}  // namespace test

namespace {

// The foundation's process-wide objects for every foundation test, started
// and stopped as the program does.
class FoundationEnvironment : public testing::Environment {
 public:
  // The registry starts before any class goes into it, and the test classes come after the
  // foundation's own.
  void SetUp() override {
    StartClassRegistry();
    RegisterFoundationClasses();
    StartEnvironment();
    test::RegisterTestClasses();
  }
  // Stops in the reverse order of SetUp.
  void TearDown() override {
    StopEnvironment();
    StopClassRegistry();
  }
};

// gtest takes ownership of the environment and runs its SetUp before the first test and its
// TearDown after the last.
[[maybe_unused]] testing::Environment* const kFoundationEnvironment =
    testing::AddGlobalTestEnvironment(new FoundationEnvironment);

TEST(FoundationStartUp, RegistersTheClassesInStartUpOrder) {
  // Registry nodes are filled in registration order, one slot each.
  const TOBJECTCLASSTREE* registry = ObjectClassRegistry();
  ASSERT_NE(registry, nullptr);
  const ObjectClass* expected[] = {
      &TBASEOBJECT::kClass,          &TARRAYANSISTRING::kClass, &TFILEBANKTREE::kClass,
      &TCOLLECTION::kClass,          &THASHTABLEITEM::kClass,   &THASHTABLEANSISTRINGITEM::kClass,
      &THASHTABLEANSISTRING::kClass, &TENVIRONMENTITEM::kClass, &TENVIRONMENT::kClass,
  };
  // Slot 0 is not checked; the nine classes fill slots 1 to 9.
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(registry->NodeAt(i + 1).classRef, expected[i]) << "slot " << i + 1;
    EXPECT_EQ(registry->Find(expected[i]->id), expected[i]);
  }
  EXPECT_EQ(registry->Capacity(), 129);
  EXPECT_EQ(registry->Delta(), 128);
}

TEST(FoundationStartUp, CreatesEnvironmentAndOneEmptySearchPrefix) {
  ASSERT_NE(Environment(), nullptr);
  EXPECT_EQ(Environment()->BucketCount(), 11113);
  EXPECT_EQ(Environment()->Count(), 0);
  ASSERT_NE(SearchPrefixes(), nullptr);
  ASSERT_EQ(SearchPrefixes()->Count(), 1);
  EXPECT_EQ(SearchPrefixes()->Get(0), "");
}

TEST(FoundationStartUp, OpenerTriesEverySearchPrefix) {
  test::TempDir dir;
  std::filesystem::create_directory("inner");
  test::WriteFileText("inner/x.txt", "x");
  EXPECT_FALSE(ResourceExists("x.txt"));
  // Add returns the index that Delete later takes.
  int32_t added = SearchPrefixes()->Add("inner/");
  EXPECT_TRUE(ResourceExists("x.txt"));
  auto opened = OpenBinary("x.txt");
  EXPECT_EQ(opened->Name(), dir / "inner/x.txt");
  DestroyResource(opened);
  SearchPrefixes()->Delete(added);
  EXPECT_FALSE(ResourceExists("x.txt"));
}

}  // namespace
}  // namespace kvx
