/*
 * Creates a uniquely named folder under the system temporary folder and makes it the current
 * directory while the TempDir lives. On destruction it steps back out and deletes the folder with
 * everything in it. The free functions read and write whole files in binary mode, build sparse
 * files by extending a short file before writing its last bytes, and test existence without
 * following links.
 */
#include "tests/support/tempdir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kvx::test {

namespace {

// A new folder beside others of its kind in the system's temporary folder.
std::filesystem::path CreateUniqueFolder() {
  // Names come from random_device numbers; because create_directory is false on an existing name,
  // a collision just retries, up to 100 times.
  std::random_device entropy;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("kvxtest-" + std::to_string(entropy()));
    // create_directory is false when the name exists already.
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("no temporary folder could be created");
}

}  // namespace

TempDir::TempDir() {
  std::error_code ignored;
  // An error leaves an empty string, which the destructor takes as nothing to return to.
  previousDirectory_ = std::filesystem::current_path(ignored).string();
  path_ = CreateUniqueFolder().string();
  // Unlike the call above, this overload throws if the folder cannot be entered.
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Nothing sensible to do in a destructor when this fails; the folder is
  // removed anyway (on Windows it could not be while current).
  if (!previousDirectory_.empty()) std::filesystem::current_path(previousDirectory_, ignored);
  // Gives the owner full rights on the top folder again, in case a test removed them, before
  // remove_all runs.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& name) const {
  // For example, "sub/a.wav" becomes Path() followed by \sub\a.wav on Windows.
  return NativePath(path_ + "/" + name);
}

std::string NativePath(const std::string& path) {
  std::string native = path;
#ifdef _WIN32
  std::replace(native.begin(), native.end(), '/', '\\');
#endif
  return native;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void WriteSparseFile(const std::string& path, const std::vector<uint8_t>& head, int64_t length,
                     const std::vector<uint8_t>& tail) {
  WriteFileBytes(path, head);
  // resize_file leaves the new range unwritten, which lets the file system keep it as a hole.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(length));
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  // Opening with in|out and no trunc keeps head in place; for a 4-byte tail and length L the write
  // starts at L - 4.
  out.seekp(static_cast<std::streamoff>(length - static_cast<int64_t>(tail.size())));
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  if (!out) throw std::runtime_error("cannot write the end of " + path);
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a link to a missing target still counts; an error
  // yields a not-found status and so false.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace kvx::test
