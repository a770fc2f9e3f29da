// The main window's batch command: every WAV file of the input file's folder
// (and its subfolders) is converted in place. Each original first gets a
// new name built from a prefix and a suffix; the converted file takes the
// original's name. The first failure, or a cancel, ends the batch, and
// whatever happens every original still exists under its own name or its
// renamed name: renaming never replaces a file, copying never overwrites one,
// and no file is converted onto itself. A conversion that fails or is
// cancelled leaves no part of a file under the original's name: the
// original takes its name back.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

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

void ShowBatchError(QWidget* parent, const QString& text) {
  ShowErrorBox(parent, text, QStringLiteral("Error"));
}

// How a renamed name can lead back to its original, which the batch would
// then read and write at once.
enum class TNameClash {
  None,
  // The very same name, or one the file system takes for it (another
  // letter case on a case-insensitive file system): the prefix and suffix
  // give the original its own name.
  OwnName,
  // Two links to one file, both names listed: what an interrupted rename
  // that links the new name before it unlinks the old one leaves.
  TwoLinks,
};

TNameClash ClashOf(const std::string& original, const std::string& renamed) {
  if (renamed == original) return TNameClash::OwnName;
  if (!FileOperations().SameEntry(original, renamed)) return TNameClash::None;
  return FileOperations().TwoLinks(original, renamed) ? TNameClash::TwoLinks : TNameClash::OwnName;
}

// Shows what is wrong when the renamed name leads back to the original;
// true when it does.
bool RefuseClash(QWidget* parent, const std::string& original, const std::string& renamed) {
  switch (ClashOf(original, renamed)) {
    case TNameClash::None:
      return false;
    case TNameClash::OwnName:
      ShowErrorBox(parent,
                   QStringLiteral("Renamed file name is the name of the original file itself:") +
                       kCr + Quoted(original) + kCr +
                       QStringLiteral("Please, choose another prefix or suffix."),
                   QStringLiteral("Invalid prefix and suffix"));
      return true;
    case TNameClash::TwoLinks:
      ShowErrorBox(parent,
                   QStringLiteral("Original and renamed file are two names of one file, as an "
                                  "interrupted rename leaves them:") +
                       kCr + Quoted(original) + kCr + Quoted(renamed) + kCr +
                       QStringLiteral("Please, remove one of the two names and start the batch "
                                      "again."),
                   QStringLiteral("Interrupted rename"));
      return true;
  }
  return false;
}

// The names of the batch, originals or renamed, that the engine library
// would read as files inside a file bank.
std::vector<std::string> BankNames(const std::vector<std::string>& list,
                                   const TBatchSettings& settings) {
  std::vector<std::string> names;
  for (const std::string& file : list) {
    if (ReadAsBankName(file)) {
      names.push_back(file);
    } else if (const std::string renamed = RenamedName(file, settings); ReadAsBankName(renamed)) {
      names.push_back(renamed);
    }
  }
  return names;
}

// The originals of the batch that share their renamed name with another
// one (files whose names differ only in the letter case of their
// extension), in list order: the second of them could not be renamed.
std::vector<std::string> SharedRenamedNames(const std::vector<std::string>& list,
                                            const TBatchSettings& settings) {
  std::map<std::string, std::vector<size_t>> byRenamed;
  for (size_t i = 0; i < list.size(); ++i) byRenamed[RenamedName(list[i], settings)].push_back(i);
  std::vector<size_t> shared;
  for (const auto& [renamed, indexes] : byRenamed) {
    if (indexes.size() > 1) shared.insert(shared.end(), indexes.begin(), indexes.end());
  }
  std::sort(shared.begin(), shared.end());
  std::vector<std::string> names;
  for (size_t i : shared) names.push_back(list[i]);
  return names;
}

// `heading`, then the first few of `names` and how many more there are.
QString NamesMessage(const QString& heading, const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  QString text = heading;
  for (size_t i = 0; i < names.size() && i < kShown; ++i) text += kCr + Quoted(names[i]);
  if (names.size() > kShown)
    text += kCr + QStringLiteral("and %1 more").arg(static_cast<qulonglong>(names.size() - kShown));
  return text + kCr + kBatchCancelled;
}

