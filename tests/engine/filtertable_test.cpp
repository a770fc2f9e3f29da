// The filter table built row by row as a conversion reads it: the rows are
// those of the whole-table build bit for bit, whatever the order, the
// grouping and the threads; memory follows the rows built; and the tables
// kept between conversions.
#include "engine/filtertable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/filterdesign.h"
#include "engine/largeblock.h"
#include "engine/resampler.h"
#include "engine/startup.h"
#include "engine/workerpool.h"
#include "tests/support/bytes.h"
#include "tests/support/interleavedtable.h"
#include "tests/support/processvars.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

// The rows a conversion of `outputFrames` frames at `ratio` reads, block by
// block of 16384 frames, as the run loop places them: the running position
// and row k = the integer part of its fraction x PhaseCount.
std::vector<std::vector<int32_t>> RowsReadPerBlock(double ratio, int64_t outputFrames) {
  std::vector<std::vector<int32_t>> blocks;
  double position = 0;
  for (int64_t n = 0; n < outputFrames; ++n, position += ratio) {
    if (n % 16384 == 0) blocks.emplace_back();
    const auto integerPosition = static_cast<int64_t>(position);
    const double phase = (position - integerPosition) * PhaseCount;
    blocks.back().push_back(std::min(static_cast<int32_t>(phase), PhaseCount - 1));
  }
  return blocks;
}

// Every row of `table` that is built equals that row of `whole`, value and
// step of every entry, bit for bit; returns the rows built.
std::set<int32_t> CheckBuiltRows(const FilterTable& table,
                                 const std::vector<test::FilterTap>& whole) {
  const int32_t taps = table.TapCount();
  std::set<int32_t> built;
  for (int32_t k = 0; k < FilterTableRowCount; ++k) {
    if (!table.HasRow(k)) continue;
    built.insert(k);
    const KernelRow row = table.Row(k);
    for (int32_t i = 0; i < taps; ++i) {
      const test::FilterTap& expected = whole[static_cast<size_t>(k) * taps + i];
      // Compared as bits: the kernels read the rows backwards.
      const double value = row.Values[taps - 1 - i];
      const double step = row.Steps[taps - 1 - i];
      if (std::memcmp(&value, &expected.Value, sizeof value) != 0 ||
          (k < PhaseCount && std::memcmp(&step, &expected.Step, sizeof step) != 0)) {
        ADD_FAILURE() << "row " << k << " entry " << i << ": " << value << ", " << step
                      << " against " << expected.Value << ", " << expected.Step;
        return built;
      }
    }
  }
  return built;
}

struct Ratio {
  double inputRate;
  double outputRate;
};

// 2:1 reads one row, 44100 -> 47999 every row (no short period).
constexpr Ratio kRatios[] = {
    {44100, 48000}, {48000, 44100}, {96000, 44100}, {88200, 44100}, {44100, 47999},
};

TEST(FilterTable, RowsBuiltOnFirstUseAreTheWholeTablesRows) {
  int32_t threads = 0;
  for (const Ratio& r : kRatios) {
    const double ratio = r.inputRate / r.outputRate;
    for (int32_t quality = 0; quality <= 4; ++quality) {
      threads = threads % 8 + 1;
      SCOPED_TRACE(testing::Message() << r.inputRate << " -> " << r.outputRate << ", quality "
                                      << quality << ", " << threads << " threads");
      const FilterSpec spec = ChooseFilter(ratio, quality);
      const std::vector<test::FilterTap> whole = test::InterleavedTable(spec);
      WorkerPool pool(threads);
      FilterTable table(spec);
      EXPECT_EQ(table.RowsBuilt(), 0);
      EXPECT_EQ(table.Bytes(), 0u);
      // One second of output, built block after block as the run loop does.
      std::set<int32_t> read;
      for (const std::vector<int32_t>& block :
           RowsReadPerBlock(ratio, static_cast<int64_t>(r.outputRate))) {
        for (int32_t k : block) {
          table.RequestRow(k);
          read.insert(k);
        }
        table.BuildRequestedRows(&pool);
        EXPECT_FALSE(table.HasRequests());
      }
      EXPECT_EQ(CheckBuiltRows(table, whole), read);
      EXPECT_EQ(table.RowsBuilt(), static_cast<int32_t>(read.size()));
      if (r.inputRate == 88200) {
        EXPECT_EQ(read.size(), 1u);
      }
      if (r.outputRate == 47999) {
        EXPECT_EQ(read.size(), static_cast<size_t>(PhaseCount));
      }

      // The rest of the table, row 3270 included, on top.
      table.BuildAllRows(&pool);
      EXPECT_EQ(CheckBuiltRows(table, whole).size(), static_cast<size_t>(FilterTableRowCount));
      EXPECT_EQ(table.RowsBuilt(), FilterTableRowCount);
    }
  }
}

