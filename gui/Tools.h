// Helpers shared by Quellton's windows: the remembered settings, number
// parsing that ignores the locale, the one message box every window uses,
// file-name pieces, and the look every window shares (a stretched picture
// drawn in code behind transparent labels).
#pragma once

#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "gui/Backdrop.h"

// ---- Settings --------------------------------------------------------------

// The settings key of Quellton: organisation "Miranthe", application
// "Quellton", in the user's scope.
inline constexpr char kRegKey[] = "Miranthe/Quellton";

// Reads the string value `valueName` under `key` ("organisation/application").
// Any failure (no store, no value) gives the empty string; the stored type
// is ignored.
QString ReadRegString(const QString& key, const QString& valueName);

// Stores `value` as `valueName` under `key`. Failures are silent.
void WriteRegString(const QString& key, const QString& valueName, const QString& value);

// ---- Numbers ---------------------------------------------------------------

// Floating-point text: leading blanks, optional sign, digits with an
// optional decimal point followed by digits (the point is always '.'), an
// optional exponent ('E' or 'e', optional sign, digits). Nothing may follow.
// Empty text, anything else, or a value beyond the range of a double fails.
std::optional<double> ParseFloat(const QString& text);

// Integer text: leading blanks, optional sign, digits, nothing after; the
// value must fit in 32 bits.
std::optional<int32_t> ParseInt(const QString& text);

// Nearest integer, halves to the even neighbour (22050.5 -> 22050,
// 22051.5 -> 22052). Empty when the result does not fit in 64 bits.
std::optional<int64_t> RoundHalfEven(double value);

// ---- Message box -----------------------------------------------------------

// Shows `text` with `caption`, the error icon and an OK button, modal over
// `parent`. A carriage return in `text` is a line break on screen.
void ShowErrorBox(QWidget* parent, const QString& text, const QString& caption);

// While set, ShowErrorBox hands text and caption to `capture` instead of
// showing anything; for tests. Pass an empty function to restore.
using TMessageCapture = std::function<void(const QString& text, const QString& caption)>;
void SetMessageCapture(TMessageCapture capture);

// ---- File names ------------------------------------------------------------

// Everything up to and including the last separator ('/' or '\\'), or empty.
QString ExtractFilePath(const QString& fileName);
// The part after the last separator.
QString ExtractFileName(const QString& fileName);
// `fileName` with its extension (from the last dot of the name part) replaced
// by `extension`; an extension is added when there is none.
QString ChangeFileExt(const QString& fileName, const QString& extension);
// The bytes to hand to the engine library for a file name.
QByteArray FileNameBytes(const QString& fileName);
// True when the engine library would not take `fileName` (system bytes) for
// the disk file of that name: its file opener reads a ">" as the step from
// a file bank into a file stored inside it.
bool ReadAsBankName(std::string_view fileName);
// True when both names lead to the same file (after resolving links and
// relative parts); a name that does not exist is compared by its absolute path.
bool SameFile(const QString& a, const QString& b);

// True when `text` matches `pattern`, character by character and
// case-sensitively: "*" matches any run of characters (the empty run too),
// "?" exactly one, every other character only itself.
bool WildcardMatch(std::string_view text, std::string_view pattern);

// ---- Look ------------------------------------------------------------------

// The background pictures (TBackdrop, DrawBackdrop) come with this unit.
// A picture control: paints its background picture stretched over its whole
// area, drawn anew for the device pixel ratio of the screen it is on, or
// nothing when it has none; reports clicks.
class TImage : public QWidget {
 public:
  explicit TImage(QWidget* parent);
  void SetBackdrop(TBackdrop kind);
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<TBackdrop> backdrop_;
  QImage picture_;  // the backdrop as last drawn, at its device pixel ratio
  bool pressed_ = false;
};

// The shared set-up of every Quellton window: fixed client size, the font
// (Tahoma 8 pt at a fixed pixel size, no scaling), opaque painting.
void PrepareForm(QWidget* form, int clientWidth, int clientHeight);

// A transparent label at a fixed place: white bold text over the picture.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// A label like MakeLabel, 13 pixels high, that stays at its place but grows
// to the right when its text needs more room than the design width (fonts
// differ between systems).
QLabel* MakeGrowingLabel(QWidget* parent, const QString& caption, int left, int top, int width);

// Places `widget` at left, top with width × height (pixels).
void Place(QWidget* widget, int left, int top, int width, int height);

// Moves the top-level `window` so that it is centred on `owner` (or on the
// screen when `owner` is null).
void CentreOn(QWidget* window, QWidget* owner);
