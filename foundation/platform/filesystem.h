// The operating system's file calls, behind one replaceable object.
//
// Every file operation of the foundation goes through FileSystem(), so a
// port to another system replaces this one source and tests can inject
// faults (a full disk, a failing read) without touching production paths.
// Calls keep POSIX conventions: -1 and errno on failure.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvx {

class FileSystemApi {
 public:
  virtual ~FileSystemApi() = default;

  // Opens regular files only, and never waits: a folder, a FIFO or a device
  // fails (EISDIR, EINVAL) without blocking.
  virtual int Open(const char* path, int flags, mode_t permissions);
  virtual int Close(int fd);
  virtual ssize_t Read(int fd, void* buffer, size_t count);
  virtual ssize_t Write(int fd, const void* buffer, size_t count);
  virtual off_t Seek(int fd, off_t offset, int whence);
  virtual int Truncate(int fd, off_t length);
  virtual int Sync(int fd);
  // Takes an exclusive lock on the open file without waiting; fails when
  // another open of the same file (in any process) holds it.
  virtual int LockExclusive(int fd);
  // Deletes the name, unless another open holds the file exclusively (as
  // LockExclusive or, on Windows, any open does).
  virtual int Unlink(const char* path);
  // True when a directory entry of that name exists (files, folders,
  // links, anything); nothing is opened.
  virtual bool EntryExists(const char* path);
  // The current directory, or an empty string when it cannot be read.
  virtual std::string CurrentDirectory();
  // The full path of the folder `path` as the system reaches it, with every
  // symbolic link followed and no "." or ".." left; an empty string when it
  // cannot be reached. Asked only where ".." follows links (pathrules.h).
  virtual std::string ResolveFolder(const char* path);
};

// The implementation in force.
FileSystemApi& FileSystem();

// Puts `replacement` in force until destroyed; for tests that inject faults.
class ScopedFileSystemOverride {
 public:
  explicit ScopedFileSystemOverride(FileSystemApi& replacement);
  ~ScopedFileSystemOverride();
  ScopedFileSystemOverride(const ScopedFileSystemOverride&) = delete;
  ScopedFileSystemOverride& operator=(const ScopedFileSystemOverride&) = delete;

 private:
  FileSystemApi* previous_;
};

}  // namespace kvx
