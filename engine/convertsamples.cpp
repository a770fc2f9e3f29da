/*
 * Dispatches ConvertSamples to the variant that ChooseVariant picks and lists the variants that
 * were built. It also holds the per-sample reference, which rebuilds each little-endian code and
 * scales it to full scale.
 */
#include "engine/convertsamples.h"

#include <bit>
#include <cassert>
#include <cstddef>

#include "engine/convertsamples_loops.h"

namespace kvx {

bool IsConvertibleWidth(int32_t bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

void ConvertSamples(const void* source, double* dest, int32_t bits, int32_t channels,
                    int32_t frames, bool isFloat) {
  ChooseVariant(ConvertSamplesVariants()).Run(source, dest, bits, channels, frames, isFloat);
}

std::span<const ConvertSamplesVariant> ConvertSamplesVariants() {
  // The AVX2 entry exists only in builds with KVX_WITH_AVX2. The order sets preference, fastest
  // first.
  static constexpr ConvertSamplesVariant kVariants[] = {
#if defined(KVX_WITH_AVX2)
    {"avx2", ConvertSamplesAvx2, CpuNeed::Avx2Fma},
#endif
    {"portable", ConvertSamplesPortable, CpuNeed::Nothing},
    {"reference", ConvertSamplesReference, CpuNeed::Nothing},
  };
  return kVariants;
}

void ConvertSamplesPortable(const void* source, double* dest, int32_t bits, int32_t channels,
                            int32_t frames, bool isFloat) {
  ConvertWithLoops(source, dest, bits, channels, frames, isFloat);
}

void ConvertSamplesReference(const void* source, double* dest, int32_t bits, int32_t channels,
                             int32_t frames, bool isFloat) {
  assert(channels >= 0 && frames >= 0);
  const auto* src = static_cast<const uint8_t*>(source);
  size_t n = static_cast<size_t>(channels) * static_cast<size_t>(frames);
  size_t width = static_cast<size_t>(bits) / 8;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = src + i * width;
    // The sample's bytes as one unsigned little-endian number.
    uint64_t raw = 0;
    // Bytes are taken from last to first, so p[0] ends up lowest. For example, the 24-bit bytes
    // 0x01, 0x00, 0x80 give raw 0x800001.
    for (size_t b = width; b-- > 0;) raw = (raw << 8) | p[b];
    double value = 0.0;
    switch (bits) {
      case 8:
        // The byte 0 gives -1.0 and the byte 255 gives 127/128.
        value = (static_cast<double>(raw) - 128.0) / 128.0;
        break;
      case 16:
      case 24:
      case 32:
        if (bits == 32 && isFloat) {
          // The 32 bits are reinterpreted as a float and passed unscaled.
          value = std::bit_cast<float>(static_cast<uint32_t>(raw));
        } else {
          // Two's complement: codes from 2^(bits-1) on stand for raw - 2^bits.
          double full = static_cast<double>(uint64_t{1} << bits);
          double half = full / 2;
          double v = static_cast<double>(raw);
          // For example, 16-bit raw 0xFFFF (65535) is at least 32768, so it becomes -1 and the
          // value is -1/32768. Raw 0x8000 becomes -32768, which gives exactly -1.0.
          if (v >= half) v -= full;
          value = v / half;
        }
        break;
      case 64:
        value = std::bit_cast<double>(raw);
        break;
      default:
        // With asserts off, any other width writes 0.0.
        assert(!"unsupported sample width");
        break;
    }
    dest[i] = value;
  }
}

}  // namespace kvx
