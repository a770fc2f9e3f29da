// Constants of the HRC block format and the pieces shared by the block
// reader, the compressor and the decoder. Not part of the public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "foundation/lebytes.h"
#include "foundation/rsc.h"

namespace kvx::hrc {

inline constexpr uint32_t kTag = 0x1A435248;  // "HRC\x1A" read little-endian
inline constexpr int32_t kHeaderSize = 12;

inline constexpr int32_t kMinMatch = 4;         // shortest match length
inline constexpr int32_t kRunDistance = 3;      // distance that marks a run
inline constexpr int32_t kMinDistance = 4;      // shortest copy distance
inline constexpr int32_t kMaxDistance = 65538;  // longest copy distance written
inline constexpr int32_t kHashSize = 65536;     // fast-mode hash table entries
inline constexpr int32_t kStagingSize = 32768;  // compressor output staging

// Validates a stream against an output of `size` bytes without writing it:
// the same checks and exceptions as DecodeHRC. Lets a reader refuse a header
// that claims far more output than its stream can produce before it
// allocates that much.
void CheckHRCStream(std::span<const uint8_t> stream, int32_t size);

// Writes a token stream into a resource through a staging buffer of
// kStagingSize bytes; long literal runs bypass it. A carry slot that the
// next token fills after its byte has already gone to the resource is
// rewritten in place, so the resource must allow SetPosition backwards.
class TokenWriter {
 public:
  // Requires: the resource is positioned at `streamStart`, the offset of
  // the stream's first byte.
  TokenWriter(TRESOURCE& out, int64_t streamStart);

  // One token: `literals` bytes from `literalData`, then a match of `length`
  // (>= 4) bytes from `distance` back; distance 3 is a run, whose byte the
  // caller writes next with PutByte. Distances up to 65,538.
  void Emit(const uint8_t* literalData, uint32_t literals, uint32_t length, uint32_t distance);
  void PutByte(uint32_t byte);
  // Writes what is staged; returns the stream length in bytes.
  int32_t Finish();

 private:
  void PutLEB128(uint32_t value);
  void PutLiterals(const uint8_t* p, uint32_t n);
  void FlushStaging();
  void FillCarry(uint32_t nibble);
  // Refuses a stream longer than the block's compressed size can say.
  void CheckRoom(int64_t bytes) const;

  TRESOURCE& out_;
  const int64_t streamStart_;
  std::unique_ptr<uint8_t[]> staging_;
  int32_t staged_ = 0;      // bytes in staging_
  int64_t flushed_ = 0;     // stream bytes already in the resource
  int64_t carrySlot_ = -1;  // stream offset of the pending carry byte, -1 when none
  uint8_t carryByte_ = 0;   // its value with bits 3-6 still clear
};

}  // namespace kvx::hrc
