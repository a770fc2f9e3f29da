#include "gui/FrmAbout.h"

#include <QShowEvent>

TFormAbout::TFormAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("About Quellton"));
  PrepareForm(this, 388, 268);

  HelpImage = new TImage(this);
  Place(HelpImage, 0, 0, 388, 268);
  HelpImage->setCursor(Qt::PointingHandCursor);
  HelpImage->OnClick = [this] { HelpImageClick(); };

  FormCreate();
}

void TFormAbout::FormCreate() { HelpImage->SetPicture(DrawBackdrop(TBackdrop::About)); }

void TFormAbout::HelpImageClick() { accept(); }

void TFormAbout::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) CentreOn(this, parentWidget());
  QDialog::showEvent(event);
}
