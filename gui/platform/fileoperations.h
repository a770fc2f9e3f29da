// The file operations of Quellton's batch conversion (listing a folder,
// renaming without replacing, copying to a new name, deleting), behind one
// replaceable object: a port to another system supplies its own source for
// these calls, and tests inject failures without touching production paths.
// Names are the system's bytes for a file name; failures are plain `false`.
#pragma once

#include <string>
#include <vector>

// Separator between a folder and the names inside it.
inline constexpr char kPathDelimiter = '/';

// One entry of a folder as the system lists it.
struct TFolderEntry {
  std::string name;          // the entry's own name, no folder part
  bool isDirectory = false;  // a real folder; a link to one is not
};

class TFileOperations {
 public:
  virtual ~TFileOperations() = default;

  // Every entry of `folder` ("." and ".." and hidden entries included) in
  // the order the file system gives them. False when the folder cannot be
  // listed; `entries` may then hold a part.
  virtual bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);
  // Gives `from` the name `to`. Fails, touching nothing, when an entry named
  // `to` exists already: an existing file is never replaced.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to);
  // Copies the file `from` to the new file `to`, keeping its permissions and
  // times. Fails when an entry named `to` exists; a copy that fails midway
  // leaves no `to` behind.
  virtual bool CopyToNew(const std::string& from, const std::string& to);
  virtual bool RemoveFile(const std::string& path);
  // True when both names exist and are one directory entry's file (the same
  // name in another letter case on a case-insensitive file system, or a
  // second hard link).
  virtual bool SameEntry(const std::string& a, const std::string& b);
};

// The implementation in force.
TFileOperations& FileOperations();

// Puts `replacement` in force until destroyed; for tests that inject faults.
class TScopedFileOperationsOverride {
 public:
  explicit TScopedFileOperationsOverride(TFileOperations& replacement);
  ~TScopedFileOperationsOverride();
  TScopedFileOperationsOverride(const TScopedFileOperationsOverride&) = delete;
  TScopedFileOperationsOverride& operator=(const TScopedFileOperationsOverride&) = delete;

 private:
  TFileOperations* previous_;
};
