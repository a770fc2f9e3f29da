// NoAccessMemory: a stretch of address space that may not be read or
// written, for tests of size checks that must refuse gigabytes of data
// before touching a byte of it. Only address space is reserved: no memory,
// no swap. Any access faults, so a check that reads first crashes the test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::test {

class NoAccessMemory {
 public:
  // Reserves `bytes` of address space; throws std::bad_alloc when it cannot.
  explicit NoAccessMemory(size_t bytes);
  ~NoAccessMemory();
  NoAccessMemory(const NoAccessMemory&) = delete;
  NoAccessMemory& operator=(const NoAccessMemory&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

}  // namespace kvx::test
