// The filter table loop built with AVX2 (this file alone gets its flags).
#if defined(__x86_64__)
#include "filterdesign.h"
#include "filtertable_loops.h"

namespace kvx {

void BuildFilterTableAvx2(const FilterSpec& spec, FilterTap* table) {
  BuildTableWithLoops(spec, table);
}

}  // namespace kvx
#endif
