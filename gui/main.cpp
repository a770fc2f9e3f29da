// Quellton: starts the application and runs the main window until it is
// closed.
#include <QApplication>

#include "gui/FrmMain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quellton"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quellton"));
  QApplication::setOrganizationName(QStringLiteral("Miranthe"));

  TFormMain formMain;
  CentreOn(&formMain, nullptr);
  formMain.show();
  return QApplication::exec();
}
