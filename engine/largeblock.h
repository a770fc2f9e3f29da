// LargeBlock: an owned block of memory in whole huge pages (2 MiB), aligned
// to one, for the resampler's table rows and block buffers.
//
// On Linux the system is asked to back the block with huge pages
// (transparent huge pages, where the system has them enabled for such
// requests): the first touch of each 2 MiB then costs one page fault instead
// of 512, which was most of the system time a short conversion took. Memory
// untouched stays unused either way. Elsewhere, and under AddressSanitizer
// (which then checks every access), the block is plain memory from
// operator new, aligned alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

#if defined(__SANITIZE_ADDRESS__)
#define KVX_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVX_ADDRESS_SANITIZER
#endif
#endif

class LargeBlock {
 public:
  static constexpr std::size_t PageBytes = std::size_t{2} << 20;
  // True when blocks are mapped from the system directly, false when they
  // come from operator new.
#if defined(__linux__) && !defined(KVX_ADDRESS_SANITIZER)
  static constexpr bool MappedBySystem = true;
#else
  static constexpr bool MappedBySystem = false;
#endif

  LargeBlock() = default;
  // At least `bytes` bytes (rounded up to whole PageBytes), uninitialised.
  // Raises std::bad_alloc when the memory cannot be had.
  explicit LargeBlock(std::size_t bytes);
  ~LargeBlock();
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  uint8_t* Data() const { return data_; }
  std::size_t Bytes() const { return bytes_; }

  // Rounds `bytes` up to whole PageBytes.
  static std::size_t Rounded(std::size_t bytes) {
    return (bytes + PageBytes - 1) / PageBytes * PageBytes;
  }

 private:
  void Free() noexcept;

  uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace kvx
