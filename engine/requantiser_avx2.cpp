// The predicting requantisation loop built with AVX2 and fused multiply-add
// (this file alone gets -mavx2 -mfma; run it only when
// CpuSupports(CpuNeed::Avx2Fma)).
#include "engine/requantiser.h"
#include "engine/requantiser_loops.h"

namespace kvx {

void RequantiseAvx2(const RequantiserRun* runs, int32_t runCount, std::ptrdiff_t stride,
                    int32_t bits, int32_t frames) {
  ByWidth(bits, [&](auto width) { PredictingLoopRuns<width()>(runs, runCount, stride, frames); });
}

}  // namespace kvx
