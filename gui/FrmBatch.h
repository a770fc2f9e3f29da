// The batch window: shows the folder and the settings a batch will use and
// asks for the prefix and suffix of the renamed originals, whether to
// delete them, and whether to scan subfolders. Accepting it (OK) starts the
// batch; closing it cancels.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/Tools.h"

class TFormBatch : public QDialog {
 public:
  explicit TFormBatch(QWidget* owner);

  // Shared visual set-up; the default suffix.
  void FormCreate();
  // Accepts the window unless both prefix and suffix are empty.
  void Button1Click();

  TImage* Image1;
  QLabel* Label4;
  QLineEdit* EditInput;  // the folder, read-only
  QLabel* Label1;
  QLineEdit* EditPrefix;
  QLabel* Label5;
  QLineEdit* EditSuffix;
  QCheckBox* CheckBoxDel;
  QCheckBox* CheckBoxRecurse;
  // The settings of the batch; the caller appends a blank and the value.
  QLabel* LabelFq;
  QLabel* LabelOutSR;
  QLabel* LabelBit;
  QLabel* LabelQ;
  QPushButton* Button1;

 protected:
  void showEvent(QShowEvent* event) override;
};
