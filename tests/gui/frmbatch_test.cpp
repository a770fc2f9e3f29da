// The batch window and the main window's batch command, over real folders:
// what is listed, what every choice does to the files, every message, and
// that whatever fails or is cancelled each original survives under its own
// name or its renamed name.
#include "gui/FrmBatch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"
#include "gui/platform/fileoperations.h"
#include "kvx.h"
#include "tests/gui/darkpalette.h"
#include "tests/gui/guitestsupport.h"
#include "tests/gui/unprivileged.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/ticker.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Quoted(const std::string& s) { return QLatin1Char('"') + Q(s) + QLatin1Char('"'); }

const QString kCancelled = QStringLiteral("\rBatch processing cancelled");

Message RenameMessage(const std::string& original, const std::string& renamed) {
  return {QStringLiteral("Unable to rename file\r") + Quoted(original) + QStringLiteral(" to ") +
              Quoted(renamed) + kCancelled,
          QStringLiteral("Error")};
}

Message CopyMessage(const std::string& original, const std::string& renamed) {
  return {QStringLiteral("Error occured while copying file\r") + Quoted(original) +
              QStringLiteral(" to ") + Quoted(renamed) + kCancelled,
          QStringLiteral("Error")};
}

Message ConvertMessage(const std::string& original, const std::string& renamed,
                       const QString& libraryText) {
  return {QStringLiteral("Error occured while converting file\r") + Quoted(renamed) +
              QStringLiteral(" to ") + Quoted(original) + QStringLiteral(":\r") + libraryText +
              kCancelled,
          QStringLiteral("Error")};
}

const Message kLocatingFailed{QStringLiteral("Error locating files!"), QStringLiteral("Error")};
const Message kNoFiles{
    QStringLiteral("Please, make sure selected path exists and contains *.wav files."),
    QStringLiteral("No files to process")};

// How the batch window is answered.
struct BatchChoice {
  QString prefix;
  QString suffix = QStringLiteral(".wav.orig");
  bool deleteOriginals = false;
  bool scanSubfolders = true;
};

// A WAV file whose header no conversion can follow: a block align of 0
// leaves no frame size.
void WriteUnconvertibleWav(const std::string& path, uint32_t rate) {
  WavFormat format = PcmFormat(16, 1, rate);
  format.blockAlign = 0;
  format.bytesPerSecond = rate * 2;
  WavBuilder().Fmt(format).Data(Pcm16({1, 2, 3, 4})).WriteTo(path);
}

class BatchTest : public ::testing::Test {
 protected:
  std::string Sine(const std::string& name, int rate, int frames = 64) {
    const std::string path = dir / name;
    WriteSineWav(path, rate, frames);
    return path;
  }

  // Chooses `input` in the main window and sets the rate to resample to.
  void Prepare(const std::string& input, const char* resampleTo = "48000") {
    ChooseInput(form, Q(input));
    ASSERT_TRUE(log.messages.empty());
    form.ComboBoxFq->setEditText(QString::fromLatin1(resampleTo));
  }

  // Presses "B&atch" and answers the batch window with `choice`; `inspect`
  // sees the window first.
  void RunBatch(const BatchChoice& choice,
                const std::function<void(TFormBatch&)>& inspect = nullptr) {
    bool answered = false;
    WhenModal([&](QWidget* modal) {
      auto* batch = dynamic_cast<TFormBatch*>(modal);
      ASSERT_NE(batch, nullptr);
      if (inspect) inspect(*batch);
      batch->EditPrefix->setText(choice.prefix);
      batch->EditSuffix->setText(choice.suffix);
      batch->CheckBoxDel->setChecked(choice.deleteOriginals);
      batch->CheckBoxRecurse->setChecked(choice.scanSubfolders);
      batch->Button1->click();
      answered = true;
    });
    form.ButtonBatch->click();
    EXPECT_TRUE(answered);
  }

  // For cases that need a folder and a window of their own: writes
  // song.wav at `rate` in `folder`, chooses it in `window` with 48000 as the
  // rate to resample to, and returns its name.
  static std::string PrepareSongIn(const TempDir& folder, TFormMain& window, int rate,
                                   int frames = 64) {
    const std::string song = folder / "song.wav";
    WriteSineWav(song, rate, frames);
    ChooseInput(window, Q(song));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));
    return song;
  }

  // Presses "B&atch" in `window` and accepts the batch window once
  // `configure` has set it.
  static void AcceptBatch(TFormMain& window,
                          const std::function<void(TFormBatch&)>& configure = nullptr) {
    WhenModal([configure](QWidget* modal) {
      auto* batch = dynamic_cast<TFormBatch*>(modal);
      ASSERT_NE(batch, nullptr);
      if (configure) configure(*batch);
      batch->Button1->click();
    });
    window.ButtonBatch->click();
  }

  // The main window is usable again and no progress window is left.
  void ExpectRestored() {
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(OpenProgressWindow(), nullptr);
  }

  // The files the batch sees, in its order.
  std::vector<std::string> Listed(const std::string& folder, bool scan = true) {
    std::vector<std::string> list;
    EXPECT_TRUE(form.CollectWavFiles(folder, list, scan));
    return list;
  }

  TempDir dir;
  MessageLog log;
  TFormMain form;
};

// ---- The batch window ------------------------------------------------------

TEST_F(BatchTest, WindowHasItsControlsCaptionsAndDefaults) {
  TFormBatch batch(&form);
  EXPECT_EQ(batch.windowTitle(), QStringLiteral("Quellton Batch"));
  EXPECT_EQ(batch.size(), QSize(316, 334));
  EXPECT_EQ(batch.minimumSize(), batch.maximumSize());
  const struct {
    QWidget* widget;
    QRect place;
  } places[] = {
      {batch.Image1, {0, 0, 316, 334}},        {batch.EditInput, {12, 124, 292, 21}},
      {batch.EditPrefix, {12, 164, 136, 21}},  {batch.EditSuffix, {168, 164, 136, 21}},
      {batch.CheckBoxDel, {12, 188, 292, 17}}, {batch.CheckBoxRecurse, {12, 204, 292, 17}},
      {batch.LabelFq, {12, 224, 292, 13}},     {batch.LabelOutSR, {12, 240, 292, 13}},
      {batch.LabelBit, {12, 256, 292, 13}},    {batch.LabelQ, {12, 272, 292, 13}},
      {batch.Button1, {104, 296, 108, 21}},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.widget->metaObject()->className());
    EXPECT_EQ(p.widget->geometry(), p.place);
  }
  // These grow to the right when the font needs it, and show their whole text.
  const struct {
    QLabel* label;
    QPoint place;
  } growing[] = {{batch.Label4, {12, 108}}, {batch.Label1, {12, 148}}, {batch.Label5, {168, 148}}};
  for (const auto& g : growing) {
    EXPECT_EQ(g.label->pos(), g.place);
    EXPECT_GE(g.label->width(), g.label->sizeHint().width());
    EXPECT_LE(g.label->geometry().right(), 316);
  }
  EXPECT_EQ(batch.Label4->text(), QStringLiteral("Input directory:"));
  EXPECT_EQ(batch.Label1->text(), QStringLiteral("Renamed file &prefix:"));
  EXPECT_EQ(batch.Label5->text(), QStringLiteral("Renamed file &suffix:"));
  EXPECT_EQ(batch.Label1->buddy(), batch.EditPrefix);
  EXPECT_EQ(batch.Label5->buddy(), batch.EditSuffix);
  EXPECT_EQ(batch.CheckBoxDel->text(), QStringLiteral("Delete original files (USE WITH CARE!)"));
  EXPECT_EQ(batch.CheckBoxRecurse->text(), QStringLiteral("Scan subfolders"));
  EXPECT_EQ(batch.LabelFq->text(), QStringLiteral("Resample to fq:"));
  EXPECT_EQ(batch.LabelOutSR->text(), QStringLiteral("Set sample fq:"));
  EXPECT_EQ(batch.LabelBit->text(), QStringLiteral("Output bit depth:"));
  EXPECT_EQ(batch.LabelQ->text(), QStringLiteral("Conversion quality:"));
  EXPECT_EQ(batch.Button1->text(), QStringLiteral("Quellton &batch"));

  EXPECT_TRUE(batch.EditPrefix->text().isEmpty());
  EXPECT_EQ(batch.EditSuffix->text(), QStringLiteral(".wav.orig"));
  EXPECT_FALSE(batch.CheckBoxDel->isChecked());
  EXPECT_TRUE(batch.CheckBoxRecurse->isChecked());
  EXPECT_TRUE(batch.EditInput->isReadOnly());
  EXPECT_FALSE(batch.EditInput->focusPolicy() & Qt::TabFocus);
}

