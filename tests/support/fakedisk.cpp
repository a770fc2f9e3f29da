/*
 * Each factory sets exactly one optional fault, and each override acts only on its own optional,
 * otherwise passing the call to the base FileSystemApi. Write applies the byte budget and then the
 * block budget, where TakeBlocks charges new blocks per file. Truncate returns blocks, and
 * BlocksOf keys the block sets by device and inode, so a file reopened keeps its blocks.
 */
#include "tests/support/fakedisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "foundation/paths.h"

namespace kvx::test {

FakeDisk FakeDisk::WithRoomFor(size_t bytes, int error) {
  FakeDisk disk;
  disk.roomBytes_ = bytes;
  disk.fullError_ = error;
  return disk;
}

FakeDisk FakeDisk::WithFreeBlocks(int64_t blocks) {
  FakeDisk disk;
  disk.freeBlocks_ = blocks;
  return disk;
}

FakeDisk FakeDisk::FailingReadsAfter(size_t bytes) {
  FakeDisk disk;
  disk.readableBytes_ = bytes;
  return disk;
}

FakeDisk FakeDisk::DenyingCreateIn(std::string folder) {
  FakeDisk disk;
  disk.deniedFolder_ = std::move(folder);
  return disk;
}

int FakeDisk::Open(const char* path, int flags, mode_t permissions) {
  if (deniedFolder_) {
    const std::string& folder = *deniedFolder_;
    const std::string name = path;
    // Only a create of a path strictly inside the folder, with a separator right after the prefix,
    // is refused, and only while the file does not exist yet. A sibling such as folder2/x passes.
    if ((flags & O_CREAT) != 0 && name.size() > folder.size() && name.starts_with(folder) &&
        IsPathSeparator(name[folder.size()]) && ::access(path, F_OK) != 0) {
      errno = EACCES;
      return -1;
    }
  }
  return FileSystemApi::Open(path, flags, permissions);
}

ssize_t FakeDisk::Read(int fd, void* buffer, size_t count) {
  if (!readableBytes_) return FileSystemApi::Read(fd, buffer, count);
  if (*readableBytes_ == 0) {
    errno = EIO;
    return -1;
  }
  // Clamps the read to the remaining budget: with 10 bytes left, a 4096-byte read returns at most
  // 10 and the next read fails.
  const ssize_t n = FileSystemApi::Read(fd, buffer, std::min(count, *readableBytes_));
  if (n > 0) *readableBytes_ -= static_cast<size_t>(n);
  return n;
}

ssize_t FakeDisk::Write(int fd, const void* buffer, size_t count) {
  if (roomBytes_ && *roomBytes_ == 0) {
    errno = fullError_;
    return -1;
  }
  if (count == 0) return FileSystemApi::Write(fd, buffer, count);
  size_t fits = roomBytes_ ? std::min(count, *roomBytes_) : count;
  if (freeBlocks_) {
    // A shorter block result shortens the write, and 0 means no new block could be had. A write
    // straddling the last free block therefore comes up short, and the next one fails with ENOSPC.
    const ssize_t inBlocks = TakeBlocks(fd, fits);
    if (inBlocks < 0) return -1;
    if (inBlocks == 0) {
      errno = ENOSPC;
      return -1;
    }
    fits = static_cast<size_t>(inBlocks);
  }
  if (roomBytes_) *roomBytes_ -= fits;
  return FileSystemApi::Write(fd, buffer, fits);
}

int FakeDisk::Truncate(int fd, off_t length) {
  const int result = FileSystemApi::Truncate(fd, length);
  std::set<off_t>* blocks = freeBlocks_ ? BlocksOf(fd) : nullptr;
  if (result == 0 && blocks != nullptr) {
    // Blocks wholly past the new end are free again.
    const off_t kept = (length + kBlockSize - 1) / kBlockSize;
    for (auto it = blocks->lower_bound(kept); it != blocks->end(); it = blocks->erase(it))
      ++*freeBlocks_;
  }
  return result;
}

ssize_t FakeDisk::TakeBlocks(int fd, size_t count) {
  const off_t start = FileSystemApi::Seek(fd, 0, SEEK_CUR);
  std::set<off_t>* blocks = BlocksOf(fd);
  if (start < 0 || blocks == nullptr) return -1;
  // The bytes that fit: up to the first block that is neither the file's
  // nor free any more.
  off_t end = start + static_cast<off_t>(count);
  // For example, start 4000 and count 200 touch blocks 0 and 1. If block 0 is the file's and none
  // is free, end becomes 4096 and 96 bytes fit.
  for (off_t block = start / kBlockSize; block * kBlockSize < end; ++block) {
    if (blocks->count(block) != 0) continue;
    if (*freeBlocks_ == 0) {
      end = std::max(start, block * kBlockSize);
      break;
    }
    blocks->insert(block);
    --*freeBlocks_;
  }
  return static_cast<ssize_t>(end - start);
}

std::set<off_t>* FakeDisk::BlocksOf(int fd) {
#ifdef _WIN32
  // A file is open at most once at a time there (share mode 0), so its
  // descriptor names it while it is open.
  return &blocks_[{0, static_cast<ino_t>(fd)}];
#else
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  return &blocks_[{st.st_dev, st.st_ino}];
#endif
}

}  // namespace kvx::test
