/*
 * Builds a fixed-size progress dialog and keeps it current from the engine's callback.
 * ProgressCallback passes each report to ShowProgress, which moves the bar, writes the file's
 * percentage and time left and, in a batch, forwards the file's fraction to ShowBatchPosition.
 * StartBatch must come before a batch's first report: it sums the sizes, lifts the file labels to
 * the upper row and starts the batch clock, and StartFile then resets the per-file estimate for
 * each file. Cancel, Escape and closing only set the flag; nothing here stops the work.
 */
#include "gui/FrmProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <QWindow>
#include <cmath>
#include <utility>

namespace {

// The rows of texts beside the Cancel button: one for a single file, two
// for a batch (tops in pixels).
constexpr int kSingleRow = 62;
// In a batch, LabelCount and LabelTime move to the first row, and LabelDone and LabelTotal use the
// second.
constexpr int kBatchRows[] = {55, 69};
// Left column (the files) and right column (the times, right-aligned under
// the bar's end), on either side of the Cancel button.
constexpr int kLeftColumn = 12;
constexpr int kLeftWidth = 116;
constexpr int kRightColumn = 214;
constexpr int kRightWidth = 118;

// Shared by the file's estimate and the batch's, which appends " in all".
const QString kTimeLeft = QStringLiteral("%1 left");

// Whole percent done, rounded down so that 100% means finished.
int Percent(int32_t position, int32_t maximum) {
  // Empty or negative input reads 0%; a position at or past the end reads 100%.
  if (maximum <= 0 || position <= 0) return 0;
  if (position >= maximum) return 100;
  // Widened so that position * 100 cannot overflow: 30,000,000 of 40,000,000 frames gives
  // 3,000,000,000 before dividing, then 75.
  return static_cast<int>(int64_t{position} * 100 / maximum);
}

}  // namespace

// CustomizeWindowHint drops the default buttons; only the title, system menu and close button are
// added back, and the close button ends in closeEvent.
TFormProgress::TFormProgress(QWidget* owner, TProgressClock clock)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      owner_(owner),
      clock_(std::move(clock)) {
  setWindowTitle(QStringLiteral("Progress"));
  PrepareForm(this, 344, 92);

  // Created first, so every later child is stacked and painted above the backdrop.
  Image1 = new TImage(this);
  Place(Image1, 0, 0, 344, 92);
  Image1->SetBackdrop(TBackdrop::Progress);

  Label1 = MakeLabel(this, QStringLiteral("Performing sample rate conversion..."), 8, 11, 328, 13,
                     Qt::AlignHCenter | Qt::AlignVCenter);

  ProgressBar1 = new QProgressBar(this);
  Place(ProgressBar1, 12, 32, 320, 16);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);

  Button1 = new QPushButton(QStringLiteral("Cancel"), this);
  Place(Button1, 132, 58, 80, 21);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  // Outside a batch these two share the single row and LabelDone and LabelTotal stay empty;
  // StartBatch moves these two up.
  LabelCount = MakeLabel(this, QString(), kLeftColumn, kSingleRow, kLeftWidth, 13);
  LabelTime = MakeLabel(this, QString(), kRightColumn, kSingleRow, kRightWidth, 13, right);
  LabelDone = MakeLabel(this, QString(), kLeftColumn, kBatchRows[1], kLeftWidth, 13);
  LabelTotal = MakeLabel(this, QString(), kRightColumn, kBatchRows[1], kRightWidth, 13, right);

  FormCreate();
}

void TFormProgress::FormCreate() {
  // Belongs to its owner for the window manager (stays above it, shares its
  // task-bar entry) without being its Qt child.
  if (owner_ != nullptr) {
    // Forces the native window to exist so windowHandle() is not null; if the owner has none yet,
    // no transient parent is set.
    winId();
    if (QWindow* window = windowHandle(); window != nullptr && owner_->windowHandle() != nullptr)
      window->setTransientParent(owner_->windowHandle());
  }
}

void TFormProgress::Button1Click() { CancelRequested = 1; }

