// Conversion of stored samples to the engine's doubles at full scale +-1.0.
//
// Every block the engine loads passes through ConvertSamples, so each stored
// format has its own tight loop written for the compiler to vectorise; the
// loops are built for any processor (portable) and for AVX2, and each call
// runs ChooseVariant(ConvertSamplesVariants()). ConvertSamplesReference is
// the plain per-sample version kept beside them; the tests hold them
// together.
#pragma once

#include <cstdint>
#include <span>

#include "engine/routinechoice.h"

namespace kvx {

// True for the stored widths that have a conversion: 8, 16, 24, 32, 64.
bool IsConvertibleWidth(int32_t bits);

// Converts frames x channels little-endian samples from `source` into
// `dest`, in order:
//   8 bits: unsigned byte b -> (b - 128) / 128
//   16, 24, 32 bits integer: signed v -> v / 2^(bits-1)
//   32 bits with `isFloat`: IEEE single, its value
//   64 bits: IEEE double, its value (`isFloat` is not consulted)
// Integer codes map the most negative value to exactly -1.0 and the most
// positive to just below +1.0; float samples pass unscaled and unlimited.
// `isFloat` matters only for 32 bits.
// Requires: IsConvertibleWidth(bits); channels >= 0, frames >= 0; `source`
// holds frames x channels samples and `dest` room for as many doubles; the
// two do not overlap. `source` needs no alignment.
void ConvertSamples(const void* source, double* dest, int32_t bits, int32_t channels,
                    int32_t frames, bool isFloat);

// Same contract and results as ConvertSamples, one sample at a time.
void ConvertSamplesReference(const void* source, double* dest, int32_t bits, int32_t channels,
                             int32_t frames, bool isFloat);

// The fast variants ConvertSamples chooses from; same contract and results.
void ConvertSamplesPortable(const void* source, double* dest, int32_t bits, int32_t channels,
                            int32_t frames, bool isFloat);
// Requires: CpuSupports(CpuNeed::Avx2Fma).
void ConvertSamplesAvx2(const void* source, double* dest, int32_t bits, int32_t channels,
                        int32_t frames, bool isFloat);

using ConvertSamplesRoutine = void (*)(const void* source, double* dest, int32_t bits,
                                       int32_t channels, int32_t frames, bool isFloat);
using ConvertSamplesVariant = RoutineVariant<ConvertSamplesRoutine>;
// Every variant built in, fastest first, the reference last.
std::span<const ConvertSamplesVariant> ConvertSamplesVariants();

}  // namespace kvx
