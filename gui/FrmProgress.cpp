#include "gui/FrmProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <QWindow>

TFormProgress::TFormProgress(QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      owner_(owner) {
  setWindowTitle(QStringLiteral("Progress"));
  PrepareForm(this, 344, 92);

  Image1 = new TImage(this);
  Place(Image1, 0, 0, 344, 92);
  Image1->SetPicture(DrawBackdrop(TBackdrop::Progress));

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

  LabelCount = MakeLabel(this, QString(), 12, 62, 116, 13);

  FormCreate();
}

void TFormProgress::FormCreate() {
  // Belongs to its owner for the window manager (stays above it, shares its
  // task-bar entry) without being its Qt child.
  if (owner_ != nullptr) {
    winId();
    if (QWindow* window = windowHandle(); window != nullptr && owner_->windowHandle() != nullptr)
      window->setTransientParent(owner_->windowHandle());
  }
}

void TFormProgress::Button1Click() { CancelRequested = 1; }

void TFormProgress::closeEvent(QCloseEvent* event) {
  CancelRequested = 1;
  hide();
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
  if (!event->spontaneous()) {
    CentreOn(this, owner_);
    activateWindow();
  }
  QWidget::showEvent(event);
}

extern "C" void ProgressCallback(int32_t position, int32_t maximum, void* userData) {
  auto* form = static_cast<TFormProgress*>(userData);
  if (form != nullptr) {
    // A range of 0..0 would turn the bar into a busy indicator; an empty
    // output shows an empty bar instead.
    const int32_t top = maximum > 0 ? maximum : 1;
    form->ProgressBar1->setRange(0, top);
    form->ProgressBar1->setValue(position < 0 ? 0 : (position > top ? top : position));
  }
  QApplication::processEvents();
}
