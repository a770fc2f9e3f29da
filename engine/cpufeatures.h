// What the processor running us can execute, and the switch that keeps the
// engine on its plain reference routines.
//
// Every hot loop with fast variants (kernels, sample conversion, table
// building, dither noise) picks its variant once from these answers.
#pragma once

namespace kvx {

// True when the processor and the operating system run AVX2 instructions.
bool CpuHasAvx2();
// AVX2 together with fused multiply-add.
bool CpuHasAvx2Fma();
// AVX-512 Foundation and DQ (with fused multiply-add, which they include).
bool CpuHasAvx512();

// True when the environment variable KVX_FORCE_REFERENCE is set to anything
// but "" or "0": the engine then runs its reference routines only (to rule
// out a fast variant when results look wrong, or to measure what it gains).
// Read once, at the first call.
bool ForceReferenceRoutines();

}  // namespace kvx
