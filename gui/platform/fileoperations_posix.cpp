// The batch's file operations over POSIX (Linux): readdir, renameat2 with
// RENAME_NOREPLACE (or a second link where the file system lacks it),
// mkstemp and fsync for copies, open with O_EXCL, chmod, unlink.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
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

// Calls `transfer` (::read or ::write) until `count` bytes have moved;
// false on an error or at the end of the file.
template <class Byte, class Transfer>
bool TransferAll(int fd, Byte* data, size_t count, Transfer transfer) {
  while (count > 0) {
    const ssize_t n = transfer(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t count) {
  return TransferAll(fd, data, count, ::write);
}

bool ReadExactly(int fd, char* data, size_t count) { return TransferAll(fd, data, count, ::read); }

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

// Bytes of the name of `to` that its temporary copy's name keeps: short
// enough for the longest name a folder allows.
constexpr size_t kKeptNameBytes = 200;
// What mkstemp puts in place of the six X, from this alphabet.
constexpr std::string_view kTemporaryTail = "XXXXXX";
constexpr std::string_view kTemporaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// "RIFF", its size and "WAVE": zeros there are no header written.
constexpr size_t kRiffHeaderBytes = 12;

// A hidden name beside `to` for its copy in the making, ending in six
// characters that mkstemp replaces. It never ends in ".wav", so a batch
// never lists a copy left behind by a killed one.
std::string TemporaryNameBeside(const std::string& to) {
  const auto [folder, name] = SplitFolder(to);
  return folder + kPathDelimiter + '.' + name.substr(0, kKeptNameBytes) + '.' +
         std::string(kTemporaryTail);
}

// True when `entry` (a name in a folder) is one TemporaryNameBeside gives
// for `toName`, with mkstemp's characters in place.
bool IsTemporaryNameOf(const std::string& entry, const std::string& toName) {
  const std::string stem = '.' + toName.substr(0, kKeptNameBytes) + '.';
  if (entry.size() != stem.size() + kTemporaryTail.size() ||
      entry.compare(0, stem.size(), stem) != 0)
    return false;
  return entry.find_first_not_of(kTemporaryAlphabet, stem.size()) == std::string::npos;
}

// True when the regular file `path` holds the first bytes of `model`
// (all of them, or fewer): a copy of it that was stopped.
bool BeginsLike(const std::string& path, const std::string& model) {
  TFd copy(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  TFd source(OpenRetrying(model.c_str(), O_RDONLY | O_NONBLOCK));
  struct stat copyStatus;
  struct stat sourceStatus;
  if (!copy.Valid() || !source.Valid() || ::fstat(copy.Get(), &copyStatus) != 0 ||
      ::fstat(source.Get(), &sourceStatus) != 0 || !S_ISREG(copyStatus.st_mode) ||
      !S_ISREG(sourceStatus.st_mode) || copyStatus.st_size > sourceStatus.st_size)
    return false;
  constexpr size_t kBlock = 64 * 1024;
  const std::unique_ptr<char[]> left(new char[kBlock]);
  const std::unique_ptr<char[]> right(new char[kBlock]);
  for (off_t done = 0; done < copyStatus.st_size;) {
    const size_t part = static_cast<size_t>(std::min<off_t>(copyStatus.st_size - done, kBlock));
    if (!ReadExactly(copy.Get(), left.get(), part) ||
        !ReadExactly(source.Get(), right.get(), part) ||
        std::memcmp(left.get(), right.get(), part) != 0)
      return false;
    done += static_cast<off_t>(part);
  }
  return true;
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

bool TFileOperations::CreatePrivate(const std::string& path) {
  // fchmod as well: the umask could take the owner's bits away.
  TFd created(OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!created.Valid()) return false;
  const bool prepared = ::fchmod(created.Get(), 0600) == 0;
  return created.Close() && prepared;
}

bool TFileOperations::CopyPermissions(const std::string& from, const std::string& to) {
  struct stat status;
  return ::stat(from.c_str(), &status) == 0 && ::chmod(to.c_str(), status.st_mode & 0777) == 0;
}

bool TFileOperations::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool TFileOperations::Exists(const std::string& path) { return ::Exists(path); }

bool TFileOperations::HeaderIsBlank(const std::string& path) {
  TFd file(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  struct stat status;
  if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  char head[kRiffHeaderBytes] = {};
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(file.Get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return std::all_of(head, head + got, [](char c) { return c == 0; });
}

void TFileOperations::RemoveUnfinishedCopies(
    const std::vector<std::pair<std::string, std::string>>& copies) {
  std::map<std::string, std::vector<const std::pair<std::string, std::string>*>> byFolder;
  for (const auto& copy : copies) byFolder[SplitFolder(copy.second).first].push_back(&copy);
  for (const auto& [folder, inFolder] : byFolder) {
    std::vector<TFolderEntry> entries;
    if (!ListFolder(folder, entries)) continue;
    // Most folders hold none: the names are compared only when there are.
    std::vector<std::string> hidden;
    for (const TFolderEntry& entry : entries) {
      if (!entry.isDirectory && entry.name.starts_with('.')) hidden.push_back(entry.name);
    }
    for (const auto* copy : inFolder) {
      const std::string toName = SplitFolder(copy->second).second;
      for (const std::string& name : hidden) {
        const std::string path = folder + kPathDelimiter + name;
        if (IsTemporaryNameOf(name, toName) && BeginsLike(path, copy->first))
          ::unlink(path.c_str());
      }
    }
  }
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
