/*
 * Returns the Windows 64-bit tick count, milliseconds since the system started.
 */
#include <windows.h>

#include "foundation/platform/tickcount.h"

namespace kvx {

uint64_t SystemTickCountMilliseconds() { return ::GetTickCount64(); }

}  // namespace kvx
