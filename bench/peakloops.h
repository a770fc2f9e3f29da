// The machine's own limits the kernel benchmarks are measured against, as
// fast-routine families (engine/routinechoice.h): each variant is built with
// the flags of its instruction set (bench/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/routinechoice.h"

namespace kvx {

// CPU time of the process, in seconds.
double CpuSeconds();

// Double-precision multiply-adds per second over `rounds` rounds of twelve
// independent chains (enough to cover the latency of both units), in the
// variant's registers, timed in CPU time.
using FmaRateRoutine = double (*)(int64_t rounds);
using FmaRateVariant = RoutineVariant<FmaRateRoutine>;
double FmaPerSecondAvx512(int64_t rounds);
double FmaPerSecondAvx2(int64_t rounds);
double FmaPerSecondReference(int64_t rounds);
// Fastest first, the plain C++ chains last.
std::span<const FmaRateVariant> FmaRateVariants();

// The sum of `count` doubles at `data` (64-byte aligned, count a multiple of
// 32), read with the widest loads of the variant.
using ReadAllRoutine = double (*)(const double* data, size_t count);
using ReadAllVariant = RoutineVariant<ReadAllRoutine>;
double ReadAllAvx512(const double* data, size_t count);
double ReadAllReference(const double* data, size_t count);
std::span<const ReadAllVariant> ReadAllVariants();

}  // namespace kvx
