// The filter table loop built with AVX-512 (this file alone gets -mavx512f
// -mavx512dq -mfma; run it only when CpuSupports(CpuNeed::Avx512)).
#include "engine/filterdesign.h"
#include "engine/filtertable_loops.h"

namespace kvx {

void BuildFilterTableRowsAvx512(const FilterSpec& spec, const FilterTableLayout& table,
                                int32_t firstRow, int32_t endRow) {
  BuildTableRowsWithLoops(spec, table, firstRow, endRow);
}

}  // namespace kvx
