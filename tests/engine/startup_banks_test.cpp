// The file bank's part of the program's start-up and shutdown.
#include <gtest/gtest.h>

#include "baseobject.h"
#include "rscbanklist.h"
#include "rscfilebank.h"
#include "rscopen.h"
#include "startup.h"
#include "startup_foundation.h"
#include "support/tempdir.h"

namespace kvx {
namespace {

// Leaves the process as it found it, started or not.
class StartUpBanksTest : public testing::Test {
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

TEST_F(StartUpBanksTest, BankListLivesFromStartUpToShutDown) {
  EXPECT_EQ(BankList(), nullptr);
  StartUp();
  // The file bank tree is the third class registered.
  const TOBJECTCLASSTREE* registry = ObjectClassRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->NodeAt(2).classRef, &TARRAYANSISTRING::kClass);
  EXPECT_EQ(registry->NodeAt(3).classRef, &TFILEBANKTREE::kClass);
  EXPECT_EQ(registry->Find(104080102), &TFILEBANKTREE::kClass);
  ASSERT_NE(SearchPrefixes(), nullptr);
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

TEST_F(StartUpBanksTest, ShutDownWritesBanksBackAndReportsOpenFiles) {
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

}  // namespace
}  // namespace kvx
