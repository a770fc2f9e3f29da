// The filter table loop built with AVX2 (this file alone gets its flags).
#if defined(__x86_64__)
#include "engine/filterdesign.h"
#include "engine/filtertable_loops.h"

namespace kvx {

void BuildFilterTableAvx2(const FilterSpec& spec, const FilterTableLayout& table) {
  BuildTableWithLoops(spec, table);
}

}  // namespace kvx
#endif
