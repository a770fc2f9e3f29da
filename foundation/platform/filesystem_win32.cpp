// The file calls on Windows. Files are opened through CreateFileW with share
// mode 0, so a file that any other handle holds is refused at open, and no
// other handle can open a file while this one holds it. The shared code
// speaks in small descriptors and errno; a table maps each descriptor to its
// handle and every Win32 error is turned into the errno value the POSIX
// layer would give for the same condition.
#include <fcntl.h>
#include <windows.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/platform/filesystem.h"
#include "foundation/platform/text_win32.h"

namespace kvx {

namespace {

// Descriptors 0 to 2 stay unused so that no descriptor looks like a
// standard stream.
constexpr int kFirstDescriptor = 3;
// ReadFile and WriteFile take a 32-bit count; larger requests run short.
constexpr size_t kMaxTransfer = 1u << 30;

class HandleTable {
 public:
  int Add(HANDLE handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i] == INVALID_HANDLE_VALUE) {
        handles_[i] = handle;
        return static_cast<int>(i) + kFirstDescriptor;
      }
    }
    handles_.push_back(handle);
    return static_cast<int>(handles_.size()) - 1 + kFirstDescriptor;
  }

  // The handle of `fd`, or INVALID_HANDLE_VALUE with errno EBADF.
  HANDLE Find(int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    const size_t index = static_cast<size_t>(fd - kFirstDescriptor);
    if (fd < kFirstDescriptor || index >= handles_.size() ||
        handles_[index] == INVALID_HANDLE_VALUE) {
      errno = EBADF;
      return INVALID_HANDLE_VALUE;
    }
    return handles_[index];
  }

  // Takes the handle of `fd` out of the table.
  HANDLE Remove(int fd) {
    HANDLE handle = Find(fd);
    if (handle != INVALID_HANDLE_VALUE) {
      std::lock_guard<std::mutex> hold(mutex_);
      handles_[static_cast<size_t>(fd - kFirstDescriptor)] = INVALID_HANDLE_VALUE;
    }
    return handle;
  }

 private:
  std::mutex mutex_;
  std::vector<HANDLE> handles_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Fails with errno set from the thread's last Win32 error.
int FailWithLastError() {
  SetErrnoFromWin32(::GetLastError());
  return -1;
}

// The UTF-16 form of a name; nullopt with errno set when there is none.
std::optional<std::wstring> SystemName(const char* path) {
  std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (wide->empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  return wide;
}

DWORD DesiredAccess(int flags) {
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
      return GENERIC_WRITE;
    case O_RDWR:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

DWORD CreationDisposition(int flags) {
  const bool create = (flags & O_CREAT) != 0;
  const bool truncate = (flags & O_TRUNC) != 0;
  if (create && (flags & O_EXCL) != 0) return CREATE_NEW;
  if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

}  // namespace

int FileSystemApi::Open(const char* path, int flags, mode_t /*permissions*/) {
  const std::optional<std::wstring> name = SystemName(path);
  if (!name) return -1;
  HANDLE handle = ::CreateFileW(name->c_str(), DesiredAccess(flags), 0, nullptr,
                                CreationDisposition(flags), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailWithLastError();
  // Only disk files: a console, a pipe or a device would behave unlike a
  // file under positioning and truncation.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = EACCES;
    return -1;
  }
  return Handles().Add(handle);
}

int FileSystemApi::Close(int fd) {
  HANDLE handle = Handles().Remove(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return ::CloseHandle(handle) ? 0 : FailWithLastError();
}

ssize_t FileSystemApi::Read(int fd, void* buffer, size_t count) {
  HANDLE handle = Handles().Find(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD done = 0;
  const DWORD asked = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
  if (!::ReadFile(handle, buffer, asked, &done, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return FailWithLastError();
  }
  return static_cast<ssize_t>(done);
}

ssize_t FileSystemApi::Write(int fd, const void* buffer, size_t count) {
  HANDLE handle = Handles().Find(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD done = 0;
  const DWORD asked = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
  if (!::WriteFile(handle, buffer, asked, &done, nullptr)) return FailWithLastError();
  return static_cast<ssize_t>(done);
}

off_t FileSystemApi::Seek(int fd, off_t offset, int whence) {
  HANDLE handle = Handles().Find(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD method = FILE_BEGIN;
  if (whence == SEEK_CUR) method = FILE_CURRENT;
  if (whence == SEEK_END) method = FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(handle, distance, &position, method)) return FailWithLastError();
  return static_cast<off_t>(position.QuadPart);
}

// Like ftruncate, the file position is left where it was.
int FileSystemApi::Truncate(int fd, off_t length) {
  HANDLE handle = Handles().Find(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER zero{}, position, target;
  target.QuadPart = length;
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return FailWithLastError();
  if (!::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    const int result = FailWithLastError();
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return result;
  }
  return ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) ? 0 : FailWithLastError();
}

int FileSystemApi::Sync(int fd) {
  HANDLE handle = Handles().Find(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  return ::FlushFileBuffers(handle) ? 0 : FailWithLastError();
}

// The open itself was exclusive (share mode 0), so there is nothing left to
// lock.
int FileSystemApi::LockExclusive(int fd) {
  return Handles().Find(fd) == INVALID_HANDLE_VALUE ? -1 : 0;
}

// Every open is exclusive there (share mode 0), so deleting fails with a
// sharing violation while the file is open anywhere.
int FileSystemApi::Unlink(const char* path) {
  const std::optional<std::wstring> name = SystemName(path);
  if (!name) return -1;
  return ::DeleteFileW(name->c_str()) ? 0 : FailWithLastError();
}

bool FileSystemApi::EntryExists(const char* path) {
  const std::optional<std::wstring> name = SystemName(path);
  return name && ::GetFileAttributesW(name->c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileSystemApi::CurrentDirectory() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return {};
  buffer.resize(length);
  return Utf8FromWide(buffer);
}

// Windows resolves ".." on the text of a path, as ExpandFullPath does
// itself; nothing asks the system.
std::string FileSystemApi::ResolveFolder(const char* /*path*/) { return {}; }

}  // namespace kvx
