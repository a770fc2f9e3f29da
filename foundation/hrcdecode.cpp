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

// The fields of one token once its header bytes are read.
struct Token {
  uint32_t literals;
  uint32_t lengthCode;  // the match is lengthCode + kMinMatch bytes long
  uint32_t distance;    // before kRunDistance is added
};

// The read side of a decode: the stream, how far it is read, how far the
// output is written, and the carry nibble one token leaves for the next.
// Every read is checked against the stream's end.
class TokenStream {
 public:
  TokenStream(std::span<const uint8_t> stream, int32_t size)
      : in_(stream.data()), inSize_(stream.size()), size_(size) {}

  int32_t Output() const { return o_; }
  bool Complete() const { return o_ >= size_; }
  int32_t OutputLeft() const { return size_ - o_; }
  size_t InputLeft() const { return inSize_ - i_; }
  const uint8_t* InputHere() const { return in_ + i_; }
  void Advance(size_t inputBytes, int32_t outputBytes) {
    i_ += inputBytes;
    o_ += outputBytes;
  }

  [[noreturn]] void Truncated() const {
    Raise<EHRCDATACORRUPT>(HrcMessages(), "shrcstreamtruncated", {o_, size_});
  }
  [[noreturn]] void Overrun() const {
    Raise<EHRCDATACORRUPT>(HrcMessages(), "shrcstreamoverrun", {size_, o_});
  }

  uint32_t Next() {
    if (i_ >= inSize_) Truncated();
    return in_[i_++];
  }

  // Control byte, extension byte and distance tail.
  Token ReadToken() {
    Token token{};
    int shift = ReadControl(token);
    if (token.literals == 7 || token.lengthCode == 7) shift = ReadExtension(token, shift);
    ReadDistanceTail(token, shift);
    return token;
  }

 private:
  // Returns the next distance bit.
  int ReadControl(Token& token) {
    const uint32_t c = Next();
    token.literals = (c >> 3) & 7;
    token.lengthCode = c & 7;
    if (!carryPending_) {
      token.distance = c >> 6;
      return 2;
    }
    token.distance = carry_ + 16 * (c >> 6);
    carryPending_ = false;
    return 6;
  }

  // Returns the next distance bit.
  int ReadExtension(Token& token, int shift) {
    const uint32_t e = Next();
    if (token.literals < 7) {
      token.lengthCode += e & 15;
      token.distance += (e >> 4) << shift;
      shift += 4;
    } else if (token.lengthCode < 7) {
      token.literals += e & 15;
      token.distance += (e >> 4) << shift;
      shift += 4;
    } else {
      token.literals += e >> 4;
      token.lengthCode += e & 15;
    }
    if (token.literals == 22) token.literals += Leb();
    if (token.lengthCode == 22) token.lengthCode += Leb();
    return shift;
  }

  void ReadDistanceTail(Token& token, int shift) {
    const uint32_t b1 = Next();
    if (b1 < 0x80) {
      token.distance += b1 << shift;
      return;
    }
    token.distance += (b1 & 0x7F) << shift;
    shift += 7;
    const uint32_t b2 = Next();
    if (b2 < 0x80) {
      token.distance += b2 << shift;
      return;
    }
    token.distance += (b2 & 7) << shift;
    carry_ = (b2 >> 3) & 15;
    carryPending_ = true;
  }

  // An unsigned LEB128 number; anything beyond a 32-bit count cannot fit
  // any output and counts as an overrun.
  uint32_t Leb() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint32_t b = Next();
      if (shift > 28) Overrun();
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
    }
    if (value > INT32_MAX) Overrun();
    return static_cast<uint32_t>(value);
  }

  const uint8_t* in_;
  size_t inSize_;
  size_t i_ = 0;   // stream bytes read
  int32_t o_ = 0;  // output bytes written
  int32_t size_;   // output bytes expected
  bool carryPending_ = false;
  uint32_t carry_ = 0;
};

// The token's literals, all within both blocks.
template <bool kWrite>
void CopyLiterals(TokenStream& stream, uint8_t* out, uint32_t literals) {
  if (literals > static_cast<uint32_t>(stream.OutputLeft())) stream.Overrun();
  if (literals > stream.InputLeft()) stream.Truncated();
  if constexpr (kWrite) std::memcpy(out + stream.Output(), stream.InputHere(), literals);
  stream.Advance(literals, static_cast<int32_t>(literals));
}

// The token's match: a run of one byte read from the stream, or a copy from
// earlier output.
template <bool kWrite>
void CopyMatch(TokenStream& stream, uint8_t* out, const Token& token) {
  // lengthCode is at most 22 + INT32_MAX, so this cannot wrap.
  const uint64_t length = static_cast<uint64_t>(token.lengthCode) + hrc::kMinMatch;
  if (length > static_cast<uint64_t>(stream.OutputLeft())) stream.Overrun();
  const auto n = static_cast<int32_t>(length);
  const uint32_t distance = token.distance + hrc::kRunDistance;
  const int32_t o = stream.Output();
  if (distance == hrc::kRunDistance) {
    const auto value = static_cast<uint8_t>(stream.Next());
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
  stream.Advance(0, n);
}

// Walks the tokens of `stream` for an output of `size` bytes. With kWrite
// false nothing is written (`out` may be null); every check still runs.
template <bool kWrite>
void DecodeTokens(std::span<const uint8_t> stream, uint8_t* out, int32_t size) {
  TokenStream tokens(stream, size);
  while (!tokens.Complete()) {
    const Token token = tokens.ReadToken();
    CopyLiterals<kWrite>(tokens, out, token.literals);
    if (tokens.Complete()) break;
    CopyMatch<kWrite>(tokens, out, token);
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