// WCAG's relative luminance of a colour, 0 (black) to 1 (white).
double Luminance(QColor colour) {
  const auto linear = [](double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

// The check boxes keep their white strip with black text and a white square
// under any desktop palette, also one that changes while the window is up:
// the text's contrast stays near white on black's 21:1.
TEST_F(BatchTest, CheckBoxesStayWhiteWithBlackTextUnderADarkPalette) {
  const QPalette light = QApplication::palette();
  const struct {
    const char* name;
    QPalette before;  // the application's palette when the window is made
    QPalette after;   // and while it is up
  } cases[] = {
      {"light", light, light},
      {"dark", DarkPalette(), DarkPalette()},
      {"turned dark", light, DarkPalette()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.before);
    TFormBatch batch(&form);
    QApplication::setPalette(c.after);
    batch.show();
    QApplication::processEvents();
    for (QCheckBox* box : {batch.CheckBoxDel, batch.CheckBoxRecurse}) {
      SCOPED_TRACE(box->text().toStdString());
      const QImage picture = box->grab().toImage();
      // Right of the text: the strip alone.
      EXPECT_EQ(picture.pixelColor(picture.width() - 3, picture.height() / 2).name(),
                QStringLiteral("#ffffff"));
      double darkest = 1;
      for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
          darkest = std::min(darkest, Luminance(picture.pixelColor(x, y)));
      }
      EXPECT_GE((1 + 0.05) / (darkest + 0.05), 15.0);
      QStyleOptionButton option;
      option.initFrom(box);
      const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
      // Inside the square, clear of the tick's middle.
      EXPECT_EQ(picture.pixelColor(square.left() + 3, square.bottom() - 3).name(),
                QStringLiteral("#ffffff"));
    }
  }
  QApplication::setPalette(light);
}

TEST_F(BatchTest, OnlyAnEmptyPrefixWithAnEmptySuffixIsRefused) {
  const struct {
    const char* prefix;
    const char* suffix;
    bool accepted;
  } cases[] = {
      {"", "", false}, {"old_", "", true}, {"", ".bak", true}, {" ", "", true},  // a blank is text
      {"", " ", true},
  };
  const Message refused{QStringLiteral("Both prefix and suffix cannot be empty!"),
                        QStringLiteral("Empty prefix and suffix")};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + "|" + c.suffix);
    log.messages.clear();
    TFormBatch batch(&form);
    batch.show();
    QApplication::setActiveWindow(&batch);
    batch.EditSuffix->setFocus();
    batch.EditPrefix->setText(QString::fromLatin1(c.prefix));
    batch.EditSuffix->setText(QString::fromLatin1(c.suffix));
    batch.Button1->click();
    EXPECT_EQ(batch.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(log.messages.empty());
      EXPECT_FALSE(batch.isVisible());
    } else {
      EXPECT_EQ(log.messages, std::vector<Message>{refused});
      EXPECT_TRUE(batch.isVisible());
      EXPECT_EQ(batch.focusWidget(), batch.EditPrefix);
    }
  }
}

// ---- Listing ---------------------------------------------------------------

TEST_F(BatchTest, ListsWavFilesByTheirLoweredNameOnly) {
  for (const char* name : {"a.wav", "b.WAV", "c.wav.orig", "d.txt"}) WriteFileText(dir / name, "x");
  std::vector<std::string> list = Listed(dir.Path() + "/");
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{dir / "a.wav", dir / "b.WAV"}));
  EXPECT_TRUE(log.messages.empty());
}

// The entries of `folder` as readdir gives them, "." and ".." left out.
std::vector<std::pair<std::string, bool>> ReadFolder(const std::string& folder) {
  std::vector<std::pair<std::string, bool>> entries;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return entries;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat s;
    lstat((folder + name).c_str(), &s);
    entries.emplace_back(name, S_ISDIR(s.st_mode));
  }
  closedir(d);
  return entries;
}

void ExpectedOrder(const std::string& folder, bool scan, std::vector<std::string>& out) {
  for (const auto& [name, isDir] : ReadFolder(folder)) {
    if (isDir && scan) ExpectedOrder(folder + name + "/", scan, out);
    const bool wav = name.size() >= 4 && (name.substr(name.size() - 4) == ".wav" ||
                                          name.substr(name.size() - 4) == ".WAV");
    if (!isDir && wav) out.push_back(folder + name);
  }
}

TEST_F(BatchTest, ListsHiddenFilesAndSubfoldersWhereTheFileSystemMeetsThem) {
  const std::string top = dir.Path() + "/";
  std::filesystem::create_directories(dir / "sub/deeper");
  std::filesystem::create_directories(dir / "folder.wav");  // a folder is never listed
  for (const char* name : {"one.wav", ".hidden.wav", "two.wav", "sub/three.wav",
                           "sub/deeper/four.WAV", "sub/.five.wav", "folder.wav/six.wav"})
    WriteFileText(dir / name, "x");
  // A link to a folder is not followed, so a link back up cannot loop.
  ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "sub/up").c_str()), 0);

  for (const bool scan : {true, false}) {
    SCOPED_TRACE(scan);
    std::vector<std::string> expected;
    ExpectedOrder(top, scan, expected);
    EXPECT_EQ(Listed(top, scan), expected);
    EXPECT_EQ(expected.size(), scan ? 7u : 3u);
  }
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(BatchTest, FolderThatCannotBeListedStopsTheListing) {
  std::vector<std::string> list;
  EXPECT_FALSE(form.CollectWavFiles(dir / "missing/", list, true));
  EXPECT_EQ(log.messages, std::vector<Message>{kLocatingFailed});
}

// ---- Checks before the batch window ---------------------------------------

