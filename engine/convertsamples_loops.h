// The per-format conversion loops, included by one source per instruction
// set (convertsamples.cpp for the portable variant, convertsamples_avx2.cpp
// with AVX2 enabled) so that the same loops compile to each.
//
// Everything here has internal linkage on purpose: each including source
// must keep its own copy, built with its own instruction-set flags.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kvx {
namespace {

constexpr double k8BitScale = 1.0 / 128.0;
constexpr double k16BitScale = 1.0 / 32768.0;
constexpr double k24BitScale = 1.0 / 8388608.0;
constexpr double k32BitScale = 1.0 / 2147483648.0;

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Load of one little-endian sample of type T (int16_t or int32_t). On a
// little-endian host it is a plain unaligned load, which the vectoriser
// turns into wide loads; elsewhere the bytes are assembled one by one.
template <class T>
inline T LoadLE(const uint8_t* p) {
  T v;
  if constexpr (kLittleEndianHost) {
    std::memcpy(&v, p, sizeof v);
  } else {
    std::make_unsigned_t<T> u = 0;
    for (size_t b = sizeof(T); b-- > 0;) u = static_cast<std::make_unsigned_t<T>>((u << 8) | p[b]);
    v = static_cast<T>(u);
  }
  return v;
}

// The three bytes go to the top of a 32-bit word, so the arithmetic shift
// back carries the sign of the third byte.
inline int32_t LoadInt24(const uint8_t* p) {
  uint32_t word = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                  (static_cast<uint32_t>(p[2]) << 24);
  return static_cast<int32_t>(word) >> 8;
}

void Convert8(const uint8_t* __restrict src, double* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = (static_cast<int32_t>(src[i]) - 128) * k8BitScale;
}

void Convert16(const uint8_t* __restrict src, double* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = LoadLE<int16_t>(src + 2 * i) * k16BitScale;
}

// Three-byte samples vectorise with AVX2; the portable build (SSE2 on
// x86-64) lacks the byte widening this needs, and there the loop stays
// scalar.
void Convert24(const uint8_t* __restrict src, double* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = LoadInt24(src + 3 * i) * k24BitScale;
}

void Convert32(const uint8_t* __restrict src, double* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = LoadLE<int32_t>(src + 4 * i) * k32BitScale;
}

void ConvertFloat32(const uint8_t* __restrict src, double* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = std::bit_cast<float>(LoadLE<int32_t>(src + 4 * i));
}

void ConvertFloat64(const uint8_t* __restrict src, double* __restrict dst, size_t n) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(dst, src, n * sizeof(double));
  } else {
    for (size_t i = 0; i < n; ++i) {
      uint64_t bits = 0;
      for (int b = 7; b >= 0; --b) bits = (bits << 8) | src[8 * i + b];
      dst[i] = std::bit_cast<double>(bits);
    }
  }
}

// Dispatches one call on the stored width; the contract is ConvertSamples'.
void ConvertWithLoops(const void* source, double* dest, int32_t bits, int32_t channels,
                      int32_t frames, bool isFloat) {
  assert(channels >= 0 && frames >= 0);
  const auto* src = static_cast<const uint8_t*>(source);
  size_t n = static_cast<size_t>(channels) * static_cast<size_t>(frames);
  switch (bits) {
    case 8:
      Convert8(src, dest, n);
      break;
    case 16:
      Convert16(src, dest, n);
      break;
    case 24:
      Convert24(src, dest, n);
      break;
    case 32:
      if (isFloat)
        ConvertFloat32(src, dest, n);
      else
        Convert32(src, dest, n);
      break;
    case 64:
      ConvertFloat64(src, dest, n);
      break;
    default:
      // The loaders refuse every other width when they are built.
      assert(!"unsupported sample width");
      std::fill(dest, dest + n, 0.0);
      break;
  }
}

}  // namespace
}  // namespace kvx
