#include "gui/FrmMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/FrmAbout.h"
#include "gui/FrmBatch.h"
#include "gui/FrmProgress.h"
#include "kvx.h"
#include "tests/gui/guitestsupport.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/ticker.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {
namespace {

const QString kRaquo(QChar(0x00BB));

const Message kNoInput{QStringLiteral("Please, specify valid WAV file to convert first!"),
                       QStringLiteral("No input file selected")};
const Message kBadResampleRate{QStringLiteral("Invalid \"resample to\" sample rate specified!"),
                               QStringLiteral("Invalid sample rate")};
const Message kBadSetRate{QStringLiteral("Invalid \"set to\" sample rate specified!"),
                          QStringLiteral("Invalid sample rate")};
const Message kRatioTooHigh{
    QStringLiteral("Downsampling ratio is too high!\rPlease, perform necessary downsampling in "
                   "several steps."),
    QStringLiteral("Downsampling ratio too high")};
const Message kRatesEqual{QStringLiteral("Input and output sample rates must be different!"),
                          QStringLiteral("Sample rates are equal")};
const Message kOutputIsInput{
    QStringLiteral("Output file cannot be the input file itself!\rPlease, choose another output "
                   "file name."),
    QStringLiteral("Invalid output file")};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Frame values of a 16-bit mono file after its 44-byte header.
std::vector<int16_t> Samples16(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<int16_t> samples;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<int16_t>(GetLE16(bytes, i)));
  return samples;
}

// Drags `urls` over `target` (the main window or one of its controls) and
// drops them there, as a file manager does (which offers them as text too);
// the events reach the window as they would from the screen. True when the
// window took the drag and the drop.
bool DragAndDrop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QStringList lines;
  for (const QUrl& url : urls) lines << url.toString();
  data.setText(lines.join(QLatin1Char('\n')));
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return enter.isAccepted() && move.isAccepted() && drop.isAccepted();
}

QList<QUrl> Urls(const std::vector<std::string>& paths) {
  QList<QUrl> urls;
  for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
  return urls;
}

class FormMainTest : public ::testing::Test {
 protected:
  std::string Sine(const std::string& name, int rate, int frames = 64) {
    const std::string path = dir / name;
    WriteSineWav(path, rate, frames);
    return path;
  }

  // What the window shows once `input` of `dir`, a 96000 Hz 24-bit file, is
  // taken as the input: its format, `output` proposed, the folder remembered
  // (with its trailing separator) for both file dialogs.
  void ExpectInput96k24Taken(const std::string& input, const std::string& output) {
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(form.EditInput->text(), Q(input));
    EXPECT_EQ(form.EditOutput->text(), Q(output));
    EXPECT_EQ(form.LabelInSR->text(), QStringLiteral("96000 ") + kRaquo);
    EXPECT_EQ(form.LabelInBit->text(), QStringLiteral("24 bit ") + kRaquo);
    EXPECT_EQ(form.CurrentInputRate(), 96000);
    EXPECT_EQ(form.CurrentInputBits(), 24);
    EXPECT_EQ(ReadRegString(kRegKey, QStringLiteral("InFolderName")), Q(dir.Path() + "/"));
    // The save dialog starts in that folder with the proposed output.
    QString folder;
    QStringList selected;
    WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      folder = dialog->directory().absolutePath();
      selected = dialog->selectedFiles();
      dialog->reject();
    });
    form.ButtonBrowseOutput->click();
    EXPECT_EQ(folder, Q(dir.Path()));
    EXPECT_EQ(selected, QStringList{Q(output)});
    EXPECT_EQ(form.EditOutput->text(), Q(output));
  }

  // The settings of the file dialog that `button` brings up, read while it
  // is up; the dialog is then cancelled.
  struct DialogSettings {
    QString title;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    bool confirmsOverwrite = false;
    QStringList nameFilters;
    QString defaultSuffix;
  };
  DialogSettings SettingsOfDialog(QPushButton* button) {
    DialogSettings settings;
    WhenModal([&settings](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      settings = {dialog->windowTitle(), dialog->fileMode(),
                  dialog->acceptMode(),  !dialog->testOption(QFileDialog::DontConfirmOverwrite),
                  dialog->nameFilters(), dialog->defaultSuffix()};
      dialog->reject();
    });
    button->click();
    return settings;
  }

  TempDir dir;
  MessageLog log;
  TFormMain form;
};

