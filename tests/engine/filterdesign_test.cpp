#include "engine/filterdesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>
#include <vector>

#include "engine/filtertable.h"
#include "engine/routinechoice.h"
#include "engine/workerpool.h"
#include "tests/support/interleavedtable.h"

namespace kvx {
namespace {

// Rounds to six decimals, as an integer count of millionths.
long Millionths(double x) { return std::lround(x * 1e6); }

struct WorkedCase {
  int inputRate;
  double resampleRate;
  int quality;
  long ratioMillionths;
  int taps;
  long passMillionths;
  long stopMillionths;
};

TEST(FilterDesign, WorkedValues) {
  const WorkedCase cases[] = {
      {44100, 48000, 2, 918750, 300, 976200, 983200},
      {44100, 44100, 0, 1000000, 100, 965400, 974400},
      {48000, 44100, 0, 1088435, 110, 880727, 897798},
      {48000, 44100, 2, 1088435, 328, 884634, 901802},
      {48000, 44100, 4, 1088435, 544, 888509, 905771},
      {44100, 22050, 0, 2000000, 200, 409145, 489497},
      {96000, 44100, 4, 2176871, 1000, 382016, 457078},
      {192000, 48000, 4, 4000000, 1000, 207900, 248750},
  };
  for (const WorkedCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.inputRate << " -> " << c.resampleRate << " q" << c.quality);
    const double ratio = c.inputRate / c.resampleRate;
    EXPECT_EQ(Millionths(ratio), c.ratioMillionths);
    const FilterSpec spec = ChooseFilter(ratio, c.quality);
    EXPECT_EQ(spec.TapCount, c.taps);
    EXPECT_EQ(Millionths(spec.PassEdge), c.passMillionths);
    EXPECT_EQ(Millionths(spec.StopEdge), c.stopMillionths);
  }
}

TEST(FilterDesign, TapCountRoundsHalfToEvenThenMakesEven) {
  struct Case {
    double ratio;
    int quality;
    int taps;
  };
  const Case cases[] = {
      {1.125, 0, 112},    // 112.5: half way, to the even neighbour 112 (not 113 -> 114)
      {1.375, 0, 138},    // 137.5: half way, to 138
      {1.125, 1, 226},    // 225: odd, so 226
      {1.005, 0, 100},    // 100.5: half way, to 100
      {4.99, 1, 998},     // 998: under the cap, kept
      {5.0, 1, 1000},     // 1000 exactly
      {5.01, 1, 1000},    // 1002 is capped, not raised further
      {1000.0, 0, 1000},  // far beyond the cap
      {0.5, 3, 400},      // upsampling: the base count
      {1.0, 4, 500},      // same rate: the base count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " q" << c.quality);
    const FilterSpec spec = ChooseFilter(c.ratio, c.quality);
    EXPECT_EQ(spec.TapCount, c.taps);
    EXPECT_EQ(spec.TapCount % 2, 0);
  }
}

TEST(FilterDesign, DownsamplingBeyondTwoAtTheCapHasFixedEdgesInOutputTerms) {
  for (double ratio : {2.5, 4.0, 7.25}) {
    const FilterSpec spec = ChooseFilter(ratio, 4);
    ASSERT_EQ(spec.TapCount, 1000);
    EXPECT_NEAR(spec.PassEdge * ratio, 0.8316, 1e-12);
    EXPECT_NEAR(spec.StopEdge * ratio, 0.995, 1e-12);
  }
}

TEST(FilterResponse, ValueAtZeroIsTheMeanOfTheEdges) {
  const FilterSpec spec = ChooseFilter(1.0, 0);
  const FilterResponse response(spec);
  const double expected = (spec.PassEdge + spec.StopEdge) / 2;
  EXPECT_NEAR(expected, 0.9699, 1e-12);
  EXPECT_NEAR(response.KernelValue(0.0), expected, 1e-14);
  EXPECT_NEAR(response.KernelValue(5e-9), expected, 1e-14);
  EXPECT_NEAR(response.KernelValue(-5e-9), expected, 1e-14);
  // The general formula near the smallest offset of the table (1/3270)
  // joins the value at 0: h is flat there to about 1e-6.
  EXPECT_NEAR(response.KernelValue(1.0 / PhaseCount), expected, 1e-6);
  EXPECT_NEAR(response.KernelValue(-1.0 / PhaseCount), expected, 1e-6);
}

TEST(FilterResponse, RampIntegralMatchesNumericalIntegration) {
  const FilterSpec spec = ChooseFilter(48000.0 / 44100.0, 2);
  const FilterResponse response(spec);
  const double p = spec.PassEdge;
  const double s = spec.StopEdge;
  for (double x : {0.0, 0.3, -1.0, 2.75, 17.5, -120.25}) {
    // Simpson's rule over the transition band, where the gain falls from 1 to 0.
    const int n = 2000;
    const double h = (s - p) / n;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
      const double w = p + i * h;
      const double f = (s - w) / (s - p) * std::cos(std::numbers::pi * x * w);
      sum += f * (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2));
    }
    EXPECT_NEAR(response.RampIntegral(x), sum * h / 3, 1e-12) << "x = " << x;
  }
}

