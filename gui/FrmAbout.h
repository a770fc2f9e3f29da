// The About window: one picture filling it; a click on it closes the window.
#pragma once

#include <QDialog>

#include "gui/Tools.h"

class TFormAbout : public QDialog {
 public:
  explicit TFormAbout(QWidget* owner);

  void FormCreate();
  // Closes the window with the result OK.
  void HelpImageClick();

  TImage* HelpImage;

 protected:
  void showEvent(QShowEvent* event) override;
};
