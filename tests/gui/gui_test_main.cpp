// Runs Quellton's window tests headless, with the settings in a temporary
// folder so that no user's settings are read or written.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "tests/gui/guitestsupport.h"

namespace {
QString gSettingsFolder;
}

namespace kvx::test {
QString SettingsFolder() { return gSettingsFolder; }
}  // namespace kvx::test

int main(int argc, char** argv) {
  // Listing the tests at build time runs without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  if (!settings.isValid()) return 1;
  gSettingsFolder = settings.path();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, gSettingsFolder);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, gSettingsFolder);

  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
