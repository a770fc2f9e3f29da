// The opener's list of open file banks (part of the opener unit; kept in its
// own header because the object classes it builds on include the opener).
//
// A bank is opened the first time a name inside it is needed and stays
// listed, shared by every later request, until idle banks are released
// before another bank is opened, or until the list is destroyed at exit.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "foundation/coll.h"

namespace kvx {

class TFILEBANK;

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
// nullptr. ERSCPATHTOOLONG when the path cannot be expanded.
TBANKLISTITEM* FindBank(std::string_view containerPath);
// Writes back, destroys and unlists every bank with no banked file open. A
// bank that cannot be written back stays listed (and is tried again later).
void ReleaseIdleBanks();

}  // namespace kvx