TEST_F(BatchTest, ChecksBeforeTheBatchWindowShowTheirMessages) {
  const Message noInput{
      QStringLiteral("Please, specify any valid WAV file from source directory first!"),
      QStringLiteral("No input file selected")};
  form.ButtonBatch->click();
  EXPECT_EQ(log.messages, std::vector<Message>{noInput});
  log.messages.clear();

  Prepare(Sine("song.wav", 44100));
  const struct {
    const char* resampleTo;
    const char* setTo;
    Message expected;
  } cases[] = {
      {"1999.9",
       "48000",
       {QStringLiteral("Invalid \"resample to\" sample rate specified!"),
        QStringLiteral("Invalid sample rate")}},
      {"48000",
       "48000.0",
       {QStringLiteral("Invalid \"set to\" sample rate specified!"),
        QStringLiteral("Invalid sample rate")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resampleTo);
    log.messages.clear();
    form.ComboBoxFq->setEditText(QString::fromLatin1(c.resampleTo));
    form.EditOutSR->setText(QString::fromLatin1(c.setTo));
    form.ButtonBatch->click();
    EXPECT_EQ(log.messages, std::vector<Message>{c.expected});
  }
  EXPECT_FALSE(FileExists(dir / "song.wav.orig"));
}

TEST_F(BatchTest, WindowShowsTheFolderAndSettingsAndClosingItDoesNothing) {
  const std::string song = Sine("song.wav", 44100);
  const std::vector<uint8_t> before = ReadFileBytes(song);
  Prepare(song, "22050.5");  // the set rate follows: 22050
  form.ComboBoxBit->setCurrentIndex(2);
  form.ComboBoxQ->setCurrentIndex(4);

  QStringList seen;
  WhenModal([&](QWidget* modal) {
    auto* batch = dynamic_cast<TFormBatch*>(modal);
    ASSERT_NE(batch, nullptr);
    seen << batch->EditInput->text() << batch->LabelFq->text() << batch->LabelOutSR->text()
         << batch->LabelBit->text() << batch->LabelQ->text();
    batch->close();  // no Cancel button: closing cancels
  });
  form.ButtonBatch->click();
  EXPECT_EQ(seen, (QStringList{Q(dir.Path() + "/"), QStringLiteral("Resample to fq: 22050.5"),
                               QStringLiteral("Set sample fq: 22050"),
                               QStringLiteral("Output bit depth: 24"),
                               QStringLiteral("Conversion quality: Very high")}));
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ReadFileBytes(song), before);
  EXPECT_FALSE(FileExists(dir / "song.wav.orig"));
  ExpectRestored();
}

// ---- Runs ------------------------------------------------------------------

TEST_F(BatchTest, DefaultRunKeepsTheOriginalAndConvertsInPlace) {
  const std::string song = Sine("song.wav", 44100, 4000);
  std::filesystem::create_directories(dir / "sub");
  const std::string other = Sine("sub/other.WAV", 22050, 2000);
  const std::vector<uint8_t> songBytes = ReadFileBytes(song);
  const std::vector<uint8_t> otherBytes = ReadFileBytes(other);
  Prepare(song);

  // What the windows look like while the files are converted.
  QStringList labels;
  QString caption;
  bool mainDisabled = true;
  Ticker ticker([&] {
    TFormProgress* progress = OpenProgressWindow();
    if (progress == nullptr || !progress->isVisible()) return;
    caption = progress->windowTitle();
    if (labels.isEmpty() || labels.back() != progress->Label1->text())
      labels << progress->Label1->text();
    mainDisabled = mainDisabled && !form.isEnabled();
  });
  form.show();
  RunBatch({});

  EXPECT_TRUE(log.messages.empty());
  ExpectRestored();
  EXPECT_EQ(caption, QStringLiteral("Progress (batch processing)"));
  labels.sort();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Processing \"song.wav\"..."),
                                 QStringLiteral("Processing \"sub/other.WAV\"...")}));
  EXPECT_TRUE(mainDisabled);

  EXPECT_EQ(ReadFileBytes(dir / "song.wav.orig"), songBytes);
  EXPECT_EQ(ReadFileBytes(dir / "sub/other.wav.orig"), otherBytes);
  const WavHeader song48 = ReadCanonicalHeader(song);
  EXPECT_EQ(song48.sampleRate, 48000);
  EXPECT_EQ(song48.bits, 16);
  EXPECT_NEAR(song48.frames, 4000 * 48000.0 / 44100.0, 2.0);
  const WavHeader other48 = ReadCanonicalHeader(other);
  EXPECT_EQ(other48.sampleRate, 48000);
  EXPECT_NEAR(other48.frames, 2000 * 48000.0 / 22050.0, 2.0);
}

// The progress window tells the files apart: their number in the batch and
// their names inside the batch's folder, a name too long for the window
// shortened in the middle so that its start and its file name stay.
TEST_F(BatchTest, ProgressShowsEachFilesNumberAndPathInTheFolder) {
  const std::string deep(150, 'd');
  for (const std::string& sub : {std::string("a"), std::string("b"), deep})
    std::filesystem::create_directories(dir / sub);
  const std::string song = Sine("song.wav", 44100);
  for (const std::string& sub : {std::string("a"), std::string("b"), deep})
    Sine(sub + "/song.wav", 44100);
  const std::vector<std::string> list = Listed(dir.Path() + "/");
  Prepare(song);

  std::vector<std::pair<QString, QString>> seen;  // number, name
  QStringList done;
  bool fits = true;
  Ticker ticker([&] {
    TFormProgress* progress = OpenProgressWindow();
    if (progress == nullptr || !progress->isVisible()) return;
    const std::pair<QString, QString> now{progress->LabelCount->text(), progress->Label1->text()};
    if (!seen.empty() && seen.back() == now) return;
    seen.push_back(now);
    done << progress->LabelDone->text();
    fits = fits && QFontMetrics(progress->Label1->font()).horizontalAdvance(now.second) <=
                       progress->Label1->width();
  });
  RunBatch({});
  EXPECT_TRUE(log.messages.empty());
  EXPECT_TRUE(fits);
  ASSERT_EQ(seen.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string relative = list[i].substr(dir.Path().size() + 1);
    SCOPED_TRACE(relative);
    EXPECT_EQ(seen[i].first, QStringLiteral("File %1 of 4").arg(i + 1));
    EXPECT_EQ(done[static_cast<qsizetype>(i)], QStringLiteral("%1 of 4 done").arg(i));
    if (relative.size() < 20) {
      EXPECT_EQ(seen[i].second,
                QStringLiteral("Processing \"") + Q(relative) + QStringLiteral("\"..."));
    } else {
      EXPECT_TRUE(seen[i].second.startsWith(QStringLiteral("Processing \"ddd")));
      EXPECT_TRUE(seen[i].second.endsWith(QStringLiteral("d/song.wav\"...")));
      EXPECT_TRUE(seen[i].second.contains(QChar(0x2026)));  // the ellipsis
    }
  }
}

// A file dialog kept in the background watches its folder: a batch there
// would feed it every rename and every new file, slower and slower. The
// dialogs exist only while they are up.
TEST_F(BatchTest, NoFileDialogWatchesTheFolderDuringABatch) {
  const std::string song = Sine("song.wav", 44100);
  Prepare(song);
  WhenModal([this](QWidget* modal) { TypeIntoFileDialog(modal, Q(dir / "out.wav")); });
  form.ButtonBrowseOutput->click();
  ASSERT_EQ(form.EditOutput->text(), Q(dir / "out.wav"));

  int dialogs = -1;
  Ticker ticker([&] {
    TFormProgress* progress = OpenProgressWindow();
    if (progress == nullptr || !progress->isVisible()) return;
    int now = 0;
    for (QWidget* widget : QApplication::allWidgets())
      now += qobject_cast<QFileDialog*>(widget) != nullptr ? 1 : 0;
    dialogs = std::max(dialogs, now);
  });
  RunBatch({});
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(ReadCanonicalHeader(song).sampleRate, 48000);
}

