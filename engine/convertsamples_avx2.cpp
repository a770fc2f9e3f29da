// The conversion loops built with AVX2 (this file alone gets -mavx2 -mfma;
// run it only when CpuSupports(CpuNeed::Avx2Fma)).
#include "engine/convertsamples.h"
#include "engine/convertsamples_loops.h"

namespace kvx {

void ConvertSamplesAvx2(const void* source, double* dest, int32_t bits, int32_t channels,
                        int32_t frames, bool isFloat) {
  ConvertWithLoops(source, dest, bits, channels, frames, isFloat);
}

}  // namespace kvx
