// The HRC token decoder.
//
// A token is:
//   control byte C: literal count L = bits 3-5, length code M = bits 0-2,
//     bits 6-7 are distance bits. With a carry nibble pending from the last
//     token, D = nibble + 16 * (C >> 6) and the next distance bit is 6;
//     otherwise D = C >> 6 and the next bit is 2.
//   extension byte E, only when L = 7 or M = 7:
//     L < 7:        M += E & 15, E >> 4 are four more distance bits
//     M < 7:        L += E & 15, E >> 4 are four more distance bits
//     L = M = 7:    L += E >> 4, M += E & 15
//     then LEB128 additions to L (when L = 22) and to M (when M = 22).
//   distance tail: B1 < 0x80 gives 7 distance bits and ends it; otherwise
//     B1 gives 7 bits and B2 follows: below 0x80 it gives 7 more bits, else
//     its bits 0-2 are 3 more and bits 3-6 the carry nibble for the next
//     token.
//   L literal bytes. Then, unless the output is complete: distance D + 3 of
//   4 or more copies M + 4 bytes from that far back (overlapping repeats);
//   distance 3 reads one byte and writes it M + 4 times.

#include <cassert>
#include <climits>
#include <cstring>

#include "foundation/hrc.h"
#include "foundation/hrcformat.h"

namespace kvx {

namespace {

// Walks the tokens of `stream` for an output of `size` bytes. With kWrite
// false nothing is written (`out` may be null); every check still runs.
template <bool kWrite>
void DecodeTokens(std::span<const uint8_t> stream, uint8_t* out, int32_t size) {
  const uint8_t* in = stream.data();
  const size_t inSize = stream.size();
  size_t i = 0;
  int32_t o = 0;

  auto truncated = [&]() {
    Raise<EHRCDATACORRUPT>(HrcMessages(), "shrcstreamtruncated", {o, size});
  };
  auto overrun = [&]() { Raise<EHRCDATACORRUPT>(HrcMessages(), "shrcstreamoverrun", {size, o}); };
  auto next = [&]() -> uint32_t {
    if (i >= inSize) truncated();
    return in[i++];
  };
  // An unsigned LEB128 number; anything beyond a 32-bit count cannot fit
  // any output and counts as an overrun.
  auto leb = [&]() -> uint32_t {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      uint32_t b = next();
      if (shift > 28) overrun();
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
    }
    if (value > INT32_MAX) overrun();
    return static_cast<uint32_t>(value);
  };

  bool carryPending = false;
  uint32_t carry = 0;
  while (o < size) {
    uint32_t c = next();
    uint32_t literals = (c >> 3) & 7;
    uint32_t lengthCode = c & 7;
    uint32_t distance;
    int shift;
    if (carryPending) {
      distance = carry + 16 * (c >> 6);
      shift = 6;
      carryPending = false;
    } else {
      distance = c >> 6;
      shift = 2;
    }
    if (literals == 7 || lengthCode == 7) {
      uint32_t e = next();
      if (literals < 7) {
        lengthCode += e & 15;
        distance += (e >> 4) << shift;
        shift += 4;
      } else if (lengthCode < 7) {
        literals += e & 15;
        distance += (e >> 4) << shift;
        shift += 4;
      } else {
        literals += e >> 4;
        lengthCode += e & 15;
      }
      if (literals == 22) literals += leb();
      if (lengthCode == 22) lengthCode += leb();
    }
    uint32_t b1 = next();
    if (b1 < 0x80) {
      distance += b1 << shift;
    } else {
      distance += (b1 & 0x7F) << shift;
      shift += 7;
      uint32_t b2 = next();
      if (b2 < 0x80) {
        distance += b2 << shift;
      } else {
        distance += (b2 & 7) << shift;
        carry = (b2 >> 3) & 15;
        carryPending = true;
      }
    }

    // Literals, all within both blocks.
    if (literals > static_cast<uint32_t>(size - o)) overrun();
    if (literals > inSize - i) truncated();
    if constexpr (kWrite) std::memcpy(out + o, in + i, literals);
    i += literals;
    o += static_cast<int32_t>(literals);
    if (o == size) break;

    // The match: lengthCode is at most 22 + INT32_MAX, so this cannot wrap.
    uint64_t length = static_cast<uint64_t>(lengthCode) + hrc::kMinMatch;
    if (length > static_cast<uint64_t>(size - o)) overrun();
    const auto n = static_cast<int32_t>(length);
    distance += hrc::kRunDistance;
    if (distance == hrc::kRunDistance) {
      uint8_t value = static_cast<uint8_t>(next());
      if constexpr (kWrite) std::memset(out + o, value, static_cast<size_t>(n));
    } else {
      if (distance > static_cast<uint32_t>(o))
        Raise<EHRCDATACORRUPT>(HrcMessages(), "shrcstreambaddistance", {distance, o});
      if constexpr (kWrite) {
        uint8_t* dst = out + o;
        const uint8_t* src = dst - distance;
        if (distance >= static_cast<uint32_t>(n)) {
          std::memcpy(dst, src, static_cast<size_t>(n));
        } else {
          // Overlapping: byte after byte, so a short distance repeats its pattern.
          for (int32_t k = 0; k < n; ++k) dst[k] = src[k];
        }
      }
    }
    o += n;
  }
}

}  // namespace

void DecodeHRC(std::span<const uint8_t> stream, std::span<uint8_t> destination) {
  assert(destination.size() <= static_cast<size_t>(INT32_MAX));
  DecodeTokens<true>(stream, destination.data(), static_cast<int32_t>(destination.size()));
}

void hrc::CheckHRCStream(std::span<const uint8_t> stream, int32_t size) {
  DecodeTokens<false>(stream, nullptr, size);
}

}  // namespace kvx
