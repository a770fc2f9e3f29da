// The file operations of Quellton's batch conversion (listing a folder,
// renaming without replacing, copying to a new name, preparing a converted
// file and giving it its original's permissions, deleting, recognising what
// an interrupted batch left), behind one
// replaceable object: a port to another system supplies its own source for
// these calls, and tests inject failures without touching production paths.
// Names are the system's bytes for a file name; failures are plain `false`.
#pragma once

#include <string>
#include <utility>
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
  // times. Fails when an entry named `to` exists. The bytes go to a hidden
  // temporary file beside `to`, which is flushed to the disk and only then
  // renamed to `to`: a copy that fails or is killed midway never leaves a
  // short file under the name `to`.
  virtual bool CopyToNew(const std::string& from, const std::string& to);
  // Creates the empty new file `path`, readable and writable by its owner
  // alone whatever the umask, so that what is written into it is read by
  // nobody else until it gets its final permissions (CopyPermissions).
  // Fails when an entry named `path` exists.
  virtual bool CreatePrivate(const std::string& path);
  // Gives `to` the permission bits of `from`.
  virtual bool CopyPermissions(const std::string& from, const std::string& to);
  // Removes the file `path` (never a folder).
  virtual bool RemoveFile(const std::string& path);
  // True when an entry named `path` exists (a link is not followed).
  virtual bool Exists(const std::string& path);
  // True when `path` is a regular file that is empty or begins with zero
  // bytes where a WAV header begins: what a conversion killed before it
  // wrote its header leaves.
  virtual bool HeaderIsBlank(const std::string& path);
  // Removes what CopyToNew(from, to) leaves when it is killed midway: for
  // each pair (from, to) of `copies`, the hidden temporary files beside `to`
  // named as CopyToNew names them, and only those whose bytes are the first
  // bytes of `from`. Each folder is listed once. Best effort.
  virtual void RemoveUnfinishedCopies(
      const std::vector<std::pair<std::string, std::string>>& copies);
  // True when both names exist and lead to one file: the same directory
  // entry (the same name in another letter case on a case-insensitive file
  // system) or two hard links.
  virtual bool SameEntry(const std::string& a, const std::string& b);
  // True when `a` and `b` are two different directory entries, both listed
  // under their own names, of one file: two hard links, as a rename that
  // links the new name before it unlinks the old one leaves them when it is
  // interrupted in between.
  virtual bool TwoLinks(const std::string& a, const std::string& b);

 protected:
  // The last step of CopyToNew: gives the complete, flushed copy
  // `temporary` the name `to`, never replacing an entry of that name.
  virtual bool PublishCopy(const std::string& temporary, const std::string& to);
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
