// What the processor running us can execute, and the user's switch that
// keeps the engine on its plain reference routines.
//
// The families of fast routines (routinechoice.h) ask CpuSupports whether a
// variant runs here; ForceReferenceRoutines is the only place that reads
// the switch, and ActiveRoutineTier the only one that asks it.
#pragma once

namespace kvx {

// What a variant of a fast routine needs from the processor. Each need
// matches the compiler flags its sources are built with
// (cmake/InstructionSets.cmake).
enum class CpuNeed {
  Nothing,  // plain C++: reference and portable variants
  Avx2Fma,  // AVX2 with fused multiply-add: -mavx2 -mfma
  Avx512,   // AVX-512 Foundation and DQ (with fused multiply-add): -mavx512f -mavx512dq -mfma
};

// True when the processor and the operating system run what `need` asks for.
bool CpuSupports(CpuNeed need);

// True when the environment variable KVX_FORCE_REFERENCE is set to anything
// but "" or "0": the engine then runs its reference routines only (to rule
// out a fast variant when results look wrong, or to measure what it gains).
// Read once, at the first call.
bool ForceReferenceRoutines();

}  // namespace kvx
