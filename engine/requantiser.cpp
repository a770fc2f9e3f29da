#include "engine/requantiser.h"

#include "engine/requantiser_loops.h"

namespace kvx {

void RequantiseReference(const RequantiserRun* runs, int32_t lanes, std::ptrdiff_t stride,
                         int32_t bits, int32_t frames) {
  ByWidth(bits, [&](auto width) { ReferenceLoop<width()>(runs, lanes, stride, frames); });
}

void RequantisePortable(const RequantiserRun* runs, int32_t lanes, std::ptrdiff_t stride,
                        int32_t bits, int32_t frames) {
  ByWidth(bits, [&](auto width) { PredictingLoopLanes<width()>(runs, lanes, stride, frames); });
}

std::span<const RequantiseVariant> RequantiseVariants() {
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