// Removes the temporary files that copies of an earlier batch, killed
// midway, left beside this batch's renamed names.
void RemoveUnfinishedCopies(const std::vector<std::string>& list, const TBatchSettings& settings) {
  std::vector<std::pair<std::string, std::string>> copies;
  for (const std::string& file : list) copies.emplace_back(file, RenamedName(file, settings));
  FileOperations().RemoveUnfinishedCopies(copies);
}

QString FromTo(const std::string& from, const std::string& to) {
  return Quoted(from) + QStringLiteral(" to ") + Quoted(to);
}

// The message of a failure that ends the batch: what went wrong, with which
// file or files, the engine library's own message when it has one, a note
// when there is one, and that the batch stops.
QString BatchErrorText(const QString& what, const QString& files,
                       const TKvxErrorInfo* engineFailure = nullptr, const QString& note = {}) {
  QString text = what + kCr + files;
  if (engineFailure != nullptr) text += QLatin1Char(':') + kCr + ErrorText(*engineFailure);
  if (!note.isEmpty()) text += kCr + note;
  return text + kCr + kBatchCancelled;
}

// The sizes of `files` in bytes, in list order; -1 for one whose size
// cannot be read. They weigh each file's share of the batch's time left.
std::vector<int64_t> FileSizes(const std::vector<std::string>& files) {
  std::vector<int64_t> sizes;
  sizes.reserve(files.size());
  for (const std::string& file : files) {
    const QFileInfo info(Display(file));
    sizes.push_back(info.isFile() ? info.size() : -1);
  }
  return sizes;
}

// Where an original is when it could not take its name back.
QString KeptAs(const std::string& renamed) {
  return QStringLiteral("The original file could not take its name back and is kept as ") +
         Quoted(renamed);
}

// The batch over one list of files, with one progress window and one error
// record for all of them.
class TBatchRun {
 public:
  // `folder` is the batch's folder, with its separator; `files` the files
  // listed, whose sizes the progress window weighs before the first one is
  // touched.
  TBatchRun(const TBatchSettings& settings, TFormProgress& progress, const std::string& folder,
            const std::vector<std::string>& files)
      : settings_(settings), progress_(progress), folder_(folder) {
    progress_.StartBatch(FileSizes(files));
  }

  // Handles one file; false means the batch must stop (the message, if any,
  // was shown).
  bool ProcessBatchFile(const std::string& original, const std::string& renamed);

 private:
  // A file already at the target rate: kept as it is, and copied under the
  // renamed name unless the originals are deleted.
  bool KeepAtTargetRate(const std::string& original, const std::string& renamed);
  // Renames the original and converts it back under its own name.
  bool RenameAndConvert(const std::string& original, const std::string& renamed);
  // After a conversion that failed or was cancelled: removes the converted
  // file when `created` (it is ours) and renames the original back, never
  // replacing anything. True when the original has its name again.
  static bool PutBack(const std::string& original, const std::string& renamed, bool created);
  // Shows which file is next: its number and the files done, and its name
  // relative to the batch's folder (shortened in the middle when it does
  // not fit), so that files of one name in different subfolders are told
  // apart.
  void ShowTurn(const std::string& original);
  // Shows the message of a failure that ends the batch; always false.
  bool Stop(const QString& text);

  const TBatchSettings& settings_;
  TFormProgress& progress_;
  const std::string folder_;
  size_t turn_ = 0;  // 1-based number of the file in hand
  TKvxErrorInfo info_{};
};

void TBatchRun::ShowTurn(const std::string& original) {
  progress_.StartFile(turn_++);
  const bool inFolder = original.compare(0, folder_.size(), folder_) == 0;
  const QString relative = Display(inFolder ? original.substr(folder_.size()) : original);
  const QString before = QStringLiteral("Processing \"");
  const QString after = QStringLiteral("\"...");
  const QFontMetrics metrics(progress_.Label1->font());
  const int room = progress_.Label1->width() - metrics.horizontalAdvance(before + after);
  progress_.Label1->setText(before + metrics.elidedText(relative, Qt::ElideMiddle, room) + after);
}

