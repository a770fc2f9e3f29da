#include "gui/Tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

// ---- Settings --------------------------------------------------------------

namespace {

// Splits "organisation/application"; a key without a slash names the
// organisation only.
std::pair<QString, QString> SplitKey(const QString& key) {
  const qsizetype slash = key.indexOf(QLatin1Char('/'));
  if (slash < 0) return {key, QString()};
  return {key.left(slash), key.mid(slash + 1)};
}

}  // namespace

QString ReadRegString(const QString& key, const QString& valueName) {
  const auto [organisation, application] = SplitKey(key);
  QSettings settings(QSettings::UserScope, organisation, application);
  if (settings.status() != QSettings::NoError) return QString();
  const QVariant value = settings.value(valueName);
  if (!value.isValid()) return QString();
  return value.toString();
}

void WriteRegString(const QString& key, const QString& valueName, const QString& value) {
  const auto [organisation, application] = SplitKey(key);
  QSettings settings(QSettings::UserScope, organisation, application);
  settings.setValue(valueName, value);
  settings.sync();  // a failure shows in status(), which nobody is told about
}

// ---- Numbers ---------------------------------------------------------------

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(const std::string& s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

size_t SkipBlanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

}  // namespace

std::optional<double> ParseFloat(const QString& text) {
  const std::string s = text.toStdString();
  size_t i = SkipBlanks(s);
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // std::from_chars takes a minus sign but no plus sign.
  if (start < s.size() && s[start] == '+') start = i;
  const size_t integerEnd = SkipDigits(s, i);
  size_t digits = integerEnd - i;
  i = integerEnd;
  if (i < s.size() && s[i] == '.') {
    const size_t fractionEnd = SkipDigits(s, i + 1);
    if (fractionEnd == i + 1) return std::nullopt;  // a point needs digits after it
    digits += fractionEnd - (i + 1);
    i = fractionEnd;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exponentEnd = SkipDigits(s, i);
    if (exponentEnd == i) return std::nullopt;
    i = exponentEnd;
  }
  if (i != s.size()) return std::nullopt;

  // The text is known to be well formed; from_chars reads it without
  // consulting the locale.
  double value = 0;
  const auto [end, error] =
      std::from_chars(s.data() + start, s.data() + s.size(), value, std::chars_format::general);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseInt(const QString& text) {
  const std::string s = text.toStdString();
  size_t i = SkipBlanks(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t end = SkipDigits(s, i);
  if (end == i || end != s.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < end; ++i) {
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int64_t> RoundHalfEven(double value) {
  // 2^63: every double below it in magnitude rounds to a value that fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(std::fabs(value) < kLimit)) return std::nullopt;
  const double lower = std::floor(value);
  const double excess = value - lower;  // exact for doubles
  double rounded = lower;
  if (excess > 0.5) {
    rounded = lower + 1;
  } else if (excess == 0.5) {
    rounded = std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
  }
  if (!(std::fabs(rounded) < kLimit)) return std::nullopt;
  return static_cast<int64_t>(rounded);
}

// ---- Message box -----------------------------------------------------------

namespace {

TMessageCapture& MessageCapture() {
  static TMessageCapture capture;
  return capture;
}

}  // namespace

void SetMessageCapture(TMessageCapture capture) { MessageCapture() = std::move(capture); }

void ShowErrorBox(QWidget* parent, const QString& text, const QString& caption) {
  if (MessageCapture()) {
    MessageCapture()(text, caption);
    return;
  }
  // A box over a disabled window would be disabled too and could not be
  // answered.
  if (parent != nullptr && !parent->isEnabled()) parent = nullptr;
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QMessageBox box(QMessageBox::Critical, caption, shown, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// ---- File names ------------------------------------------------------------

namespace {

// Only '/' separates folders on POSIX systems, where '\\' is an ordinary
// character of a file name: the checks made here must judge the same file
// that the engine opens.
qsizetype LastSeparator(const QString& fileName) {
#if defined(_WIN32)
  return std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
#else
  return fileName.lastIndexOf(QLatin1Char('/'));
#endif
}

}  // namespace

QString ExtractFilePath(const QString& fileName) {
  return fileName.left(LastSeparator(fileName) + 1);
}

QString ExtractFileName(const QString& fileName) {
  return fileName.mid(LastSeparator(fileName) + 1);
}

QString ChangeFileExt(const QString& fileName, const QString& extension) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= LastSeparator(fileName)) return fileName + extension;
  return fileName.left(dot) + extension;
}

QByteArray FileNameBytes(const QString& fileName) { return QFile::encodeName(fileName); }

bool ReadAsBankName(std::string_view fileName) {
  return fileName.find('>') != std::string_view::npos;
}

bool SameFile(const QString& a, const QString& b) {
  const QFileInfo first(a);
  const QFileInfo second(b);
  if (first.exists() != second.exists()) return false;
  if (first.exists()) return first.canonicalFilePath() == second.canonicalFilePath();
  return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

namespace {

// Matches text from position i against pattern from position j. A run of
// "*" tries every place where the character after it could match.
bool MatchFrom(std::string_view text, size_t i, std::string_view pattern, size_t j) {
  while (j < pattern.size()) {
    char c = pattern[j];
    if (c == '*') {
      while (j < pattern.size() && pattern[j] == '*') ++j;
      if (j == pattern.size()) return true;
      c = pattern[j];
      for (size_t k = i; k < text.size(); ++k) {
        if ((text[k] == c || c == '?') && MatchFrom(text, k, pattern, j)) return true;
      }
      return false;
    }
    if (i >= text.size() || (text[i] != c && c != '?')) return false;
    ++i;
    ++j;
  }
  return i == text.size();
}

}  // namespace

bool WildcardMatch(std::string_view text, std::string_view pattern) {
  return MatchFrom(text, 0, pattern, 0);
}

// ---- Look ------------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetBackdrop(TBackdrop kind) {
  backdrop_ = kind;
  picture_ = QImage();
  // The picture covers the whole control: nothing behind it is painted.
  // Without one the control is a transparent hot spot.
  setAttribute(Qt::WA_OpaquePaintEvent);
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  if (!backdrop_) return;
  // Drawn for the screen the window is on now: moved to a screen of
  // another scale, it is drawn again rather than stretched.
  const qreal ratio = devicePixelRatioF();
  if (picture_.isNull() || picture_.devicePixelRatio() != ratio)
    picture_ = DrawBackdrop(*backdrop_, ratio);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), picture_);
}

void TImage::mousePressEvent(QMouseEvent* event) { pressed_ = event->button() == Qt::LeftButton; }

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click && OnClick) OnClick();
}

void PrepareForm(QWidget* form, int clientWidth, int clientHeight) {
  form->setFixedSize(clientWidth, clientHeight);
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);  // 8 pt at 96 dots per inch, whatever the screen says
  form->setFont(font);
  form->setAttribute(Qt::WA_OpaquePaintEvent);
  form->setAutoFillBackground(false);
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height,
                  Qt::Alignment alignment) {
  auto* label = new QLabel(caption, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  label->setAutoFillBackground(false);
  label->setAlignment(alignment);
  Place(label, left, top, width, height);
  return label;
}

QLabel* MakeGrowingLabel(QWidget* parent, const QString& caption, int left, int top, int width) {
  QLabel* label = MakeLabel(parent, caption, left, top, width, 13);
  const int needed = label->sizeHint().width();
  if (needed > width) Place(label, left, top, needed, 13);
  return label;
}

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
}

void CentreOn(QWidget* window, QWidget* owner) {
  QRect area;
  if (owner != nullptr) {
    area = owner->geometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  const QSize size = window->size();
  window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}
