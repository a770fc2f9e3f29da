#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/platform/filesystem.h"

namespace kvx {

int FileSystemApi::Open(const char* path, int flags, mode_t permissions) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, permissions);
  while (fd < 0 && errno == EINTR);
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

int FileSystemApi::Unlink(const char* path) { return ::unlink(path); }

bool FileSystemApi::EntryExists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

std::string FileSystemApi::CurrentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

}  // namespace kvx