TEST_F(FormMainTest, FreshStartShowsTheDefaults) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Quellton"));
  EXPECT_EQ(form.size(), QSize(388, 306));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.ComboBoxFq->currentText(), QStringLiteral("44100"));
  EXPECT_EQ(form.EditOutSR->text(), QStringLiteral("44100"));
  EXPECT_EQ(form.ComboBoxBit->currentText(), QStringLiteral("16 bit"));
  EXPECT_EQ(form.ComboBoxQ->currentText(), QStringLiteral("Medium"));
  EXPECT_TRUE(form.EditInput->text().isEmpty());
  EXPECT_TRUE(form.EditOutput->text().isEmpty());
  EXPECT_TRUE(form.LabelInSR->text().isEmpty());
  EXPECT_TRUE(form.LabelInBit->text().isEmpty());
  EXPECT_EQ(form.CurrentInputRate(), 0);
  EXPECT_EQ(form.CurrentInputBits(), 0);

  form.Button1->click();
  EXPECT_EQ(log.messages, std::vector<Message>{kNoInput});
}

TEST_F(FormMainTest, ControlsHaveTheirCaptionsItemsAndPlaces) {
  const struct {
    QWidget* widget;
    QRect place;
  } places[] = {
      {form.BackgroundImage, {0, 0, 388, 306}}, {form.Image1, {367, 4, 16, 23}},
      {form.EditInput, {12, 100, 289, 21}},     {form.ButtonBrowseInput, {301, 100, 75, 21}},
      {form.EditOutput, {12, 148, 289, 21}},    {form.ButtonBrowseOutput, {301, 148, 75, 21}},
      {form.Label5, {12, 180, 141, 13}},        {form.LabelInSR, {11, 200, 56, 13}},
      {form.ComboBoxFq, {70, 196, 83, 21}},     {form.Label3, {160, 180, 116, 13}},
      {form.LabelInBit, {155, 200, 49, 13}},    {form.ComboBoxBit, {208, 196, 68, 21}},
      {form.Label4, {288, 180, 92, 13}},        {form.ComboBoxQ, {288, 196, 88, 21}},
      {form.Label6, {12, 220, 141, 13}},        {form.EditOutSR, {70, 236, 83, 21}},
      {form.Button1, {140, 272, 108, 21}},      {form.ButtonBatch, {316, 272, 60, 21}},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.widget->metaObject()->className());
    EXPECT_EQ(p.widget->geometry(), p.place);
  }
  // These two grow to the right when the font needs it.
  EXPECT_EQ(form.Label2->pos(), QPoint(12, 84));
  EXPECT_EQ(form.Label1->pos(), QPoint(12, 132));

  EXPECT_EQ(form.Label2->text(), QStringLiteral("Input WAV file:"));
  EXPECT_EQ(form.Label1->text(), QStringLiteral("Output WAV file:"));
  EXPECT_EQ(form.Label5->text(), QStringLiteral("Resample to &fq:"));
  EXPECT_EQ(form.Label3->text(), QStringLiteral("Output bit &depth:"));
  EXPECT_EQ(form.Label4->text(), QStringLiteral("&Quality:"));
  EXPECT_EQ(form.Label6->text(), QStringLiteral("Set &sample fq:"));
  EXPECT_EQ(form.Label5->buddy(), form.ComboBoxFq);
  EXPECT_EQ(form.Label3->buddy(), form.ComboBoxBit);
  EXPECT_EQ(form.Label4->buddy(), form.ComboBoxQ);
  EXPECT_EQ(form.Label6->buddy(), form.EditOutSR);
  EXPECT_EQ(form.ButtonBrowseInput->text(), QStringLiteral("&Browse..."));
  EXPECT_EQ(form.ButtonBrowseOutput->text(), QStringLiteral("B&rowse..."));
  EXPECT_EQ(form.Button1->text(), QStringLiteral("&Perform Quellton"));
  EXPECT_EQ(form.ButtonBatch->text(), QStringLiteral("B&atch"));
  EXPECT_TRUE(form.EditInput->isReadOnly());
  EXPECT_TRUE(form.EditOutput->isReadOnly());
  EXPECT_FALSE(form.EditInput->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(form.EditOutput->focusPolicy() & Qt::TabFocus);

  const auto items = [](QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts.join(QLatin1Char('|'));
  };
  EXPECT_TRUE(form.ComboBoxFq->isEditable());
  EXPECT_EQ(items(form.ComboBoxFq),
            QStringLiteral("8000|11025|16000|22050|32000|44100|48000|88200|96000|192000"));
  EXPECT_FALSE(form.ComboBoxBit->isEditable());
  EXPECT_EQ(items(form.ComboBoxBit),
            QStringLiteral("8 bit|16 bit|24 bit|32 bit (float)|64 bit (float)"));
  EXPECT_FALSE(form.ComboBoxQ->isEditable());
  EXPECT_EQ(items(form.ComboBoxQ), QStringLiteral("Very low|Low|Medium|High|Very high"));

  const DialogSettings open = SettingsOfDialog(form.ButtonBrowseInput);
  EXPECT_EQ(open.title, QStringLiteral("Please, select WAV file you want to convert"));
  EXPECT_EQ(open.fileMode, QFileDialog::ExistingFile);
  EXPECT_EQ(open.acceptMode, QFileDialog::AcceptOpen);
  const DialogSettings save = SettingsOfDialog(form.ButtonBrowseOutput);
  EXPECT_EQ(save.title, QStringLiteral("Please, select WAV filename to save result"));
  EXPECT_EQ(save.acceptMode, QFileDialog::AcceptSave);
  EXPECT_TRUE(save.confirmsOverwrite);
  for (const DialogSettings& dialog : {open, save}) {
    EXPECT_EQ(dialog.nameFilters, QStringList{QStringLiteral("WAV files (*.wav)")});
    EXPECT_EQ(dialog.defaultSuffix, QStringLiteral("wav"));
  }
}

