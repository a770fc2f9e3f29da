// The batch of the desktop program over a big folder of short files, driven
// offscreen as a user would: the input is chosen in the open dialog, the
// batch window is accepted with its defaults. Prints the files per second
// of the first and the last files of the run, which must not differ much:
// nothing the batch does may grow with the number of files already done.
// The files are 64 frames of 16-bit mono at 44.1 kHz, or with `seconds` > 0
// that many seconds of 16-bit stereo music-like sound at 44.1 kHz.
//
//   batch_bench [files (2000)] [window (300)] [seconds (0)]
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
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

// `seconds` of two sines per channel and a little noise, 16-bit stereo
// codes at 44.1 kHz.
std::vector<int32_t> Music(int seconds) {
  std::vector<int32_t> codes(static_cast<size_t>(seconds) * 44100 * 2);
  uint32_t noise = 1;
  for (size_t i = 0; i < codes.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i / 2) / 44100;
    const double channel = static_cast<double>(i % 2);
    codes[i] = static_cast<int32_t>(9000 * std::sin(2 * std::numbers::pi * (220 + channel) * t) +
                                    4000 * std::sin(2 * std::numbers::pi * 1760 * t + channel)) +
               static_cast<int32_t>(noise >> 25) - 64;
  }
  return codes;
}

double FilesPerSecond(int files, qint64 nanoseconds) {
  return nanoseconds > 0 ? files * 1e9 / static_cast<double>(nanoseconds) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int window = argc > 2 ? std::atoi(argv[2]) : 300;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 0;
  if (files < 2 || window < 1 || 2 * window > files || seconds < 0) {
    std::fprintf(stderr, "usage: batch_bench [files >= 2] [window <= files / 2] [seconds >= 0]\n");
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
  const uint16_t channels = seconds > 0 ? 2 : 1;
  const kvx::test::Bytes frames = kvx::test::Pcm16(seconds > 0 ? Music(seconds) : samples);
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.wav", i);
    kvx::test::WriteWav(folder / name, kvx::test::PcmFormat(16, channels, 44100), frames);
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
