#include "engine/requantiser.h"

#include "engine/cpufeatures.h"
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

RequantiseRoutine ChooseRequantiseRoutine(bool forceReference) {
  if (forceReference) return RequantiseReference;
#if defined(__x86_64__)
  if (CpuHasAvx2Fma()) return RequantiseAvx2;
#endif
  return RequantisePortable;
}

}  // namespace kvx
