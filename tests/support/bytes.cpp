/*
 * Gives bounds-checked little-endian field access on byte vectors. Every Get and Put sends its
 * offset through FieldAt, which throws std::out_of_range before any pointer leaves the vector.
 * Every Append first grows the vector with Grow, then writes into the new tail through the
 * foundation helpers.
 */
#include "tests/support/bytes.h"

#include <stdexcept>
#include <string>

#include "foundation/lebytes.h"

namespace kvx::test {

namespace {

// Where a field of `size` bytes at `offset` starts; throws when it does not
// lie wholly inside `bytes`.
template <class Vector>
auto* FieldAt(Vector& bytes, size_t offset, size_t size) {
  // Uses two tests instead of offset + size, so nothing wraps. For 8 bytes, offset 9 throws on the
  // first test before size() - offset could underflow, and offset 6 with size 4 throws because
  // only 2 bytes remain.
  if (offset > bytes.size() || bytes.size() - offset < size)
    throw std::out_of_range("field of " + std::to_string(size) + " bytes at " +
                            std::to_string(offset) + " past the end of " +
                            std::to_string(bytes.size()) + " bytes");
  return bytes.data() + offset;
}

// Room for a field of `size` bytes at the end.
uint8_t* Grow(Bytes& bytes, size_t size) {
  bytes.resize(bytes.size() + size);
  // resize may reallocate, so the pointer is taken after it; it points at the `size` new zero
  // bytes at the tail.
  return bytes.data() + bytes.size() - size;
}

}  // namespace

uint16_t GetLE16(const Bytes& bytes, size_t offset) {
  return kvx::GetLE16(FieldAt(bytes, offset, 2));
}
uint32_t GetLE32(const Bytes& bytes, size_t offset) {
  return kvx::GetLE32(FieldAt(bytes, offset, 4));
}
uint64_t GetLE64(const Bytes& bytes, size_t offset) {
  const uint8_t* p = FieldAt(bytes, offset, 8);
  // Builds the value from two 32-bit halves, the lower address giving the low word, as
  // little-endian order requires.
  return kvx::GetLE32(p) | (uint64_t{kvx::GetLE32(p + 4)} << 32);
}
int32_t GetLEInt32(const Bytes& bytes, size_t offset) {
  return kvx::GetLEInt32(FieldAt(bytes, offset, 4));
}

void PutLE16(Bytes& bytes, size_t offset, uint16_t value) {
  kvx::PutLE16(FieldAt(bytes, offset, 2), value);
}
void PutLE32(Bytes& bytes, size_t offset, uint32_t value) {
  kvx::PutLE32(FieldAt(bytes, offset, 4), value);
}
void PutLEInt32(Bytes& bytes, size_t offset, int32_t value) {
  kvx::PutLEInt32(FieldAt(bytes, offset, 4), value);
}

void AppendLE16(Bytes& bytes, uint16_t value) { kvx::PutLE16(Grow(bytes, 2), value); }
void AppendLE24(Bytes& bytes, uint32_t value) {
  AppendLE16(bytes, static_cast<uint16_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 16));
}
void AppendLE32(Bytes& bytes, uint32_t value) { kvx::PutLE32(Grow(bytes, 4), value); }
void AppendLE64(Bytes& bytes, uint64_t value) { kvx::PutLE64(Grow(bytes, 8), value); }
void AppendLEInt32(Bytes& bytes, int32_t value) { kvx::PutLEInt32(Grow(bytes, 4), value); }

}  // namespace kvx::test
