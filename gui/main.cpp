// Quellton: starts the application and runs the main window until it is
// closed. A file named on the command line (as the desktop entry passes it)
// is taken as the input file.
#include <QApplication>

#include "gui/Application.h"
#include "gui/FrmMain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  PrepareApplication();

  TFormMain formMain;
  CentreOn(&formMain, nullptr);
  formMain.show();
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) formMain.OpenCommandLineFile(arguments.at(1));
  return QApplication::exec();
}
