/*
 * Builds the batch dialog over a full-window picture. The caller writes the folder and the four
 * setting values into it after construction, runs it modally, and on Accepted reads back the
 * prefix, the suffix and the two check boxes. The button accepts only when at least one of prefix
 * and suffix holds text, so that a renamed name always differs from its original's stem. Widgets
 * are placed at fixed pixel positions, with palettes set by hand so that the text stays readable
 * over the picture.
 */
#include "gui/FrmBatch.h"

#include <QShowEvent>

namespace {

// White field with black text at a fixed height of 21, the same height as the dialog's button,
// whatever the desktop palette.
QLineEdit* MakeWhiteEdit(QWidget* parent, int left, int top, int width) {
  auto* edit = new QLineEdit(parent);
  Place(edit, left, top, width, 21);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  edit->setPalette(palette);
  return edit;
}

// A check box on a white strip with black bold text, readable over the
// picture whatever the desktop's palette: a check box fills its background
// with the Button colour, and the style draws its square with Base and Text,
// all of which a dark palette makes dark.
QCheckBox* MakeCheckBox(QWidget* parent, const QString& caption, int top, bool checked) {
  auto* box = new QCheckBox(caption, parent);
  Place(box, 12, top, 292, 17);
  QFont font = box->font();
  font.setBold(true);
  box->setFont(font);
  QPalette palette = box->palette();
  for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
    palette.setColor(role, Qt::white);
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    palette.setColor(role, Qt::black);
  box->setPalette(palette);
  // With the background role set to Window and auto-fill turned on, the box paints its whole
  // rectangle in the white set above instead of letting the picture show through behind the
  // caption.
  box->setBackgroundRole(QPalette::Window);
  box->setAutoFillBackground(true);
  box->setChecked(checked);
  return box;
}

// The caller appends a blank and the value to this caption, so the value must fit within the
// centred 292-pixel width.
QLabel* MakeSettingLabel(QWidget* parent, const QString& caption, int top) {
  QLabel* label = MakeLabel(parent, caption, 12, top, 292, 13, Qt::AlignHCenter | Qt::AlignVCenter);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  return label;
}

}  // namespace

TFormBatch::TFormBatch(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Quellton Batch"));
  PrepareForm(this, 316, 334);

  Image1 = new TImage(this);
  Place(Image1, 0, 0, 316, 334);

  Label4 = MakeGrowingLabel(this, QStringLiteral("Input directory:"), 12, 108, 89);
  EditInput = MakeWhiteEdit(this, 12, 124, 292);
  EditInput->setReadOnly(true);
  EditInput->setFocusPolicy(Qt::ClickFocus);  // not a tab stop

  Label1 = MakeGrowingLabel(this, QStringLiteral("Renamed file &prefix:"), 12, 148, 113);
  EditPrefix = MakeWhiteEdit(this, 12, 164, 136);
  // The "&p" in the caption makes Alt+P move focus to EditPrefix; the same holds for "&s" and
  // EditSuffix below.
  Label1->setBuddy(EditPrefix);
  Label5 = MakeGrowingLabel(this, QStringLiteral("Renamed file &suffix:"), 168, 148, 111);
  EditSuffix = MakeWhiteEdit(this, 168, 164, 136);
  Label5->setBuddy(EditSuffix);

  CheckBoxDel =
      MakeCheckBox(this, QStringLiteral("Delete original files (USE WITH CARE!)"), 188, false);
  CheckBoxRecurse = MakeCheckBox(this, QStringLiteral("Scan subfolders"), 204, true);

  LabelFq = MakeSettingLabel(this, QStringLiteral("Resample to fq:"), 224);
  LabelOutSR = MakeSettingLabel(this, QStringLiteral("Set sample fq:"), 240);
  LabelBit = MakeSettingLabel(this, QStringLiteral("Output bit depth:"), 256);
  LabelQ = MakeSettingLabel(this, QStringLiteral("Conversion quality:"), 272);

  Button1 = new QPushButton(QStringLiteral("Quellton &batch"), this);
  Place(Button1, 104, 296, 108, 21);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  FormCreate();
}

void TFormBatch::FormCreate() {
  Image1->SetBackdrop(TBackdrop::Batch);
  // With this default and an empty prefix, "song.wav" is renamed "song.wav.orig": the stem "song"
  // plus the suffix. The dialog can therefore be accepted without typing anything.
  EditSuffix->setText(QStringLiteral(".wav.orig"));
}

void TFormBatch::Button1Click() {
  // Blanks count as text: only two empty fields are refused.
  if (!EditPrefix->text().isEmpty() || !EditSuffix->text().isEmpty()) {
    accept();
    return;
  }
  ShowErrorBox(this, QStringLiteral("Both prefix and suffix cannot be empty!"),
               QStringLiteral("Empty prefix and suffix"));
  // Focus returns to the prefix field so the user can type a value at once.
  EditPrefix->setFocus();
}

void TFormBatch::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) CentreOn(this, parentWidget());
  QDialog::showEvent(event);
}
