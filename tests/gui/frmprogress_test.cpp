#include "gui/FrmProgress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>

namespace kvx::test {
namespace {

TEST(FormProgress, StartsWithItsCaptionControlsAndNoCancel) {
  QWidget owner;
  TFormProgress progress(&owner);
  EXPECT_EQ(progress.windowTitle(), QStringLiteral("Progress"));
  EXPECT_EQ(progress.size(), QSize(344, 92));
  EXPECT_EQ(progress.minimumSize(), progress.maximumSize());
  EXPECT_EQ(progress.Label1->text(), QStringLiteral("Performing sample rate conversion..."));
  EXPECT_EQ(progress.Label1->geometry(), QRect(8, 11, 328, 13));
  EXPECT_EQ(progress.ProgressBar1->geometry(), QRect(12, 32, 320, 16));
  EXPECT_EQ(progress.Button1->geometry(), QRect(132, 58, 80, 21));
  EXPECT_EQ(progress.Button1->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(progress.LabelCount->geometry(), QRect(12, 62, 116, 13));
  EXPECT_TRUE(progress.LabelCount->text().isEmpty());
  EXPECT_EQ(*progress.CancelFlag(), 0);
  // Disabling the owner, as a conversion does, leaves Cancel usable.
  owner.setEnabled(false);
  EXPECT_TRUE(progress.Button1->isEnabled());
}

TEST(FormProgress, CallbackMovesTheBar) {
  TFormProgress progress(nullptr);
  ProgressCallback(0, 40000, &progress);
  EXPECT_EQ(progress.ProgressBar1->minimum(), 0);
  EXPECT_EQ(progress.ProgressBar1->maximum(), 40000);
  EXPECT_EQ(progress.ProgressBar1->value(), 0);
  ProgressCallback(32768, 40000, &progress);
  EXPECT_EQ(progress.ProgressBar1->value(), 32768);
}

TEST(FormProgress, EmptyOutputLeavesAnEmptyBarNotABusyOne) {
  TFormProgress progress(nullptr);
  ProgressCallback(0, 0, &progress);
  EXPECT_EQ(progress.ProgressBar1->value(), 0);
  EXPECT_GT(progress.ProgressBar1->maximum(), progress.ProgressBar1->minimum());
}

TEST(FormProgress, CancelSetsTheFlagForGood) {
  TFormProgress progress(nullptr);
  progress.show();
  progress.Button1->click();
  EXPECT_EQ(*progress.CancelFlag(), 1);
  progress.Button1->click();
  EXPECT_EQ(*progress.CancelFlag(), 1);
  EXPECT_TRUE(progress.isVisible());
}

// Escape cancels wherever the focus is in the window; other keys do not.
TEST(FormProgress, EscapeActsAsCancel) {
  const struct {
    Qt::Key key;
    bool onButton;
    int32_t flag;
  } cases[] = {
      {Qt::Key_Escape, false, 1},
      {Qt::Key_Escape, true, 1},
      {Qt::Key_Return, false, 0},
      {Qt::Key_A, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + (c.onButton ? " on the button" : " on the window"));
    TFormProgress progress(nullptr);
    progress.show();
    QTest::keyClick(c.onButton ? static_cast<QWidget*>(progress.Button1) : &progress, c.key);
    EXPECT_EQ(*progress.CancelFlag(), c.flag);
  }
}

TEST(FormProgress, ClosingHidesTheWindowAndActsAsCancel) {
  auto* progress = new TFormProgress(nullptr);
  progress->show();
  progress->close();
  QApplication::processEvents();
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(*progress->CancelFlag(), 1);
  // Still alive: whoever created it destroys it.
  EXPECT_EQ(progress->windowTitle(), QStringLiteral("Progress"));
  delete progress;
}

}  // namespace
}  // namespace kvx::test
