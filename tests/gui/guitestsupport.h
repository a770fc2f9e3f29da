// Helpers for driving Quellton's windows in tests: capturing the message
// boxes, acting on a modal window once it is up, choosing files through the
// real file dialogs, and building WAV fixtures.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class TFormMain;
class TFormProgress;

namespace kvx::test {

// The settings folder in force for the whole test run.
QString SettingsFolder();

// One captured message box.
struct Message {
  QString text;
  QString caption;
  bool operator==(const Message& other) const = default;
};
void PrintTo(const Message& message, std::ostream* out);

// Collects every ShowErrorBox call while it lives; `onMessage`, when set,
// also runs at each one (for looking at the windows at that moment).
class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  std::vector<Message> messages;
  std::function<void()> onMessage;
};

// Runs `action` with the modal window as soon as one is up (polled from the
// event loop that the modal window runs). Fails the test when none comes.
void WhenModal(std::function<void(QWidget* modal)> action);

// Types `path` into the file dialog `modal` and accepts it, as a user would.
void TypeIntoFileDialog(QWidget* modal, const QString& path);

// Chooses `path` in the main window's open dialog.
void ChooseInput(TFormMain& form, const QString& path);

// The progress window that is open now, or nullptr.
TFormProgress* OpenProgressWindow();

// A 16-bit mono WAV file of `frames` frames of a sine of `frequency` Hz at
// half scale, or only its header when `frames` is 0.
void WriteSineWav(const std::string& path, int sampleRate, int frames, double frequency = 1000);

// What the WAV header of `path` declares.
struct WavHeader {
  int channels = 0;
  int sampleRate = 0;
  int bits = 0;
  int frames = 0;
};
WavHeader ReadCanonicalHeader(const std::string& path);

}  // namespace kvx::test
