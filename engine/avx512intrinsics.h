// The AVX-512 intrinsics, for the units built for that instruction set.
//
// GCC 12 takes the placeholder operand of some AVX-512 intrinsics (extract,
// permute) for an uninitialised variable; the warning is a false alarm, so
// it is off in every unit that includes this header. Clang (the fuzz build)
// has no such warning group.
#pragma once

#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
