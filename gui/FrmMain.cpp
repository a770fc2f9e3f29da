/*
 * Builds and drives the converter's main window. Choosing an input by dialog, by drop or from the
 * command line all go through TakeInputFile, which reads the file's format into InputRate and
 * InputBits. Those two fields act as the gate for both single and batch conversion. Button1Click
 * checks the choices in a fixed order and hands them to Convert. Convert disables the window while
 * the engine library works under a progress window, and TConversionScope restores the window on
 * every way out. File dialogs are created for one use each and destroyed when they close.
 */
#include "gui/FrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>
#include <array>
#include <cstring>
#include <memory>

#include "gui/FrmAbout.h"
#include "gui/FrmProgress.h"
#include "gui/kvxtypes.h"

namespace {

// Name of the registry value that remembers the folder of the last input, written by TakeInputFile
// and read by MakeOpenDialog.
const QString kInFolderName = QStringLiteral("InFolderName");
const QChar kGuillemet(0x00BB);  // »

// Output bits by the item index of ComboBoxBit.
constexpr std::array<int32_t, 5> kOutputBits = {8, 16, 24, 32, 64};

// Both the resample rate and the set rate must lie within these bounds, inclusive (checked in
// ReadRates); a typed 1500 is refused.
constexpr double kMinRate = 2000;
constexpr double kMaxRate = 500000;
// Largest integer quotient input rate / set rate allowed when downsampling.
constexpr int32_t kMaxDownsampling = 8;

// Read-only file-name field, filled only through the browse buttons, a drop or the command line;
// its palette is forced so the name stays readable over the backdrop.
QLineEdit* MakeFileEdit(QWidget* parent, int left, int top) {
  auto* edit = new QLineEdit(parent);
  Place(edit, left, top, 289, 21);
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  edit->setPalette(palette);
  return edit;
}

// Returned as a unique_ptr so that each dialog is destroyed as soon as the calling method returns.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& title) {
  auto dialog = std::make_unique<QFileDialog>(parent, title);
  dialog->setNameFilter(QStringLiteral("WAV files (*.wav)"));
  dialog->setDefaultSuffix(QStringLiteral("wav"));
  dialog->setSizeGripEnabled(true);
  return dialog;
}

// Right-aligned, so the text written by ReadInputInfo, which ends in "»", points at the control on
// its right.
QLabel* MakeInputInfoLabel(QWidget* parent, int left, int top, int width) {
  QLabel* label =
      MakeLabel(parent, QString(), left, top, width, 13, Qt::AlignRight | Qt::AlignVCenter);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  return label;
}

// Restores the main window after a conversion on every way out: enabled
// again first, then the progress window destroyed.
class TConversionScope {
 public:
  // The scope holds a reference to the caller's unique_ptr, not to the window itself. It is
  // declared after that pointer, so its destructor runs first: the main window is enabled, then
  // the progress window is freed.
  TConversionScope(QWidget* main, std::unique_ptr<TFormProgress>& progress)
      : main_(main), progress_(progress) {}
  ~TConversionScope() {
    main_->setEnabled(true);
    progress_.reset();
  }
  TConversionScope(const TConversionScope&) = delete;
  TConversionScope& operator=(const TConversionScope&) = delete;

 private:
  QWidget* main_;
  std::unique_ptr<TFormProgress>& progress_;
};

}  // namespace

// strnlen, bounded by the array's size, stops inside Message even when the record holds no NUL.
// fromLocal8Bit then decodes the bytes in the system's encoding.
QString ErrorText(const TKvxErrorInfo& info) {
  return QString::fromLocal8Bit(info.Message,
                                static_cast<qsizetype>(strnlen(info.Message, sizeof info.Message)));
}