TEST_F(FormMainTest, TypedTargetRateIsCopiedRoundedHalfToEven) {
  const struct {
    const char* typed;
    const char* setRate;
  } cases[] = {
      {"22050.5", "22050"}, {"22051.5", "22052"}, {"48000", "48000"}, {" 4.41e4", "44100"},
      {"22050.7", "22051"}, {"abc", "22051"},  // does not parse: the previous value stays
      {"48000 ", "22051"},                     // nor does trailing text
      {"", "22051"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    form.ComboBoxFq->setEditText(QString::fromLatin1(c.typed));
    EXPECT_EQ(form.EditOutSR->text(), QString::fromLatin1(c.setRate));
  }

  // Typed key by key, as a user would; each keystroke is a change.
  form.ComboBoxFq->lineEdit()->clear();
  QTest::keyClicks(form.ComboBoxFq->lineEdit(), QStringLiteral("22051.5"));
  EXPECT_EQ(form.EditOutSR->text(), QStringLiteral("22052"));
  // Choosing an item from the list is a change too.
  form.ComboBoxFq->setCurrentIndex(3);
  EXPECT_EQ(form.EditOutSR->text(), QStringLiteral("22050"));
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(FormMainTest, ChoosingAnInputShowsItsFormatAndProposesAnOutput) {
  const std::string input = dir / "song.wav";
  WriteWav(input, PcmFormat(24, 2, 96000), Pcm24({0, 0}));
  ChooseInput(form, Q(input));

  ExpectInput96k24Taken(input, dir / "song_kvx.wav");

  // The next choice starts in the remembered folder; cancelling it changes
  // nothing.
  QString startFolder;
  WhenModal([&startFolder](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    startFolder = dialog->directory().absolutePath();
    dialog->reject();
  });
  form.ButtonBrowseInput->click();
  EXPECT_EQ(startFolder, Q(dir.Path()));
  EXPECT_EQ(form.EditInput->text(), Q(input));
  EXPECT_EQ(form.CurrentInputRate(), 96000);
  EXPECT_TRUE(log.messages.empty());
}

// A file named on the command line is taken as if chosen in the dialog;
// a relative name is taken from the current folder.
TEST_F(FormMainTest, FileOnTheCommandLineIsTakenAsTheInput) {
  const std::string input = dir / "take.wav";
  WriteWav(input, PcmFormat(24, 2, 96000), Pcm24({0, 0}));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(dir.Path())));
  form.OpenCommandLineFile(QStringLiteral("take.wav"));
  QDir::setCurrent(previous);

  ExpectInput96k24Taken(input, dir / "take_kvx.wav");

  // A name that is no WAV file is reported as a chosen one would be.
  const std::string missing = dir / "missing.wav";
  form.OpenCommandLineFile(Q(missing));
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_TRUE(log.messages[0].text.startsWith(QStringLiteral("Error accessing selected file:\r")));
  EXPECT_EQ(form.EditInput->text(), Q(missing));
  EXPECT_EQ(form.CurrentInputRate(), 0);
}

