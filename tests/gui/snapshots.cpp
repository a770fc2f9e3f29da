// Saves every Quellton window as a PNG so that its look can be reviewed
// without a display:
//   quellton_snapshots <folder>
// writes three sets, each in a folder of its own: 1x/ (the usual screen),
// 2x/ (a screen scaled to 200 %) and dark/ (a dark desktop palette). Each
// set holds main.png (fresh start), main_input.png (an input file chosen),
// progress.png (a conversion with its time left), progress_batch.png (the
// third file of a batch), about.png and batch.png (the batch window as a
// batch shows it). Every set is made by a run of this program of its own
// (the scale of a screen is fixed for a process's life):
//   quellton_snapshots <folder> --set <1x|2x|dark>
// Exits nonzero when a picture could not be made, has the wrong size, or
// when a background is not drawn at the screen's device pixel ratio.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QStyleFactory>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gui/Application.h"
#include "gui/FrmAbout.h"
#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"
#include "tests/gui/darkpalette.h"

namespace {

struct TSet {
  const char* name;
  const char* scale;  // QT_SCALE_FACTOR
  bool dark;
};

constexpr TSet kSets[] = {{"1x", "1", false}, {"2x", "2", false}, {"dark", "1", true}};

bool Save(QWidget& window, const QDir& folder, const QString& name, QSize design) {
  window.show();
  QApplication::processEvents();
  const QPixmap picture = window.grab();
  const QString path = folder.filePath(name);
  const QSize expected = design * window.devicePixelRatioF();
  if (picture.size() != expected || !picture.save(path, "PNG")) {
    std::fprintf(stderr, "could not save %s (%dx%d, expected %dx%d)\n", qPrintable(path),
                 picture.width(), picture.height(), expected.width(), expected.height());
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The About window is its picture wherever the version does not cover it:
// the picture on screen must be the one drawn for the screen's pixels, not
// a smaller one stretched.
bool DrawnAtDeviceRatio(TFormAbout& about) {
  const qreal ratio = about.devicePixelRatioF();
  const QImage shown = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage drawn = DrawBackdrop(TBackdrop::About, ratio).convertToFormat(QImage::Format_RGB32);
  const int rows = static_cast<int>(about.LabelVersion->y() * ratio);
  int differing = 0;
  for (int y = 0; y < rows && y < shown.height(); ++y) {
    for (int x = 0; x < shown.width() && x < drawn.width(); ++x) {
      const QRgb a = shown.pixel(x, y);
      const QRgb b = drawn.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
          std::abs(qBlue(a) - qBlue(b)) > 2)
        ++differing;
    }
  }
  if (differing != 0)
    std::fprintf(stderr, "about: %d pixels differ from the picture drawn at ratio %.2f\n",
                 differing, ratio);
  return differing == 0;
}

// One set of pictures into `folder`, for the scale and palette this run
// was started with.
int SaveSet(const QDir& folder, bool dark) {
  if (dark) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(kvx::test::DarkPalette());
  }
  PrepareApplication();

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

  // A clock the pictures set: 5 s into a conversion that is 40 % done.
  std::chrono::steady_clock::time_point now{};
  const TProgressClock clock = [&now] { return now; };
  TFormProgress progress(&main, clock);
  ProgressCallback(0, 100000, &progress);
  now += std::chrono::seconds(5);
  ProgressCallback(40000, 100000, &progress);
  saved &= Save(progress, folder, QStringLiteral("progress.png"), {344, 92});

  // The third of four files of a batch, 4 s into it and a quarter through.
  TFormProgress batchProgress(&main, clock);
  batchProgress.setWindowTitle(QStringLiteral("Progress (batch processing)"));
  batchProgress.StartBatch({4000000, 4000000, 8000000, 4000000});
  batchProgress.Label1->setText(QStringLiteral("Processing \"Live/track03.wav\"..."));
  now += std::chrono::seconds(20);
  batchProgress.StartFile(2);
  ProgressCallback(0, 400000, &batchProgress);
  now += std::chrono::seconds(4);
  ProgressCallback(100000, 400000, &batchProgress);
  saved &= Save(batchProgress, folder, QStringLiteral("progress_batch.png"), {344, 92});

  TFormAbout about(&main);
  saved &= Save(about, folder, QStringLiteral("about.png"), {388, 268});
  saved &= DrawnAtDeviceRatio(about);

  TFormBatch batch(&main);
  batch.EditInput->setText(QStringLiteral("/home/user/Music/"));
  batch.LabelFq->setText(batch.LabelFq->text() + QStringLiteral(" 48000"));
  batch.LabelOutSR->setText(batch.LabelOutSR->text() + QStringLiteral(" 48000"));
  batch.LabelBit->setText(batch.LabelBit->text() + QStringLiteral(" 16"));
  batch.LabelQ->setText(batch.LabelQ->text() + QStringLiteral(" Medium"));
  saved &= Save(batch, folder, QStringLiteral("batch.png"), {316, 334});
  return saved ? 0 : 1;
}

// Runs this program once per set, each with the scale of its set.
int SaveAllSets(int argc, char** argv, const QString& folder) {
  QCoreApplication application(argc, argv);
  int failures = 0;
  for (const TSet& set : kSets) {
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(set.scale));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QDir(folder).filePath(QString::fromLatin1(set.name)), QStringLiteral("--set"),
               QString::fromLatin1(set.name)});
    if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit ||
        run.exitCode() != 0) {
      std::fprintf(stderr, "the %s set failed\n", set.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const QString folder = QString::fromLocal8Bit(argc > 1 ? argv[1] : ".");
  if (argc < 4 || QString::fromLatin1(argv[2]) != QStringLiteral("--set"))
    return SaveAllSets(argc, argv, folder);

  const QString setName = QString::fromLatin1(argv[3]);
  const TSet* set = nullptr;
  for (const TSet& candidate : kSets) {
    if (setName == QString::fromLatin1(candidate.name)) set = &candidate;
  }
  if (set == nullptr) {
    std::fprintf(stderr, "no set named %s\n", argv[3]);
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", set->scale);
  QApplication application(argc, argv);
  const QDir out(folder);
  if (!out.mkpath(QStringLiteral("."))) return 1;
  return SaveSet(out, set->dark);
}
