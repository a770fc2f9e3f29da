// AlignedBuffer: an owned array of trivially copyable elements whose first
// element starts a 64-byte cache line (the width of the widest vector).
// A user that keeps its parts at multiples of 64 bytes from the start (the
// per-channel input arrays of ChannelArrays) has each part begin a line;
// wide loads from anywhere else in it may still straddle two lines.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace kvx {

template <class T>
class AlignedBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::size_t kAlignment = 64;

  AlignedBuffer() = default;
  // Raises std::bad_alloc when the memory cannot be had. The contents are
  // left uninitialised.
  explicit AlignedBuffer(std::size_t count)
      : data_(static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{kAlignment}))),
        count_(count) {}

  T* Data() const { return data_.get(); }
  std::size_t Count() const { return count_; }
  explicit operator bool() const { return data_ != nullptr; }
  void Reset() {
    data_.reset();
    count_ = 0;
  }

 private:
  struct Free {
    void operator()(T* p) const noexcept { ::operator delete (p, std::align_val_t{kAlignment}); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t count_ = 0;
};

}  // namespace kvx
