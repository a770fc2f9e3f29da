// Saves every Quellton window as a PNG so that its look can be reviewed
// without a display:
//   QT_QPA_PLATFORM=offscreen quellton_snapshots <folder>
// Writes main.png (fresh start), main_input.png (an input file chosen),
// progress.png, about.png and batch.png (the batch window as a batch
// shows it). Exits nonzero when a picture could not be
// made or has the wrong size.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "gui/FrmAbout.h"
#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"

namespace {

bool Save(QWidget& window, const QDir& folder, const QString& name, QSize expected) {
  window.show();
  QApplication::processEvents();
  const QPixmap picture = window.grab();
  const QString path = folder.filePath(name);
  if (picture.size() != expected || !picture.save(path, "PNG")) {
    std::fprintf(stderr, "could not save %s (%dx%d)\n", qPrintable(path), picture.width(),
                 picture.height());
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  if (!folder.mkpath(QStringLiteral("."))) return 1;

  bool saved = true;
  TFormMain main;
  saved &= Save(main, folder, QStringLiteral("main.png"), {388, 306});

  // How the window looks with a file chosen; the texts are set directly,
  // no file is read.
  main.EditInput->setText(QStringLiteral("/home/user/Music/song.wav"));
  main.EditOutput->setText(QStringLiteral("/home/user/Music/song_kvx.wav"));
  main.LabelInSR->setText(QStringLiteral("44100 ") + QChar(0x00BB));
  main.LabelInBit->setText(QStringLiteral("16 bit ") + QChar(0x00BB));
  main.ComboBoxFq->setEditText(QStringLiteral("48000"));
  saved &= Save(main, folder, QStringLiteral("main_input.png"), {388, 306});

  TFormProgress progress(&main);
  ProgressCallback(40, 100, &progress);
  saved &= Save(progress, folder, QStringLiteral("progress.png"), {344, 92});

  TFormAbout about(&main);
  saved &= Save(about, folder, QStringLiteral("about.png"), {388, 268});

  TFormBatch batch(&main);
  batch.EditInput->setText(QStringLiteral("/home/user/Music/"));
  batch.LabelFq->setText(batch.LabelFq->text() + QStringLiteral(" 48000"));
  batch.LabelOutSR->setText(batch.LabelOutSR->text() + QStringLiteral(" 48000"));
  batch.LabelBit->setText(batch.LabelBit->text() + QStringLiteral(" 16"));
  batch.LabelQ->setText(batch.LabelQ->text() + QStringLiteral(" Medium"));
  saved &= Save(batch, folder, QStringLiteral("batch.png"), {316, 334});
  return saved ? 0 : 1;
}
