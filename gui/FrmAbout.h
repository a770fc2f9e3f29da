// The About window: one picture filling it, with the program's version over
// it; a click on the picture closes the window.
#pragma once

#include <QDialog>
#include <QLabel>

#include "gui/Tools.h"

class TFormAbout : public QDialog {
 public:
  explicit TFormAbout(QWidget* owner);

  void FormCreate();
  // Closes the window with the result OK.
  void HelpImageClick();

  TImage* HelpImage;
  // "Version 1.0.0", in the picture's own lettering; clicks go through it
  // to the picture.
  QLabel* LabelVersion;

 protected:
  void showEvent(QShowEvent* event) override;
};
