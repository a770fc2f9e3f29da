// The generator's block loops built with AVX2 (this file alone gets -mavx2
// -mfma; run it only when CpuSupports(CpuNeed::Avx2Fma)).
#include "engine/uniformblock_loops.h"

namespace kvx {

void ExtendSequencesAvx2(int32_t* history, int32_t* carries, int32_t count, int32_t carry) {
  ExtendSequences(history, carries, count, carry);
}

void BlockOutputAvx2(const int32_t* history, const int32_t* carries, double* out, int32_t groups,
                     int32_t groupSize) {
  BlockOutputAnyGroup(history, carries, out, groups, groupSize);
}

}  // namespace kvx
