#include "gui/Application.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// The icon as built into the program from the packaging folder.
const QString kIconResource = QStringLiteral(":/com.miranthe.quellton.svg");

// Task bars, title bars and window switchers ask for these sizes; the
// picture is drawn for each rather than scaled from one.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace

QString ProgramVersion() { return QStringLiteral(KVX_VERSION); }

QIcon ProgramIcon() {
  // The resource lives in a static library: nothing else would pull it in.
  Q_INIT_RESOURCE(quellton);
  QSvgRenderer renderer(kIconResource);
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (const int size : kIconSizes) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

void PrepareApplication() {
  QApplication::setApplicationName(QStringLiteral("Quellton"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quellton"));
  QApplication::setApplicationVersion(ProgramVersion());
  QApplication::setOrganizationName(QStringLiteral("Miranthe"));
  // Ties the windows to com.miranthe.quellton.desktop on Wayland (the app
  // id); on X11 the entry names the window class, "Quellton", instead.
  QApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QApplication::setWindowIcon(ProgramIcon());
}