// A WAV file dropped anywhere on the window is taken as if chosen with
// "&Browse...", also over the fields that take typed text.
TEST_F(FormMainTest, DroppedFileIsTakenAsTheInputAnywhereOnTheWindow) {
  const std::string input = dir / "song.wav";
  WriteWav(input, PcmFormat(24, 2, 96000), Pcm24({0, 0}));
  const struct {
    const char* name;
    std::function<QWidget*(TFormMain&)> target;
  } targets[] = {
      {"window", [](TFormMain& f) -> QWidget* { return &f; }},
      {"input field", [](TFormMain& f) -> QWidget* { return f.EditInput; }},
      {"set rate field", [](TFormMain& f) -> QWidget* { return f.EditOutSR; }},
      {"rate box", [](TFormMain& f) -> QWidget* { return f.ComboBoxFq->lineEdit(); }},
      {"picture", [](TFormMain& f) -> QWidget* { return f.BackgroundImage; }},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    TFormMain window;
    const QString setRate = window.EditOutSR->text();
    EXPECT_TRUE(DragAndDrop(t.target(window), Urls({input})));
    EXPECT_EQ(window.EditInput->text(), Q(input));
    EXPECT_EQ(window.EditOutput->text(), Q(dir / "song_kvx.wav"));
    EXPECT_EQ(window.CurrentInputRate(), 96000);
    EXPECT_EQ(window.EditOutSR->text(), setRate);  // no name typed into it
  }
  EXPECT_TRUE(DragAndDrop(&form, Urls({input})));
  ExpectInput96k24Taken(input, dir / "song_kvx.wav");
}

// A single dropped file goes the way of a file chosen in the dialog: the
// same checks, the same messages, the same state after them.
TEST_F(FormMainTest, DroppedFileMeetsTheChecksOfTheDialog) {
  const std::string good = Sine("good.wav", 44100);
  const std::string text = dir / "notes.wav";
  WriteFileText(text, "this is no WAV file, only text that is long enough to be read");
  const std::string odd = Sine("odd>name.wav", 44100);
  const std::string otherName = dir / "take.aiff";  // a WAV file by its contents
  WriteSineWav(otherName, 22050, 64);
  for (const std::string& file : {good, text, odd, otherName}) {
    SCOPED_TRACE(file);
    TFormMain chosen;
    ChooseInput(chosen, Q(good));
    ChooseInput(chosen, Q(file));
    const std::vector<Message> chosenMessages = log.messages;
    log.messages.clear();
    TFormMain dropped;
    ChooseInput(dropped, Q(good));
    EXPECT_TRUE(DragAndDrop(&dropped, Urls({file})));
    EXPECT_EQ(log.messages, chosenMessages);
    log.messages.clear();
    EXPECT_EQ(dropped.EditInput->text(), chosen.EditInput->text());
    EXPECT_EQ(dropped.EditOutput->text(), chosen.EditOutput->text());
    EXPECT_EQ(dropped.LabelInSR->text(), chosen.LabelInSR->text());
    EXPECT_EQ(dropped.LabelInBit->text(), chosen.LabelInBit->text());
    EXPECT_EQ(dropped.CurrentInputRate(), chosen.CurrentInputRate());
    EXPECT_EQ(dropped.CurrentInputBits(), chosen.CurrentInputBits());
  }
}

