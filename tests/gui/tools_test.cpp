/*
 * Tests the Tools helpers: the strict number parsers, half-even rounding, file-name splitting,
 * same-file checks, the settings store, the error box and wildcard matching. Each table-driven
 * test runs its cases under SCOPED_TRACE, so a failure names its input. The settings tests rely on
 * the temporary user-scope folder that the test main sets up, and one of them redirects that
 * folder and then restores it. The error-box tests answer the modal box through WhenModal, armed
 * before the box is shown.
 */
#include "gui/Tools.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <clocale>
#include <optional>

#include "tests/gui/guitestsupport.h"
#include "tests/support/tempdir.h"

namespace kvx::test {
namespace {

// One input and the value ParseFloat must give for it, or nullopt where the whole text must be
// rejected.
struct FloatCase {
  const char* text;
  std::optional<double> value;
};

TEST(ParseFloat, AcceptsBlanksSignDigitsPointAndExponentOnly) {
  // The table fixes the grammar: leading spaces, one optional sign, digits with a point that must
  // be followed by a digit, and an optional exponent with digits. A tab, comma, trailing blank,
  // hex, inf, nan or a value beyond a double is rejected.
  const FloatCase cases[] = {
      {"44100", 44100.0},
      {"44100.5", 44100.5},
      {"  22050.25", 22050.25},
      {"4.41e4", 44100.0},
      {"4.41E+4", 44100.0},
      {"441000e-1", 44100.0},
      {"+48000", 48000.0},
      {"-2.5", -2.5},
      {".5", 0.5},
      {"0", 0.0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"48000 ", std::nullopt},  // nothing may trail, blanks neither
      {"44,1", std::nullopt},
      {"1,5", std::nullopt},
      {"5.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {"+", std::nullopt},
      {"--1", std::nullopt},
      {"\t1", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},  // beyond a double
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFloat(QString::fromLatin1(c.text)), c.value);
  }
}

// Switches both the Qt default locale and the C numeric locale to German, whose decimal separator
// is a comma, and checks that a point is still taken and a comma still refused.
TEST(ParseFloat, IgnoresTheLocale) {
  const QLocale previousDefault;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // A null argument only queries. The result is copied because a later setlocale call may
  // overwrite the string it points to.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  // Present on most systems; when it is not, the Qt default still differs.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(ParseFloat(QStringLiteral("22050.5")), 22050.5);
  EXPECT_EQ(ParseFloat(QStringLiteral("22050,5")), std::nullopt);
  // Both locales are put back for the tests that follow; the checks above are EXPECTs, so this
  // line runs even when they fail.
  std::setlocale(LC_NUMERIC, saved.c_str());
  QLocale::setDefault(previousDefault);
}

// Only spaces, one sign and digits are accepted, and the int32 limits are exact: 2147483647
// passes, while 2147483648 gives nullopt instead of wrapping.
TEST(ParseInt, AcceptsBlanksSignAndDigitsOnly) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"44100", 44100},
      {"  8000", 8000},
      {"+500000", 500000},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},  // beyond 32 bits
      {"99999999999999999999", std::nullopt},
      {"44100.0", std::nullopt},
      {"4.41e4", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12 ", std::nullopt},
      {"1 2", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt(QString::fromLatin1(c.text)), c.value);
  }
}

// A half goes to the even neighbour, as in 22050.5 to 22050 and 22051.5 to 22052, and negatives
// mirror this (-2.5 to -2). A value outside int64 gives nullopt.
TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
  const struct {
    double value;
    std::optional<int64_t> rounded;
  } cases[] = {
      {22050.5, 22050},
      {22051.5, 22052},
      {22050.49, 22050},
      {22050.51, 22051},
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-2.6, -3},
      {44100.0, 44100},
      {1e300, std::nullopt},  // does not fit in 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundHalfEven(c.value), c.rounded);
  }
}

// Only a forward slash separates folders, and the extension is taken from the last dot of the name
// part, so a dot in a folder is never used.
TEST(FileNames, SplitAndReplaceTheExtension) {
  EXPECT_EQ(ExtractFilePath(QStringLiteral("/a/b/song.wav")), QStringLiteral("/a/b/"));
  // A backslash is an ordinary character of a file name here.
  EXPECT_EQ(ExtractFilePath(QStringLiteral("/a/sub\\keep.wav")), QStringLiteral("/a/"));
  EXPECT_EQ(ExtractFileName(QStringLiteral("/a/sub\\keep.wav")), QStringLiteral("sub\\keep.wav"));
  // Here the name is b.c\song, since the backslash is no separator; its last dot gives
  // /a/b_kvx.wav.
  EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/b.c\\song"), QStringLiteral("_kvx.wav")),
            QStringLiteral("/a/b_kvx.wav"));
  EXPECT_EQ(ExtractFilePath(QStringLiteral("song.wav")), QString());
  EXPECT_EQ(ExtractFileName(QStringLiteral("/a/b/song.wav")), QStringLiteral("song.wav"));
  EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/song.wav"), QStringLiteral("_kvx.wav")),
            QStringLiteral("/a/song_kvx.wav"));
  EXPECT_EQ(ChangeFileExt(QStringLiteral("/a.b/song"), QStringLiteral("_kvx.wav")),
            QStringLiteral("/a.b/song_kvx.wav"));
  // Only the last extension is replaced.
  EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/x.tar.wav"), QStringLiteral("_kvx.wav")),
            QStringLiteral("/a/x.tar_kvx.wav"));
}

