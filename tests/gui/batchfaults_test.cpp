// The batch when the disk fills up under a conversion. This test program
// compiles the engine library's source in, so that the fake disk of the
// platform layer reaches the conversions that the windows start.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "tests/gui/guitestsupport.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace kvx::test {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Quoted(const std::string& s) { return QLatin1Char('"') + Q(s) + QLatin1Char('"'); }

// A disk that fills up in the middle of a file's conversion: the library
// reports it, what it wrote under the original's name goes, and the
// original takes its name back; files converted before stay converted,
// files after it are not touched.
TEST(BatchFaults, FullDiskStopsTheBatchWithTheOriginalBackInPlace) {
  constexpr int kFrames = 100000;  // 16-bit output: about 54 blocks of 4096 bytes
  const struct {
    int64_t freeBlocks;
    size_t failing;  // the file whose conversion meets the full disk
  } cases[] = {{0, 0}, {20, 0}, {80, 1}, {140, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeBlocks);
    TempDir folder;
    MessageLog log;
    TFormMain window;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      WriteSineWav(folder / name, 44100, kFrames);
    std::vector<std::string> list;
    ASSERT_TRUE(window.CollectWavFiles(folder.Path() + "/", list, true));
    std::map<std::string, std::vector<uint8_t>> before;
    for (const std::string& file : list) before[file] = ReadFileBytes(file);
    ChooseInput(window, Q(list[0]));
    window.ComboBoxFq->setEditText(QStringLiteral("48000"));

    FakeDisk disk = FakeDisk::WithFreeBlocks(c.freeBlocks);
    {
      ScopedFileSystemOverride full(disk);
      WhenModal([](QWidget* modal) { dynamic_cast<TFormBatch&>(*modal).Button1->click(); });
      window.ButtonBatch->click();
    }

    const std::string& bad = list[c.failing];
    const std::string renamed = bad + ".orig";
    ASSERT_EQ(log.messages.size(), 1u);
    const QString start = QStringLiteral("Error occured while converting file\r") +
                          Quoted(renamed) + QStringLiteral(" to ") + Quoted(bad) +
                          QStringLiteral(":\rDisk full writing ");
    EXPECT_TRUE(log.messages[0].text.startsWith(start)) << log.messages[0].text.toStdString();
    EXPECT_TRUE(log.messages[0].text.endsWith(QStringLiteral("\rBatch processing cancelled")));
    for (size_t i = 0; i < list.size(); ++i) {
      if (i < c.failing) {
        EXPECT_EQ(ReadCanonicalHeader(list[i]).sampleRate, 48000) << list[i];
        EXPECT_TRUE(ReadFileBytes(list[i] + ".orig") == before[list[i]]) << list[i];
      } else {
        EXPECT_TRUE(ReadFileBytes(list[i]) == before[list[i]]) << list[i];
        EXPECT_FALSE(FileExists(list[i] + ".orig")) << list[i];
      }
    }
    EXPECT_TRUE(window.isEnabled());
  }
}

}  // namespace
}  // namespace kvx::test
