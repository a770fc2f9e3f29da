// Byte vectors of test fixtures and their little-endian fields: the
// vector-level companions of foundation/lebytes.h, for reading a field of a
// file image at an offset, changing one in place, or appending one while a
// record is built. Every access is checked: a field past the end of the
// vector throws std::out_of_range instead of reading beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvx::test {

using Bytes = std::vector<uint8_t>;

// The field at `offset` (bytes from the start).
uint16_t GetLE16(const Bytes& bytes, size_t offset);
uint32_t GetLE32(const Bytes& bytes, size_t offset);
uint64_t GetLE64(const Bytes& bytes, size_t offset);
int32_t GetLEInt32(const Bytes& bytes, size_t offset);

// Overwrites the field at `offset`; the vector keeps its size.
void PutLE16(Bytes& bytes, size_t offset, uint16_t value);
void PutLE32(Bytes& bytes, size_t offset, uint32_t value);
void PutLEInt32(Bytes& bytes, size_t offset, int32_t value);

// Appends the field at the end.
void AppendLE16(Bytes& bytes, uint16_t value);
void AppendLE24(Bytes& bytes, uint32_t value);  // the low three bytes of `value`
void AppendLE32(Bytes& bytes, uint32_t value);
void AppendLE64(Bytes& bytes, uint64_t value);
void AppendLEInt32(Bytes& bytes, int32_t value);

}  // namespace kvx::test
