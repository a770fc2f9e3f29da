// TBINARYBUFFER: a resource whose bytes live in memory.
//
// A growable byte stream for building or parsing data without a file. It
// grows by appending separately allocated chunks (at least GrowStep bytes
// each), so existing bytes never move and growth never copies. Its name is
// always "mem:" and its mode ModeReadWrite.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/rsc.h"

namespace kvx {

class TBINARYBUFFER : public TBINARYRESOURCE {
 public:
  static constexpr int32_t kGrowStep = 16384;

  TBINARYBUFFER();
  ~TBINARYBUFFER() override = default;

  bool AtEnd() override { return position_ >= length_; }
  int64_t GetPosition() override { return position_; }
  // Any position from 0 on, also beyond the end.
  void SetPosition(int64_t position) override;
  int64_t GetLength() override { return length_; }
  // Truncating frees the chunks after the one holding the last byte.
  void SetLength(int64_t length) override;
  // Exactly `count` bytes or ERSCREADPASTEND, reading nothing.
  void Read(void* buffer, int32_t count) override;
  // Extends the length first when writing past the end. A write that would
  // end beyond the largest 64-bit offset raises ERANGEERROR.
  void Write(const void* buffer, int32_t count) override;

  // Reads one HRC block at the position of `resource` and writes its bytes
  // into this buffer at the position.
  void ReadHRC(TRESOURCE& resource);
  // Writes bytes 0 .. length-1, whatever the position, as one HRC block at
  // the position of `resource`; `fast` selects the compressor's hash-only
  // mode. EFORMATLIMITERROR, writing nothing, when the length passes what
  // a block holds (2^31-1 bytes).
  void WriteHRC(TRESOURCE& resource, bool fast = true);
  // The same into the resource `name`, created (ModeCreate) and closed here;
  // a length no block holds is refused before the resource is created.
  void WriteHRC(std::string_view name);

  // Where the chunks are, for inspection: each one's memory, offset and size.
  struct ChunkInfo {
    const uint8_t* data;
    int64_t start;
    int64_t size;
  };
  std::vector<ChunkInfo> Chunks() const;

 protected:
  void ReleaseMedium() noexcept override;

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    int64_t start;  // offset of data[0] in the buffer
    int64_t size;   // bytes in data
    int64_t End() const { return start + size; }
  };

  // Index of the chunk holding `offset`, appending one when none does; the
  // result is also left in current_.
  size_t ChunkFor(int64_t offset);
  // Copies between `bytes` and the chunks from position_ on.
  template <class Copy>
  void Transfer(int32_t count, Copy copy);

  std::vector<Chunk> chunks_;  // in offset order, contiguous from 0
  int64_t length_ = 0;         // bytes of data
  int64_t position_ = 0;
  size_t current_ = 0;  // chunk last found (valid while chunks_ is not empty)
};

}  // namespace kvx