TEST(FilterTable, RowsRequestedInAnyOrderAndGroupingGiveTheSameRows) {
  const FilterSpec spec = ChooseFilter(48000.0 / 44100.0, 3);
  const std::vector<test::FilterTap> whole = test::InterleavedTable(spec);
  // Single rows, neighbours requested apart and together, the last rows,
  // rows requested twice, and long runs split between threads.
  const std::vector<std::vector<int32_t>> builds = {
      {3269, 0, 5, 7, 6, 6},
      {4, 8, 3268, 3267},
      {},
      {1000, 999, 1001, 3270},
  };
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    WorkerPool pool(threads);
    FilterTable table(spec);
    std::set<int32_t> requested;
    for (const std::vector<int32_t>& build : builds) {
      for (int32_t k : build) {
        table.RequestRow(k);
        requested.insert(k);
      }
      table.BuildRequestedRows(&pool);
      EXPECT_EQ(CheckBuiltRows(table, whole), requested);
    }
    // Runs of a hundred rows every other hundred, then what lies between.
    for (int32_t k = 0; k < FilterTableRowCount; ++k) {
      if (k / 100 % 2 == 0) table.RequestRow(k);
    }
    table.BuildRequestedRows(&pool);
    table.BuildAllRows(&pool);
    EXPECT_EQ(CheckBuiltRows(table, whole).size(), static_cast<size_t>(FilterTableRowCount));
  }
}

TEST(FilterTable, MemoryFollowsTheRowsBuilt) {
  for (int32_t quality : {0, 4}) {
    const FilterSpec spec = ChooseFilter(96000.0 / 44100.0, quality);
    FilterTable table(spec);
    const size_t rowBytes = 2 * static_cast<size_t>(table.RowStride()) * sizeof(double);
    // Blocks of one large page, filled row after row: the memory held never
    // runs a block ahead of the rows built.
    const size_t block = LargeBlock::PageBytes;
    const size_t rowsPerBlock = block / rowBytes;
    auto blocksFor = [rowsPerBlock](size_t rows) {
      return (rows + rowsPerBlock - 1) / rowsPerBlock;
    };
    size_t rows = 0;
    for (int32_t k = 0; k < FilterTableRowCount; k += 7) {
      table.RequestRow(k);
      if (++rows % 40 != 0) continue;
      table.BuildRequestedRows(nullptr);
      EXPECT_EQ(table.StorageBlocks(), static_cast<int32_t>(blocksFor(rows)));
      EXPECT_EQ(table.Bytes(), table.StorageBlocks() * block);
    }
    table.BuildAllRows();
    EXPECT_EQ(table.Bytes(), blocksFor(FilterTableRowCount) * block);
    // Every block is on a large page's boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.Row(0).Values) % LargeBlock::PageBytes,
              static_cast<uintptr_t>(table.RowStride() - table.TapCount()) * sizeof(double));
  }
}

// --- Tables kept between conversions ------------------------------------------

FilterSpec Filter(int32_t quality, double ratio = 44100.0 / 48000.0) {
  return ChooseFilter(ratio, quality);
}

// A table of `spec` with `rows` rows built.
std::unique_ptr<FilterTable> TableWithRows(const FilterSpec& spec, int32_t rows) {
  auto table = std::make_unique<FilterTable>(spec);
  for (int32_t k = 0; k < rows; ++k) table->RequestRow(k);
  table->BuildRequestedRows(nullptr);
  return table;
}