bool TBatchRun::ProcessBatchFile(const std::string& original, const std::string& renamed) {
  ShowTurn(original);
  progress_.ProgressBar1->setValue(0);
  QApplication::processEvents();
  // A cancel between two files stops the batch before the next one is
  // renamed, rather than leaving an empty conversion under its name.
  if (progress_.Cancelled()) return false;

  int32_t rate = 0;
  int32_t bits = 0;
  kvx_getWAVInfo(original.c_str(), &rate, &bits, &info_);
  if (info_.Failed != 0) {
    // A batch killed inside this file's conversion left its renamed
    // original and, under the original's name, a file without a header.
    if (FileOperations().Exists(renamed) && FileOperations().HeaderIsBlank(original)) {
      return Stop(BatchErrorText(
          QStringLiteral("Conversion of this file was interrupted"), Quoted(original), nullptr,
          QStringLiteral("The original file is kept as ") + Quoted(renamed)));
    }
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
  if (RefuseClash(&progress_, original, renamed)) return false;
  if (!FileOperations().RenameNoReplace(original, renamed)) {
    return Stop(BatchErrorText(QStringLiteral("Unable to rename file"), FromTo(original, renamed)));
  }

  // The converted file is created before the library writes into it,
  // readable by its owner alone: a file the library creates gets the
  // default bits, which may let everybody read it. It gets the original's
  // bits once it is complete; before that it must stay writable, also when
  // the original is read-only. Where it cannot be created, the library
  // tries and reports why.
  const bool created = FileOperations().CreatePrivate(original);
  kvx_execute2(renamed.c_str(), original.c_str(), settings_.setRate, settings_.outputBits,
               settings_.qualityIndex, 1, settings_.resampleRate, progress_.CancelFlag(),
               ProgressCallback, &progress_, &info_);
  const bool cancelled = progress_.Cancelled();
  if (cancelled || info_.Failed != 0) {
    // A part of a conversion under the original's name would look like a
    // finished one.
    const bool restored = PutBack(original, renamed, created);
    const QString note = restored ? QString() : KeptAs(renamed);
    if (cancelled) {
      if (restored) return false;
      return Stop(BatchErrorText(QStringLiteral("Conversion cancelled"), FromTo(renamed, original),
                                 nullptr, note));
    }
    return Stop(BatchErrorText(QStringLiteral("Error occured while converting file"),
                               FromTo(renamed, original), &info_, note));
  }
  // Permissions that the converted file cannot take leave it readable by
  // its owner alone: no failure of the batch.
  (void)FileOperations().CopyPermissions(renamed, original);
  // A renamed original that cannot be deleted is no failure of the batch.
  if (settings_.deleteOriginals) (void)FileOperations().RemoveFile(renamed);
  return true;
}

bool TBatchRun::PutBack(const std::string& original, const std::string& renamed, bool created) {
  if (created) (void)FileOperations().RemoveFile(original);
  return FileOperations().RenameNoReplace(renamed, original);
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

  const std::string folderBytes = FileNameBytes(folder).toStdString();
  if (!CollectWavFiles(folderBytes, list, settings.scanSubfolders)) return;
  if (list.empty()) {
    ShowErrorBox(this,
                 QStringLiteral("Please, make sure selected path exists and contains *.wav files."),
                 QStringLiteral("No files to process"));
    return;
  }
  // The engine library reads a ">" in a name as the step into a file bank:
  // such a name would convert or create some other file.
  if (const std::vector<std::string> bankNames = BankNames(list, settings); !bankNames.empty()) {
    ShowErrorBox(
        this,
        NamesMessage(QStringLiteral("Names containing \">\" cannot be processed:"), bankNames),
        QStringLiteral("Invalid file name"));
    return;
  }
  if (const std::vector<std::string> shared = SharedRenamedNames(list, settings); !shared.empty()) {
    ShowErrorBox(this,
                 NamesMessage(QStringLiteral("These files would get one renamed name; please, "
                                             "rename all but one of them:"),
                              shared),
                 QStringLiteral("Invalid file name"));
    return;
  }
  for (const std::string& file : list) {
    if (RefuseClash(this, file, RenamedName(file, settings))) return;
  }
  RemoveUnfinishedCopies(list, settings);

  progress->setWindowTitle(QStringLiteral("Progress (batch processing)"));
  progress->show();
  TBatchRun run(settings, *progress, folderBytes, list);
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