// Whatever the umask, the converted file and the copy of a file already at
// the target rate get the original's permission bits, as its renamed
// original keeps them; read-only originals are converted too. As a user
// whom permissions stop, not as root.
TEST_F(BatchTest, ConvertedFilesAndCopiesKeepTheOriginalsPermissions) {
  if (RanAsNobodyInstead()) return;
  const mode_t previousMask = umask(022);
  const struct {
    mode_t mode;
    int rate;
  } cases[] = {{0600, 44100}, {0640, 44100}, {0666, 44100}, {0600, 48000},
               {0444, 44100}, {0400, 44100}, {0444, 48000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.rate));
    TempDir folder;
    TFormMain window;
    const std::string song = PrepareSongIn(folder, window, c.rate);
    ASSERT_EQ(chmod(song.c_str(), c.mode), 0);
    AcceptBatch(window);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(ReadCanonicalHeader(song).sampleRate, 48000);
    for (const std::string& file : {song, song + ".orig"}) {
      struct stat status;
      ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
      EXPECT_EQ(status.st_mode & 0777, c.mode) << file;
    }
  }
  umask(previousMask);
}

TEST_F(BatchTest, SetRateBitsAndQualityReachEveryFile) {
  const std::string song = Sine("song.wav", 44100, 2000);
  Prepare(song);
  form.EditOutSR->setText(QStringLiteral("32000"));
  form.ComboBoxBit->setCurrentIndex(3);  // 32 bit (float)
  RunBatch({});
  EXPECT_TRUE(log.messages.empty());
  const WavHeader header = ReadCanonicalHeader(song);
  EXPECT_EQ(header.sampleRate, 32000);
  EXPECT_EQ(header.bits, 32);
  EXPECT_NEAR(header.frames, 2000 * 48000.0 / 44100.0, 2.0);
}

TEST_F(BatchTest, ExtensibleAndSixChannelFilesAreConvertedLikeAnyOther) {
  // As sox writes them: a 24-bit stereo master and a 24-bit 5.1 file.
  std::vector<int32_t> samples;
  for (int32_t i = 0; i < 6 * 2000; ++i) samples.push_back((i * 7919) % 200000 - 100000);
  const std::string stereo = dir / "master.wav";
  WriteFileBytes(
      stereo,
      ExtensibleWav(PcmFormat(24, 2, 96000), {22, 24, 0x3, 1},
                    Pcm24(std::vector<int32_t>(samples.begin(), samples.begin() + 2 * 2000))));
  const std::string surround = dir / "surround.wav";
  WriteFileBytes(surround,
                 ExtensibleWav(PcmFormat(24, 6, 96000), {22, 24, 0x3F, 1}, Pcm24(samples)));
  Prepare(stereo);
  EXPECT_EQ(form.LabelInBit->text(), QStringLiteral("24 bit ") + QChar(0x00BB));
  RunBatch({});
  EXPECT_TRUE(log.messages.empty());
  ExpectRestored();
  const WavHeader master = ReadCanonicalHeader(stereo);
  EXPECT_EQ(master.sampleRate, 48000);
  EXPECT_EQ(master.bits, 16);
  EXPECT_NEAR(master.frames, 1000, 2.0);
  // More than two channels: the extensible header, 68 bytes, 5.1 kept.
  const std::vector<uint8_t> six = ReadFileBytes(surround);
  ASSERT_GE(six.size(), 68u);
  EXPECT_EQ(GetLE16(six, 20), 0xFFFE);
  EXPECT_EQ(GetLE16(six, 22), 6);
  EXPECT_EQ(GetLE32(six, 24), 48000u);
  EXPECT_EQ(GetLE32(six, 40), 0x3Fu);
  EXPECT_NEAR(GetLE32(six, 64) / 12.0, 1000, 2.0);
}

TEST_F(BatchTest, DeleteOriginalsLeavesOnlyTheConvertedFiles) {
  const std::string song = Sine("song.wav", 44100);
  Prepare(song);
  BatchChoice choice;
  choice.deleteOriginals = true;
  RunBatch(choice);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ReadFolder(dir.Path() + "/"),
            (std::vector<std::pair<std::string, bool>>{{"song.wav", false}}));
  EXPECT_EQ(ReadCanonicalHeader(song).sampleRate, 48000);
}

TEST_F(BatchTest, PrefixWithEmptySuffixDropsTheExtension) {
  const std::string song = Sine("song.wav", 44100);
  const std::vector<uint8_t> before = ReadFileBytes(song);
  Prepare(song);
  BatchChoice choice;
  choice.prefix = QStringLiteral("old_");
  choice.suffix.clear();
  RunBatch(choice);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ReadFileBytes(dir / "old_song"), before);
  EXPECT_EQ(ReadCanonicalHeader(song).sampleRate, 48000);
}

// A second batch over a processed folder meets the earlier originals under
// the renamed names: it stops at the first file and touches nothing. With
// another rate the rename is refused; with the same rate the files are
// already at it and their copy is refused, never replacing an original.
TEST_F(BatchTest, SecondBatchStopsAtTheFirstExistingRenamedName) {
  const struct {
    const char* secondRate;
    bool copies;
  } cases[] = {{"32000", false}, {"48000", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secondRate);
    TempDir folder;
    TFormMain window;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteSineWav(folder / name, 44100, 64);
    ChooseInput(window, Q(folder / "a.wav"));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));
    WhenModal([](QWidget* modal) { dynamic_cast<TFormBatch*>(modal)->Button1->click(); });
    window.ButtonBatch->click();
    ASSERT_TRUE(log.messages.empty());

    std::map<std::string, std::vector<uint8_t>> before;
    for (const auto& [name, isDir] : ReadFolder(folder.Path() + "/"))
      before[name] = ReadFileBytes(folder / name);
    ASSERT_EQ(before.size(), 6u);

    std::vector<std::string> list;
    ASSERT_TRUE(window.CollectWavFiles(folder.Path() + "/", list, true));
    const std::string first = list.front();
    window.ComboBoxFq->setEditText(QString::fromLatin1(c.secondRate));
    WhenModal([](QWidget* modal) { dynamic_cast<TFormBatch*>(modal)->Button1->click(); });
    window.ButtonBatch->click();

    const Message expected =
        c.copies ? CopyMessage(first, first + ".orig") : RenameMessage(first, first + ".orig");
    EXPECT_EQ(log.messages, std::vector<Message>{expected});
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(ReadFileBytes(folder / name) == bytes) << name;
    EXPECT_EQ(ReadFolder(folder.Path() + "/").size(), before.size());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(OpenProgressWindow(), nullptr);
    log.messages.clear();
  }
}

TEST_F(BatchTest, FileAlreadyAtTheTargetRateIsOnlyCopied) {
  for (const bool deleteOriginals : {false, true}) {
    SCOPED_TRACE(deleteOriginals);
    TempDir folder;
    TFormMain window;
    const std::string song = PrepareSongIn(folder, window, 48000);
    const std::vector<uint8_t> before = ReadFileBytes(song);
    window.ComboBoxBit->setCurrentIndex(2);  // another depth changes nothing either
    AcceptBatch(window, [deleteOriginals](TFormBatch& batch) {
      batch.CheckBoxDel->setChecked(deleteOriginals);
    });

    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(ReadFileBytes(song), before);
    if (deleteOriginals) {
      EXPECT_EQ(ReadFolder(folder.Path() + "/").size(), 1u);
    } else {
      EXPECT_EQ(ReadFileBytes(song + ".orig"), before);
    }
  }
}

