// The resource opener: turns a resource name and an open mode into a
// resource the caller owns, and keeps the process-wide list of open banks.
//
// A name beginning with "mem:" gives a new, empty memory buffer. Any other
// name is "container path[>item path]": it is normalised, looked up behind
// each search prefix (except when creating or erasing), and its container
// path expanded to the full disk path, which names the resource. Without an
// item path that is a disk file; with one, a file inside the file bank kept
// in the container, opened once and shared through the bank list.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "coll.h"
#include "rsc.h"
#include "rsctext.h"

namespace kvx {

class TFILEBANK;

// Opens `name` in `mode`. A name beginning exactly with "mem:" gives a new
// TBINARYBUFFER named "mem:" in any mode. With `diskOnly` only names without
// an item path are accepted. Raises ERSCNOTFOUND (quoting `name` as passed)
// when the name is not present, except in ModeCreate and ModeErase, which
// look nothing up. ModeCreate on a bank path whose container cannot be
// opened creates a new, empty bank there.
std::unique_ptr<TBINARYRESOURCE> OpenBinary(std::string_view name, int32_t mode = ModeRead,
                                            bool diskOnly = false);
std::unique_ptr<TBINARYRESOURCE> CreateBinary(std::string_view name);
std::unique_ptr<TBINARYRESOURCE> AppendBinary(std::string_view name);
// Opens in ModeErase and destroys the result at once.
void EraseResource(std::string_view name);

// Opens `name` as a binary resource in `mode` and a text file over it that
// owns it. If the text file cannot be made, the binary resource is destroyed.
std::unique_ptr<TTEXTFILE> OpenText(std::string_view name, int32_t mode = ModeRead,
                                    int32_t bufferSize = TTEXTFILE::kDefaultBufferSize);
std::unique_ptr<TTEXTFILE> CreateText(std::string_view name,
                                      int32_t bufferSize = TTEXTFILE::kDefaultBufferSize);
std::unique_ptr<TTEXTFILE> AppendText(std::string_view name,
                                      int32_t bufferSize = TTEXTFILE::kDefaultBufferSize);

// True when the name, behind one of the search prefixes, is present.
bool ResourceExists(std::string_view name);

// Presence of a split name: false for an empty container path; for an empty
// item path, whether a directory entry of that name exists; otherwise
// whether the bank in the container holds the item. A bank not yet listed
// is opened and listed for that (idle banks are released first); a
// container that cannot be opened as a bank answers false.
bool ResourcePresent(const std::string& containerPath, const std::string& itemPath);

// One open bank of the bank list. Its key is the full disk path of the
// container, so that every spelling of one file reaches one bank object.
class TBANKLISTITEM : public TBASEOBJECT {
 public:
  // Does not own the bank until SetOwnsBank(true).
  TBANKLISTITEM(std::string name, TFILEBANK* bank) : name_(std::move(name)), bank_(bank) {}
  // An owned bank with no banked file open is destroyed, written back when
  // changed (errors are swallowed: call the bank's Destroy() first to see
  // them). An owned bank with files still open is reported by the line
  // "Not all banked files were disposed in "<name>"!" on standard output
  // and left to those files.
  ~TBANKLISTITEM() override;

  const std::string& Name() const { return name_; }
  TFILEBANK* Bank() const { return bank_; }
  bool OwnsBank() const { return ownsBank_; }
  void SetOwnsBank(bool owns) { ownsBank_ = owns; }

 private:
  std::string name_;
  TFILEBANK* bank_;
  bool ownsBank_ = false;
};

// Banks sorted by name, byte for byte (unsigned, letter case significant,
// an empty name first); not streamed. Owns its items.
class TBANKLIST : public TCOLLECTIONSORTEDBINARY {
 public:
  using TCOLLECTIONSORTEDBINARY::TCOLLECTIONSORTEDBINARY;

  int32_t Compare(const TBASEOBJECT* a, const TBASEOBJECT* b) const override;
  // Requires: 0 <= index < Count().
  TBANKLISTITEM* Item(int32_t index) const { return static_cast<TBANKLISTITEM*>(GetItem(index)); }
};

// The process-wide bank list; nullptr outside CreateBankList ..
// DestroyBankList. Names inside banks need it.
TBANKLIST* BankList();
// Start-up step: an empty list, capacity 10, growth 10, ascending, not unique.
void CreateBankList();
// Stop step: every bank with no file open is written back and destroyed,
// every bank with files open reported and left to them. All banks are
// handled even when one fails; the first failure is then passed on.
void DestroyBankList();

// The listed bank of a container path (expanded here to its full path), or
// nullptr.
TBANKLISTITEM* FindBank(std::string_view containerPath);
// Writes back, destroys and unlists every bank with no banked file open. A
// bank that cannot be written back stays listed (and is tried again later).
void ReleaseIdleBanks();

const MessageTable& RscOpenMessages();

KVX_DECLARE_EXCEPTION(ERSCNOTFOUND, EXCEPTION);
// A name inside a bank used while there is no bank list (before start-up).
KVX_DECLARE_EXCEPTION(ERSCNOBANKLIST, EREFERENCEERROR);
// A path that expands beyond what the system accepts. Derives from the open
// failure so that callers handling failed opens handle it too.
KVX_DECLARE_EXCEPTION(ERSCPATHTOOLONG, ERSCFILEOPENFAILED);

}  // namespace kvx
