/*
 * Implements the in-memory resource as chunks covering offsets from 0 upward. ChunkFor() first
 * tries the cached current_ chunk, then a binary search, and appends a chunk for an offset past
 * the last one. SetLength() grows or cuts the list through it. Read() and Write() copy through
 * Transfer(), which crosses chunk borders. The HRC writers gather the bytes when they span chunks.
 */
#include "foundation/rscbuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/hrc.h"
#include "foundation/rscopen.h"

namespace kvx {

TBINARYBUFFER::TBINARYBUFFER() : TBINARYRESOURCE("mem:", ModeReadWrite) {}

void TBINARYBUFFER::ReleaseMedium() noexcept {
  chunks_.clear();
  length_ = 0;
  current_ = 0;
}

std::vector<TBINARYBUFFER::ChunkInfo> TBINARYBUFFER::Chunks() const {
  std::vector<ChunkInfo> info;
  for (const Chunk& chunk : chunks_) info.push_back({chunk.data.get(), chunk.start, chunk.size});
  return info;
}

size_t TBINARYBUFFER::ChunkFor(int64_t offset) {
  if (!chunks_.empty()) {
    const Chunk& cached = chunks_[current_];
    if (cached.start <= offset && offset < cached.End()) return current_;
    if (offset < chunks_.back().End()) {
      // Chunks are contiguous from 0: the last one starting at or before
      // the offset holds it.
      auto after = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                                    [](int64_t o, const Chunk& c) { return o < c.start; });
      current_ = static_cast<size_t>(after - chunks_.begin()) - 1;
      return current_;
    }
  }
  // Example: with one 16384-byte chunk and offset 20004, the new chunk starts at 16384 and gets
  // max(3621, 16384) = 16384 bytes.
  const int64_t start = chunks_.empty() ? 0 : chunks_.back().End();
  // At least GrowStep bytes, but never reaching past the largest offset.
  const int64_t wanted = std::max<int64_t>(offset - start + 1, kGrowStep);
  const int64_t size = std::min(wanted, INT64_MAX - start);
  // Allocate before linking, so that a failed allocation leaves the list as it was.
  Chunk chunk{std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size)), start, size};
  chunks_.push_back(std::move(chunk));
  current_ = chunks_.size() - 1;
  return current_;
}

void TBINARYBUFFER::SetPosition(int64_t position) {
  CheckPosition(position);
  position_ = position;
}

void TBINARYBUFFER::SetLength(int64_t length) {
  CheckWritable();
  CheckLength(length);
  if (length == 0) {
    chunks_.clear();
    current_ = 0;
  } else {
    // Truncation keeps the chunk holding the new last byte and drops those after it. Growth makes
    // ChunkFor() append one chunk that reaches the new last byte.
    const size_t last = ChunkFor(length - 1);
    chunks_.resize(last + 1);
    current_ = last;
  }
  length_ = length;
}

template <class Copy>
void TBINARYBUFFER::Transfer(int32_t count, Copy copy) {
  int32_t done = 0;
  size_t index = ChunkFor(position_);
  while (done < count) {
    Chunk& chunk = chunks_[index];
    const int64_t offset = position_ + done - chunk.start;
    // Example: at position 16380 with 16384-byte chunks, 10 bytes copy 4 from the end of the first
    // chunk, then 6 from offset 0 of the next.
    const auto part = static_cast<int32_t>(std::min<int64_t>(count - done, chunk.size - offset));
    copy(chunk.data.get() + offset, done, part);
    done += part;
    // Chunks are contiguous, so the remaining bytes start the next chunk, and current_ follows so
    // that the next lookup hits the cache.
    if (done < count) current_ = ++index;
  }
  position_ += count;
}

void TBINARYBUFFER::Read(void* buffer, int32_t count) {
  CheckReadable();
  CheckCount(count);
  // This is checked before copying, so a short read copies nothing and leaves the position where
  // it was.
  if (count > length_ - position_)
    Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {Name()});
  if (count == 0) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  Transfer(count, [bytes](uint8_t* chunk, int32_t done, int32_t part) {
    std::memcpy(bytes + done, chunk, static_cast<size_t>(part));
  });
}

void TBINARYBUFFER::Write(const void* buffer, int32_t count) {
  CheckWritable();
  CheckCount(count);
  // Keeps position_ + count from overflowing int64_t.
  if (position_ > INT64_MAX - count)
    Raise<ERANGEERROR>(RscMessages(), "srscinvalidcount", {count, Name()});
  const int64_t end = position_ + count;
  // Extending first puts every byte of the range in an existing chunk before Transfer() runs.
  if (end > length_) SetLength(end);
  if (count == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  Transfer(count, [bytes](uint8_t* chunk, int32_t done, int32_t part) {
    std::memcpy(chunk, bytes + done, static_cast<size_t>(part));
  });
}

void TBINARYBUFFER::ReadHRC(TRESOURCE& resource) {
  int32_t size = 0;
  std::unique_ptr<uint8_t[]> block = LoadHRCBlock(resource, size);
  Write(block.get(), size);
}

void TBINARYBUFFER::WriteHRC(TRESOURCE& resource, bool fast) {
  CheckHRCBlockSize(resource.Name(), resource.GetPosition(), length_);
  // One chunk already is one contiguous block; several are gathered, and so
  // are our own bytes when the block goes into this very buffer.
  if (chunks_.size() <= 1 && &resource != this) {
    WriteHRCBlock(resource, chunks_.empty() ? nullptr : chunks_[0].data.get(), length_, fast);
    return;
  }
  auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length_));
  for (const Chunk& chunk : chunks_) {
    // The last chunk may run past length_, so only its first length_ - start bytes are copied.
    if (chunk.start >= length_) break;
    std::memcpy(block.get() + chunk.start, chunk.data.get(),
                static_cast<size_t>(std::min(chunk.size, length_ - chunk.start)));
  }
  WriteHRCBlock(resource, block.get(), length_, fast);
}

void TBINARYBUFFER::WriteHRC(std::string_view name) {
  // Before the file is created, which would empty one that exists.
  CheckHRCBlockSize(name, 0, length_);
  std::unique_ptr<TBINARYRESOURCE> resource = CreateBinary(name);
  WriteHRC(*resource, true);
  DestroyResource(resource);
}

}  // namespace kvx
