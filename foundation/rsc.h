// Resources: named byte streams with a position, a length and an open mode.
//
// Every byte the foundation and the engine read or write passes through a
// TRESOURCE. TBINARYRESOURCE marks byte streams (disk file, memory buffer,
// file inside a file bank); TTEXTRESOURCE adds line operations. A resource
// may be chained to a lower resource it reads and writes through.
// Positions and lengths are signed 64-bit; one Read or Write moves at most
// 2^31-1 bytes. Formats whose stored fields are 32-bit check their own limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/baseexceptions.h"

namespace kvx {

// Open modes; the numbers are part of the interface and appear in messages.
enum : int32_t {
  ModeRead = 0,       // existing, read only
  ModeWrite = 1,      // existing, write only, contents kept
  ModeReadWrite = 2,  // existing, read and write
  ModeCreate = 3,     // created or emptied, read and write
  ModeAppend = 4,     // existing, write only, positioned at the end
  ModeErase = 5,      // deleted at open; the resource is then erased
};

bool IsValidMode(int32_t mode);

// Message table of the resource layer.
inline constexpr MessageEntry kRscMessages[] = {
    {"srscerased", "Cannot work with erased resource \"%s\""},
    {"srscinvalidtype", "Resource type invalid"},
    {"srscfileopenfailed", "File open error (\"%s\", mode %d)"},
    {"srscinvalidmode", "Invalid resource open mode (\"%s\", mode %d)"},
    {"srscinvalidmodewrite", "Resource write open mode denied (\"%s\", mode %d)"},
    {"srscreadpastend", "Read past end of resource \"%s\""},
    {"srscreaddenied", "Resource \"%s\" cannot be read"},
    {"srscwritedenied", "Resource \"%s\" cannot be written"},
    {"srscfilereaderror", "File read error (\"%s\")"},
    {"srscfilewriteerror", "File write error (\"%s\")"},
    {"srscfileeraseerror", "File erase error (\"%s\")"},
    {"srscfileflusherror", "File flush error (\"%s\")"},
    {"srscsetfileposerror", "File position %d set error (\"%s\")"},
    {"srscgetfileposerror", "File position get error (\"%s\")"},
    {"srscsetfilesizeerror", "Error setting file length to %d (\"%s\")"},
    {"srscgetfilesizeerror", "Error getting file length (\"%s\")"},
    {"srscdiskfull", "Disk full writing %d bytes to \"%s\""},
    {"srscinvalidposition", "Invalid seek position %d (\"%s\")"},
    {"srscinvalidlength", "Invalid new length %d (\"%s\")"},
    {"srscinvalidcount", "Invalid data count %d (\"%s\")"},
    {"srscunsupportedoperation", "Unsupported resource operation (\"%s\")"},
    {"srscunsupportedoperationread", "Read operation is unsupported (\"%s\")"},
    {"srscunsupportedoperationwrite", "Write operation is unsupported (\"%s\")"},
    {"srscunsupportedoperationsetlen", "SetLength operation is unsupported (\"%s\")"},
    {"srscunsupportedoperationsetpos", "SetPosition operation is unsupported (\"%s\")"},
    {"srscunsupportedoperationgetpos", "GetPosition operation is unsupported (\"%s\")"},
    {"srscalreadychained", "Resource already chained (\"%s\" chaining to \"%s\")"},
    {"srscdisposechained", "Disposing of a chained resource (\"%s\" chained with \"%s\")"},
    {"srscinvalidmodechained", "Chained resource mode invalid (\"%s\" accessing \"%s\", mode %d)"},
    {"srscchainedresourceunsupported",
     "Chained resource of type %s unsupported (\"%s\" accessing \"%s\")"},
    {"srscfiletoolarge", "File \"%s\" is too large for the file system"},
};
constexpr UnitMessageTable<kRscMessages> RscMessages() { return {}; }

class TRESOURCE {
 public:
  TRESOURCE(const TRESOURCE&) = delete;
  TRESOURCE& operator=(const TRESOURCE&) = delete;

  // Releases the medium and the chain links; swallows errors. Owners call
  // Destroy() first on the normal path so that failures are reported.
  virtual ~TRESOURCE();

  // Refuses (ERSCDISPOSECHAINED, resource left whole) while another resource
  // is chained to this one. Otherwise releases the medium, unlinks from the
  // lower resource and destroys it when owned. Idempotent.
  void Destroy();

