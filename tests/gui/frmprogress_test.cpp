#include "gui/FrmProgress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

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
  EXPECT_EQ(progress.LabelTime->geometry(), QRect(214, 62, 118, 13));
  for (const QLabel* label :
       {progress.LabelCount, progress.LabelTime, progress.LabelDone, progress.LabelTotal})
    EXPECT_TRUE(label->text().isEmpty());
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

// A clock that tests set: it reads `now` and is moved in fixed ticks.
class FakeClock {
 public:
  TProgressClock Clock() {
    return [this] { return now_; };
  }
  void Advance(std::chrono::milliseconds ticks) { now_ += ticks; }

 private:
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1);
};

// The library's reports of one conversion, each after `ticks` more on the
// clock, and what the window shows beside the bar after each: the
// percentage at once, the time left from the rate since the first report
// once two seconds have passed.
TEST(FormProgress, ShowsThePercentageAndOnceSteadyTheTimeLeft) {
  const struct {
    int ticks;  // milliseconds since the previous report
    int32_t position;
    const char* shown;
  } reports[] = {
      {300, 0, "0%"},  // the conversion's set-up before the first report does not count
      {500, 16384, "16%"},
      {1000, 32768, "32%"},
      {499, 40000, "40%"},
      {1, 49152, "49% \u00B7 0:03 left"},  // 49152 frames in 2 s
      {1000, 65536, "65% \u00B7 0:02 left"},
      {1000, 98304, "98% \u00B7 0:01 left"},
      {500, 100000, "100% \u00B7 0:00 left"},
  };
  FakeClock clock;
  TFormProgress progress(nullptr, clock.Clock());
  for (const auto& report : reports) {
    SCOPED_TRACE(report.position);
    clock.Advance(std::chrono::milliseconds(report.ticks));
    ProgressCallback(report.position, 100000, &progress);
    EXPECT_EQ(progress.LabelTime->text(), QString::fromUtf8(report.shown));
    EXPECT_EQ(progress.ProgressBar1->value(), report.position);
  }
  // Nothing of a batch in a single conversion.
  EXPECT_TRUE(progress.LabelCount->text().isEmpty());
  EXPECT_TRUE(progress.LabelDone->text().isEmpty());
  EXPECT_TRUE(progress.LabelTotal->text().isEmpty());
}

// A batch of four files of 1, 1, 2 and 4 MB: the file in hand and the files
// done at once; the time left for all of them from the bytes converted per
// second since the batch began, once two seconds have passed; the time
// left for the file in hand from its own reports.
TEST(FormProgress, BatchShowsTheFilesDoneAndTheTimeLeftForAll) {
  FakeClock clock;
  TFormProgress progress(nullptr, clock.Clock());
  progress.StartBatch({1000000, 1000000, 2000000, 4000000});
  EXPECT_EQ(progress.LabelCount->geometry(), QRect(12, 55, 116, 13));
  EXPECT_EQ(progress.LabelDone->geometry(), QRect(12, 69, 116, 13));
  EXPECT_EQ(progress.LabelTime->geometry(), QRect(214, 55, 118, 13));
  EXPECT_EQ(progress.LabelTotal->geometry(), QRect(214, 69, 118, 13));

  const struct {
    int ticks;
    int file;          // StartFile, or -1
    int32_t position;  // a report of 1000 frames, or -1
    const char* count;
    const char* done;
    const char* time;
    const char* total;
  } steps[] = {
      {0, 0, -1, "File 1 of 4", "0 of 4 done", "", ""},
      {100, -1, 0, "File 1 of 4", "0 of 4 done", "0%", ""},
      {900, -1, 500, "File 1 of 4", "0 of 4 done", "50%", ""},
      {1000, 1, -1, "File 2 of 4", "1 of 4 done", "", "0:14 left in all"},  // 1 MB in 2 s
      {0, -1, 0, "File 2 of 4", "1 of 4 done", "0%", "0:14 left in all"},
      {1000, -1, 500, "File 2 of 4", "1 of 4 done", "50%", "0:13 left in all"},
      {1000, 2, -1, "File 3 of 4", "2 of 4 done", "", "0:12 left in all"},  // 2 MB in 4 s
      {0, -1, 0, "File 3 of 4", "2 of 4 done", "0%", "0:12 left in all"},
      {2000, -1, 500, "File 3 of 4", "2 of 4 done", "50% \u00B7 0:02 left", "0:10 left in all"},
      {2000, 3, -1, "File 4 of 4", "3 of 4 done", "", "0:08 left in all"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.count) + " " + step.time);
    clock.Advance(std::chrono::milliseconds(step.ticks));
    if (step.file >= 0) progress.StartFile(static_cast<size_t>(step.file));
    if (step.position >= 0) ProgressCallback(step.position, 1000, &progress);
    EXPECT_EQ(progress.LabelCount->text(), QString::fromUtf8(step.count));
    EXPECT_EQ(progress.LabelDone->text(), QString::fromUtf8(step.done));
    EXPECT_EQ(progress.LabelTime->text(), QString::fromUtf8(step.time));
    EXPECT_EQ(progress.LabelTotal->text(), QString::fromUtf8(step.total));
  }
}

// Where one file's size is unknown, so is the time for all of them; the
// rest is shown as usual.
TEST(FormProgress, BatchWithAFileOfUnknownSizeShowsNoTotal) {
  FakeClock clock;
  TFormProgress progress(nullptr, clock.Clock());
  progress.StartBatch({1000000, -1, 1000000});
  progress.StartFile(0);
  ProgressCallback(0, 1000, &progress);
  clock.Advance(std::chrono::seconds(4));
  ProgressCallback(500, 1000, &progress);
  EXPECT_EQ(progress.LabelCount->text(), QStringLiteral("File 1 of 3"));
  EXPECT_EQ(progress.LabelDone->text(), QStringLiteral("0 of 3 done"));
  EXPECT_EQ(progress.LabelTime->text(), QString::fromUtf8("50% \u00B7 0:04 left"));
  EXPECT_TRUE(progress.LabelTotal->text().isEmpty());
}

// The longest texts the labels take fit beside the Cancel button.
TEST(FormProgress, LongestTextsFitTheirLabels) {
  TFormProgress progress(nullptr);
  progress.StartBatch(std::vector<int64_t>(9999, 1));
  // Estimates stop at 99:59:59; at 100% the time left is 0:00.
  const QString texts[] = {
      QStringLiteral("File 9999 of 9999"),
      QStringLiteral("9999 of 9999 done"),
      QString::fromUtf8("99% \u00B7 99:59:59 left"),
      QStringLiteral("99:59:59 left in all"),
  };
  const QLabel* labels[] = {progress.LabelCount, progress.LabelDone, progress.LabelTime,
                            progress.LabelTotal};
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i].toStdString());
    EXPECT_LE(QFontMetrics(labels[i]->font()).horizontalAdvance(texts[i]), labels[i]->width());
  }
}

TEST(FormProgress, EmptyOutputLeavesAnEmptyBarNotABusyOne) {
  TFormProgress progress(nullptr);
  ProgressCallback(0, 0, &progress);
  EXPECT_EQ(progress.ProgressBar1->value(), 0);
  EXPECT_GT(progress.ProgressBar1->maximum(), progress.ProgressBar1->minimum());
  EXPECT_EQ(progress.LabelTime->text(), QStringLiteral("0%"));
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
