// The HRC token writer: encodes tokens and stages the stream bytes on their
// way into the resource.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "foundation/hrc.h"
#include "foundation/hrcformat.h"

namespace kvx {

namespace hrc {

// The staging array is left uninitialised; only its first staged_ bytes are ever written out or
// patched.
TokenWriter::TokenWriter(TRESOURCE& out, int64_t streamStart)
    : out_(out),
      streamStart_(streamStart),
      staging_(std::make_unique_for_overwrite<uint8_t[]>(kStagingSize)) {}

void TokenWriter::Emit(const uint8_t* literalData, uint32_t literals, uint32_t length,
                       uint32_t distance) {
  assert(length >= static_cast<uint32_t>(kMinMatch));
  assert(distance >= static_cast<uint32_t>(kRunDistance) &&
         distance <= static_cast<uint32_t>(kMaxDistance));
  // Both values are stored biased: a 4-byte match gives m = 0, and a run (distance 3) gives d = 0.
  uint32_t m = length - kMinMatch;
  uint32_t d = distance - kRunDistance;

  // A carry byte left by the previous token takes the low four bits of this distance, and the rest
  // shifts down; the decoder adds them as carry + 16 * (C >> 6).
  if (carrySlot_ >= 0) {
    FillCarry(d & 15);
    d >>= 4;
    carrySlot_ = -1;
  }
  const uint32_t top = (d & 3) << 6;
  d >>= 2;
  if (literals < 7 && m < 7) {
    PutByte(top | literals << 3 | m);
  } else if (literals < 7) {
    PutByte(top | literals << 3 | 7);
    const uint32_t rest = m - 7;
    // High nibble: four more distance bits. Low nibble: the count beyond 7, capped at 15. For
    // example, m = 30 gives rest 23, so the nibble is 15 and LEB128 8 follows; the decoder reads 7
    // + 15 = 22, then adds 8.
    PutByte((d & 15) << 4 | std::min(rest, 15u));
    if (rest >= 15) PutLEB128(rest - 15);
    d >>= 4;
  } else if (m < 7) {
    PutByte(top | 0x38 | m);
    const uint32_t rest = literals - 7;
    PutByte((d & 15) << 4 | std::min(rest, 15u));
    if (rest >= 15) PutLEB128(rest - 15);
    d >>= 4;
  } else {
    // Both counts are 7 or more, so the extension byte holds two capped nibbles and no distance
    // bits.
    PutByte(top | 0x3F);
    const uint32_t a = std::min(literals - 7, 15u);
    const uint32_t b = std::min(m - 7, 15u);
    PutByte(a << 4 | b);
    if (a == 15) PutLEB128(literals - 22);
    if (b == 15) PutLEB128(m - 22);
  }

  if (d <= 0x7F) {
    PutByte(d);
  } else {
    PutByte((d & 0x7F) | 0x80);
    d >>= 7;
    // Three bits or fewer remain, so bit 7 stays set and bits 3-6 wait for the next token's
    // nibble.
    if (d <= 7) {
      // Bits 3-6 of this byte take the low distance bits of the next token.
      carrySlot_ = flushed_ + staged_;
      carryByte_ = static_cast<uint8_t>(0x80 | d);
      PutByte(carryByte_);
    } else {
      assert(d < 0x80);
      PutByte(d);
    }
  }
  // Literals follow the complete header, in the order the decoder reads them.
  PutLiterals(literalData, literals);
}

void TokenWriter::PutByte(uint32_t byte) {
  if (staged_ == kStagingSize) FlushStaging();
  staging_[staged_++] = static_cast<uint8_t>(byte);
}

void TokenWriter::PutLEB128(uint32_t value) {
  while (value >= 0x80) {
    PutByte((value & 0x7F) | 0x80);
    value >>= 7;
  }
  PutByte(value);
}

void TokenWriter::PutLiterals(const uint8_t* p, uint32_t n) {
  // Flushing first keeps the stream order when a long run is written straight from the caller's
  // data.
  if (n >= static_cast<uint32_t>(kStagingSize)) {
    FlushStaging();
    CheckRoom(n);
    out_.Write(p, static_cast<int32_t>(n));
    flushed_ += n;
    return;
  }
  while (n > 0) {
    if (staged_ == kStagingSize) FlushStaging();
    const uint32_t part = std::min(n, static_cast<uint32_t>(kStagingSize - staged_));
    std::memcpy(staging_.get() + staged_, p, part);
    staged_ += static_cast<int32_t>(part);
    p += part;
    n -= part;
  }
}

void TokenWriter::CheckRoom(int64_t bytes) const {
  if (flushed_ + bytes > kMaxHRCBlockBytes)
    Raise<EFORMATLIMITERROR>(HrcMessages(), "shrcblocktoolarge",
                             {flushed_ + bytes, out_.Name(), streamStart_ - kHeaderSize});
}

void TokenWriter::FlushStaging() {
  if (staged_ == 0) return;
  CheckRoom(staged_);
  out_.Write(staging_.get(), staged_);
  flushed_ += staged_;
  staged_ = 0;
}

void TokenWriter::FillCarry(uint32_t nibble) {
  const auto byte = static_cast<uint8_t>(carryByte_ | nibble << 3);
  // The slot is still staged, so it is patched at its offset relative to flushed_.
  if (carrySlot_ >= flushed_) {
    staging_[carrySlot_ - flushed_] = byte;
    return;
  }
  // The slot already went to the resource: rewrite that one byte in place.
  out_.SetPosition(streamStart_ + carrySlot_);
  out_.Write(&byte, 1);
  // Back to the end of the flushed bytes, where the next flush continues.
  out_.SetPosition(streamStart_ + flushed_);
}

int32_t TokenWriter::Finish() {
  FlushStaging();
  return static_cast<int32_t>(flushed_);
}

}  // namespace hrc

}  // namespace kvx
