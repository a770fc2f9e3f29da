#include "engine/largeblock.h"

#include <new>
#include <utility>

#if defined(__linux__) && !defined(KVX_ADDRESS_SANITIZER)
#include <sys/mman.h>
#endif

namespace kvx {

#if defined(__linux__) && !defined(KVX_ADDRESS_SANITIZER)
LargeBlock::LargeBlock(std::size_t bytes) : bytes_(Rounded(bytes)) {
  if (bytes_ == 0) return;
  // Mapped a page larger, then cut to a whole number of pages on a page
  // boundary, so that the system can back each page with a huge one.
  const std::size_t mapped = bytes_ + PageBytes;
  void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  auto* first = static_cast<uint8_t*>(start);
  const std::size_t lead =
      (PageBytes - reinterpret_cast<std::uintptr_t>(first) % PageBytes) % PageBytes;
  if (lead > 0) munmap(first, lead);
  munmap(first + lead + bytes_, PageBytes - lead);
  data_ = first + lead;
  // Only a hint: without huge pages the block is ordinary memory.
  madvise(data_, bytes_, MADV_HUGEPAGE);
}

void LargeBlock::Free() noexcept {
  if (data_ != nullptr) munmap(data_, bytes_);
}
#else
LargeBlock::LargeBlock(std::size_t bytes) : bytes_(Rounded(bytes)) {
  if (bytes_ == 0) return;
  data_ = static_cast<uint8_t*>(::operator new (bytes_, std::align_val_t{PageBytes}));
}

void LargeBlock::Free() noexcept {
  if (data_ != nullptr) ::operator delete (data_, std::align_val_t{PageBytes});
}
#endif

LargeBlock::~LargeBlock() { Free(); }

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

}  // namespace kvx
