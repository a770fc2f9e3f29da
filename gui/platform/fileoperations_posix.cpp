// The batch's file operations over POSIX (Linux): readdir, renameat2 with
// RENAME_NOREPLACE (or a second link where the file system lacks it),
// open with O_EXCL, unlink.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "gui/platform/fileoperations.h"

namespace {

TFileOperations& DefaultFileOperations() {
  static TFileOperations instance;
  return instance;
}

TFileOperations* current = nullptr;

// An open file descriptor, closed when it goes out of scope.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now and tells whether the close succeeded (a write error can
  // first show here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t permissions = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, permissions);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyBytes(int from, int to) {
  constexpr size_t kBlock = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBlock]);
  for (;;) {
    const ssize_t n = ::read(from, buffer.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer.get(), static_cast<size_t>(n))) return false;
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

TFileOperations& FileOperations() {
  return current != nullptr ? *current : DefaultFileOperations();
}

TScopedFileOperationsOverride::TScopedFileOperationsOverride(TFileOperations& replacement)
    : previous_(current) {
  current = &replacement;
}

TScopedFileOperationsOverride::~TScopedFileOperationsOverride() { current = previous_; }

bool TFileOperations::ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    TFolderEntry item{entry->d_name, entry->d_type == DT_DIR};
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type to a separate look-up; links are
      // not followed, so a link to a folder never leads into a cycle.
      struct stat status;
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
      item.isDirectory = S_ISDIR(status.st_mode);
    }
    entries.push_back(std::move(item));
  }
}

bool TFileOperations::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing. A second link to the
  // file fails as well when `to` exists; then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) == 0) return true;
  ::unlink(to.c_str());
  return false;
}

bool TFileOperations::CopyToNew(const std::string& from, const std::string& to) {
  TFd source(OpenRetrying(from.c_str(), O_RDONLY));
  if (!source.Valid()) return false;
  struct stat status;
  // Anything but a plain file (a pipe, a device) could block or never end.
  if (::fstat(source.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const mode_t permissions = status.st_mode & 0777;
  TFd target(OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, permissions));
  if (!target.Valid()) return false;
  // From here on `to` is our own new file: on failure it goes again.
  bool copied = CopyBytes(source.Get(), target.Get());
  if (copied) {
    // Best effort, as a copy that lost them is still a faithful copy.
    (void)::fchmod(target.Get(), permissions);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    (void)::futimens(target.Get(), times);
  }
  copied = target.Close() && copied;
  if (!copied) ::unlink(to.c_str());
  return copied;
}

bool TFileOperations::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool TFileOperations::SameEntry(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
