/*
 * Implements the disk file resource over the FileSystem() interface, holding a descriptor in
 * handle_. The constructor opens the file at once. ModeErase unlinks the file and marks it erased.
 * Every other mode opens the file, takes an exclusive lock, then empties it (ModeCreate) or seeks
 * to the end (ModeAppend). Position and length map to seeks, and Read() and Write() loop until the
 * whole count has moved.
 */
#include "foundation/rscfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "foundation/platform/filesystem.h"

namespace kvx {

// Positions are int64_t and are passed to seeks as off_t, so the two must be the same width.
static_assert(sizeof(off_t) == sizeof(int64_t), "disk files need 64-bit offsets");

namespace {

constexpr auto Msg() { return RscMessages(); }

int OpenFlags(int32_t mode) {
  switch (mode) {
    case ModeRead:
      return O_RDONLY;
    case ModeWrite:
      return O_WRONLY;
    case ModeReadWrite:
      return O_RDWR;
    case ModeCreate:
      // O_TRUNC would empty the file before the lock is taken.
      return O_RDWR | O_CREAT;  // emptied after the lock is held
    default:
      // ModeErase never reaches this switch, because OpenMedium() handles it before opening.
      return O_WRONLY;  // ModeAppend
  }
}

}  // namespace

TBINARYFILE::TBINARYFILE(const std::string& name, int32_t mode) : TBINARYRESOURCE(name, mode) {
  OpenMedium();
}

TBINARYFILE::~TBINARYFILE() { CloseHandle(); }

void TBINARYFILE::ReleaseMedium() noexcept { CloseHandle(); }

void TBINARYFILE::CloseHandle() noexcept {
  if (handle_ >= 0) FileSystem().Close(handle_);
  handle_ = -1;
}

void TBINARYFILE::OpenMedium() {
  if (!IsValidMode(Mode())) Raise<ERSCINVALIDMODE>(Msg(), "srscinvalidmode", {Name(), Mode()});
  FileSystemApi& fs = FileSystem();
  if (Mode() == ModeErase) {
    EraseMedium();
    return;
  }
  // The 0666 permissions are trimmed by the process umask when the file is created.
  handle_ = fs.Open(Name().c_str(), OpenFlags(Mode()), 0666);
  if (handle_ < 0) Raise<ERSCFILEOPENFAILED>(Msg(), "srscfileopenfailed", {Name(), Mode()});
  // Exclusive sharing: the lock comes before truncation so that creating
  // never empties a file another resource holds.
  if (fs.LockExclusive(handle_) != 0 || (Mode() == ModeCreate && fs.Truncate(handle_, 0) != 0)) {
    CloseHandle();
    Raise<ERSCFILEOPENFAILED>(Msg(), "srscfileopenfailed", {Name(), Mode()});
  }
  if (Mode() == ModeAppend && fs.Seek(handle_, 0, SEEK_END) < 0) {
    CloseHandle();
    Raise<ERSCSETFILEPOSERROR>(Msg(), "srscsetfileposerror", {0, Name()});
  }
}

void TBINARYFILE::EraseMedium() {
  // A file held exclusively by another resource may not be erased any more
  // than opened; the file system's Unlink refuses such a file.
  if (FileSystem().Unlink(Name().c_str()) != 0)
    Raise<ERSCFILEERASEERROR>(Msg(), "srscfileeraseerror", {Name()});
  erased_ = true;
}

void TBINARYFILE::CheckNotErased() const {
  if (erased_) Raise<ERSCERASED>(Msg(), "srscerased", {Name()});
}

int64_t TBINARYFILE::GetPosition() {
  CheckNotErased();
  const off_t position = FileSystem().Seek(handle_, 0, SEEK_CUR);
  if (position < 0) Raise<ERSCGETFILEPOSERROR>(Msg(), "srscgetfileposerror", {Name()});
  return position;
}

void TBINARYFILE::SetPosition(int64_t position) {
  CheckNotErased();
  CheckPosition(position);
  if (FileSystem().Seek(handle_, position, SEEK_SET) < 0)
    Raise<ERSCSETFILEPOSERROR>(Msg(), "srscsetfileposerror", {position, Name()});
}

int64_t TBINARYFILE::GetLength() {
  const int64_t position = GetPosition();
  // Seeking to the end moves the file position, so it is restored before the error check, on
  // success and failure alike.
  const off_t end = FileSystem().Seek(handle_, 0, SEEK_END);
  SetPosition(position);
  if (end < 0) Raise<ERSCGETFILESIZEERROR>(Msg(), "srscgetfilesizeerror", {Name()});
  return end;
}

void TBINARYFILE::SetLength(int64_t length) {
  CheckWritable();
  CheckLength(length);
  FileSystemApi& fs = FileSystem();
  // The descriptor's position is left at the new length.
  if (fs.Seek(handle_, length, SEEK_SET) < 0 || fs.Truncate(handle_, length) != 0)
    Raise<ERSCSETFILESIZEERROR>(Msg(), "srscsetfilesizeerror", {length, Name()});
}

void TBINARYFILE::Read(void* buffer, int32_t count) {
  CheckReadable();
  CheckCount(count);
  auto* bytes = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = FileSystem().Read(handle_, bytes + done, static_cast<size_t>(count - done));
    if (n < 0) Raise<ERSCFILEREADERROR>(Msg(), "srscfilereaderror", {Name()});
    // A zero return means end of file before count bytes; the bytes already read stay consumed.
    if (n == 0) Raise<ERSCREADPASTEND>(Msg(), "srscreadpastend", {Name()});
    done += static_cast<int32_t>(n);
  }
}

void TBINARYFILE::Write(const void* buffer, int32_t count) {
  CheckWritable();
  CheckCount(count);
  if (count == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = FileSystem().Write(handle_, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EFBIG) Raise<ERSCFILETOOLARGE>(Msg(), "srscfiletoolarge", {Name()});
    // ENOSPC falls through to the disk-full error below, as does a write that returns 0. That
    // message carries the full count, not what remains.
    if (n < 0 && errno != ENOSPC) Raise<ERSCFILEWRITEERROR>(Msg(), "srscfilewriteerror", {Name()});
    if (n <= 0) Raise<ERSCDISKFULL>(Msg(), "srscdiskfull", {count, Name()});
    done += static_cast<int32_t>(n);
  }
}

void TBINARYFILE::Flush() {
  // A handle below 0, as left after ReleaseMedium(), fails here with the flush error.
  if (handle_ < 0 || FileSystem().Sync(handle_) != 0)
    Raise<ERSCFILEFLUSHERROR>(Msg(), "srscfileflusherror", {Name()});
}

bool TBINARYFILE::AtEnd() {
  // GetLength() restores the position it moves, so the position read first is still current.
  const int64_t position = GetPosition();
  return GetLength() <= position;
}

}  // namespace kvx
