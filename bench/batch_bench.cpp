// The batch of the desktop program over a big folder of short files, driven
// offscreen as a user would: the input is chosen in the open dialog, the
// batch window is accepted with its defaults. Prints the files per second
// of the first and the last files of the run, which must not differ much:
// nothing the batch does may grow with the number of files already done.
//
//   batch_bench [files (2000)] [window (300)]
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"
#include "tests/support/tempdir.h"
#include "tests/support/ticker.h"
#include "tests/support/wavbuilder.h"

namespace {

using kvx::test::Ticker;

// Runs `action` on the first modal window that comes up.
void WhenModal(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

void ChooseInputInDialog(TFormMain& form, const QString& path) {
  WhenModal([path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) std::abort();
    dialog->selectFile(path);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      name->setText(path);
    static_cast<QDialog*>(dialog)->accept();
  });
  form.ButtonBrowseInput->click();
}

TFormProgress* ProgressWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* progress = dynamic_cast<TFormProgress*>(window); progress && progress->isVisible())
      return progress;
  }
  return nullptr;
}

double FilesPerSecond(int files, qint64 nanoseconds) {
  return nanoseconds > 0 ? files * 1e9 / static_cast<double>(nanoseconds) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int window = argc > 2 ? std::atoi(argv[2]) : 300;
  if (files < 2 || window < 1 || 2 * window > files) {
    std::fprintf(stderr, "usage: batch_bench [files >= 2] [window <= files / 2]\n");
    return 2;
  }
  // The remembered input folder goes to a folder of its own, never to the
  // user's settings.
  QTemporaryDir settings;
  if (!settings.isValid()) return 1;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QApplication application(argc, argv);

  kvx::test::TempDir folder;
  std::vector<int32_t> samples(64);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i * 300);
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.wav", i);
    kvx::test::WriteWav(folder / name, kvx::test::PcmFormat(16, 1, 44100),
                        kvx::test::Pcm16(samples));
  }

  TFormMain form;
  form.show();
  ChooseInputInDialog(form, QString::fromStdString(folder / "f00000.wav"));
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));

  // The moment each file's turn begins, seen from the event-loop passes that
  // the batch makes at the start of every file.
  QElapsedTimer clock;
  std::vector<qint64> starts;
  QString shown;
  Ticker ticker([&] {
    TFormProgress* progress = ProgressWindow();
    if (progress == nullptr || progress->Label1->text() == shown) return;
    shown = progress->Label1->text();
    starts.push_back(clock.nsecsElapsed());
  });
  WhenModal([](QWidget* modal) {
    auto* batch = dynamic_cast<TFormBatch*>(modal);
    if (batch == nullptr) std::abort();
    batch->Button1->click();
  });
  clock.start();
  form.ButtonBatch->click();
  const qint64 end = clock.nsecsElapsed();

  if (static_cast<int>(starts.size()) != files) {
    std::fprintf(stderr, "saw %zu of %d files\n", starts.size(), files);
    return 1;
  }
  const auto first = static_cast<size_t>(window);
  const auto last = static_cast<size_t>(files - window);
  std::printf("files: %d, whole batch: %.1f s, %.1f files/s\n", files, end / 1e9,
              FilesPerSecond(files, end - starts.front()));
  std::printf("first %d files: %.1f files/s\n", window,
              FilesPerSecond(window, starts[first] - starts.front()));
  std::printf("last %d files:  %.1f files/s\n", window, FilesPerSecond(window, end - starts[last]));
  return 0;
}
