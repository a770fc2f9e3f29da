// The system's millisecond tick count, which seeds the shared random
// generator.
#pragma once

#include <cstdint>

namespace kvx {

// Milliseconds since an unspecified start (on Windows, since the system
// started); only differences and variety between runs matter.
uint64_t SystemTickCountMilliseconds();

}  // namespace kvx
