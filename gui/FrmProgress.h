// The progress window shown while the engine library converts: a bar moved
// by the library's progress callback with the percentage and, once the rate
// is steady, the time left beside it; in a batch also which file is in hand,
// how many are done and the time left for all of them. It holds the cancel
// flag whose address the library polls: "Cancel", the Escape key and closing
// the window all set it.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/TimeLeft.h"
#include "gui/Tools.h"
#include "gui/kvxtypes.h"

class TFormProgress : public QWidget {
 public:
  // `owner` is the window the progress window belongs to and is centred
  // on; it is not the Qt parent, so that disabling the owner leaves this
  // window usable. `clock` times the estimates.
  explicit TFormProgress(
      QWidget* owner, TProgressClock clock = [] { return std::chrono::steady_clock::now(); });

  // Sets CancelRequested; bound to Button1.
  void Button1Click();
  void FormCreate();

  // Address for kvx_execute2's cancelFlag.
  const int32_t* CancelFlag() const { return &CancelRequested; }
  bool Cancelled() const { return CancelRequested != 0; }

  // One progress report of the library: `position` of `maximum` output
  // frames of the file in hand are written. Moves the bar and updates the
  // texts beside it.
  void ShowProgress(int32_t position, int32_t maximum);

  // Makes this the window of a batch over files of `fileSizes` bytes, in
  // the order they are converted; a negative size is one that could not be
  // read, and leaves the time left for all files unknown. Starts the clock
  // of the whole batch.
  void StartBatch(std::vector<int64_t> fileSizes);
  // In a batch: the file at `index` (from 0, in list order) is next, the
  // files before it are done.
  void StartFile(size_t index);

  TImage* Image1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  // Which file of a batch is in hand ("File 3 of 20"); empty otherwise.
  QLabel* LabelCount;
  // The file in hand: percentage, then the time left once it is steady
  // ("42% · 0:12 left").
  QLabel* LabelTime;
  // In a batch: the files done ("2 of 20 done"); empty otherwise.
  QLabel* LabelDone;
  // In a batch: the time left for all files, once it is steady and where
  // every file's size is known ("3:40 left in all"); empty otherwise.
  QLabel* LabelTotal;

 protected:
  // FormClose: closing asks for cancellation and only hides the window;
  // whoever created it destroys it.
  void closeEvent(QCloseEvent* event) override;
  // Escape acts as "Cancel".
  void keyPressEvent(QKeyEvent* event) override;
  // Centred on the owner and made the active window, so that Escape
  // reaches it.
  void showEvent(QShowEvent* event) override;

 private:
  // The batch's labels at `now`, with `fileDone` (0 to 1) of the file in
  // hand done.
  void ShowBatchPosition(double fileDone, TTimeLeft::TTime now);

  QWidget* owner_;
  TProgressClock clock_;
  TTimeLeft fileTime_;  // the file in hand, from its first report
  // A batch: the files' sizes in bytes, their sum (-1 when one is unknown),
  // the bytes of the files done, the file in hand, and the clock of it all.
  bool batch_ = false;
  std::vector<int64_t> fileSizes_;
  int64_t batchBytes_ = -1;
  int64_t bytesDone_ = 0;
  size_t fileIndex_ = 0;
  TTimeLeft batchTime_;
  int32_t CancelRequested = 0;  // 1 once cancellation was asked for; never reset
};

// The library's progress callback; `userData` is the TFormProgress. Moves
// the bar and lets pending window messages run, which is where a click on
// "Cancel" is seen.
extern "C" void ProgressCallback(int32_t position, int32_t maximum, void* userData);
