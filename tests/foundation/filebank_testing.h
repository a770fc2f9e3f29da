// Helpers shared by the file bank tests: the bytes of a resource and of a
// saved directory tree.
#pragma once

#include "foundation/rscbuffer.h"
#include "foundation/rscfilebank.h"
#include "tests/support/bytes.h"

namespace kvx::test {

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
