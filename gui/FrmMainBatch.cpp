// The main window's batch command: every WAV file of the input file's folder
// (and its subfolders) is converted in place. Each original first gets a
// new name built from a prefix and a suffix; the converted file takes the
// original's name. The first failure, or a cancel, ends the batch, and
// whatever happens every original still exists under its own name or its
// renamed name: renaming never replaces a file, copying never overwrites one,
// and no file is converted onto itself.
#include <QApplication>
#include <QFile>
#include <memory>

#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "gui/FrmProgress.h"
#include "gui/platform/fileoperations.h"

namespace {

const QString kCr(QLatin1Char('\r'));
const QString kBatchCancelled = QStringLiteral("Batch processing cancelled");

// What the batch works with, read once before the first file.
struct TBatchSettings {
  double resampleRate = 0;  // R, Hz
  int32_t setRate = 0;      // S, Hz, written into the headers
  int32_t outputBits = 16;
  int32_t qualityIndex = 2;
  std::string prefix;  // system bytes
  std::string suffix;  // system bytes
  bool deleteOriginals = false;
  bool scanSubfolders = true;
};

QString Display(const std::string& fileName) { return QFile::decodeName(fileName.c_str()); }

QString Quoted(const std::string& fileName) {
  return QLatin1Char('"') + Display(fileName) + QLatin1Char('"');
}

// ASCII A-Z lowered, every other byte kept.
std::string AsciiLower(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The folder part, then the prefix, the name without its extension (from
// its last dot), and the suffix.
std::string RenamedName(const std::string& original, const TBatchSettings& settings) {
  const size_t separator = original.rfind(kPathDelimiter);
  const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  std::string stem = original.substr(nameStart);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  return original.substr(0, nameStart) + settings.prefix + stem + settings.suffix;
}

// True when the renamed name leads back to the original itself: the very
// same name, or one the file system takes for it (another letter case on a
// case-insensitive file system, a second link). Converting such a file
// would read and write one file at once.
bool GivesBackTheOriginal(const std::string& original, const std::string& renamed) {
  return renamed == original || FileOperations().SameEntry(original, renamed);
}

QString OwnNameMessage(const std::string& original) {
  return QStringLiteral("Renamed file name is the name of the original file itself:") + kCr +
         Quoted(original) + kCr + QStringLiteral("Please, choose another prefix or suffix.");
}

const QString kOwnNameCaption = QStringLiteral("Invalid prefix and suffix");

void ShowBatchError(QWidget* parent, const QString& text) {
  ShowErrorBox(parent, text, QStringLiteral("Error"));
}

QString FromTo(const std::string& from, const std::string& to) {
  return Quoted(from) + QStringLiteral(" to ") + Quoted(to);
}

// The message of a failure that ends the batch: what went wrong, with which
// file or files, the engine library's own message when it has one, and that
// the batch stops.
QString BatchErrorText(const QString& what, const QString& files,
                       const TKvxErrorInfo* engineFailure = nullptr) {
  QString text = what + kCr + files;
  if (engineFailure != nullptr) text += QLatin1Char(':') + kCr + ErrorText(*engineFailure);
  return text + kCr + kBatchCancelled;
}

// The batch over one list of files, with one progress window and one error
// record for all of them.
class TBatchRun {
 public:
  TBatchRun(const TBatchSettings& settings, TFormProgress& progress)
      : settings_(settings), progress_(progress) {}

  // Handles one file; false means the batch must stop (the message, if any,
  // was shown).
  bool ProcessBatchFile(const std::string& original, const std::string& renamed);

 private:
  // A file already at the target rate: kept as it is, and copied under the
  // renamed name unless the originals are deleted.
  bool KeepAtTargetRate(const std::string& original, const std::string& renamed);
  // Renames the original and converts it back under its own name.
  bool RenameAndConvert(const std::string& original, const std::string& renamed);
  // Shows the message of a failure that ends the batch; always false.
  bool Stop(const QString& text);

  const TBatchSettings& settings_;
  TFormProgress& progress_;
  TKvxErrorInfo info_{};
};

bool TBatchRun::ProcessBatchFile(const std::string& original, const std::string& renamed) {
  progress_.Label1->setText(QStringLiteral("Processing \"") + ExtractFileName(Display(original)) +
                            QStringLiteral("\"..."));
  progress_.ProgressBar1->setValue(0);
  QApplication::processEvents();
  // A cancel between two files stops the batch before the next one is
  // renamed, rather than leaving an empty conversion under its name.
  if (progress_.Cancelled()) return false;

  int32_t rate = 0;
  int32_t bits = 0;
  kvx_getWAVInfo(original.c_str(), &rate, &bits, &info_);
  if (info_.Failed != 0) {
    return Stop(BatchErrorText(QStringLiteral("Error occured while acquiring info from file"),
                               Quoted(original), &info_));
  }
  if (static_cast<double>(rate) == settings_.resampleRate) {
    return KeepAtTargetRate(original, renamed);
  }
  return RenameAndConvert(original, renamed);
}

bool TBatchRun::KeepAtTargetRate(const std::string& original, const std::string& renamed) {
  // The copy keeps the set of originals complete.
  if (settings_.deleteOriginals) return true;
  if (!FileOperations().CopyToNew(original, renamed)) {
    return Stop(BatchErrorText(QStringLiteral("Error occured while copying file"),
                               FromTo(original, renamed)));
  }
  return true;
}

bool TBatchRun::RenameAndConvert(const std::string& original, const std::string& renamed) {
  // Checked for the whole list before the first file; checked again here
  // because the folder may have changed meanwhile.
  if (GivesBackTheOriginal(original, renamed)) {
    ShowErrorBox(&progress_, OwnNameMessage(original), kOwnNameCaption);
    return false;
  }
  if (!FileOperations().RenameNoReplace(original, renamed)) {
    return Stop(BatchErrorText(QStringLiteral("Unable to rename file"), FromTo(original, renamed)));
  }

  kvx_execute2(renamed.c_str(), original.c_str(), settings_.setRate, settings_.outputBits,
               settings_.qualityIndex, 1, settings_.resampleRate, progress_.CancelFlag(),
               ProgressCallback, &progress_, &info_);
  if (progress_.Cancelled()) return false;
  if (info_.Failed != 0) {
    return Stop(BatchErrorText(QStringLiteral("Error occured while converting file"),
                               FromTo(renamed, original), &info_));
  }
  // A renamed original that cannot be deleted is no failure of the batch.
  if (settings_.deleteOriginals) (void)FileOperations().RemoveFile(renamed);
  return true;
}

bool TBatchRun::Stop(const QString& text) {
  ShowBatchError(&progress_, text);
  return false;
}

// Enables the main window again when the batch ends, however it ends.
class TEnableOnExit {
 public:
  explicit TEnableOnExit(QWidget* window) : window_(window) {}
  ~TEnableOnExit() { window_->setEnabled(true); }
  TEnableOnExit(const TEnableOnExit&) = delete;
  TEnableOnExit& operator=(const TEnableOnExit&) = delete;

 private:
  QWidget* window_;
};

}  // namespace

void TFormMain::ButtonBatchClick() {
  if (InputRate == 0 || InputBits == 0) {
    ShowErrorBox(this,
                 QStringLiteral("Please, specify any valid WAV file from source directory first!"),
                 QStringLiteral("No input file selected"));
    return;
  }
  TBatchSettings settings;
  if (!ReadRates(settings.resampleRate, settings.setRate)) return;
  settings.outputBits = OutputBits();
  settings.qualityIndex = ComboBoxQ->currentIndex();
  const QString folder = ExtractFilePath(EditInput->text());

  {
    TFormBatch batch(this);
    batch.EditInput->setText(folder);
    const QLatin1Char blank(' ');
    batch.LabelFq->setText(batch.LabelFq->text() + blank + ComboBoxFq->currentText());
    batch.LabelOutSR->setText(batch.LabelOutSR->text() + blank + EditOutSR->text());
    batch.LabelBit->setText(batch.LabelBit->text() + blank + QString::number(settings.outputBits));
    batch.LabelQ->setText(batch.LabelQ->text() + blank + ComboBoxQ->currentText());
    if (batch.exec() != QDialog::Accepted) return;
    settings.prefix = FileNameBytes(batch.EditPrefix->text()).toStdString();
    settings.suffix = FileNameBytes(batch.EditSuffix->text()).toStdString();
    settings.deleteOriginals = batch.CheckBoxDel->isChecked();
    settings.scanSubfolders = batch.CheckBoxRecurse->isChecked();
  }

  // Destroyed in reverse order on every way out: the main window enabled
  // again, then the progress window and the list freed.
  std::vector<std::string> list;
  const auto progress = std::make_unique<TFormProgress>(this);
  const TEnableOnExit enable(this);
  setEnabled(false);

  if (!CollectWavFiles(FileNameBytes(folder).toStdString(), list, settings.scanSubfolders)) return;
  if (list.empty()) {
    ShowErrorBox(this,
                 QStringLiteral("Please, make sure selected path exists and contains *.wav files."),
                 QStringLiteral("No files to process"));
    return;
  }
  for (const std::string& file : list) {
    if (GivesBackTheOriginal(file, RenamedName(file, settings))) {
      ShowErrorBox(this, OwnNameMessage(file), kOwnNameCaption);
      return;
    }
  }

  progress->setWindowTitle(QStringLiteral("Progress (batch processing)"));
  progress->show();
  TBatchRun run(settings, *progress);
  for (const std::string& file : list) {
    if (!run.ProcessBatchFile(file, RenamedName(file, settings))) break;
  }
}

bool TFormMain::CollectWavFiles(const std::string& folder, std::vector<std::string>& list,
                                bool scanSubfolders) {
  std::vector<TFolderEntry> entries;
  if (!FileOperations().ListFolder(folder, entries)) {
    ShowBatchError(this, QStringLiteral("Error locating files!"));
    return false;
  }
  for (const TFolderEntry& entry : entries) {
    if (!entry.isDirectory) {
      if (WildcardMatch(AsciiLower(entry.name), "*.wav")) list.push_back(folder + entry.name);
    } else if (scanSubfolders && entry.name != "." && entry.name != "..") {
      if (!CollectWavFiles(folder + entry.name + kPathDelimiter, list, true)) return false;
    }
  }
  return true;
}