class KeptTablesTest : public testing::Test {
 protected:
  void SetUp() override { ReleaseKeptFilterTables(); }
  void TearDown() override { ReleaseKeptFilterTables(); }
};

TEST_F(KeptTablesTest, AConversionTakesTheTableItsFilterLeft) {
  const FilterSpec spec = Filter(2);
  std::unique_ptr<FilterTable> fresh = TakeFilterTable(spec);
  EXPECT_EQ(fresh->RowsBuilt(), 0);
  fresh->RequestRow(10);
  fresh->BuildRequestedRows(nullptr);
  fresh->RequestRow(20);  // noted, never built: forgotten when kept
  const FilterTable* address = fresh.get();
  KeepFilterTable(std::move(fresh));

  // Another filter, even one differing in a band edge only, starts empty.
  FilterSpec edge = spec;
  edge.StopEdge += 1e-12;
  for (const FilterSpec& other : {Filter(3), edge}) {
    std::unique_ptr<FilterTable> table = TakeFilterTable(other);
    EXPECT_NE(table.get(), address);
    EXPECT_EQ(table->RowsBuilt(), 0);
  }
  std::unique_ptr<FilterTable> again = TakeFilterTable(spec);
  EXPECT_EQ(again.get(), address);
  EXPECT_TRUE(again->HasRow(10));
  EXPECT_FALSE(again->HasRow(20));
  EXPECT_FALSE(again->HasRequests());
  // Taken, it is no longer kept: a second conversion at the same time gets
  // its own.
  EXPECT_EQ(TakeFilterTable(spec)->RowsBuilt(), 0);
  KeepFilterTable(std::move(again));
  KeepFilterTable(nullptr);
  EXPECT_EQ(TakeFilterTable(spec)->RowsBuilt(), 1);
}

TEST_F(KeptTablesTest, TheTablesKeptLongestAgoAreGivenUpFirst) {
  // Five filters kept in turn: the first drops out.
  for (int32_t quality = 0; quality <= KeptTableCount; ++quality) {
    KeepFilterTable(TableWithRows(Filter(quality), 5));
  }
  EXPECT_EQ(TakeFilterTable(Filter(0))->RowsBuilt(), 0);
  // Taking one and handing it back makes it the newest: filter 1 is now the
  // oldest and drops out when filter 0 comes back.
  KeepFilterTable(TakeFilterTable(Filter(1)));
  KeepFilterTable(TableWithRows(Filter(0), 5));
  EXPECT_EQ(TakeFilterTable(Filter(2))->RowsBuilt(), 0);
  for (int32_t quality : {0, 1, 3, 4}) {
    SCOPED_TRACE(quality);
    EXPECT_EQ(TakeFilterTable(Filter(quality))->RowsBuilt(), 5);
  }
}

TEST_F(KeptTablesTest, TheTablesKeptHoldAtMostTheirBytes) {
  // Two whole tables of 1000 taps take more than the bound: only the newer
  // stays, and the small one kept before them fits beside it.
  const FilterSpec big1 = Filter(4, 4.0);
  const FilterSpec big2 = Filter(4, 5.0);
  std::unique_ptr<FilterTable> small = TableWithRows(Filter(0), 100);
  std::unique_ptr<FilterTable> first = TableWithRows(big1, FilterTableRowCount);
  ASSERT_GT(2 * first->Bytes(), KeptTableBytes);
  ASSERT_LT(first->Bytes() + small->Bytes(), KeptTableBytes);
  KeepFilterTable(std::move(small));
  KeepFilterTable(std::move(first));
  KeepFilterTable(TableWithRows(big2, FilterTableRowCount));
  EXPECT_EQ(TakeFilterTable(big1)->RowsBuilt(), 0);
  EXPECT_EQ(TakeFilterTable(big2)->RowsBuilt(), FilterTableRowCount);
  EXPECT_EQ(TakeFilterTable(Filter(0))->RowsBuilt(), 100);
}

