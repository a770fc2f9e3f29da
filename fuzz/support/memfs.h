// MemoryFileSystem: files held in memory behind the platform seam, so that a
// fuzz target hands its input to the real opener and disk-file resource
// without touching the disk. Hermetic: names it does not hold do not exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/platform/filesystem.h"

namespace kvx::fuzz {

class MemoryFileSystem : public FileSystemApi {
 public:
  // The folder relative names resolve against.
  static constexpr const char* kCurrentDirectory = "/fuzz";

  // Puts a file of these bytes under `path` (full path), replacing any.
  void Put(const std::string& path, const uint8_t* data, size_t size);
  // The bytes of the file under `path`; empty when there is none.
  const std::vector<uint8_t>& Contents(const std::string& path) const;
  // Removes every file. Requires: no file open.
  void Clear();
  // Files opened and not yet closed.
  int OpenCount() const { return static_cast<int>(open_.size()); }

  int Open(const char* path, int flags, mode_t permissions) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int LockExclusive(int fd) override;
  int Unlink(const char* path) override;
  bool EntryExists(const char* path) override;
  std::string CurrentDirectory() override;

 private:
  struct OpenFile {
    std::string path;
    off_t position = 0;
    bool readable = false;
    bool writable = false;
  };
  OpenFile* Find(int fd);

  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<int, OpenFile> open_;
  int nextFd_ = 1000;
};

}  // namespace kvx::fuzz
