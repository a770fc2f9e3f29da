// Float output encodings of the resampler: engine samples (doubles, full
// scale +-1.0) stored as little-endian IEEE singles or doubles, unscaled and
// unlimited. Integer outputs go through the ditherers instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

// Narrows each of `count` doubles to an IEEE single; 4 bytes each.
void EncodeFloat32(const double* samples, uint8_t* dest, std::size_t count);
// Stores each of `count` doubles unchanged; 8 bytes each.
void EncodeFloat64(const double* samples, uint8_t* dest, std::size_t count);

}  // namespace kvx