// The copy of a file already at the target rate is written under a hidden
// temporary name beside it, flushed, and only then renamed: a batch killed
// during the copy leaves no short file that looks like a good original.
// The rename never replaces a file that appeared meanwhile, and no
// temporary file is left behind.
TEST_F(BatchTest, CopyIsCompleteBeforeItTakesTheRenamedName) {
  class WatchedCopy : public TFileOperations {
   public:
    explicit WatchedCopy(bool interfere) : interfere_(interfere) {}
    bool PublishCopy(const std::string& temporary, const std::string& to) override {
      published = true;
      renamedExisted = FileExists(to);
      temporaryName = temporary;
      temporaryBytes = ReadFileBytes(temporary);
      if (interfere_) WriteFileText(to, "appeared meanwhile");
      return TFileOperations::PublishCopy(temporary, to);
    }
    bool published = false;
    bool renamedExisted = true;
    std::string temporaryName;
    std::vector<uint8_t> temporaryBytes;

   private:
    bool interfere_;
  };

  for (const bool interfere : {false, true}) {
    SCOPED_TRACE(interfere);
    TempDir folder;
    TFormMain window;
    const std::string song = PrepareSongIn(folder, window, 48000, 5000);
    const std::vector<uint8_t> before = ReadFileBytes(song);
    log.messages.clear();
    WatchedCopy watched(interfere);
    {
      TScopedFileOperationsOverride override(watched);
      AcceptBatch(window);
    }
    ASSERT_TRUE(watched.published);
    EXPECT_FALSE(watched.renamedExisted);
    EXPECT_TRUE(watched.temporaryBytes == before);
    const size_t slash = watched.temporaryName.rfind('/');
    EXPECT_EQ(watched.temporaryName.substr(0, slash), folder.Path());
    EXPECT_EQ(watched.temporaryName[slash + 1], '.');
    EXPECT_FALSE(WildcardMatch(watched.temporaryName, "*.wav"));

    EXPECT_EQ(ReadFileBytes(song), before);
    if (interfere) {
      EXPECT_EQ(log.messages, std::vector<Message>{CopyMessage(song, song + ".orig")});
      const std::string intruder = "appeared meanwhile";
      EXPECT_EQ(ReadFileBytes(song + ".orig"),
                std::vector<uint8_t>(intruder.begin(), intruder.end()));
    } else {
      EXPECT_TRUE(log.messages.empty());
      EXPECT_EQ(ReadFileBytes(song + ".orig"), before);
    }
    std::vector<std::pair<std::string, bool>> entries = ReadFolder(folder.Path() + "/");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"song.wav", false},
                                                                  {"song.wav.orig", false}}));
  }
}

TEST_F(BatchTest, FolderWithoutWavFilesHasNothingToProcess) {
  const std::string song = Sine("song.wav", 44100);
  Prepare(song);
  // Once the input is chosen, the folder's only WAV file goes.
  ASSERT_EQ(rename(song.c_str(), (dir / "song.txt").c_str()), 0);
  bool progressShown = true;
  log.onMessage = [&] {
    TFormProgress* progress = OpenProgressWindow();
    progressShown = progress == nullptr || progress->isVisible();
    EXPECT_FALSE(form.isEnabled());
  };
  RunBatch({});
  EXPECT_EQ(log.messages, std::vector<Message>{kNoFiles});
  EXPECT_FALSE(progressShown);  // created, but shown only for the first file
  ExpectRestored();
}

TEST_F(BatchTest, FolderRemovedAfterChoosingTheInputCannotBeListed) {
  std::filesystem::create_directories(dir / "gone");
  const std::string song = Sine("gone/song.wav", 44100);
  Prepare(song);
  std::filesystem::remove_all(dir / "gone");
  RunBatch({});
  EXPECT_EQ(log.messages, std::vector<Message>{kLocatingFailed});
  ExpectRestored();
}

TEST_F(BatchTest, SubfoldersAreLeftAloneWhenNotScanned) {
  const std::string song = Sine("song.wav", 44100);
  std::filesystem::create_directories(dir / "sub");
  const std::string inner = Sine("sub/inner.wav", 44100);
  const std::vector<uint8_t> innerBytes = ReadFileBytes(inner);
  Prepare(song);
  BatchChoice choice;
  choice.scanSubfolders = false;
  RunBatch(choice);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(ReadCanonicalHeader(song).sampleRate, 48000);
  EXPECT_EQ(ReadFileBytes(inner), innerBytes);
  EXPECT_EQ(ReadFolder(dir.Path() + "/sub/").size(), 1u);
}

// Builds a folder of `count` files at 44100 Hz and returns them in the
// batch's order; `Prepare` has chosen the first.
class OrderedBatchTest : public BatchTest {
 protected:
  std::vector<std::string> Files(int count, int frames = 64) {
    for (int i = 0; i < count; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'f');
      name += ".wav";
      Sine(name, 44100, frames);
    }
    std::vector<std::string> list = Listed(dir.Path() + "/");
    Prepare(list.front());
    for (const std::string& file : list) originals[file] = ReadFileBytes(file);
    return list;
  }

  std::map<std::string, std::vector<uint8_t>> originals;
};

TEST_F(OrderedBatchTest, ConversionFailureStopsAtThatFile) {
  // The second file's conversion fails part way: its renamed original is cut
  // short under the library while it converts, as a failing disk would. What
  // the library wrote goes, and the original takes its name back.
  const std::vector<std::string> list = Files(3, 200000);
  const std::string bad = list[1];
  const QString processingBad =
      QStringLiteral("Processing \"") + ExtractFileName(Q(bad)) + QStringLiteral("\"...");
  bool cut = false;
  Ticker ticker([&] {
    TFormProgress* progress = OpenProgressWindow();
    if (cut || progress == nullptr || progress->Label1->text() != processingBad ||
        !std::filesystem::exists(bad + ".orig"))
      return;
    std::filesystem::resize_file(bad + ".orig", 100);
    cut = true;
  });
  RunBatch({});
  ASSERT_TRUE(cut);
  originals[bad].resize(100);

  EXPECT_EQ(log.messages,
            std::vector<Message>{ConvertMessage(bad, bad + ".orig",
                                                QStringLiteral("Read past end of resource \"") +
                                                    Q(bad) + QStringLiteral(".orig\""))});
  ExpectRestored();

  EXPECT_EQ(ReadCanonicalHeader(list[0]).sampleRate, 48000);
  EXPECT_EQ(ReadFileBytes(list[0] + ".orig"), originals[list[0]]);
  EXPECT_EQ(ReadFileBytes(bad), originals[bad]);
  EXPECT_FALSE(FileExists(bad + ".orig"));
  EXPECT_EQ(ReadFileBytes(list[2]), originals[list[2]]);
  EXPECT_FALSE(FileExists(list[2] + ".orig"));
}