// Several files, or folders: the first WAV file in the order dropped, a
// folder giving its own first WAV file by name (not one of a subfolder's),
// so that "B&atch" then works on that folder. A drop that names no WAV
// file is refused and changes nothing.
TEST_F(FormMainTest, DropOfSeveralFilesOrAFolderTakesTheFirstWavFile) {
  for (const char* folder : {"album", "album/extras", "empty", "texts"})
    std::filesystem::create_directories(dir / folder);
  Sine("album/z.wav", 44100);
  Sine("album/m.WAV", 48000);
  Sine("album/extras/a.wav", 22050);
  WriteFileText(dir / "album/a.txt", "text");
  Sine("b.wav", 32000);
  Sine("a.wav", 16000);
  WriteFileText(dir / "notes.txt", "text");
  WriteFileText(dir / "texts/readme.txt", "text");
  const struct {
    std::vector<std::string> dropped;
    std::string taken;  // empty: refused
    int rate;
  } cases[] = {
      {{dir / "notes.txt", dir / "b.wav", dir / "a.wav"}, dir / "b.wav", 32000},
      {{dir / "album"}, dir / "album/m.WAV", 48000},
      {{dir / "notes.txt", dir / "album"}, dir / "album/m.WAV", 48000},
      {{dir / "empty", dir / "texts", dir / "a.wav"}, dir / "a.wav", 16000},
      {{dir / "album/extras", dir / "b.wav"}, dir / "album/extras/a.wav", 22050},
      {{dir / "empty"}, "", 0},
      {{dir / "texts", dir / "notes.txt"}, "", 0},
      {{dir / "notes.txt", dir / "texts/readme.txt"}, "", 0},
      {{dir / "missing.wav", dir / "gone"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropped.front() + " and " + std::to_string(c.dropped.size() - 1) + " more");
    TFormMain window;
    EXPECT_EQ(DragAndDrop(&window, Urls(c.dropped)), !c.taken.empty());
    EXPECT_EQ(window.EditInput->text(), Q(c.taken));
    EXPECT_EQ(window.CurrentInputRate(), c.rate);
  }
  EXPECT_TRUE(log.messages.empty());

  // Nothing but local files counts.
  const QList<QUrl> remote{QUrl(QStringLiteral("https://example.com/song.wav"))};
  EXPECT_FALSE(DragAndDrop(&form, remote));
  QMimeData text;
  text.setText(Q(dir / "a.wav"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_TRUE(form.EditInput->text().isEmpty());
  EXPECT_TRUE(log.messages.empty());
}

// Dropped on a folder, "B&atch" works on that folder.
TEST_F(FormMainTest, BatchAfterAFolderDropWorksOnThatFolder) {
  std::filesystem::create_directories(dir / "album");
  Sine("album/one.wav", 44100);
  ASSERT_TRUE(DragAndDrop(&form, Urls({dir / "album"})));
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));
  QString folder;
  WhenModal([&folder](QWidget* modal) {
    auto* batch = dynamic_cast<TFormBatch*>(modal);
    ASSERT_NE(batch, nullptr);
    folder = batch->EditInput->text();
    batch->reject();
  });
  form.ButtonBatch->click();
  EXPECT_EQ(folder, Q(dir / "album/"));
}

// The window hands the library full paths only, so a file whose name begins
// with "mem:" (a memory buffer to the library's opener) is converted as the
// disk file it is, from the command line as from the dialog.
TEST_F(FormMainTest, FilesNamedLikeMemoryBuffersAreDiskFiles) {
  Sine("mem:song.wav", 44100);
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(dir.Path())));
  form.OpenCommandLineFile(QStringLiteral("mem:song.wav"));
  QDir::setCurrent(previous);
  EXPECT_EQ(form.EditInput->text(), Q(dir / "mem:song.wav"));
  EXPECT_EQ(form.CurrentInputRate(), 44100);
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));
  form.Button1->click();
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ReadCanonicalHeader(dir / "mem:song_kvx.wav").sampleRate, 48000);
}

TEST_F(FormMainTest, OutputIsChosenInTheSaveDialog) {
  ChooseInput(form, Q(Sine("song.wav", 44100)));
  const QString chosen = Q(dir / "elsewhere.wav");
  WhenModal([&chosen](QWidget* modal) { TypeIntoFileDialog(modal, chosen); });
  form.ButtonBrowseOutput->click();
  EXPECT_EQ(form.EditOutput->text(), chosen);
}

