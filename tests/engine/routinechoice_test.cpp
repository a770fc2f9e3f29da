// The one chooser of the fast-routine families, on a table of its own: the
// first variant the processor runs, the reference on request, variants
// found by name only where they run, and the tier of the process held and
// given back by ScopedRoutineTier.
#include "engine/routinechoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx {
namespace {

using Routine = int (*)();
int Wide() { return 3; }
int Narrow() { return 2; }
int Plain() { return 1; }
int Reference() { return 0; }

constexpr RoutineVariant<Routine> kTable[] = {
    {"wide", Wide, CpuNeed::Avx512},
    {"narrow", Narrow, CpuNeed::Avx2Fma},
    {"plain", Plain, CpuNeed::Nothing},
    {"reference", Reference, CpuNeed::Nothing},
};
const std::span<const RoutineVariant<Routine>> kVariants = kTable;

TEST(RoutineChoice, FastestTakesTheFirstVariantTheProcessorRuns) {
  const int expected = CpuSupports(CpuNeed::Avx512) ? 3 : CpuSupports(CpuNeed::Avx2Fma) ? 2 : 1;
  EXPECT_EQ(ChooseVariant(kVariants, RoutineTier::Fastest).Run(), expected);
  EXPECT_EQ(ChooseVariant(kVariants, RoutineTier::Reference).Run(), 0);
}

TEST(RoutineChoice, VariantsAreFoundByNameOnlyWhereTheyRun) {
  std::vector<std::string> supported;
  for (const auto& variant : SupportedVariants(kVariants)) supported.push_back(variant.Name);
  ASSERT_GE(supported.size(), 2u);
  EXPECT_EQ(supported.back(), "reference");
  EXPECT_EQ(supported.front(), ChooseVariant(kVariants, RoutineTier::Fastest).Name);
  for (const auto& variant : kVariants) {
    const auto* found = FindVariant(kVariants, variant.Name);
    EXPECT_EQ(found != nullptr, CpuSupports(variant.Needs)) << variant.Name;
    if (found != nullptr) {
      EXPECT_EQ(found->Run, variant.Run) << variant.Name;
    }
  }
  EXPECT_EQ(FindVariant(kVariants, "refer"), nullptr);
  EXPECT_TRUE(CpuSupports(CpuNeed::Nothing));
}

TEST(RoutineChoice, ScopedTiersNestAndGiveTheTierBack) {
  const RoutineTier before = ActiveRoutineTier();
  {
    const ScopedRoutineTier reference(RoutineTier::Reference);
    EXPECT_EQ(ActiveRoutineTier(), RoutineTier::Reference);
    EXPECT_EQ(ChooseVariant(kVariants).Run(), 0);
    {
      const ScopedRoutineTier fastest(RoutineTier::Fastest);
      EXPECT_EQ(ActiveRoutineTier(), RoutineTier::Fastest);
      EXPECT_NE(ChooseVariant(kVariants).Run(), 0);
    }
    EXPECT_EQ(ActiveRoutineTier(), RoutineTier::Reference);
  }
  EXPECT_EQ(ActiveRoutineTier(), before);
  // Without a scope the process follows the user's switch.
  EXPECT_EQ(before, ForceReferenceRoutines() ? RoutineTier::Reference : RoutineTier::Fastest);
}

}  // namespace
}  // namespace kvx
