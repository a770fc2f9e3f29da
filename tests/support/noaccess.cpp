/*
 * Reserves address space with no access rights through the platform's own call, and the destructor
 * releases it. A failed reservation is reported as std::bad_alloc, as operator new would report
 * it.
 */
#include "tests/support/noaccess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <new>

namespace kvx::test {

NoAccessMemory::NoAccessMemory(size_t bytes) : size_(bytes) {
#ifdef _WIN32
  void* reserved = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  if (reserved == nullptr) throw std::bad_alloc();
#else
  void* reserved =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) throw std::bad_alloc();
#endif
  data_ = static_cast<uint8_t*>(reserved);
}

// munmap needs the length, which is why size_ is kept; VirtualFree must get 0 with MEM_RELEASE.
NoAccessMemory::~NoAccessMemory() {
#ifdef _WIN32
  ::VirtualFree(data_, 0, MEM_RELEASE);
#else
  ::munmap(data_, size_);
#endif
}

}  // namespace kvx::test