// The engine library reads a ">" in a name as the step into a file bank:
// such a disk file could not be read, and an output of that name would
// create another file. Each way of choosing refuses it and changes nothing.
TEST_F(FormMainTest, NamesWithAGreaterThanSignAreRefused) {
  const std::string good = Sine("good.wav", 96000);
  std::filesystem::create_directories(dir / "in>side");
  const std::string odd = Sine("odd>name.wav", 44100);
  const std::string inside = Sine("in>side/song.wav", 44100);
  enum class Way { OpenDialog, CommandLine, SaveDialog };
  const struct {
    Way way;
    std::string name;
  } cases[] = {
      {Way::OpenDialog, odd},
      {Way::OpenDialog, inside},
      {Way::CommandLine, odd},
      {Way::SaveDialog, dir / "new>x.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFormMain window;
    ChooseInput(window, Q(good));
    ASSERT_EQ(window.CurrentInputRate(), 96000);
    const QString output = window.EditOutput->text();
    log.messages.clear();
    switch (c.way) {
      case Way::OpenDialog:
        ChooseInput(window, Q(c.name));
        break;
      case Way::CommandLine:
        window.OpenCommandLineFile(Q(c.name));
        break;
      case Way::SaveDialog:
        WhenModal([&c](QWidget* modal) { TypeIntoFileDialog(modal, Q(c.name)); });
        window.ButtonBrowseOutput->click();
        break;
    }
    const Message expected{QStringLiteral("Names containing \">\" cannot be used:\r\"") +
                               Q(c.name) +
                               QStringLiteral("\"\rPlease, rename the file or its folder, or "
                                              "choose another one."),
                           QStringLiteral("Invalid file name")};
    EXPECT_EQ(log.messages, std::vector<Message>{expected});
    EXPECT_EQ(window.EditInput->text(), Q(good));
    EXPECT_EQ(window.EditOutput->text(), output);
    EXPECT_EQ(window.CurrentInputRate(), 96000);
    EXPECT_EQ(ReadRegString(kRegKey, QStringLiteral("InFolderName")), Q(dir.Path() + "/"));
  }
  // Nothing was created on the way, least of all a file bank named "new".
  EXPECT_FALSE(FileExists(dir / "new"));
  EXPECT_FALSE(FileExists(dir / "new>x.wav"));
}

TEST_F(FormMainTest, FilesPastFourGiBShowTheirFormat) {
  // Sparse files of 5 GiB: an hour and more of 96 kHz 24-bit 8-channel audio.
  constexpr int64_t kData = int64_t{5} << 30;
  const WavFormat format = PcmFormat(24, 8, 96000);
  const Bytes headers[] = {
      WavBuilder()
          .RiffId("RF64")
          .RiffSize(0xFFFFFFFF)
          .Chunk("ds64", Ds64ChunkData(72 + kData, kData, kData / 24))
          .Fmt(format)
          .ChunkDeclaring("data", 0xFFFFFFFF, {})
          .Build(),
      // A plain RIFF file whose writer let the sizes wrap.
      WavBuilder()
          .RiffSize(static_cast<uint32_t>(36 + kData))
          .Fmt(format)
          .ChunkDeclaring("data", static_cast<uint32_t>(kData), {})
          .Build(),
  };
  for (const Bytes& header : headers) {
    const std::string input = dir / "long.wav";
    WriteSparseFile(input, header, static_cast<int64_t>(header.size()) + kData, {});
    ChooseInput(form, Q(input));
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(form.LabelInSR->text(), QStringLiteral("96000 ") + kRaquo);
    EXPECT_EQ(form.LabelInBit->text(), QStringLiteral("24 bit ") + kRaquo);
  }
}

TEST_F(FormMainTest, UnreadableFileEmptiesTheInputLabelsAndBlocksConversion) {
  ChooseInput(form, Q(Sine("good.wav", 44100)));
  ASSERT_EQ(form.LabelInSR->text(), QStringLiteral("44100 ") + kRaquo);

  const std::string bad = dir / "bad.wav";
  WriteFileText(bad, "this is no WAV file, only text that is long enough to be read");
  ChooseInput(form, Q(bad));
  const Message expected{QStringLiteral("Error accessing selected file:\rFile \"") + Q(bad) +
                             QStringLiteral("\" is not a recognised WAV-file"),
                         QStringLiteral("Error")};
  EXPECT_EQ(log.messages, std::vector<Message>{expected});
  EXPECT_TRUE(form.LabelInSR->text().isEmpty());
  EXPECT_TRUE(form.LabelInBit->text().isEmpty());
  EXPECT_EQ(form.CurrentInputRate(), 0);
  EXPECT_EQ(form.CurrentInputBits(), 0);

  log.messages.clear();
  form.Button1->click();
  EXPECT_EQ(log.messages, std::vector<Message>{kNoInput});
}

struct CheckCase {
  int inputRate;
  const char* resampleTo;
  const char* setTo;
  Message expected;
};

// Each case stops at the check it names; a case meant to pass a check
// proves it by stopping at a later one.
TEST_F(FormMainTest, EveryCheckOfConvertShowsItsMessage) {
  const CheckCase cases[] = {
      {44100, "1999.9", "44100", kBadResampleRate}, {44100, "500000.1", "44100", kBadResampleRate},
      {44100, "abc", "44100", kBadResampleRate},    {44100, "", "44100", kBadResampleRate},
      {44100, "48000", "44100.0", kBadSetRate},     {44100, "48000", "1999", kBadSetRate},
      {44100, "48000", "500001", kBadSetRate},      {44100, "48000", "", kBadSetRate},
      {192000, "48000", "16000", kRatioTooHigh},  // quotient 12: the set rate is compared
      {192000, "192000", "22050", kRatesEqual},   // quotient 8 passes
      {96000, "48000", "8000", kRatioTooHigh},      {96000, "96000", "11025", kRatesEqual},
      {44100, "44100.0", "44100", kRatesEqual},     {44100, " 4.41e4", "48000", kRatesEqual},
      {2000, "2000", "2000", kRatesEqual},        // both lower limits pass
      {500000, "500000", "500000", kRatesEqual},  // both upper limits pass
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.inputRate) + " " + c.resampleTo + " " + c.setTo);
    const std::string input = Sine("in" + std::to_string(c.inputRate) + ".wav", c.inputRate);
    TFormMain window;
    ChooseInput(window, Q(input));
    window.ComboBoxFq->setEditText(QString::fromLatin1(c.resampleTo));
    window.EditOutSR->setText(QString::fromLatin1(c.setTo));
    log.messages.clear();
    window.Button1->click();
    EXPECT_EQ(log.messages, std::vector<Message>{c.expected});
    EXPECT_FALSE(FileExists(window.EditOutput->text().toStdString()));
    EXPECT_TRUE(window.isEnabled());
  }
}

