// The filter table loop built with AVX2 and fused multiply-add (this file
// alone gets -mavx2 -mfma; run it only when CpuSupports(CpuNeed::Avx2Fma)).
#include "engine/filterdesign.h"
#include "engine/filtertable_loops.h"

namespace kvx {

void BuildFilterTableRowsAvx2(const FilterSpec& spec, const FilterTableLayout& table,
                              int32_t firstRow, int32_t endRow) {
  BuildTableRowsWithLoops(spec, table, firstRow, endRow);
}

}  // namespace kvx
