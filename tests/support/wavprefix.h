// Checks on the output of a conversion that failed half way: a well-formed
// WAV file holding the first frames of the complete conversion.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/support/bytes.h"
#include "tests/support/wavbuilder.h"

namespace kvx::test {

// Expects `out` to be a canonical WAV file whose header counts exactly the
// bytes it holds, a whole number of `blockBytes`, and whose header fields
// (but its sizes) and data are a prefix of `full`, the file of the complete
// conversion. Returns the data bytes, or -1 when there is no header at all.
inline int64_t ExpectCompletedPrefix(const Bytes& out, const Bytes& full, uint32_t blockBytes) {
  EXPECT_GE(out.size(), 44u);
  if (out.size() < 44 || full.size() < out.size()) {
    ADD_FAILURE() << "no header, or longer than the complete conversion";
    return -1;
  }
  const uint32_t dataBytes = GetLE32(out, 40);
  EXPECT_EQ(out.size(), 44u + dataBytes) << "file length and header disagree";
  EXPECT_EQ(GetLE32(out, 4), 36u + dataBytes);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4, full.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 8, out.begin() + 40, full.begin() + 8));
  EXPECT_EQ(dataBytes % blockBytes, 0u);
  EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), full.begin() + 44)) << "frames differ";
  return dataBytes;
}

}  // namespace kvx::test
