/*
 * Builds the About dialog: a fixed-size window that one clickable picture fills completely, with a
 * coloured version label laid over it. A click on the picture accepts the dialog, and each show
 * made by code centres it on its parent.
 */
#include "gui/FrmAbout.h"

#include <QShowEvent>

#include "gui/Application.h"

TFormAbout::TFormAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("About Quellton"));
  PrepareForm(this, 388, 268);

  HelpImage = new TImage(this);
  Place(HelpImage, 0, 0, 388, 268);
  HelpImage->setCursor(Qt::PointingHandCursor);
  HelpImage->OnClick = [this] { HelpImageClick(); };

  // On the line of the maker's name, right-aligned under the text above it.
  LabelVersion = new QLabel(QStringLiteral("Version ") + ProgramVersion(), this);
  Place(LabelVersion, 226, 214, 140, 16);
  LabelVersion->setAlignment(Qt::AlignRight | Qt::AlignTop);
  QPalette palette = LabelVersion->palette();
  palette.setColor(QPalette::WindowText, QColor(0xdc, 0xea, 0xfa));
  LabelVersion->setPalette(palette);
  LabelVersion->setAttribute(Qt::WA_TransparentForMouseEvents);

  FormCreate();
}

void TFormAbout::FormCreate() { HelpImage->SetBackdrop(TBackdrop::About); }

void TFormAbout::HelpImageClick() { accept(); }

void TFormAbout::showEvent(QShowEvent* event) {
  // Spontaneous shows come from the window system, for example a restore after minimising, so only
  // shows made by code re-centre and a window the user moved stays where it is.
  if (!event->spontaneous()) CentreOn(this, parentWidget());
  QDialog::showEvent(event);
}