TEST_F(KeptTablesTest, OfTwoTablesOfOneFilterTheOneWithMoreRowsIsKept) {
  const FilterSpec spec = Filter(1);
  // Two conversions of the same filter at once each took a table.
  KeepFilterTable(TableWithRows(spec, 30));
  KeepFilterTable(TableWithRows(spec, 20));
  EXPECT_EQ(TakeFilterTable(spec)->RowsBuilt(), 30);
  KeepFilterTable(TableWithRows(spec, 20));
  KeepFilterTable(TableWithRows(spec, 40));
  EXPECT_EQ(TakeFilterTable(spec)->RowsBuilt(), 40);
  EXPECT_EQ(TakeFilterTable(spec)->RowsBuilt(), 0);
}

TEST_F(KeptTablesTest, ThreadsTakingAndKeepingAtOnceEachGetTheirFiltersTable) {
  // Each thread converts its own filters over and over, adding a row each
  // time; a table taken always belongs to the filter asked for and holds no
  // row that thread did not build.
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int32_t round = 0; round < kRounds; ++round) {
        const FilterSpec spec = Filter(round % 2, 1.0 + 0.125 * t);
        std::unique_ptr<FilterTable> table = TakeFilterTable(spec);
        if (table->Spec().TapCount != spec.TapCount || table->Spec().PassEdge != spec.PassEdge ||
            table->RowsBuilt() > round / 2 + 1) {
          ++wrong;
        }
        table->RequestRow(round / 2);
        table->BuildRequestedRows(nullptr);
        KeepFilterTable(std::move(table));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- In conversions --------------------------------------------------------------

// A music-like signal of `frames` frames, 16-bit codes, each channel its own.
std::vector<int32_t> Codes(int32_t frames, int32_t channels) {
  std::vector<int32_t> codes(static_cast<size_t>(frames) * channels);
  uint32_t noise = 7;
  for (size_t i = 0; i < codes.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const auto channel = static_cast<double>(i % channels);
    const auto frame = static_cast<double>(i / channels);
    codes[i] = static_cast<int32_t>(12000 * std::sin(0.011 * frame * (channel + 1)) +
                                    6000 * std::sin(0.29 * frame + channel)) +
               static_cast<int32_t>(noise >> 24) - 128;
  }
  return codes;
}

std::set<int32_t> RowsRead(double ratio, int64_t outputFrames) {
  std::set<int32_t> rows;
  for (const std::vector<int32_t>& block : RowsReadPerBlock(ratio, outputFrames)) {
    rows.insert(block.begin(), block.end());
  }
  return rows;
}

class TableInConversionsTest : public testing::Test {
 protected:
  void SetUp() override { ReleaseKeptFilterTables(); }
  void TearDown() override { ReleaseKeptFilterTables(); }

  struct Converted {
    test::Bytes output;
    std::set<int32_t> rowsBuilt;
    int32_t storageBlocks = 0;
  };

  // Converts in.wav to 64-bit floats and returns the output file and the
  // table's rows after the conversion.
  static Converted Convert(double outputRate, int32_t quality) {
    auto engine = TRESAMPLER::Create("in.wav", "out.wav", 44100, 64, quality, 1, outputRate);
    engine->Process(nullptr, nullptr, nullptr);
    Converted converted;
    for (int32_t k = 0; k < FilterTableRowCount; ++k) {
      if (engine->Table().HasRow(k)) converted.rowsBuilt.insert(k);
    }
    converted.storageBlocks = engine->Table().StorageBlocks();
    engine->Destroy();
    converted.output = test::ReadFileBytes("out.wav");
    return converted;
  }

  ScopedStartUp startUp_;
  test::TempDir dir_;
};

TEST_F(TableInConversionsTest, RowsBuiltOnDemandGiveTheBytesOfTheWholeTable) {
  struct Case {
    int32_t inputRate;
    int32_t outputRate;
    int32_t quality;
    int32_t channels;
    const char* threads;
  };
  const Case cases[] = {
      {44100, 48000, 0, 1, "1"}, {48000, 44100, 2, 2, "2"}, {96000, 44100, 4, 3, "3"},
      {44100, 47999, 1, 4, "4"}, {88200, 44100, 3, 5, "5"}, {44100, 48000, 4, 6, "6"},
      {48000, 44100, 1, 7, "7"}, {96000, 44100, 0, 8, "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.inputRate << " -> " << c.outputRate << ", quality " << c.quality << ", "
                 << c.channels << " channels, " << c.threads << " threads");
    test::ScopedProcessVariable threads("KVX_THREADS", c.threads);
    // Enough output for the worker threads to take part.
    const double ratio = static_cast<double>(c.inputRate) / c.outputRate;
    const auto inputFrames = static_cast<int32_t>(70000 * ratio);
    test::WriteWav("in.wav", test::PcmFormat(16, static_cast<uint16_t>(c.channels), c.inputRate),
                   test::Pcm16(Codes(inputFrames, c.channels)));
    const int64_t outputFrames = static_cast<int64_t>(inputFrames / ratio + 0.5);

    ReleaseKeptFilterTables();
    const Converted fresh = Convert(c.outputRate, c.quality);
    EXPECT_EQ(fresh.rowsBuilt, RowsRead(ratio, outputFrames));

    // The same conversion again takes the table the first left, and builds
    // nothing more.
    const Converted again = Convert(c.outputRate, c.quality);
    EXPECT_EQ(again.rowsBuilt, fresh.rowsBuilt);
    EXPECT_EQ(again.storageBlocks, fresh.storageBlocks);
    EXPECT_TRUE(again.output == fresh.output);

    // With the whole table built beforehand, as every conversion did before.
    ReleaseKeptFilterTables();
    std::unique_ptr<FilterTable> whole = TakeFilterTable(ChooseFilter(ratio, c.quality));
    whole->BuildAllRows();
    KeepFilterTable(std::move(whole));
    const Converted fromWhole = Convert(c.outputRate, c.quality);
    EXPECT_EQ(fromWhole.rowsBuilt.size(), static_cast<size_t>(FilterTableRowCount));
    EXPECT_TRUE(fromWhole.output == fresh.output);
  }
}

// Memory-mode conversions of one filter each, two of them on two threads of
// the caller at once, again and again: each gives the bytes it gives alone
// with a new table, while the kept tables are taken, handed back and
// released under them.
TEST_F(TableInConversionsTest, TwoCallerThreadsConvertingAtOnceGetTheBytesOfNewTables) {
  struct Job {
    int32_t inputRate;
    double outputRate;
    int32_t quality;
    int32_t channels;
    std::vector<double> input;
    std::vector<double> expected;
  };
  Job jobs[] = {{44100, 48000, 2, 2, {}, {}}, {48000, 44100, 4, 1, {}, {}}};
  constexpr int32_t kInputFrames = 70000;
  auto convert = [](const Job& job) {
    const TSAMPLESOURCE source{job.input.data(), job.inputRate, 64, job.channels, 1, kInputFrames};
    const auto frames = static_cast<int32_t>(kInputFrames * job.outputRate / job.inputRate);
    std::vector<double> output(static_cast<size_t>(frames) * job.channels);
    auto engine = TRESAMPLER::CreateFromMemory(source, output.data(), frames, job.outputRate, 64,
                                               job.quality);
    engine->Process(nullptr, nullptr, nullptr);
    engine->Destroy();
    return output;
  };
  for (Job& job : jobs) {
    for (int32_t code : Codes(kInputFrames, job.channels)) job.input.push_back(code / 32768.0);
    ReleaseKeptFilterTables();
    job.expected = convert(job);
  }
  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (const Job& job : jobs) {
    callers.emplace_back([&job, &convert, &mismatches] {
      for (int round = 0; round < 12; ++round) {
        if (convert(job) != job.expected) ++mismatches;
      }
    });
  }
  std::thread releaser([&done] {
    while (!done) {
      ReleaseKeptFilterTables();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (std::thread& caller : callers) caller.join();
  done = true;
  releaser.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kvx