TEST_F(OrderedBatchTest, UnreadableFileStopsTheBatchBeforeItIsTouched) {
  // Not a WAV file, and one whose header no conversion can follow: the
  // library's format query refuses both, as its conversion would.
  const std::function<void(const std::string&)> writers[] = {
      [](const std::string& path) {
        WriteFileText(path, "no WAV file at all, just enough text to be read as one");
      },
      [](const std::string& path) { WriteUnconvertibleWav(path, 44100); },
  };
  for (const auto& write : writers) {
    TempDir folder;
    log.messages.clear();
    TFormMain window;
    for (const char* name : {"a.wav", "b.wav"}) WriteSineWav(folder / name, 44100, 64);
    std::vector<std::string> list;
    ASSERT_TRUE(window.CollectWavFiles(folder.Path() + "/", list, true));
    write(list[1]);
    const Bytes original = ReadFileBytes(list[1]);
    ChooseInput(window, Q(list[0]));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));
    WhenModal([&](QWidget* modal) { dynamic_cast<TFormBatch&>(*modal).Button1->click(); });
    window.ButtonBatch->click();

    TKvxErrorInfo direct;
    int32_t rate = 0;
    int32_t bits = 0;
    kvx_getWAVInfo(list[1].c_str(), &rate, &bits, &direct);
    ASSERT_EQ(direct.Failed, 1);
    const Message expected{QStringLiteral("Error occured while acquiring info from file\r") +
                               Quoted(list[1]) + QStringLiteral(":\r") + ErrorText(direct) +
                               kCancelled,
                           QStringLiteral("Error")};
    EXPECT_EQ(log.messages, std::vector<Message>{expected});
    EXPECT_EQ(ReadFileBytes(list[1]), original);
    EXPECT_FALSE(FileExists(list[1] + ".orig"));
    EXPECT_EQ(ReadCanonicalHeader(list[0]).sampleRate, 48000);
    EXPECT_TRUE(window.isEnabled());
  }
}

// A cancel stops the batch. Made during a conversion, from the progress
// callback at any point of it (its first call, half way, its last call), it
// takes what the library wrote away and gives the original its name back;
// made before the next file's conversion starts, it leaves that file
// untouched. Either way files converted before stay converted.
TEST_F(OrderedBatchTest, CancelStopsTheBatchSilently) {
  enum class When { BeforeRename, FirstCall, HalfWay, LastCall };
  const struct {
    When when;
    bool byEscape;  // the Escape key instead of a click on "Cancel"
  } cases[] = {{When::BeforeRename, false},
               {When::FirstCall, false},
               {When::HalfWay, false},
               {When::LastCall, false},
               {When::HalfWay, true}};
  for (const auto& [when, byEscape] : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(when)) + std::to_string(byEscape));
    TempDir folder;
    TFormMain window;
    std::vector<std::string> list;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteSineWav(folder / name, 44100, 60000);
    ASSERT_TRUE(window.CollectWavFiles(folder.Path() + "/", list, true));
    std::map<std::string, std::vector<uint8_t>> before;
    for (const std::string& file : list) before[file] = ReadFileBytes(file);
    ChooseInput(window, Q(list[0]));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));
    window.ComboBoxQ->setCurrentIndex(0);

    const QString second =
        QStringLiteral("Processing \"") + ExtractFileName(Q(list[1])) + QStringLiteral("\"...");
    const QString secondCount = QStringLiteral("File 2 of 3");
    // 65306 output frames: progress calls at 0, 16384, 32768 and 49152.
    const int lastCall = 3 * 16384;
    bool cancelled = false;
    Ticker ticker([&] {
      TFormProgress* progress = OpenProgressWindow();
      if (cancelled || progress == nullptr || progress->Label1->text() != second) return;
      EXPECT_EQ(progress->LabelCount->text(), secondCount);
      const bool renamed = FileExists(list[1] + ".orig");
      const int at = progress->ProgressBar1->value();
      const int end = progress->ProgressBar1->maximum();
      const bool now = (when == When::BeforeRename && !renamed) ||
                       (when == When::FirstCall && renamed && at == 0) ||
                       (when == When::HalfWay && renamed && at >= end / 2) ||
                       (when == When::LastCall && renamed && at == lastCall);
      if (!now) return;
      if (byEscape) {
        QTest::keyClick(progress, Qt::Key_Escape);
      } else {
        progress->Button1->click();
      }
      cancelled = true;
    });
    WhenModal([](QWidget* modal) { dynamic_cast<TFormBatch*>(modal)->Button1->click(); });
    window.ButtonBatch->click();

    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(OpenProgressWindow(), nullptr);
    EXPECT_EQ(ReadCanonicalHeader(list[0]).sampleRate, 48000);
    EXPECT_TRUE(ReadFileBytes(list[0] + ".orig") == before[list[0]]);
    EXPECT_TRUE(ReadFileBytes(list[1]) == before[list[1]]);
    EXPECT_TRUE(ReadFileBytes(list[2]) == before[list[2]]);
    EXPECT_EQ(ReadFolder(folder.Path() + "/").size(), 4u);
  }
}

// A renamed name that leads back to its original is refused before any
// file is touched: a prefix and suffix that give every file its own name,
// or a renamed name that is a second link to the original, as an
// interrupted rename leaves it, which is said as such.
TEST_F(OrderedBatchTest, NamesThatLeadBackToTheOriginalAreRefused) {
  const std::vector<std::string> list = Files(2);
  const std::string linked = list[1] + ".orig";
  ASSERT_EQ(link(list[1].c_str(), linked.c_str()), 0);
  const struct {
    const char* suffix;
    Message expected;
  } cases[] = {
      {".wav",
       {QStringLiteral("Renamed file name is the name of the original file itself:\r") +
            Quoted(list[0]) + QStringLiteral("\rPlease, choose another prefix or suffix."),
        QStringLiteral("Invalid prefix and suffix")}},
      {".wav.orig",
       {QStringLiteral("Original and renamed file are two names of one file, as an interrupted "
                       "rename leaves them:\r") +
            Quoted(list[1]) + QStringLiteral("\r") + Quoted(linked) +
            QStringLiteral("\rPlease, remove one of the two names and start the batch again."),
        QStringLiteral("Interrupted rename")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    log.messages.clear();
    BatchChoice choice;
    choice.suffix = QString::fromLatin1(c.suffix);
    RunBatch(choice);
    EXPECT_EQ(log.messages, std::vector<Message>{c.expected});
    for (const auto& [file, bytes] : originals) EXPECT_TRUE(ReadFileBytes(file) == bytes) << file;
    EXPECT_EQ(ReadFolder(dir.Path() + "/").size(), 3u);
    ExpectRestored();
  }
}

// The engine library reads a ">" in a name as the step into a file bank, so
// the batch refuses such names, original or renamed, naming them (the
// first ten) before any file is touched.
TEST_F(BatchTest, NamesWithAGreaterThanSignStopTheBatchBeforeAnyFileIsTouched) {
  const struct {
    std::vector<const char*> files;
    const char* prefix;
    size_t named;  // how many names the message shows
  } cases[] = {
      {{"good.wav", "odd>name.wav", "in>side/song.wav", "sub/fine.wav"}, "", 2},
      {{"f00.wav", "f01.wav", "f02.wav", "f03.wav", "f04.wav", "f05.wav", "f06.wav", "f07.wav",
        "f08.wav", "f09.wav", "f10.wav", "f11.wav"},
       "old>",
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    TempDir folder;
    TFormMain window;
    for (const char* name : c.files) {
      std::filesystem::create_directories(std::filesystem::path(folder / name).parent_path());
      WriteSineWav(folder / name, 44100, 64);
    }
    std::vector<std::string> list;
    ASSERT_TRUE(window.CollectWavFiles(folder.Path() + "/", list, true));
    std::vector<std::string> odd;
    for (const std::string& file : list) {
      const size_t nameStart = file.rfind('/') + 1;
      const std::string renamed = file.substr(0, nameStart) + c.prefix +
                                  file.substr(nameStart, file.size() - nameStart - 4) + ".wav.orig";
      if (file.find('>') != std::string::npos) odd.push_back(file);
      if (*c.prefix != 0) odd.push_back(renamed);
    }
    QString text = QStringLiteral("Names containing \">\" cannot be processed:");
    for (size_t i = 0; i < c.named; ++i) text += QLatin1Char('\r') + Quoted(odd[i]);
    if (odd.size() > c.named) text += QStringLiteral("\rand %1 more").arg(odd.size() - c.named);
    text += kCancelled;

    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* name : c.files) before[name] = ReadFileBytes(folder / name);
    ChooseInput(window, Q(folder / c.files[0]));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));
    log.messages.clear();
    AcceptBatch(window, [&c](TFormBatch& batch) {
      batch.EditPrefix->setText(QString::fromLatin1(c.prefix));
    });

    EXPECT_EQ(log.messages,
              (std::vector<Message>{Message{text, QStringLiteral("Invalid file name")}}));
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(ReadFileBytes(folder / name) == bytes) << name;
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
      entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, before.size());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(OpenProgressWindow(), nullptr);
  }
}