// The window flags give the window no maximise button, and it has a fixed layout of absolutely
// placed widgets.
TFormMain::TFormMain()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Quellton"));
  PrepareForm(this, 388, 306);

  BackgroundImage = new TImage(this);
  Place(BackgroundImage, 0, 0, 388, 306);
  BackgroundImage->SetBackdrop(TBackdrop::Main);

  Image1 = new TImage(this);
  Place(Image1, 367, 4, 16, 23);
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->setToolTip(QStringLiteral("About Quellton"));
  Image1->OnClick = [this] { Image1Click(); };

  Label2 = MakeGrowingLabel(this, QStringLiteral("Input WAV file:"), 12, 84, 83);
  EditInput = MakeFileEdit(this, 12, 100);
  ButtonBrowseInput = new QPushButton(QStringLiteral("&Browse..."), this);
  Place(ButtonBrowseInput, 301, 100, 75, 21);
  connect(ButtonBrowseInput, &QPushButton::clicked, this, [this] { ButtonBrowseInputClick(); });

  Label1 = MakeGrowingLabel(this, QStringLiteral("Output WAV file:"), 12, 132, 91);
  EditOutput = MakeFileEdit(this, 12, 148);
  ButtonBrowseOutput = new QPushButton(QStringLiteral("B&rowse..."), this);
  Place(ButtonBrowseOutput, 301, 148, 75, 21);
  connect(ButtonBrowseOutput, &QPushButton::clicked, this, [this] { ButtonBrowseOutputClick(); });

  const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
  Label5 = MakeLabel(this, QStringLiteral("Resample to &fq:"), 12, 180, 141, 13, centred);
  LabelInSR = MakeInputInfoLabel(this, 11, 200, 56);
  ComboBoxFq = new QComboBox(this);
  Place(ComboBoxFq, 70, 196, 83, 21);
  // The field is editable so any rate can be typed, but NoInsert keeps typed values out of the
  // preset list.
  ComboBoxFq->setEditable(true);
  ComboBoxFq->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxFq->addItems(
      {"8000", "11025", "16000", "22050", "32000", "44100", "48000", "88200", "96000", "192000"});
  Label5->setBuddy(ComboBoxFq);

  Label3 = MakeLabel(this, QStringLiteral("Output bit &depth:"), 160, 180, 116, 13, centred);
  LabelInBit = MakeInputInfoLabel(this, 155, 200, 49);
  ComboBoxBit = new QComboBox(this);
  Place(ComboBoxBit, 208, 196, 68, 21);
  ComboBoxBit->addItems({"8 bit", "16 bit", "24 bit", "32 bit (float)", "64 bit (float)"});
  Label3->setBuddy(ComboBoxBit);

  Label4 = MakeLabel(this, QStringLiteral("&Quality:"), 288, 180, 92, 13, centred);
  ComboBoxQ = new QComboBox(this);
  Place(ComboBoxQ, 288, 196, 88, 21);
  ComboBoxQ->addItems({"Very low", "Low", "Medium", "High", "Very high"});
  Label4->setBuddy(ComboBoxQ);

  Label6 = MakeLabel(this, QStringLiteral("Set &sample fq:"), 12, 220, 141, 13, centred);
  EditOutSR = new QLineEdit(this);
  Place(EditOutSR, 70, 236, 83, 21);
  Label6->setBuddy(EditOutSR);

  Button1 = new QPushButton(QStringLiteral("&Perform Quellton"), this);
  Place(Button1, 140, 272, 108, 21);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  ButtonBatch = new QPushButton(QStringLiteral("B&atch"), this);
  Place(ButtonBatch, 316, 272, 60, 21);
  connect(ButtonBatch, &QPushButton::clicked, this, [this] { ButtonBatchClick(); });

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { Image1Click(); });

  // Files dropped anywhere on the window come to the window itself, also
  // over the two fields that would otherwise take their names as text.
  setAcceptDrops(true);
  EditOutSR->setAcceptDrops(false);
  ComboBoxFq->lineEdit()->setAcceptDrops(false);

  FormCreate();
  // Connected only after FormCreate. The initial selection of item 5 therefore never reaches
  // ComboBoxFqChange, which is why FormCreate copies the text itself.
  connect(ComboBoxFq, &QComboBox::editTextChanged, this, [this] { ComboBoxFqChange(); });
}