TEST(FilterResponse, CosineWindowSpansTheFilter) {
  const FilterResponse response(FilterSpec{100, 0.9654, 0.9744});
  EXPECT_DOUBLE_EQ(response.CosineWindow(0), 1.0);
  EXPECT_NEAR(response.CosineWindow(25), 0.25, 1e-15);  // cos(pi/4)^4
  EXPECT_NEAR(response.CosineWindow(-25), 0.25, 1e-15);
  EXPECT_NEAR(response.CosineWindow(50), 0.0, 1e-60);
  EXPECT_NEAR(response.CosineWindow(-50), 0.0, 1e-60);
}

TEST(FilterResponse, IsSymmetric) {
  const FilterResponse response(ChooseFilter(2.176871, 4));
  for (double x : {0.5, 1.0, 3.3, 77.0, 499.9}) {
    EXPECT_DOUBLE_EQ(response.KernelValue(x), response.KernelValue(-x)) << "x = " << x;
  }
}

class FilterTableTest : public testing::Test {
 protected:
  void Build(double ratio, int quality) {
    spec_ = ChooseFilter(ratio, quality);
    table_ = test::InterleavedTable(spec_, BuildFilterTableRowsReference);
  }
  const test::FilterTap& Entry(int k, int i) const {
    return table_[static_cast<std::size_t>(k) * spec_.TapCount + i];
  }

  FilterSpec spec_{};
  std::vector<test::FilterTap> table_;
};

TEST_F(FilterTableTest, RowZeroHoldsTheKernelAtWholeOffsets) {
  Build(1.0, 0);
  const int half = spec_.TapCount / 2;
  EXPECT_EQ(table_.size(), 100u * 3271u);
  // h(0) sits at entry L/2 of row 0.
  EXPECT_NEAR(Entry(0, half).Value, (spec_.PassEdge + spec_.StopEdge) / 2, 1e-14);
  EXPECT_NEAR(Entry(0, half).Value, 0.9699, 1e-12);
  // Entry 0 of row 0 is h(-L/2), where the window is 0.
  EXPECT_NEAR(Entry(0, 0).Value, 0.0, 1e-30);
  const FilterResponse response(spec_);
  for (int i : {1, 10, 49, 51, 99}) EXPECT_EQ(Entry(0, i).Value, response.KernelValue(i - half));
}

TEST_F(FilterTableTest, RowsSampleFractionalOffsetsAndStepToTheNextRow) {
  Build(48000.0 / 44100.0, 0);
  const int taps = spec_.TapCount;
  const int half = taps / 2;
  const FilterResponse response(spec_);
  const double spacing = 1.0 / PhaseCount;
  for (int k : {1, 2, 1635, 3269, 3270}) {
    for (int i : {0, 1, half - 1, half, taps - 1}) {
      EXPECT_EQ(Entry(k, i).Value, response.KernelValue(k * spacing + i - half)) << k << "," << i;
    }
  }
  for (int k : {0, 1, 2000, 3269}) {
    for (int i = 0; i < taps; ++i) {
      ASSERT_EQ(Entry(k, i).Step, Entry(k + 1, i).Value - Entry(k, i).Value) << k << "," << i;
    }
  }
  // The closing row reaches one whole sample further: it meets row 0 shifted by one tap.
  for (int i = 0; i + 1 < taps; ++i) {
    ASSERT_NEAR(Entry(PhaseCount, i).Value, Entry(0, i + 1).Value, 1e-12) << i;
  }
}

// The fast builders against the reference, entry by entry: every value and
// every step within 1e-13. The filters cover the shortest, an odd number of
// pairs (110: tails of every vector width), a downsampling one and the
// longest.
TEST_F(FilterTableTest, FastBuildersAgreeWithTheReference) {
  std::vector<FilterTableRowsVariant> builders;
  for (const FilterTableRowsVariant& variant : FilterTableRowsVariants()) {
    if (variant.Name == kReferenceVariant) continue;
    if (!CpuSupports(variant.Needs)) {
      std::cout << "table builder " << variant.Name
                << " is not supported by this processor: not tested\n";
      continue;
    }
    builders.push_back(variant);
  }
  builders.push_back({"chosen", BuildFilterTableRows, CpuNeed::Nothing});
  const double ratios[][2] = {{44100.0 / 48000.0, 0},
                              {48000.0 / 44100.0, 0},
                              {48000.0 / 44100.0, 2},
                              {96000.0 / 44100.0, 4}};
  for (const auto& [ratio, quality] : ratios) {
    Build(ratio, static_cast<int>(quality));
    std::vector<test::FilterTap> fast(table_.size());
    for (const FilterTableRowsVariant& builder : builders) {
      SCOPED_TRACE(testing::Message() << builder.Name << ", " << spec_.TapCount << " taps");
      test::BuildInterleavedTable(spec_, fast.data(), builder.Run);
      double worstValue = 0, worstStep = 0;
      for (int k = 0; k < FilterTableRowCount; ++k) {
        for (int i = 0; i < spec_.TapCount; ++i) {
          const test::FilterTap& a = fast[static_cast<std::size_t>(k) * spec_.TapCount + i];
          const test::FilterTap& b = Entry(k, i);
          worstValue = std::max(worstValue, std::fabs(a.Value - b.Value));
          if (k < PhaseCount) worstStep = std::max(worstStep, std::fabs(a.Step - b.Step));
        }
      }
      EXPECT_LE(worstValue, 1e-13);
      EXPECT_LE(worstStep, 1e-13);
      // Exactly as the reference where the general formula is not used.
      EXPECT_EQ(fast[spec_.TapCount / 2].Value, Entry(0, spec_.TapCount / 2).Value);
    }
  }
}

