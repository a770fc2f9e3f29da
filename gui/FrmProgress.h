// The progress window shown while the engine library converts: a bar moved
// by the library's progress callback, and the cancel flag whose address the
// library polls. "Cancel", the Escape key and closing the window all set
// the flag.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <cstdint>

#include "gui/Tools.h"
#include "gui/kvxtypes.h"

class TFormProgress : public QWidget {
 public:
  // `owner` is the window the progress window belongs to and is centred
  // on; it is not the Qt parent, so that disabling the owner leaves this
  // window usable.
  explicit TFormProgress(QWidget* owner);

  // Sets CancelRequested; bound to Button1.
  void Button1Click();
  void FormCreate();

  // Address for kvx_execute2's cancelFlag.
  const int32_t* CancelFlag() const { return &CancelRequested; }
  bool Cancelled() const { return CancelRequested != 0; }

  TImage* Image1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  // Which file of a batch is converted ("File 3 of 20"); empty otherwise.
  QLabel* LabelCount;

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
  QWidget* owner_;
  int32_t CancelRequested = 0;  // 1 once cancellation was asked for; never reset
};

// The library's progress callback; `userData` is the TFormProgress. Moves
// the bar and lets pending window messages run, which is where a click on
// "Cancel" is seen.
extern "C" void ProgressCallback(int32_t position, int32_t maximum, void* userData);
