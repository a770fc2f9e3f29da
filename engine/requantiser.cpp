/*
 * Runs the requantising loops for a width known only at run time: ByWidth gives each lambda the
 * width as a compile-time value. RequantiseVariants lists each variant with the CPU features it
 * needs.
 */
#include "engine/requantiser.h"

#include "engine/requantiser_loops.h"

namespace kvx {

void RequantiseReference(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                         int32_t bits, int32_t frames) {
  ByWidth(bits, [&](auto width) { ReferenceLoop<width()>(runs, runCount, stride, frames); });
}

void RequantisePortable(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                        int32_t bits, int32_t frames) {
  ByWidth(bits, [&](auto width) { PredictingLoopRuns<width()>(runs, runCount, stride, frames); });
}

std::span<const RequantiseVariant> RequantiseVariants() {
  // The AVX2 entry exists only in builds defining KVX_WITH_AVX2.
  static constexpr RequantiseVariant kVariants[] = {
#if defined(KVX_WITH_AVX2)
    {"avx2", RequantiseAvx2, CpuNeed::Avx2Fma},
#endif
    {"portable", RequantisePortable, CpuNeed::Nothing},
    {"reference", RequantiseReference, CpuNeed::Nothing},
  };
  return kVariants;
}

}  // namespace kvx
