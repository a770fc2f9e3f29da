// Byte helpers shared by the file bank tests.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/rscbuffer.h"
#include "foundation/rscfilebank.h"

namespace kvx::test {

using Bytes = std::vector<uint8_t>;

inline int32_t GetLE32(const Bytes& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

inline void PutLE32(Bytes& bytes, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// Every byte of the resource, from 0.
inline Bytes AllBytes(TRESOURCE& resource) {
  Bytes bytes(static_cast<size_t>(resource.GetLength()));
  resource.SetPosition(0);
  resource.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// The tree's object record as Save writes it.
inline Bytes TreeBytes(const TFILEBANKTREE& tree) {
  TBINARYBUFFER buffer;
  tree.Save(buffer);
  return AllBytes(buffer);
}

}  // namespace kvx::test
