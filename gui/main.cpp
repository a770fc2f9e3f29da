// Quellton: starts the application and runs the main window until it is
// closed. A file named on the command line (as the desktop entry passes it)
// is taken as the input file.
#include <QApplication>

#include "gui/FrmMain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quellton"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quellton"));
  QApplication::setOrganizationName(QStringLiteral("Miranthe"));
  // Ties the windows to the desktop entry and its icon.
  QApplication::setDesktopFileName(QStringLiteral("com.miranthe.quellton"));

  TFormMain formMain;
  CentreOn(&formMain, nullptr);
  formMain.show();
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) formMain.OpenCommandLineFile(arguments.at(1));
  return QApplication::exec();
}
