#include "gui/Application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include "gui/FrmAbout.h"
#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"

namespace kvx::test {
namespace {

const QString kPackaging = QStringLiteral(KVX_SOURCE_DIR "/packaging/");

// The value of `key` in the desktop entry's main group, or empty.
QString DesktopEntryValue(const QString& path, const QString& key) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1);
  }
  return QString();
}

QImage Rendered(QSvgRenderer& renderer, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

// Task bars match a window to com.miranthe.quellton.desktop by the desktop
// file name (Wayland) or by the window class that the entry names (X11).
TEST(Application, WindowsBelongToTheDesktopEntry) {
  PrepareApplication();
  const QString entry = kPackaging + QGuiApplication::desktopFileName() + ".desktop";
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.miranthe.quellton"));
  ASSERT_TRUE(QFile::exists(entry));
  // Qt's window class on X11 is the application name.
  EXPECT_EQ(DesktopEntryValue(entry, QStringLiteral("StartupWMClass")),
            QApplication::applicationName());
  EXPECT_EQ(DesktopEntryValue(entry, QStringLiteral("Icon")), QGuiApplication::desktopFileName());
  EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral(KVX_PROJECT_VERSION));
}

// Every window carries the packaged icon, drawn from the packaged file
// itself at each size a task bar asks for.
TEST(Application, EveryWindowCarriesThePackagedIcon) {
  PrepareApplication();
  QSvgRenderer packaged(kPackaging + QStringLiteral("com.miranthe.quellton.svg"));
  ASSERT_TRUE(packaged.isValid());
  TFormMain main;
  TFormProgress progress(&main);
  TFormAbout about(&main);
  TFormBatch batch(&main);
  for (const QWidget* window :
       std::initializer_list<const QWidget*>{&main, &progress, &about, &batch}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256}) {
      SCOPED_TRACE(size);
      const QImage shown =
          icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      EXPECT_EQ(shown, Rendered(packaged, size));
    }
  }
}

}  // namespace
}  // namespace kvx::test
