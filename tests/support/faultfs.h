// File systems that fail the way real ones do, for tests that put them in
// force with ScopedFileSystemOverride (directly, or in a test build of a
// program through tests/console/faulthook.cpp):
//   FillingDisk  a disk with a number of free blocks: writes into blocks a
//                file already has always succeed, new blocks are taken
//                while they last, then a write comes up short and the next
//                fails with ENOSPC;
//   FailingReads reads succeed for a number of bytes, then fail with EIO;
//   DenyCreate   creating a new file inside one folder fails with EACCES, as
//                in a folder without write permission for a user other
//                than root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "foundation/paths.h"
#include "foundation/platform/filesystem.h"

namespace kvx::test {

class FillingDisk : public FileSystemApi {
 public:
  static constexpr off_t kBlockSize = 4096;

  explicit FillingDisk(int64_t freeBlocks) : freeBlocks_(freeBlocks) {}

  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (count == 0) return FileSystemApi::Write(fd, buffer, count);
    const off_t start = FileSystemApi::Seek(fd, 0, SEEK_CUR);
    std::set<off_t>* blocks = BlocksOf(fd);
    if (start < 0 || blocks == nullptr) return -1;
    // The bytes that fit: up to the first block that is neither the file's
    // nor free any more.
    off_t end = start + static_cast<off_t>(count);
    for (off_t block = start / kBlockSize; block * kBlockSize < end; ++block) {
      if (blocks->count(block) != 0) continue;
      if (freeBlocks_ == 0) {
        end = std::max(start, block * kBlockSize);
        break;
      }
      blocks->insert(block);
      --freeBlocks_;
    }
    if (end == start) {
      errno = ENOSPC;
      return -1;
    }
    return FileSystemApi::Write(fd, buffer, static_cast<size_t>(end - start));
  }

  int Truncate(int fd, off_t length) override {
    const int result = FileSystemApi::Truncate(fd, length);
    std::set<off_t>* blocks = BlocksOf(fd);
    if (result == 0 && blocks != nullptr) {
      // Blocks wholly past the new end are free again.
      const off_t kept = (length + kBlockSize - 1) / kBlockSize;
      for (auto it = blocks->lower_bound(kept); it != blocks->end(); it = blocks->erase(it))
        ++freeBlocks_;
    }
    return result;
  }

  int64_t FreeBlocks() const { return freeBlocks_; }

 private:
  // The blocks written so far into the file behind `fd`, by file identity.
  std::set<off_t>* BlocksOf(int fd) {
#ifdef _WIN32
    // A file is open at most once at a time there (share mode 0), so its
    // descriptor names it while it is open.
    return &blocks_[{0, static_cast<ino_t>(fd)}];
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0) return nullptr;
    return &blocks_[{st.st_dev, st.st_ino}];
  }

  int64_t freeBlocks_;
  std::map<std::pair<dev_t, ino_t>, std::set<off_t>> blocks_;
};

class FailingReads : public FileSystemApi {
 public:
  explicit FailingReads(size_t allowed) : allowed_(allowed) {}

  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (allowed_ == 0) {
      errno = EIO;
      return -1;
    }
    const ssize_t n = FileSystemApi::Read(fd, buffer, std::min(count, allowed_));
    if (n > 0) allowed_ -= static_cast<size_t>(n);
    return n;
  }

 private:
  size_t allowed_;
};

class DenyCreate : public FileSystemApi {
 public:
  // `folder`: a full path without a trailing separator.
  explicit DenyCreate(std::string folder) : folder_(std::move(folder)) {}

  int Open(const char* path, int flags, mode_t permissions) override {
    const std::string name = path;
    if ((flags & O_CREAT) != 0 && name.size() > folder_.size() && name.starts_with(folder_) &&
        IsPathSeparator(name[folder_.size()]) && ::access(path, F_OK) != 0) {
      errno = EACCES;
      return -1;
    }
    return FileSystemApi::Open(path, flags, permissions);
  }

 private:
  std::string folder_;
};

}  // namespace kvx::test
