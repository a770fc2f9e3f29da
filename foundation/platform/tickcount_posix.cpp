/*
 * Reads the monotonic steady clock and returns its count since that clock's epoch in whole
 * milliseconds.
 */
#include <chrono>

#include "foundation/platform/tickcount.h"

namespace kvx {

uint64_t SystemTickCountMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace kvx