// ---- Injected failures -----------------------------------------------------

enum class Step { Copy, Rename, Conversion, Delete };

// A failed conversion may leave anything at the original's name, a folder
// included.
bool IsFileHolding(const std::string& path, const std::vector<uint8_t>& bytes) {
  return std::filesystem::is_regular_file(path) && ReadFileBytes(path) == bytes;
}

// Real file operations, except that the `failAt`-th call of `step` fails.
// A failing conversion is made by renaming for real and then putting a
// folder where the converted file must go.
class FaultyFileOperations : public TFileOperations {
 public:
  FaultyFileOperations(Step step, int failAt) : step_(step), failAt_(failAt) {}

  bool CopyToNew(const std::string& from, const std::string& to) override {
    if (Fails(Step::Copy)) return false;
    return TFileOperations::CopyToNew(from, to);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    if (Fails(Step::Rename)) return false;
    if (!TFileOperations::RenameNoReplace(from, to)) return false;
    if (Fails(Step::Conversion)) mkdir(from.c_str(), 0700);
    return true;
  }
  bool RemoveFile(const std::string& path) override {
    if (Fails(Step::Delete)) return false;
    return TFileOperations::RemoveFile(path);
  }

  bool injected = false;

 private:
  bool Fails(Step step) {
    if (step != step_ || ++calls_ != failAt_) return false;
    injected = true;
    return true;
  }

  Step step_;
  int failAt_;
  int calls_ = 0;
};

TEST_F(OrderedBatchTest, EveryOriginalSurvivesAFailureAtAnyStep) {
  // Five files, two of them already at the target rate.
  const std::vector<std::string> list = Files(5);
  for (const size_t i : {size_t{1}, size_t{3}}) {
    WriteSineWav(list[i], 48000, 64);
    originals[list[i]] = ReadFileBytes(list[i]);
  }
  const std::map<std::string, std::vector<uint8_t>> pristine = originals;

  const struct {
    Step step;
    int failAt;
    bool deleteOriginals;
    const char* message;  // start of the one message, or null for none
  } cases[] = {
      {Step::Copy, 1, false, "Error occured while copying file"},
      {Step::Copy, 2, false, "Error occured while copying file"},
      {Step::Rename, 1, false, "Unable to rename file"},
      {Step::Rename, 3, false, "Unable to rename file"},
      {Step::Rename, 2, true, "Unable to rename file"},
      {Step::Conversion, 1, false, "Error occured while converting file"},
      {Step::Conversion, 3, false, "Error occured while converting file"},
      {Step::Conversion, 2, true, "Error occured while converting file"},
      {Step::Delete, 1, true, nullptr},
      {Step::Delete, 3, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + " at " + std::to_string(c.failAt));
    // Back to the untouched folder.
    for (const auto& [file, bytes] : pristine) {
      std::filesystem::remove_all(file);
      std::filesystem::remove(file + ".orig");
      WriteFileBytes(file, bytes);
    }
    log.messages.clear();
    FaultyFileOperations faulty(c.step, c.failAt);
    {
      TScopedFileOperationsOverride override(faulty);
      BatchChoice choice;
      choice.deleteOriginals = c.deleteOriginals;
      RunBatch(choice);
    }
    ASSERT_TRUE(faulty.injected);
    if (c.message != nullptr) {
      ASSERT_EQ(log.messages.size(), 1u);
      EXPECT_TRUE(log.messages[0].text.startsWith(QString::fromLatin1(c.message)))
          << log.messages[0].text.toStdString();
    } else {
      EXPECT_TRUE(log.messages.empty());
    }
    ExpectRestored();
    // Originals of files converted with "delete originals" on went by
    // choice; every other original is still there.
    for (const auto& [file, bytes] : pristine) {
      const bool own = IsFileHolding(file, bytes);
      const bool renamed = IsFileHolding(file + ".orig", bytes);
      const bool convertedAndDeleted = c.deleteOriginals && !FileExists(file + ".orig") &&
                                       ReadCanonicalHeader(file).sampleRate == 48000;
      EXPECT_TRUE(own || renamed || convertedAndDeleted) << file;
    }
  }
}

// Real file operations that watch an original being put back after its
// conversion was cancelled or failed: before and after each step (removing
// the converted file, renaming the original back) `check` sees the folder
// as a kill at that point would leave it. With `failRenameBack` the rename
// back fails.
class PutBackWatcher : public TFileOperations {
 public:
  bool RemoveFile(const std::string& path) override {
    Check();
    const bool removed = TFileOperations::RemoveFile(path);
    Check();
    return removed;
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    const bool back = from.ends_with(".orig");
    if (back) Check();
    if (back && failRenameBack) return false;
    const bool renamed = TFileOperations::RenameNoReplace(from, to);
    if (back) Check();
    return renamed;
  }

  std::function<void()> check;
  bool failRenameBack = false;
  int checks = 0;

 private:
  void Check() {
    if (!check) return;
    check();
    ++checks;
  }
};