TEST_F(FormMainTest, OutputThatIsTheInputItselfIsRefused) {
  const std::string input = Sine("song.wav", 44100);
  const std::vector<uint8_t> before = ReadFileBytes(input);
  ChooseInput(form, Q(input));
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));
  for (const QString& output : {Q(input), Q(dir.Path() + "/./song.wav")}) {
    form.EditOutput->setText(output);
    log.messages.clear();
    form.Button1->click();
    EXPECT_EQ(log.messages, std::vector<Message>{kOutputIsInput});
  }
  EXPECT_EQ(ReadFileBytes(input), before);
}

TEST_F(FormMainTest, ConvertsThroughTheLibraryWithTheProgressWindowUp) {
  const int inputFrames = 20000;
  const std::string input = Sine("song.wav", 44100, inputFrames);
  ChooseInput(form, Q(input));
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));

  bool sawProgress = false;
  bool mainDisabled = true;
  bool stayedOpen = true;
  Ticker ticker([&] {
    if (TFormProgress* progress = OpenProgressWindow(); progress && progress->isVisible()) {
      sawProgress = true;
      mainDisabled = mainDisabled && !form.isEnabled();
      form.close();  // refused while converting
      stayedOpen = stayedOpen && form.isVisible();
    }
  });
  form.show();
  form.Button1->click();

  EXPECT_TRUE(log.messages.empty());
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(mainDisabled);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(OpenProgressWindow(), nullptr);

  const std::string output = dir / "song_kvx.wav";
  const WavHeader header = ReadCanonicalHeader(output);
  EXPECT_EQ(header.sampleRate, 48000);
  EXPECT_EQ(header.bits, 16);
  EXPECT_EQ(header.channels, 1);
  EXPECT_NEAR(header.frames, inputFrames * 48000.0 / 44100.0, 2.0);
  // The 1 kHz sine at half scale survives the conversion: its RMS stays
  // 16384 / sqrt(2) away from the filter's run-in and run-out.
  const std::vector<int16_t> samples = Samples16(output);
  ASSERT_GT(samples.size(), 2000u);
  double sum = 0;
  for (size_t i = 1000; i < samples.size() - 1000; ++i) sum += double(samples[i]) * samples[i];
  EXPECT_NEAR(std::sqrt(sum / double(samples.size() - 2000)), 16384 / std::sqrt(2.0), 200.0);
}

TEST_F(FormMainTest, SetRateGoesIntoTheHeaderOnly) {
  ChooseInput(form, Q(Sine("song.wav", 44100, 4000)));
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));
  form.EditOutSR->setText(QStringLiteral("32000"));
  form.ComboBoxBit->setCurrentIndex(3);  // 32 bit (float)
  form.Button1->click();
  EXPECT_TRUE(log.messages.empty());
  const WavHeader header = ReadCanonicalHeader(dir / "song_kvx.wav");
  EXPECT_EQ(header.sampleRate, 32000);
  EXPECT_EQ(header.bits, 32);
  EXPECT_NEAR(header.frames, 4000 * 48000.0 / 44100.0, 2.0);
}

class CancelTest : public FormMainTest {
 protected:
  // Converts a file long enough for several progress steps; `stop` acts on
  // the progress window once the bar has moved past `afterFrames`. Returns
  // the bar's position at that moment.
  int ConvertAndStop(int afterFrames, const std::function<void(TFormProgress&)>& stop) {
    ChooseInput(form, Q(Sine("long.wav", 44100, 100000)));
    form.ComboBoxFq->setEditText(QStringLiteral("48000"));
    form.ComboBoxQ->setCurrentIndex(0);
    int stoppedAt = -1;
    Ticker ticker([&] {
      TFormProgress* progress = OpenProgressWindow();
      if (stoppedAt < 0 && progress && progress->ProgressBar1->value() >= afterFrames) {
        stoppedAt = progress->ProgressBar1->value();
        stop(*progress);
      }
    });
    form.Button1->click();
    return stoppedAt;
  }

  static constexpr int kFullLength = 108844;  // about 100000 x 48000 / 44100
};

TEST_F(CancelTest, CancelStopsTheConversionWhereTheBarStood) {
  const int stoppedAt = ConvertAndStop(1, [](TFormProgress& p) { p.Button1->click(); });
  ASSERT_GT(stoppedAt, 0);
  EXPECT_TRUE(log.messages.empty());  // a cancel is no failure
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(OpenProgressWindow(), nullptr);
  const WavHeader header = ReadCanonicalHeader(dir / "long_kvx.wav");
  EXPECT_EQ(header.sampleRate, 48000);
  EXPECT_EQ(header.frames, stoppedAt);
  EXPECT_LT(header.frames, kFullLength - 16384);
}

