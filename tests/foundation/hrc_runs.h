// Hand-made HRC blocks for loader tests: a few literal bytes followed by a
// long run of one byte, encoded as a single token. A block of a few dozen
// bytes can so stand for gigabytes of content without the test holding them.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "tests/support/bytes.h"

namespace kvx::test {

inline void AppendLEB128(Bytes& out, uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// One HRC block (header and stream) whose content is `literals`, then
// `runLength` bytes of `value`. Requires: runLength >= 11 and the content
// fits an int32.
inline Bytes RunBlock(const Bytes& literals, int64_t runLength, uint8_t value) {
  assert(runLength >= 11 && static_cast<int64_t>(literals.size()) + runLength <= INT32_MAX);
  const auto literalCount = static_cast<uint32_t>(literals.size());
  const auto extra = static_cast<uint32_t>(runLength - 4 - 7);  // match length beyond code 7
  Bytes stream;
  // Distance 3 (a run) leaves every distance bit 0.
  if (literalCount < 7) {
    stream.push_back(static_cast<uint8_t>(literalCount << 3 | 7));
    stream.push_back(static_cast<uint8_t>(std::min(extra, 15u)));
    if (extra >= 15) AppendLEB128(stream, extra - 15);
  } else {
    const uint32_t a = std::min(literalCount - 7, 15u);
    const uint32_t b = std::min(extra, 15u);
    stream.push_back(0x3F);
    stream.push_back(static_cast<uint8_t>(a << 4 | b));
    if (a == 15) AppendLEB128(stream, literalCount - 22);
    if (b == 15) AppendLEB128(stream, extra - 15);
  }
  stream.push_back(0);  // distance tail
  stream.insert(stream.end(), literals.begin(), literals.end());
  stream.push_back(value);

  Bytes block{'H', 'R', 'C', 0x1A};
  AppendLEInt32(block, static_cast<int32_t>(literals.size() + static_cast<size_t>(runLength)));
  AppendLEInt32(block, static_cast<int32_t>(stream.size()));
  block.insert(block.end(), stream.begin(), stream.end());
  return block;
}

}  // namespace kvx::test
