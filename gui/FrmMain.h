// Quellton's main window: pick an input WAV file (its rate and bit depth are
// shown at once), an output name, the rate to resample to, the rate to write
// into the header, the output bit depth and the quality, then convert
// through the engine library while the progress window is up.
#pragma once

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/Tools.h"
#include "gui/kvxtypes.h"

class TFormMain : public QWidget {
 public:
  TFormMain();

  void FormCreate();
  void ButtonBrowseInputClick();
  // Takes a file named on the command line (relative to the current folder)
  // as the input, as if it had been chosen with ButtonBrowseInput.
  void OpenCommandLineFile(const QString& argument);
  void ButtonBrowseOutputClick();
  // Copies the typed target rate, rounded half to even, into EditOutSR.
  void ComboBoxFqChange();
  // Checks the choices in order, each failure with its own message, then
  // converts.
  void Button1Click();
  // Opens the About window; F1 does too.
  void Image1Click();
  // Converts every WAV file of the input file's folder (and its subfolders)
  // in place, keeping each original under a renamed name.
  void ButtonBatchClick();

  // Appends the full names of the WAV files in `folder` (ending in a
  // separator), and in its subfolders when `scanSubfolders`, in the order the
  // file system lists them. False, after "Error locating files!", when a
  // folder cannot be listed: the batch must stop. Names are the system's
  // bytes. A step of the batch, callable on its own.
  bool CollectWavFiles(const std::string& folder, std::vector<std::string>& list,
                       bool scanSubfolders);

  // The input file's format as last read; 0 when there is no valid input.
  int32_t CurrentInputRate() const { return InputRate; }
  int32_t CurrentInputBits() const { return InputBits; }

  TImage* BackgroundImage;
  TImage* Image1;  // About hot spot, no picture of its own
  QLabel* Label2;
  QLineEdit* EditInput;
  QPushButton* ButtonBrowseInput;
  QLabel* Label1;
  QLineEdit* EditOutput;
  QPushButton* ButtonBrowseOutput;
  QLabel* Label5;
  QLabel* LabelInSR;
  QComboBox* ComboBoxFq;
  QLabel* Label3;
  QLabel* LabelInBit;
  QComboBox* ComboBoxBit;
  QLabel* Label4;
  QComboBox* ComboBoxQ;
  QLabel* Label6;
  QLineEdit* EditOutSR;
  QPushButton* Button1;
  QPushButton* ButtonBatch;
  // The file dialogs (OpenDialog, SaveDialog) exist only while they are up:
  // a dialog kept in the background watches its folder, and a batch that
  // renames and writes thousands of files there would feed it every change.
  // Made by MakeOpenDialog and MakeSaveDialog.

 protected:
  // A disabled window (a conversion is running) does not close.
  void closeEvent(QCloseEvent* event) override;
  // Files and folders dropped on the window (from a file manager): the
  // input they name (DroppedInput) is taken as if chosen with
  // ButtonBrowseInput. A drop that names none is refused.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The input file a drop of `urls` names, full, or empty when it names
  // none: a single file as it is (its reading judges it, as for a file
  // chosen in the dialog); otherwise the first WAV file in the order
  // dropped, where a folder gives its own first WAV file by name, so that
  // "B&atch" then works on that folder. Only local files count.
  static QString DroppedInput(const QList<QUrl>& urls);
  // Shows `fileName` (full) as the input, proposes an output beside it,
  // remembers its folder and reads its format. A name the engine would read
  // as a file bank's item is refused and changes nothing.
  void TakeInputFile(const QString& fileName);
  // True, after a message, when the engine would take `fileName` for a file
  // inside a file bank rather than the disk file chosen.
  bool RefuseBankName(const QString& fileName);
  std::unique_ptr<QFileDialog> MakeOpenDialog();
  std::unique_ptr<QFileDialog> MakeSaveDialog();
  // Asks the engine library for the input file's format and shows it.
  void ReadInputInfo();
  // Runs one conversion under a progress window; the checks have passed.
  void Convert(int32_t setRate, int32_t outputBits, double resampleRate);
  // Reads the rate to resample to and the rate to set, showing the message
  // of the first that does not parse or lies out of range.
  bool ReadRates(double& resampleRate, int32_t& setRate);
  // The output bits chosen in ComboBoxBit.
  int32_t OutputBits() const;

  int32_t InputRate = 0;  // Hz; 0 = no valid input
  int32_t InputBits = 0;  // bits per sample; 0 = no valid input
  // Where the save dialog starts: the input file's folder.
  QString SaveDialogFolder;
  // What the drag now over the window would give (DroppedInput).
  QString DragInput;
};

// Text of the library's error record: at most its 128 characters, up to the
// first NUL.
QString ErrorText(const TKvxErrorInfo& info);
