/*
 * Implements the helpers for driving Quellton's windows in tests. MessageLog hands
 * SetMessageCapture a callback for as long as the log lives. WhenModal polls the event loop for a
 * modal window and passes it to an action, and TypeIntoFileDialog and ChooseInput use it to work
 * the real file dialog. WhenModal has to be armed before the click that opens the window, since
 * that click blocks inside the modal loop. The WAV helpers write a sine fixture and read back the
 * fields of a canonical 44-byte header.
 */
#include "tests/gui/guitestsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cmath>
#include <numbers>
#include <ostream>

#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"
#include "gui/Tools.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {

// Lets gtest print a Message in failure output, with each carriage return shown as a visible \r so
// that line breaks in the text can be seen.
void PrintTo(const Message& message, std::ostream* out) {
  QString text = message.text;
  text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  *out << "{\"" << text.toStdString() << "\", \"" << message.caption.toStdString() << "\"}";
}

MessageLog::MessageLog() {
  // Each captured box appends one Message and then runs onMessage, if set, while the box's caller
  // is still waiting.
  SetMessageCapture([this](const QString& text, const QString& caption) {
    messages.push_back({text, caption});
    if (onMessage) onMessage();
  });
}

// Passes an empty function so that the callback, which refers to this object, is not kept past its
// life.
MessageLog::~MessageLog() { SetMessageCapture({}); }

void WhenModal(std::function<void(QWidget* modal)> action) {
  // Owned by the application, so that it goes away even if it never fires.
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  // Polls every 5 ms for up to 400 ticks, about 2 s; the mutable lambda keeps the count between
  // ticks.
  QObject::connect(timer, &QTimer::timeout, timer, [timer, attempts = 0, action]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr && ++attempts <= 400) return;
    timer->stop();
    // deleteLater rather than delete, because the timer is still running its own timeout slot.
    timer->deleteLater();
    if (modal != nullptr) {
      action(modal);
    } else {
      ADD_FAILURE() << "no modal window came up";
    }
  });
  timer->start();
}

void TypeIntoFileDialog(QWidget* modal, const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr);
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  // A row still selected in the list (the previous choice, selected once the
  // folder has loaded in the background) would win over the typed name:
  // selectFile clears the selection first.
  dialog->selectFile(path);
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
}

void ChooseInput(TFormMain& form, const QString& path) {
  // Armed before the click, because the click opens the dialog modally and returns only after the
  // action has accepted it.
  WhenModal([path](QWidget* modal) { TypeIntoFileDialog(modal, path); });
  form.ButtonBrowseInput->click();
}

TFormProgress* OpenProgressWindow() {
  // Returns the first TFormProgress in Qt's list of top-level widgets.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* progress = dynamic_cast<TFormProgress*>(window)) return progress;
  }
  return nullptr;
}

void WriteSineWav(const std::string& path, int sampleRate, int frames, double frequency) {
  std::vector<int32_t> samples(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    samples[static_cast<size_t>(i)] = static_cast<int32_t>(
        std::lround(16384 * std::sin(2 * std::numbers::pi * frequency * i / sampleRate)));
  WriteWav(path, PcmFormat(16, 1, static_cast<uint32_t>(sampleRate)), Pcm16(samples));
}

WavHeader ReadCanonicalHeader(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  WavHeader header;
  // A file shorter than the canonical 44-byte header gives all fields 0.
  if (bytes.size() < 44) return header;
  header.channels = GetLE16(bytes, 22);
  header.sampleRate = static_cast<int>(GetLE32(bytes, 24));
  header.bits = GetLE16(bytes, 34);
  const int blockAlign = GetLE16(bytes, 32);
  // Frames are the data size divided by block align, so 1000 bytes at block align 2 give 500; a
  // zero block align gives 0 instead of a division by zero.
  header.frames = blockAlign > 0 ? static_cast<int>(GetLE32(bytes, 40) / blockAlign) : 0;
  return header;
}

}  // namespace kvx::test