// At every step of putting the original back a kill leaves it whole under
// one of its two names; and where it cannot take its name back, the
// message says where it is, after a cancel as after a failure.
TEST_F(OrderedBatchTest, PuttingAnOriginalBackNeverLosesIt) {
  const std::vector<std::string> list = Files(3, 200000);
  const std::map<std::string, std::vector<uint8_t>> pristine = originals;
  const std::string& second = list[1];
  const std::string renamed = second + ".orig";
  const QString processingSecond =
      QStringLiteral("Processing \"") + ExtractFileName(Q(second)) + QStringLiteral("\"...");
  const struct {
    bool cancel;  // else the conversion fails: its input is cut short
    bool failRenameBack;
    QString message;  // empty: none
  } cases[] = {
      {true, false, {}},
      {false, false,
       ConvertMessage(
           second, renamed,
           QStringLiteral("Read past end of resource \"") + Q(renamed) + QStringLiteral("\""))
           .text},
      {true, true,
       QStringLiteral("Conversion cancelled\r") + Quoted(renamed) + QStringLiteral(" to ") +
           Quoted(second) +
           QStringLiteral("\rThe original file could not take its name back and is kept as ") +
           Quoted(renamed) + kCancelled},
      {false, true,
       QStringLiteral("Error occured while converting file\r") + Quoted(renamed) +
           QStringLiteral(" to ") + Quoted(second) +
           QStringLiteral(":\rRead past end of resource \"") + Q(renamed) +
           QStringLiteral("\"\rThe original file could not take its name back and is kept as ") +
           Quoted(renamed) + kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cancel) + std::to_string(c.failRenameBack));
    for (const auto& [file, bytes] : pristine) {
      std::filesystem::remove(file);
      std::filesystem::remove(file + ".orig");
      WriteFileBytes(file, bytes);
    }
    std::vector<uint8_t> kept = pristine.at(second);
    if (!c.cancel) kept.resize(100);
    log.messages.clear();
    bool acted = false;
    Ticker ticker([&] {
      TFormProgress* progress = OpenProgressWindow();
      if (acted || progress == nullptr || progress->Label1->text() != processingSecond ||
          progress->ProgressBar1->value() == 0 || !FileExists(renamed))
        return;
      if (c.cancel) {
        progress->Button1->click();
      } else {
        std::filesystem::resize_file(renamed, 100);
      }
      acted = true;
    });
    PutBackWatcher watcher;
    watcher.failRenameBack = c.failRenameBack;
    watcher.check = [&] {
      EXPECT_TRUE(IsFileHolding(second, kept) || IsFileHolding(renamed, kept));
    };
    {
      TScopedFileOperationsOverride override(watcher);
      RunBatch({});
    }
    ASSERT_TRUE(acted);
    EXPECT_GE(watcher.checks, c.failRenameBack ? 3 : 4);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(log.messages.empty());
    } else {
      EXPECT_EQ(log.messages, std::vector<Message>({{c.message, QStringLiteral("Error")}}));
    }
    EXPECT_TRUE(IsFileHolding(c.failRenameBack ? renamed : second, kept));
    EXPECT_EQ(FileExists(renamed), c.failRenameBack);
    EXPECT_EQ(ReadCanonicalHeader(list[0]).sampleRate, 48000);
    EXPECT_TRUE(ReadFileBytes(list[2]) == pristine.at(list[2]));
    ExpectRestored();
  }
}

// Originals whose names differ only in the letter case of their extension
// would get one renamed name, and the second could not be renamed half way
// through the batch: refused before any file is touched, naming them.
TEST_F(BatchTest, OriginalsThatWouldShareTheirRenamedNameAreRefused) {
  for (const char* name : {"m.WAV", "m.wav", "other.wav", "sub/x.Wav", "sub/x.wav"}) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    Sine(name, 44100);
  }
  std::map<std::string, std::vector<uint8_t>> before;
  const std::vector<std::string> list = Listed(dir.Path() + "/");
  for (const std::string& file : list) before[file] = ReadFileBytes(file);
  Prepare(dir / "other.wav");
  RunBatch({});
  QString text =
      QStringLiteral("These files would get one renamed name; please, rename all but one of them:");
  for (const std::string& file : list) {
    if (!file.ends_with("other.wav")) text += QLatin1Char('\r') + Quoted(file);
  }
  EXPECT_EQ(log.messages,
            std::vector<Message>({{text + kCancelled, QStringLiteral("Invalid file name")}}));
  for (const auto& [file, bytes] : before) {
    EXPECT_TRUE(ReadFileBytes(file) == bytes) << file;
    EXPECT_FALSE(FileExists(file + ".orig")) << file;
  }
  ExpectRestored();
}

// A batch killed inside a conversion leaves the renamed original and, under
// the original's name, a file whose header was never written. The next
// batch says so and where the original is, rather than that the file is no
// WAV file; such a file without a renamed original is just not a WAV file.
TEST_F(BatchTest, ConversionKilledByAnEarlierBatchIsRecognised) {
  const Bytes zeros(44, 0);
  Bytes zerosThenSamples(44, 0);
  zerosThenSamples.resize(2044, 0x55);
  const struct {
    Bytes left;  // what the earlier batch left under the original's name
    bool renamedExists;
  } cases[] = {{zeros, true}, {{}, true}, {zerosThenSamples, true}, {zeros, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left.size()) + std::to_string(c.renamedExists));
    TempDir folder;
    TFormMain window;
    const std::string song = folder / "song.wav";
    const std::string renamed = song + ".orig";
    WriteSineWav(song, 44100, 64);
    ChooseInput(window, Q(song));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));
    const Bytes original = ReadFileBytes(song);
    if (c.renamedExists) WriteFileBytes(renamed, original);
    WriteFileBytes(song, c.left);
    log.messages.clear();
    AcceptBatch(window);
    ASSERT_EQ(log.messages.size(), 1u);
    if (c.renamedExists) {
      EXPECT_EQ(log.messages[0],
                (Message{QStringLiteral("Conversion of this file was interrupted\r") +
                             Quoted(song) + QStringLiteral("\rThe original file is kept as ") +
                             Quoted(renamed) + kCancelled,
                         QStringLiteral("Error")}));
      EXPECT_TRUE(ReadFileBytes(renamed) == original);
    } else {
      EXPECT_TRUE(log.messages[0].text.startsWith(
          QStringLiteral("Error occured while acquiring info from file\r")));
      EXPECT_FALSE(FileExists(renamed));
    }
    EXPECT_TRUE(ReadFileBytes(song) == c.left);
  }
}

// Copies killed midway leave hidden temporary files beside the renamed
// names; the next batch with the same naming removes those that hold the
// first bytes of their original, and nothing else.
TEST_F(BatchTest, CopiesLeftUnfinishedByAnEarlierBatchAreRemoved) {
  const std::string atRate = Sine("keep.wav", 48000, 2000);
  const std::string converted = Sine("song.wav", 44100, 2000);
  const Bytes atRateBytes = ReadFileBytes(atRate);
  const Bytes convertedBytes = ReadFileBytes(converted);
  auto head = [](const Bytes& bytes, size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + count);
  };
  const std::map<std::string, Bytes> leftovers = {
      {".keep.wav.orig.Ab3dE9", head(atRateBytes, 100)},
      {".keep.wav.orig.ZZZZZZ", atRateBytes},
      {".keep.wav.orig.000000", {}},
      {".song.wav.orig.q1W2e3", head(convertedBytes, 1000)},
  };
  const std::map<std::string, Bytes> strangers = {
      {".keep.wav.orig.backup", {'m', 'i', 'n', 'e'}},  // not a copy of keep.wav
      {".keep.wav.orig.Ab3dE", head(atRateBytes, 10)},  // not as CopyToNew names
      {".keep.wav.orig.Ab3dE9x", head(atRateBytes, 10)},
      {".keep.wav.orig.Ab-dE9", head(atRateBytes, 10)},
      {"keep.wav.orig.Ab3dE9", head(atRateBytes, 10)},    // not hidden
      {".other.wav.orig.Ab3dE9", head(atRateBytes, 10)},  // no file of this batch
      {".song.wav.orig.Ab3dE9", head(atRateBytes, 100)},  // not song.wav's bytes
  };
  for (const auto& [name, bytes] : leftovers) WriteFileBytes(dir / name, bytes);
  for (const auto& [name, bytes] : strangers) WriteFileBytes(dir / name, bytes);
  Prepare(converted);
  RunBatch({});
  EXPECT_TRUE(log.messages.empty());
  for (const auto& [name, bytes] : leftovers) EXPECT_FALSE(FileExists(dir / name)) << name;
  for (const auto& [name, bytes] : strangers)
    EXPECT_TRUE(ReadFileBytes(dir / name) == bytes) << name;
  EXPECT_TRUE(ReadFileBytes(atRate + ".orig") == atRateBytes);
  EXPECT_EQ(ReadCanonicalHeader(converted).sampleRate, 48000);
}

}  // namespace
}  // namespace kvx::test
