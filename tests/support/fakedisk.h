// FakeDisk: the real file system with the faults of a real disk, for tests
// that put it in force with ScopedFileSystemOverride (directly, or in a test
// build of a program through tests/console/faulthook.cpp). Every call passes
// through except where the fault the disk was made with applies:
//   WithRoomFor      a disk that fills up by bytes: every byte written takes
//                    room, wherever it lands; the write that reaches the end
//                    comes up short and every later one fails with the
//                    chosen errno (ENOSPC: full; EFBIG, EIO: the other ways a
//                    write fails);
//   WithFreeBlocks   a disk that fills up by blocks, as a file system does:
//                    writes into blocks a file already has always succeed,
//                    new blocks are taken while they last, then a write comes
//                    up short and the next fails with ENOSPC; truncating a
//                    file frees its blocks past the new end;
//   FailingReadsAfter  reads succeed for a number of bytes, then fail with
//                    EIO;
//   DenyingCreateIn  creating a new file inside one folder fails with EACCES,
//                    as in a folder without write permission for a user
//                    other than root.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "foundation/platform/filesystem.h"

namespace kvx::test {

class FakeDisk : public FileSystemApi {
 public:
  static constexpr off_t kBlockSize = 4096;

  static FakeDisk WithRoomFor(size_t bytes, int error = ENOSPC);
  static FakeDisk WithFreeBlocks(int64_t blocks);
  static FakeDisk FailingReadsAfter(size_t bytes);
  // `folder`: a full path without a trailing separator.
  static FakeDisk DenyingCreateIn(std::string folder);

  int Open(const char* path, int flags, mode_t permissions) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  int Truncate(int fd, off_t length) override;

 private:
  FakeDisk() = default;

  // How many of `count` bytes written at the current position of `fd` find
  // a block; takes the new blocks they need. -1 when that cannot be told.
  ssize_t TakeBlocks(int fd, size_t count);
  // The blocks written so far into the file behind `fd`, by file identity.
  std::set<off_t>* BlocksOf(int fd);

  // Fills up by bytes: the bytes still to be written, and the errno after.
  std::optional<size_t> roomBytes_;
  int fullError_ = ENOSPC;
  // Fills up by blocks: the blocks still free, and each file's blocks.
  std::optional<int64_t> freeBlocks_;
  std::map<std::pair<dev_t, ino_t>, std::set<off_t>> blocks_;
  // The bytes still to be read before reads fail.
  std::optional<size_t> readableBytes_;
  // The folder in which no new file can be created.
  std::optional<std::string> deniedFolder_;
};

}  // namespace kvx::test