  const std::string& Name() const { return name_; }
  int32_t Mode() const { return mode_; }
  TRESOURCE* ChainedTo() const { return chainedTo_; }
  TRESOURCE* ChainedBy() const { return chainedBy_; }
  bool OwnsChainedTo() const { return ownsChainedTo_; }
  // When set, destroying this resource also destroys (and deletes) the lower one.
  void SetOwnsChainedTo(bool owns) { ownsChainedTo_ = owns; }

  virtual bool CanRead() const;
  virtual bool CanWrite() const;
  virtual bool AtEnd();
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t GetLength() = 0;
  virtual void SetLength(int64_t length) = 0;
  // Reads exactly `count` bytes or raises ERSCREADPASTEND; no short reads.
  virtual void Read(void* buffer, int32_t count) = 0;
  virtual void Write(const void* buffer, int32_t count) = 0;
  virtual void Flush() {}

  // Reads `count` bytes into a new block owned by the caller.
  std::unique_ptr<uint8_t[]> ReadToNewBuffer(int32_t count);

 protected:
  TRESOURCE(std::string name, int32_t mode);
  // Chains to `lower`; raises ERSCALREADYCHAINED if `lower` already has one.
  TRESOURCE(std::string name, TRESOURCE& lower, int32_t mode);

  // Releases what the concrete class holds (handle, memory), passing down
  // what is still buffered. Called by Destroy() after the chain check
  // passed; if it throws, Destroy() passes the failure on and the resource
  // is not marked destroyed. Concrete destructors release best effort too.
  virtual void ReleaseMedium() {}

  // The common argument checks of the layer (ERANGEERROR).
  void CheckPosition(int64_t position) const {
    if (position < 0) RaiseInvalidArgument("srscinvalidposition", position);
  }
  void CheckLength(int64_t length) const {
    if (length < 0) RaiseInvalidArgument("srscinvalidlength", length);
  }
  void CheckCount(int32_t count) const {
    if (count < 0) RaiseInvalidArgument("srscinvalidcount", count);
  }
  // ERSCREADDENIED / ERSCWRITEDENIED when the mode forbids it.
  void CheckReadable() const;
  void CheckWritable() const;

 private:
  [[noreturn]] void RaiseInvalidArgument(MessageId<kRscMessages> id, int64_t value) const;
  void UnlinkAndReleaseLower() noexcept;

  std::string name_;
  int32_t mode_;
  TRESOURCE* chainedTo_ = nullptr;  // resource we read and write through
  TRESOURCE* chainedBy_ = nullptr;  // the one resource chained to us
  bool ownsChainedTo_ = false;
  bool destroyed_ = false;
};

class TBINARYRESOURCE : public TRESOURCE {
 protected:
  using TRESOURCE::TRESOURCE;
};

class TTEXTRESOURCE : public TRESOURCE {
 public:
  virtual std::string ReadLine() = 0;
  virtual void WriteEmptyLine() = 0;
  virtual void WriteLine(const std::string& text) = 0;
  virtual int32_t GetLineNumber() = 0;

 protected:
  using TRESOURCE::TRESOURCE;
};

// Destroys an owned resource on the normal path: Destroy() reports failures
// (and keeps the resource when it refuses), then the object is freed.
template <class R>
void DestroyResource(std::unique_ptr<R>& resource) {
  if (!resource) return;
  resource->Destroy();
  resource.reset();
}

KVX_DECLARE_EXCEPTION(ERSCERASED, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCINVALIDTYPE, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEOPENFAILED, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCINVALIDMODE, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCREADPASTEND, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCREADDENIED, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCWRITEDENIED, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEREADERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEWRITEERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEERASEERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCFILEFLUSHERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCSETFILEPOSERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCGETFILEPOSERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCSETFILESIZEERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCGETFILESIZEERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCDISKFULL, EXCEPTION);
// The file system refuses a file of that size (a FAT32 volume at 4 GiB, a
// process file-size limit); not a full disk.
KVX_DECLARE_EXCEPTION(ERSCFILETOOLARGE, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCUNSUPPORTEDOPERATION, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCALREADYCHAINED, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCDISPOSECHAINED, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERSCINVALIDMODECHAINED, EXCEPTION);

}  // namespace kvx
