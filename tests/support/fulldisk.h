// FullDisk: a file system that fails writes as a full disk would, for tests
// that put it in force with ScopedFileSystemOverride.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "foundation/platform/filesystem.h"

namespace kvx::test {

// Lets `allowed` bytes through, then fails every write with `error`.
class FullDisk : public FileSystemApi {
 public:
  explicit FullDisk(size_t allowed, int error = ENOSPC) : allowed_(allowed), error_(error) {}
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (allowed_ == 0) {
      errno = error_;
      return -1;
    }
    size_t n = std::min(count, allowed_);
    allowed_ -= n;
    return FileSystemApi::Write(fd, buffer, n);
  }

 private:
  size_t allowed_;
  int error_;
};

}  // namespace kvx::test
