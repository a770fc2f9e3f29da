// Output sample formats of the resampler: the widths an output may have and
// which of them are floats, and the float encodings (engine samples, doubles
// at full scale +-1.0, stored as little-endian IEEE singles or doubles,
// unscaled and unlimited). Integer outputs go through the ditherers instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

// True for the output widths in bits: 8, 16, 24 (dithered integers), 32 and
// 64 (floats).
constexpr bool IsOutputWidth(int32_t bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

// True for the output widths stored as IEEE floats: 32 and 64.
constexpr bool IsFloatOutputWidth(int32_t bits) { return bits == 32 || bits == 64; }

// Narrows each of `count` doubles to an IEEE single; 4 bytes each.
void EncodeFloat32(const double* samples, uint8_t* dest, std::size_t count);
// Stores each of `count` doubles unchanged; 8 bytes each.
void EncodeFloat64(const double* samples, uint8_t* dest, std::size_t count);

}  // namespace kvx
