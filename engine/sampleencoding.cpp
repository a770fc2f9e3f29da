/*
 * Writes engine doubles as little-endian IEEE floats: each sample is narrowed to a single or kept
 * as a double, bit-cast to an integer and stored with PutLE32 or PutLE64.
 */
#include "engine/sampleencoding.h"

#include <bit>

#include "foundation/lebytes.h"

namespace kvx {

void EncodeFloat32(const double* samples, uint8_t* dest, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    PutLE32(dest + 4 * i, std::bit_cast<uint32_t>(static_cast<float>(samples[i])));
  }
}

void EncodeFloat64(const double* samples, uint8_t* dest, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    PutLE64(dest + 8 * i, std::bit_cast<uint64_t>(samples[i]));
  }
}

}  // namespace kvx