void TFormMain::FormCreate() {
  // Index 5 is "44100", so EditOutSR starts at "44100"; index 1 below is "16 bit" and index 2 of
  // ComboBoxQ is "Medium".
  ComboBoxFq->setCurrentIndex(5);
  // Selecting an item from code raises no change handler here, so the set
  // rate is copied by hand.
  EditOutSR->setText(ComboBoxFq->currentText());
  ComboBoxBit->setCurrentIndex(1);
  ComboBoxQ->setCurrentIndex(2);
  InputRate = 0;
  InputBits = 0;
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // The window is disabled only while Convert or a batch runs. The processEvents calls made during
  // that time can deliver a close request, which is ignored here.
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  // The drop target is worked out once on entry and cached, so that dragMoveEvent, which fires on
  // every mouse move, does not list folders again.
  DragInput = event->mimeData()->hasUrls() ? DroppedInput(event->mimeData()->urls()) : QString();
  if (DragInput.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
  if (DragInput.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
  const QString input =
      event->mimeData()->hasUrls() ? DroppedInput(event->mimeData()->urls()) : QString();
  // The drop computes its input afresh from its own URLs, and the cache is cleared so that no
  // stale value remains for the next drag.
  DragInput.clear();
  if (input.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Local file paths from URLs use forward slashes; native separators keep the field consistent
  // with names chosen in the dialog.
  TakeInputFile(QDir::toNativeSeparators(input));
}

QString TFormMain::DroppedInput(const QList<QUrl>& urls) {
  QStringList files;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  // A single file is returned even when it is not a ".wav" file: dropping "notes.txt" alone makes
  // it the input, and ReadInputInfo then reports the error. Dropping "notes.txt" together with
  // "take.wav" gives "take.wav".
  if (files.size() == 1 && QFileInfo(files.first()).isFile())
    return QFileInfo(files.first()).absoluteFilePath();
  // The batch's rule: a name that ends in ".wav" in any letter case.
  const auto isWav = [](const QString& name) {
    return name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
  };
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (info.isFile() && isWav(info.fileName())) return info.absoluteFilePath();
    if (!info.isDir()) continue;
    const QDir folder(info.absoluteFilePath());
    // Only the folder's own files are listed, sorted by name, not its subfolders. A dropped folder
    // holding "b.wav" and "a.wav" gives "a.wav".
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
      if (isWav(name)) return folder.absoluteFilePath(name);
    }
  }
  return QString();
}

std::unique_ptr<QFileDialog> TFormMain::MakeOpenDialog() {
  std::unique_ptr<QFileDialog> dialog =
      MakeFileDialog(this, QStringLiteral("Please, select WAV file you want to convert"));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // The open dialog starts in the folder where the last input was taken, even across runs; with
  // nothing remembered, the dialog keeps its default folder.
  const QString remembered = ReadRegString(kRegKey, kInFolderName);
  if (!remembered.isEmpty()) dialog->setDirectory(ExtractFilePath(remembered));
  return dialog;
}

std::unique_ptr<QFileDialog> TFormMain::MakeSaveDialog() {
  std::unique_ptr<QFileDialog> dialog =
      MakeFileDialog(this, QStringLiteral("Please, select WAV filename to save result"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The save dialog starts in the input's folder and preselects the current output name, so
  // accepting it at once keeps the proposal.
  if (!SaveDialogFolder.isEmpty()) dialog->setDirectory(SaveDialogFolder);
  if (!EditOutput->text().isEmpty()) dialog->selectFile(EditOutput->text());
  return dialog;
}

void TFormMain::ButtonBrowseInputClick() {
  const std::unique_ptr<QFileDialog> dialog = MakeOpenDialog();
  if (dialog->exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog->selectedFiles();
  // An accepted dialog with no selection changes nothing.
  if (chosen.isEmpty()) return;
  TakeInputFile(QDir::toNativeSeparators(chosen.first()));
}

void TFormMain::OpenCommandLineFile(const QString& argument) {
  // A relative argument is resolved against the current folder before it is used.
  TakeInputFile(QDir::toNativeSeparators(QFileInfo(argument).absoluteFilePath()));
}

void TFormMain::TakeInputFile(const QString& fileName) {
  // A refused name leaves the fields, the remembered folder and InputRate and InputBits as they
  // were.
  if (RefuseBankName(fileName)) return;
  EditInput->setText(fileName);
  EditOutput->setText(ChangeFileExt(fileName, QStringLiteral("_kvx.wav")));
  const QString folder = ExtractFilePath(fileName);
  // The folder is stored for the next run's open dialog and kept for this run's save dialog.
  WriteRegString(kRegKey, kInFolderName, folder);
  SaveDialogFolder = folder;
  // The format is read last, so a failure clears InputRate and InputBits but leaves the new names
  // showing.
  ReadInputInfo();
}

void TFormMain::ButtonBrowseOutputClick() {
  const std::unique_ptr<QFileDialog> dialog = MakeSaveDialog();
  if (dialog->exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return;
  const QString output = QDir::toNativeSeparators(chosen.first());
  if (RefuseBankName(output)) return;
  EditOutput->setText(output);
}

bool TFormMain::RefuseBankName(const QString& fileName) {
  // The check runs on the same system bytes that are handed to the engine library, not on the
  // displayed text.
  if (!ReadAsBankName(FileNameBytes(fileName).toStdString())) return false;
  ShowErrorBox(this,
               QStringLiteral("Names containing \">\" cannot be used:\r\"") + fileName +
                   QStringLiteral("\"\rPlease, rename the file or its folder, or choose "
                                  "another one."),
               QStringLiteral("Invalid file name"));
  return true;
}

void TFormMain::ReadInputInfo() {
  TKvxErrorInfo info;
  int32_t rate = 0;
  int32_t bits = 0;
  kvx_getWAVInfo(FileNameBytes(EditInput->text()).constData(), &rate, &bits, &info);
  // A failed read zeroes both values, so Button1Click and the batch refuse to start until a
  // readable input is taken.
  if (info.Failed != 0) {
    LabelInSR->clear();
    LabelInBit->clear();
    InputRate = 0;
    InputBits = 0;
    ShowErrorBox(this, QStringLiteral("Error accessing selected file:\r") + ErrorText(info),
                 QStringLiteral("Error"));
    return;
  }
  InputRate = rate;
  InputBits = bits;
  // For example "44100 »" beside the rate combo and "16 bit »" beside the bit-depth combo.
  LabelInSR->setText(QString::number(rate) + QLatin1Char(' ') + kGuillemet);
  LabelInBit->setText(QString::number(bits) + QStringLiteral(" bit ") + kGuillemet);
}

void TFormMain::ComboBoxFqChange() {
  const std::optional<double> rate = ParseFloat(ComboBoxFq->currentText());
  // Text that does not parse, such as a half-typed value, leaves EditOutSR unchanged; a rounding
  // that yields no value does the same.
  if (!rate) return;
  const std::optional<int64_t> rounded = RoundHalfEven(*rate);
  if (rounded) EditOutSR->setText(QString::number(*rounded));
}

void TFormMain::Button1Click() {
  // Both values are non-zero only after the last input read succeeded.
  if (InputRate == 0 || InputBits == 0) {
    ShowErrorBox(this, QStringLiteral("Please, specify valid WAV file to convert first!"),
                 QStringLiteral("No input file selected"));
    return;
  }
  double resampleRate = 0;
  int32_t setRate = 0;
  if (!ReadRates(resampleRate, setRate)) return;
  // ReadRates has already ensured setRate is at least 2000, so the division is safe. The division
  // is integer and compares the set rate, not the resample rate. An input of 96000 with a set rate
  // of 11025 gives 8 and passes; with 8000 it gives 12 and is refused.
  if (setRate < InputRate && InputRate / setRate > kMaxDownsampling) {
    ShowErrorBox(this,
                 QStringLiteral("Downsampling ratio is too high!\rPlease, perform necessary "
                                "downsampling in several steps."),
                 QStringLiteral("Downsampling ratio too high"));
    return;
  }
  const int32_t outputBits = OutputBits();
  // The comparison is exact on doubles: a 44100 input with a resample rate of 44100 is refused,
  // while 44100.5 passes.
  if (static_cast<double>(InputRate) == resampleRate) {
    ShowErrorBox(this, QStringLiteral("Input and output sample rates must be different!"),
                 QStringLiteral("Sample rates are equal"));
    return;
  }
  // Writing the result over the file being read would destroy the input
  // before it is converted.
  if (SameFile(EditInput->text(), EditOutput->text())) {
    ShowErrorBox(this,
                 QStringLiteral("Output file cannot be the input file itself!\rPlease, choose "
                                "another output file name."),
                 QStringLiteral("Invalid output file"));
    return;
  }
  Convert(setRate, outputBits, resampleRate);
}

bool TFormMain::ReadRates(double& resampleRate, int32_t& setRate) {
  const QString invalidRate = QStringLiteral("Invalid sample rate");
  const std::optional<double> resample = ParseFloat(ComboBoxFq->currentText());
  // The resample rate may have a fraction; a value that does not parse or lies outside [2000,
  // 500000] stops the check before the set rate is read.
  if (!resample || *resample < kMinRate || *resample > kMaxRate) {
    ShowErrorBox(this, QStringLiteral("Invalid \"resample to\" sample rate specified!"),
                 invalidRate);
    return false;
  }
  const std::optional<int32_t> set = ParseInt(EditOutSR->text());
  // The set rate must parse as an integer and meet the same bounds; its message differs so the
  // user can tell which field is at fault.
  if (!set || *set < kMinRate || *set > kMaxRate) {
    ShowErrorBox(this, QStringLiteral("Invalid \"set to\" sample rate specified!"), invalidRate);
    return false;
  }
  resampleRate = *resample;
  setRate = *set;
  return true;
}

int32_t TFormMain::OutputBits() const {
  const int index = ComboBoxBit->currentIndex();
  // currentIndex is -1 when no item is selected, and any index outside 0..4 falls back to index 1,
  // giving 16 bits.
  return kOutputBits[index >= 0 && index < 5 ? index : 1];
}

void TFormMain::Convert(int32_t setRate, int32_t outputBits, double resampleRate) {
  // The progress pointer must be declared before the scope object so that it outlives it (see
  // TConversionScope).
  std::unique_ptr<TFormProgress> progress = std::make_unique<TFormProgress>(this);
  TConversionScope scope(this, progress);
  setEnabled(false);
  progress->show();
  // Events are processed so the progress window appears and the disabled state shows before the
  // conversion call starts.
  QApplication::processEvents();

  const QByteArray input = FileNameBytes(EditInput->text());
  const QByteArray output = FileNameBytes(EditOutput->text());
  TKvxErrorInfo info;
  // The quality index is passed as the combo index. The progress window serves as the callback's
  // context and supplies its cancel flag.
  kvx_execute2(input.constData(), output.constData(), setRate, outputBits,
               ComboBoxQ->currentIndex(), 1, resampleRate, progress->CancelFlag(), ProgressCallback,
               progress.get(), &info);
  // A cancel without a failure record shows no message; the scope then simply restores the window.
  if (info.Failed != 0) {
    // The main window is disabled here; the box belongs to the progress
    // window so that it can be answered.
    ShowErrorBox(
        progress.get(),
        QStringLiteral("Error occured while converting selected file:\r") + ErrorText(info),
        QStringLiteral("Error"));
  }
}

void TFormMain::Image1Click() {
  // The dialog lives on the stack and runs modally; it is destroyed when exec returns.
  TFormAbout about(this);
  about.exec();
}
