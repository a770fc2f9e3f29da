#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "foundation/platform/filesystem.h"

namespace kvx {

int FileSystemApi::Open(const char* path, int flags, mode_t permissions) {
  // Without blocking: opening a FIFO or a device could otherwise wait
  // forever for a partner. Only then is the kind of file known.
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, permissions);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

int FileSystemApi::Close(int fd) { return ::close(fd); }

ssize_t FileSystemApi::Read(int fd, void* buffer, size_t count) {
  ssize_t n;
  do n = ::read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t FileSystemApi::Write(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do n = ::write(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

off_t FileSystemApi::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

int FileSystemApi::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int FileSystemApi::Sync(int fd) { return ::fsync(fd); }

int FileSystemApi::LockExclusive(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r < 0 && errno == EINTR);
  return r;
}

// The lock decides whether another open holds the file, and is held until
// the name is gone. A file that cannot be opened at all (no read
// permission, not a regular file) cannot be held either.
int FileSystemApi::Unlink(const char* path) {
  const int probe = Open(path, O_RDONLY, 0);
  if (probe >= 0 && LockExclusive(probe) != 0) {
    Close(probe);
    errno = EBUSY;
    return -1;
  }
  const int result = ::unlink(path);
  const int error = errno;
  if (probe >= 0) Close(probe);
  errno = error;
  return result;
}

bool FileSystemApi::EntryExists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

std::string FileSystemApi::ResolveFolder(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  if (resolved == nullptr) return {};
  return resolved.get();
}

std::string FileSystemApi::CurrentDirectory() {
  // Allocated by the system at any length, so that a folder deeper than
  // PATH_MAX comes back whole (and is then refused as too long) instead of
  // reading as missing.
  std::unique_ptr<char, decltype(&std::free)> buffer(::getcwd(nullptr, 0), &std::free);
  if (buffer == nullptr) return {};
  return buffer.get();
}

}  // namespace kvx
