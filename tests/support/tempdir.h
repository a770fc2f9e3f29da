// A temporary folder for one test, removed with everything in it; while it
// lives it is also the current directory, so relative names land inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` (which may hold folders) inside this folder, written
  // with the system's separator, as the resource layer writes full paths.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
  std::string previousDirectory_;
};

// `path` with each '/' written as the system's separator ('\\' on Windows).
std::string NativePath(const std::string& path);

// Whether a test may read a file while a resource holds it open: on Windows
// a resource opens its file without sharing, so no other handle can.
#ifdef _WIN32
inline constexpr bool kHeldFilesReadable = false;
#else
inline constexpr bool kHeldFilesReadable = true;
#endif

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
// A file of `length` bytes that holds `head` at its start and `tail` at its
// end and reads as zeros in between, without the zeros being written: the
// file system keeps the gap as a hole (sparse), so a test can place a few
// real bytes past 2 or 4 GiB. Requires: head and tail fit in `length`.
void WriteSparseFile(const std::string& path, const std::vector<uint8_t>& head, int64_t length,
                     const std::vector<uint8_t>& tail);
bool FileExists(const std::string& path);

}  // namespace kvx::test