void TFormProgress::ShowProgress(int32_t position, int32_t maximum) {
  // A range of 0..0 would turn the bar into a busy indicator; an empty
  // output shows an empty bar instead.
  const int32_t top = maximum > 0 ? maximum : 1;
  ProgressBar1->setRange(0, top);
  // Clamped into 0..top: a report of 5 with maximum 0 gives top 1 and a full bar.
  ProgressBar1->setValue(position < 0 ? 0 : (position > top ? top : position));

  const TTimeLeft::TTime now = clock_();
  // The file's clock starts at its first report, counting the frames already written then, so they
  // do not inflate the rate.
  if (!fileTime_.Begun()) fileTime_.Begin(now, position);
  QString text = QStringLiteral("%1%").arg(Percent(position, maximum));
  if (const auto left = fileTime_.Estimate(now, position, maximum))
    text += QStringLiteral(" \u00B7 ") + kTimeLeft.arg(FormatDuration(*left));
  LabelTime->setText(text);
  // The file's fraction, e.g. 50 of 200 frames gives 0.25.
  if (batch_) ShowBatchPosition(maximum > 0 ? static_cast<double>(position) / maximum : 0, now);
}

void TFormProgress::StartBatch(std::vector<int64_t> fileSizes) {
  batch_ = true;
  fileSizes_ = std::move(fileSizes);
  batchBytes_ = 0;
  for (const int64_t size : fileSizes_) {
    if (size < 0) {
      // An unreadable size leaves the total unknown, so LabelTotal stays empty; an all-zero total
      // does the same.
      batchBytes_ = -1;
      break;
    }
    batchBytes_ += size;
  }
  Place(LabelCount, kLeftColumn, kBatchRows[0], kLeftWidth, 13);
  Place(LabelTime, kRightColumn, kBatchRows[0], kRightWidth, 13);
  // The batch is timed in bytes from 0, starting now.
  batchTime_.Begin(clock_(), 0);
  StartFile(0);
}

void TFormProgress::StartFile(size_t index) {
  fileIndex_ = index;
  bytesDone_ = 0;
  // Sizes of earlier files, negatives counted as 0: sizes {100, -1, 300} and index 2 give 100.
  for (size_t i = 0; i < index && i < fileSizes_.size(); ++i)
    bytesDone_ += fileSizes_[i] > 0 ? fileSizes_[i] : 0;
  // A fresh estimate, begun at this file's first report.
  fileTime_ = TTimeLeft();
  LabelCount->setText(QStringLiteral("File %1 of %2")
                          .arg(static_cast<qulonglong>(index + 1))
                          .arg(static_cast<qulonglong>(fileSizes_.size())));
  LabelTime->clear();
  ShowBatchPosition(0, clock_());
}

void TFormProgress::ShowBatchPosition(double fileDone, TTimeLeft::TTime now) {
  LabelDone->setText(QStringLiteral("%1 of %2 done")
                         .arg(static_cast<qulonglong>(fileIndex_))
                         .arg(static_cast<qulonglong>(fileSizes_.size())));
  std::optional<std::chrono::seconds> left;
  if (batchBytes_ > 0) {
    const double inHand =
        fileIndex_ < fileSizes_.size() ? static_cast<double>(fileSizes_[fileIndex_]) : 0;
    // Sizes {100, 200}, file 1 half done: 100 + 200 * 0.5 = 200 of 300 bytes.
    const double done = static_cast<double>(bytesDone_) + inHand * fileDone;
    left = batchTime_.Estimate(now, done, static_cast<double>(batchBytes_));
  }
  LabelTotal->setText(left ? kTimeLeft.arg(FormatDuration(*left)) + QStringLiteral(" in all")
                           : QString());
}

void TFormProgress::closeEvent(QCloseEvent* event) {
  CancelRequested = 1;
  hide();
  // Ignoring the event keeps the widget alive.
  event->ignore();  // hidden, not destroyed
}

void TFormProgress::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Button1Click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TFormProgress::showEvent(QShowEvent* event) {
  // Only a programmatic show re-centres it; a show from the window system, such as restoring,
  // leaves it where it is.
  if (!event->spontaneous()) {
    CentreOn(this, owner_);
    activateWindow();
  }
  QWidget::showEvent(event);
}

extern "C" void ProgressCallback(int32_t position, int32_t maximum, void* userData) {
  if (auto* form = static_cast<TFormProgress*>(userData)) form->ShowProgress(position, maximum);
  // Runs even without a form, so queued clicks are still handled.
  QApplication::processEvents();
}