TEST_F(CancelTest, ClosingTheProgressWindowActsAsCancel) {
  bool hidden = false;
  const int stoppedAt = ConvertAndStop(1, [&hidden](TFormProgress& p) {
    p.close();
    hidden = !p.isVisible();
  });
  ASSERT_GT(stoppedAt, 0);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ReadCanonicalHeader(dir / "long_kvx.wav").frames, stoppedAt);
}

TEST_F(CancelTest, CancelBeforeTheFirstFrameGivesAnEmptyWellFormedFile) {
  const int stoppedAt = ConvertAndStop(0, [](TFormProgress& p) { p.Button1->click(); });
  EXPECT_EQ(stoppedAt, 0);
  EXPECT_TRUE(log.messages.empty());
  const std::string output = dir / "long_kvx.wav";
  EXPECT_EQ(ReadFileBytes(output).size(), 44u);
  EXPECT_EQ(ReadCanonicalHeader(output).sampleRate, 48000);
}

TEST_F(FormMainTest, LibraryFailureIsShownWhileTheProgressWindowIsUp) {
  const std::string input = Sine("song.wav", 44100);
  ChooseInput(form, Q(input));
  form.ComboBoxFq->setEditText(QStringLiteral("48000"));
  const std::string output = dir / "missing/out.wav";
  form.EditOutput->setText(Q(output));

  // The library's own words for this failure.
  TKvxErrorInfo direct;
  const int32_t noCancel = 0;
  kvx_execute2(input.c_str(), output.c_str(), 48000, 16, 2, 1, 48000.0, &noCancel, nullptr, nullptr,
               &direct);
  ASSERT_EQ(direct.Failed, 1);
  const QString libraryText = ErrorText(direct);
  ASSERT_TRUE(libraryText.contains(QStringLiteral("missing/out.wav")));

  bool progressUp = false;
  bool mainDisabled = false;
  log.onMessage = [&] {
    TFormProgress* progress = OpenProgressWindow();
    progressUp = progress != nullptr && progress->isVisible();
    mainDisabled = !form.isEnabled();
  };
  form.show();
  form.Button1->click();
  const Message expected{
      QStringLiteral("Error occured while converting selected file:\r") + libraryText,
      QStringLiteral("Error")};
  EXPECT_EQ(log.messages, std::vector<Message>{expected});
  EXPECT_TRUE(progressUp);
  EXPECT_TRUE(mainDisabled);
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(OpenProgressWindow(), nullptr);
}

TEST_F(FormMainTest, HotSpotOpensTheAboutWindowAndAClickClosesIt) {
  form.show();
  QString caption;
  QSize size;
  WhenModal([&](QWidget* modal) {
    auto* about = dynamic_cast<TFormAbout*>(modal);
    ASSERT_NE(about, nullptr);
    caption = about->windowTitle();
    size = about->size();
    EXPECT_EQ(about->HelpImage->geometry(), QRect(0, 0, 388, 268));
    QTest::mouseClick(about->HelpImage, Qt::LeftButton);
    EXPECT_EQ(about->result(), QDialog::Accepted);
  });
  QTest::mouseClick(form.Image1, Qt::LeftButton, {}, QPoint(8, 11));
  EXPECT_EQ(caption, QStringLiteral("About Quellton"));
  EXPECT_EQ(size, QSize(388, 268));
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_EQ(dynamic_cast<TFormAbout*>(window), nullptr);
}

// The About window shows the version the build was made as; a click on the
// version closes the window like a click anywhere else on the picture.
TEST_F(FormMainTest, AboutShowsTheVersionAndF1OpensIt) {
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QString version;
  bool closedByVersionClick = false;
  WhenModal([&](QWidget* modal) {
    auto* about = dynamic_cast<TFormAbout*>(modal);
    ASSERT_NE(about, nullptr);
    version = about->LabelVersion->text();
    EXPECT_TRUE(about->HelpImage->geometry().contains(about->LabelVersion->geometry()));
    // Clicked where the user sees it, through the window.
    QTest::mouseClick(about->windowHandle(), Qt::LeftButton, {},
                      about->LabelVersion->geometry().center());
    closedByVersionClick = about->result() == QDialog::Accepted;
    if (!closedByVersionClick) about->reject();
  });
  QTest::keyClick(&form, Qt::Key_F1);
  EXPECT_EQ(version, QStringLiteral("Version " KVX_PROJECT_VERSION));
  EXPECT_TRUE(closedByVersionClick);
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_EQ(dynamic_cast<TFormAbout*>(window), nullptr);
}

}  // namespace
}  // namespace kvx::test
