// The batch's file operations over POSIX (Linux): readdir, renameat2 with
// RENAME_NOREPLACE (or a second link where the file system lacks it),
// mkstemp and fsync for copies, open with O_EXCL, unlink.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// The folder part of `path` (without its separator; "." for a bare name)
// and the name after it.
std::pair<std::string, std::string> SplitFolder(const std::string& path) {
  const size_t separator = path.rfind(kPathDelimiter);
  if (separator == std::string::npos) return {".", path};
  return {separator == 0 ? std::string(1, kPathDelimiter) : path.substr(0, separator),
          path.substr(separator + 1)};
}

// True when the folder of `path` lists an entry of exactly that name (a
// case-insensitive file system also finds a name in another letter case,
// which it does not list).
bool ListedUnderItsName(const std::string& path) {
  const auto [folder, name] = SplitFolder(path);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (name == entry->d_name) return true;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing. A second link to the
  // file fails as well when `to` exists; then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) == 0) return true;
  ::unlink(to.c_str());
  return false;
}

// Makes a rename or a new entry in the folder of `path` durable. Best
// effort: the entry is there for every reader already.
void FlushFolderOf(const std::string& path) {
  TFd folder(OpenRetrying(SplitFolder(path).first.c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.Valid()) (void)::fsync(folder.Get());
}

// A hidden name beside `to` for its copy in the making, ending in six
// characters that mkstemp replaces. It never ends in ".wav", so a batch
// never lists a copy left behind by a killed one.
std::string TemporaryNameBeside(const std::string& to) {
  // Short enough for the longest name a folder allows.
  constexpr size_t kKeptNameBytes = 200;
  const auto [folder, name] = SplitFolder(to);
  return folder + kPathDelimiter + '.' + name.substr(0, kKeptNameBytes) + ".XXXXXX";
}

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
  return RenameWithoutReplacing(from, to);
}

bool TFileOperations::PublishCopy(const std::string& temporary, const std::string& to) {
  if (!RenameWithoutReplacing(temporary, to)) return false;
  FlushFolderOf(to);
  return true;
}

bool TFileOperations::CopyToNew(const std::string& from, const std::string& to) {
  // The usual refusal comes before any byte is copied.
  if (Exists(to)) return false;
  TFd source(OpenRetrying(from.c_str(), O_RDONLY));
  if (!source.Valid()) return false;
  struct stat status;
  // Anything but a plain file (a pipe, a device) could block or never end.
  if (::fstat(source.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::string temporary = TemporaryNameBeside(to);
  TFd target(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!target.Valid()) return false;
  // From here on `temporary` is our own new file: on failure it goes again.
  bool copied = CopyBytes(source.Get(), target.Get());
  if (copied) {
    // Best effort, as a copy that lost them is still a faithful copy (and
    // mkstemp's own permissions let nobody else read it).
    (void)::fchmod(target.Get(), status.st_mode & 0777);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    (void)::futimens(target.Get(), times);
    copied = ::fsync(target.Get()) == 0;
  }
  copied = target.Close() && copied;
  copied = copied && PublishCopy(temporary, to);
  if (!copied) ::unlink(temporary.c_str());
  return copied;
}

bool TFileOperations::CreateEmptyLike(const std::string& path, const std::string& model) {
  struct stat status;
  if (::stat(model.c_str(), &status) != 0) return false;
  // Owner-only until the model's bits are set, whatever the umask allows.
  TFd created(OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!created.Valid()) return false;
  const bool prepared = ::fchmod(created.Get(), status.st_mode & 0777) == 0;
  return created.Close() && prepared;
}

bool TFileOperations::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool TFileOperations::RemoveIfEmpty(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0)
    return false;
  return ::unlink(path.c_str()) == 0;
}

bool TFileOperations::SameEntry(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool TFileOperations::TwoLinks(const std::string& a, const std::string& b) {
  return a != b && SameEntry(a, b) && ListedUnderItsName(a) && ListedUnderItsName(b);
}
