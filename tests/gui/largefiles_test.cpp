// Quellton's batch over originals past 4 GiB: one already at the rate to
// convert to, kept by a copy through a temporary file, and one converted.
// Not part of the test run, since it reads and writes gigabytes:
// scripts/bigoutput.sh runs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/FrmBatch.h"
#include "gui/FrmMain.h"
#include "tests/gui/guitestsupport.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {
namespace {

constexpr int64_t kDataBytes = int64_t{5} << 30;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The first and last `count` bytes of a file.
struct Ends {
  Bytes head;
  Bytes tail;
  bool operator==(const Ends&) const = default;
};

Ends EndsOf(const std::string& path, int64_t count = 4096) {
  std::ifstream in(path, std::ios::binary);
  Ends ends{Bytes(static_cast<size_t>(count)), Bytes(static_cast<size_t>(count))};
  in.read(reinterpret_cast<char*>(ends.head.data()), count);
  in.seekg(-count, std::ios::end);
  in.read(reinterpret_cast<char*>(ends.tail.data()), count);
  return ends;
}

TEST(LargeOriginals, BatchKeepsAndConvertsOriginalsPastFourGiB) {
  TempDir dir;
  MessageLog log;
  TFormMain form;
  // At the rate to convert to: RF64, 16-bit stereo at 2000 Hz.
  const std::string kept = dir / "kept.wav";
  const Bytes rf64 = WavBuilder()
                         .RiffId("RF64")
                         .RiffSize(0xFFFFFFFF)
                         .Chunk("ds64", Ds64ChunkData(72 + kDataBytes, kDataBytes, kDataBytes / 4))
                         .Fmt(PcmFormat(16, 2, 2000))
                         .ChunkDeclaring("data", 0xFFFFFFFF, {})
                         .Build();
  WriteSparseFile(kept, rf64, static_cast<int64_t>(rf64.size()) + kDataBytes,
                  Pcm16({1, 2, 3, 4, 5, 6}));
  // To convert: a plain RIFF file of 8-bit mono at 96000 Hz whose writer
  // let the sizes wrap.
  const std::string converted = dir / "long.wav";
  const Bytes riff = WavBuilder()
                         .RiffSize(static_cast<uint32_t>(36 + kDataBytes))
                         .Fmt(PcmFormat(8, 1, 96000))
                         .ChunkDeclaring("data", static_cast<uint32_t>(kDataBytes), {})
                         .Build();
  WriteSparseFile(converted, riff, static_cast<int64_t>(riff.size()) + kDataBytes, {200, 100});
  const Ends keptBefore = EndsOf(kept);
  const Ends convertedBefore = EndsOf(converted);

  ChooseInput(form, Q(kept));
  ASSERT_TRUE(log.messages.empty());
  form.ComboBoxFq->setEditText(QStringLiteral("2000"));
  form.ComboBoxBit->setCurrentIndex(0);  // 8 bit
  form.ComboBoxQ->setCurrentIndex(0);
  WhenModal([](QWidget* modal) { dynamic_cast<TFormBatch&>(*modal).Button1->click(); });
  form.ButtonBatch->click();
  EXPECT_TRUE(log.messages.empty());

  // Both originals are kept whole under the new name.
  EXPECT_EQ(std::filesystem::file_size(kept + ".orig"), rf64.size() + kDataBytes);
  EXPECT_EQ(EndsOf(kept + ".orig"), keptBefore);
  EXPECT_EQ(EndsOf(kept), keptBefore);
  EXPECT_EQ(std::filesystem::file_size(converted + ".orig"), riff.size() + kDataBytes);
  EXPECT_EQ(EndsOf(converted + ".orig"), convertedBefore);
  // The converted file: 5 GiB of frames at 96000 Hz give that length / 48
  // frames at 2000 Hz, one byte each, and a pad byte.
  const int64_t frames = (kDataBytes + 24) / 48;
  const Bytes header = EndsOf(converted, 44).head;
  EXPECT_EQ(GetLE32(header, 24), 2000u);
  EXPECT_EQ(GetLE32(header, 40), static_cast<uint32_t>(frames));
  EXPECT_EQ(std::filesystem::file_size(converted),
            static_cast<uintmax_t>(44 + frames + frames % 2));
}

}  // namespace
}  // namespace kvx::test