// SameFile compares the files that names reach, not their texts: a ./ segment, a relative name and
// a symbolic link all reach in.wav.
TEST(FileNames, SameFileSeesThroughRelativeNamesAndLinks) {
  TempDir dir;
  WriteFileText(dir / "in.wav", "x");
  ASSERT_TRUE(QFile::link(QString::fromStdString(dir / "in.wav"),
                          QString::fromStdString(dir / "link.wav")));
  const QString in = QString::fromStdString(dir / "in.wav");
  EXPECT_TRUE(SameFile(in, in));
  EXPECT_TRUE(SameFile(in, QString::fromStdString(dir.Path() + "/./in.wav")));
  EXPECT_TRUE(SameFile(in, QStringLiteral("in.wav")));  // the folder is the current one
  EXPECT_TRUE(SameFile(in, QString::fromStdString(dir / "link.wav")));
  EXPECT_FALSE(SameFile(in, QString::fromStdString(dir / "in_kvx.wav")));
  // IN.wav was never created, so it must not match, even though only the case differs.
  EXPECT_FALSE(SameFile(in, QString::fromStdString(dir / "IN.wav")));
}

// An unset value reads as an empty string, and a second write replaces the first.
TEST(Settings, ValueIsWrittenAndReadBackInTheUsersStore) {
  EXPECT_EQ(ReadRegString(kRegKey, QStringLiteral("NoSuchValue")), QString());
  WriteRegString(kRegKey, QStringLiteral("InFolderName"), QStringLiteral("/music/old/"));
  WriteRegString(kRegKey, QStringLiteral("InFolderName"), QStringLiteral("/music/new/"));
  EXPECT_EQ(ReadRegString(kRegKey, QStringLiteral("InFolderName")), QStringLiteral("/music/new/"));
  // Organisation "Miranthe", application "Quellton", user scope.
  EXPECT_TRUE(QFile::exists(SettingsFolder() + QStringLiteral("/Miranthe/Quellton.conf")));
  // Another application's store does not see it.
  EXPECT_EQ(ReadRegString(QStringLiteral("Miranthe/Other"), QStringLiteral("InFolderName")),
            QString());
}

TEST(Settings, AFailedWriteIsSilent) {
  TempDir dir;
  // A folder where the settings file should be makes writing it fail.
  const QString blocked = QString::fromStdString(dir.Path());
  // Points the user-scope native store into the temporary folder, away from the run's folder.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocked);
  ASSERT_TRUE(QDir(blocked).mkpath(QStringLiteral("Miranthe/Quellton.conf")));
  WriteRegString(kRegKey, QStringLiteral("InFolderName"), QStringLiteral("/x/"));
  // The failed write shows no message box and leaves nothing to read back.
  EXPECT_EQ(ReadRegString(kRegKey, QStringLiteral("InFolderName")), QString());
  // Restores the run's settings folder for the tests that follow.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder());
}

TEST(ShowErrorBox, ShowsErrorIconOkButtonAndLineBreaks) {
  QWidget owner;
  owner.show();
  bool seen = false;
  // Armed before ShowErrorBox, which blocks in the box's event loop until the action clicks Ok.
  WhenModal([&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    // Set only after the ASSERT, so a modal window that is not a QMessageBox leaves it false and
    // the final check fails as well.
    seen = true;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Caption"));
    // The \r passed in comes back as \n: ShowErrorBox turns carriage returns into line breaks.
    EXPECT_EQ(box->text(), QStringLiteral("First line\nsecond line"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    box->button(QMessageBox::Ok)->click();
  });
  ShowErrorBox(&owner, QStringLiteral("First line\rsecond line"), QStringLiteral("Caption"));
  EXPECT_TRUE(seen);
}

// With its owner disabled, the box must still be enabled so that it can be answered; the action
// records this before clicking Ok.
TEST(ShowErrorBox, CanBeAnsweredOverADisabledWindow) {
  QWidget owner;
  owner.show();
  owner.setEnabled(false);
  bool enabled = false;
  WhenModal([&enabled](QWidget* modal) {
    enabled = modal->isEnabled();
    qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
  });
  ShowErrorBox(&owner, QStringLiteral("text"), QStringLiteral("caption"));
  EXPECT_TRUE(enabled);
}

}  // namespace
}  // namespace kvx::test

namespace kvx::test {
namespace {

TEST(WildcardMatch, StarRunsQuestionMarksAndLiteralsCaseSensitively) {
  const struct {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"song.wav", "*.wav", true},
      {".wav", "*.wav", true},  // the star's run may be empty
      {"x.wav.wav", "*.wav", true},
      {"song.wav.orig", "*.wav", false},
      {"song.WAV", "*.wav", false},  // case counts; callers lower the name
      {"wav", "*.wav", false},
      {"songwav", "*.wav", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"abc", "a**c", true},
      {"abc", "*b", false},
      {"aXbXc", "*X*c", true},
      {"abc", "*?", true},
      {"", "*?", false},
      {"", "?", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abcd", "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.matches);
  }
}

}  // namespace
}  // namespace kvx::test