// The table built in runs of rows (as the conversion's threads build it),
// in any order, is the whole build bit for bit, for every builder; and so
// is a filter table built on a pool.
TEST_F(FilterTableTest, RunsOfRowsBuiltApartGiveTheWholeTable) {
  std::vector<FilterTableRowsVariant> builders = SupportedVariants(FilterTableRowsVariants());
  builders.push_back({"chosen", BuildFilterTableRows, CpuNeed::Nothing});
  // Runs of one row, empty runs, the last row alone; built last to first.
  const int32_t bounds[] = {0, 1, 1, 700, 701, 2000, PhaseCount, FilterTableRowCount};
  const FilterSpec spec = ChooseFilter(48000.0 / 44100.0, 1);
  const auto entries = static_cast<std::size_t>(test::FilterTableEntries(spec.TapCount));
  for (const FilterTableRowsVariant& builder : builders) {
    SCOPED_TRACE(builder.Name);
    std::vector<test::FilterTap> whole(entries, test::FilterTap{1, 1});
    std::vector<test::FilterTap> runs(entries, test::FilterTap{2, 2});
    test::BuildInterleavedTable(spec, whole.data(), builder.Run);
    for (int run = static_cast<int>(std::size(bounds)) - 2; run >= 0; --run) {
      builder.Run(spec, test::InterleavedTableLayout(runs.data(), spec.TapCount), bounds[run],
                  bounds[run + 1]);
    }
    EXPECT_EQ(std::memcmp(whole.data(), runs.data(), entries * sizeof(test::FilterTap)), 0);
  }

  FilterTable alone(spec);
  alone.BuildAllRows();
  WorkerPool pool(3);
  FilterTable shared(spec);
  shared.BuildAllRows(&pool);
  bool same = true;
  for (int32_t k = 0; k < FilterTableRowCount; ++k) {
    for (int32_t i = 0; i < spec.TapCount; ++i) {
      same =
          same && alone.Value(k, i) == shared.Value(k, i) && alone.Step(k, i) == shared.Step(k, i);
    }
  }
  EXPECT_TRUE(same);
}

// Gain at frequency w (in units of the input's Nyquist frequency) of the
// filter taps h(frac + n) applied at the input's sample spacing.
double GainAt(const FilterResponse& response, int taps, double frac, double w) {
  double sum = 0;
  for (int n = -taps / 2; n <= taps / 2; ++n) {
    sum += response.KernelValue(n + frac) * std::cos(std::numbers::pi * w * (n + frac));
  }
  return sum;
}

TEST(FilterResponse, PassBandIsFlatAtEveryPhase) {
  for (double ratio : {1.0, 44100.0 / 48000.0, 48000.0 / 44100.0, 96000.0 / 44100.0}) {
    for (int quality : {0, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " q" << quality);
      const FilterSpec spec = ChooseFilter(ratio, quality);
      const FilterResponse response(spec);
      for (double frac : {0.0, 0.3, 0.5}) {
        for (double share : {0.0, 0.5, 0.9}) {
          EXPECT_NEAR(GainAt(response, spec.TapCount, frac, share * spec.PassEdge), 1.0, 1e-4);
        }
      }
    }
  }
}

TEST(FilterResponse, DownsamplingStopsWhatWouldAlias) {
  // Beyond a few window widths past StopEdge, up to the input's Nyquist
  // frequency, everything is attenuated by more than 80 dB.
  for (double ratio : {48000.0 / 44100.0, 2.0, 96000.0 / 44100.0, 4.0}) {
    for (int quality : {0, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " q" << quality);
      const FilterSpec spec = ChooseFilter(ratio, quality);
      const FilterResponse response(spec);
      for (double frac : {0.0, 0.5}) {
        for (double w = spec.StopEdge + 8.0 / spec.TapCount; w < 1.0; w += 0.01) {
          EXPECT_LT(std::fabs(GainAt(response, spec.TapCount, frac, w)), 1e-4) << "w = " << w;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvx
