#include "sampleencoding.h"

#include <bit>

namespace kvx {

namespace {

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLE64(uint8_t* p, uint64_t v) {
  PutLE32(p, static_cast<uint32_t>(v));
  PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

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
