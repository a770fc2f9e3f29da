/*
 * Keeps whole files as byte vectors keyed by full path, plus a table of open descriptors that each
 * record a path, a position and read/write rights. Open, Read, Write, Seek, Truncate and the other
 * platform calls report failure the system way: they return -1 and set errno. Each descriptor call
 * looks the file up by its stored path every time, so two descriptors on one path see each other's
 * writes. Put, Contents and Clear stage and inspect files around a run.
 */
#include "fuzz/support/memfs.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvx::fuzz {

namespace {

// A file beyond this would not come from a fuzz input; growing one that far
// means a size from the input reached a seek or a truncation unchecked.
constexpr off_t kMaximumFileSize = off_t{1} << 30;

// Relative names resolve against the current folder, as the system's do.
std::string Resolve(const char* path) {
  // Absolute names are kept as given; "input.txt" becomes "/fuzz/input.txt".
  if (path[0] == '/') return path;
  return std::string(MemoryFileSystem::kCurrentDirectory) + "/" + path;
}

}  // namespace

void MemoryFileSystem::Put(const std::string& path, const uint8_t* data, size_t size) {
  // operator[] creates the entry if absent, and assign replaces any earlier bytes.
  files_[path].assign(data, data + size);
}

const std::vector<uint8_t>& MemoryFileSystem::Contents(const std::string& path) const {
  // A static empty vector lets a missing path still return a reference that outlives the call.
  static const std::vector<uint8_t> kNone;
  auto it = files_.find(path);
  return it == files_.end() ? kNone : it->second;
}

void MemoryFileSystem::Clear() { files_.clear(); }

MemoryFileSystem::OpenFile* MemoryFileSystem::Find(int fd) {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

int MemoryFileSystem::Open(const char* name, int flags, mode_t) {
  const std::string path = Resolve(name);
  auto it = files_.find(path);
  if (it == files_.end()) {
    if ((flags & O_CREAT) == 0) {
      errno = ENOENT;
      return -1;
    }
    // With O_CREAT an absent name becomes an empty file before the descriptor is made.
    files_[path];
  }
  OpenFile file;
  file.path = path;
  // O_RDONLY is 0, so the access mode must be masked out and compared rather than tested as a bit.
  const int access = flags & O_ACCMODE;
  file.readable = access == O_RDONLY || access == O_RDWR;
  file.writable = access == O_WRONLY || access == O_RDWR;
  if ((flags & O_TRUNC) != 0) files_[path].clear();
  // Numbers start at 1000 and only grow, so a closed descriptor's number is never handed out
  // again.
  const int fd = nextFd_++;
  open_.emplace(fd, std::move(file));
  return fd;
}

int MemoryFileSystem::Close(int fd) {
  // erase returns how many entries it removed; 0 means the descriptor was never opened or is
  // already closed.
  if (open_.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

ssize_t MemoryFileSystem::Read(int fd, void* buffer, size_t count) {
  OpenFile* file = Find(fd);
  if (file == nullptr || !file->readable) {
    errno = EBADF;
    return -1;
  }
  const std::vector<uint8_t>& bytes = files_[file->path];
  // A position at or past the end, for example after seeking beyond it, reads 0 bytes, which
  // signals end of file.
  if (file->position >= static_cast<off_t>(bytes.size())) return 0;
  // Size 10, position 7, count 5: min(5, 3) gives 3 bytes copied.
  const size_t n = std::min(count, bytes.size() - static_cast<size_t>(file->position));
  std::memcpy(buffer, bytes.data() + file->position, n);
  file->position += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryFileSystem::Write(int fd, const void* buffer, size_t count) {
  OpenFile* file = Find(fd);
  if (file == nullptr || !file->writable) {
    errno = EBADF;
    return -1;
  }
  // The limit is checked before any resize, so an oversized write changes nothing.
  if (file->position + static_cast<off_t>(count) > kMaximumFileSize) {
    errno = EFBIG;
    return -1;
  }
  std::vector<uint8_t>& bytes = files_[file->path];
  const size_t end = static_cast<size_t>(file->position) + count;
  // Writing past the end after a far seek leaves the gap filled with the zero bytes that resize
  // adds.
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + file->position, buffer, count);
  file->position += static_cast<off_t>(count);
  return static_cast<ssize_t>(count);
}

off_t MemoryFileSystem::Seek(int fd, off_t offset, int whence) {
  OpenFile* file = Find(fd);
  if (file == nullptr) {
    errno = EBADF;
    return -1;
  }
  off_t base = 0;
  // Any whence other than SEEK_CUR or SEEK_END measures from 0, as SEEK_SET does.
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = static_cast<off_t>(files_[file->path].size());
  // Only a negative result is refused; positions beyond the end are allowed.
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  file->position = base + offset;
  return file->position;
}

int MemoryFileSystem::Truncate(int fd, off_t length) {
  OpenFile* file = Find(fd);
  if (file == nullptr || !file->writable || length < 0) {
    // An unknown descriptor gives EBADF, while a read-only descriptor or a negative length gives
    // EINVAL.
    errno = file == nullptr ? EBADF : EINVAL;
    return -1;
  }
  if (length > kMaximumFileSize) {
    errno = EFBIG;
    return -1;
  }
  // Grows with zero bytes or shrinks; the descriptor's position stays where it was.
  files_[file->path].resize(static_cast<size_t>(length));
  return 0;
}

int MemoryFileSystem::Sync(int fd) {
  if (Find(fd) == nullptr) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int MemoryFileSystem::LockExclusive(int fd) {
  OpenFile* file = Find(fd);
  if (file == nullptr) {
    errno = EBADF;
    return -1;
  }
  // Held exclusively, as the disk file expects: a second open of the same
  // file is refused.
  for (const auto& [other, entry] : open_) {
    // No lock state is stored. The check looks only at the other open descriptors, so calling it
    // twice on one descriptor succeeds both times.
    if (other != fd && entry.path == file->path) {
      errno = EWOULDBLOCK;
      return -1;
    }
  }
  return 0;
}

int MemoryFileSystem::Unlink(const char* path) {
  // Descriptors still open on the path keep their stored path.
  if (files_.erase(Resolve(path)) == 0) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

bool MemoryFileSystem::EntryExists(const char* path) { return files_.count(Resolve(path)) != 0; }

std::string MemoryFileSystem::CurrentDirectory() { return kCurrentDirectory; }

}  // namespace kvx::fuzz
