// The filter table loop built with AVX2 (this file alone gets its flags).
#if defined(__x86_64__)
#include "engine/filterdesign.h"
#include "engine/filtertable_loops.h"

namespace kvx {

void BuildFilterTableRowsAvx2(const FilterSpec& spec, const FilterTableLayout& table,
                              int32_t firstRow, int32_t endRow) {
  BuildTableRowsWithLoops(spec, table, firstRow, endRow);
}

}  // namespace kvx
#endif
