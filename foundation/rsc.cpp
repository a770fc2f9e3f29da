/*
 * Implements the base resource: the chain to the lower resource it reads through, the order of
 * destruction, and the mode and argument checks. Destroy() and the destructor both end in
 * UnlinkAndReleaseLower(). That call clears both sides of the link and, when the link is owned,
 * destroys and deletes the lower resource. destroyed_ stops a later call from repeating the work.
 */
#include "foundation/rsc.h"

#include <utility>

namespace kvx {

namespace {

constexpr auto kTable = RscMessages();

}  // namespace

// Valid modes are 0 through 5, ModeRead to ModeErase.
bool IsValidMode(int32_t mode) { return mode >= ModeRead && mode <= ModeErase; }

TRESOURCE::TRESOURCE(std::string name, int32_t mode) : name_(std::move(name)), mode_(mode) {}

TRESOURCE::TRESOURCE(std::string name, TRESOURCE& lower, int32_t mode)
    : name_(std::move(name)), mode_(mode) {
  // This is raised before any link is set, so lower keeps its existing chain untouched.
  if (lower.chainedBy_ != nullptr)
    Raise<ERSCALREADYCHAINED>(kTable, "srscalreadychained", {name_, lower.name_});
  chainedTo_ = &lower;
  lower.chainedBy_ = this;
}

TRESOURCE::~TRESOURCE() {
  if (destroyed_) return;
  // A resource still chained to us would keep a dangling link: cut it.
  if (chainedBy_ != nullptr) chainedBy_->chainedTo_ = nullptr;
  chainedBy_ = nullptr;
  UnlinkAndReleaseLower();
}

void TRESOURCE::Destroy() {
  if (destroyed_) return;
  if (chainedBy_ != nullptr)
    Raise<ERSCDISPOSECHAINED>(kTable, "srscdisposechained", {chainedBy_->name_, name_});
  ReleaseMedium();
  destroyed_ = true;
  UnlinkAndReleaseLower();
}

void TRESOURCE::UnlinkAndReleaseLower() noexcept {
  // Both sides of the link are cleared before lower->Destroy() runs, so its chain check finds
  // nothing above it and passes.
  TRESOURCE* lower = std::exchange(chainedTo_, nullptr);
  if (lower == nullptr) return;
  lower->chainedBy_ = nullptr;
  if (ownsChainedTo_) {
    try {
      lower->Destroy();
    } catch (...) {
      // The lower resource is freed below in any case; its destructor
      // releases what Destroy() could not report.
    }
    delete lower;
  }
}

bool TRESOURCE::CanRead() const {
  // ModeErase is in neither this list nor CanWrite's, so an erased resource refuses both reads and
  // writes.
  return mode_ == ModeRead || mode_ == ModeReadWrite || mode_ == ModeCreate;
}

bool TRESOURCE::CanWrite() const {
  return mode_ == ModeWrite || mode_ == ModeReadWrite || mode_ == ModeCreate || mode_ == ModeAppend;
}

bool TRESOURCE::AtEnd() { return GetLength() <= GetPosition(); }

std::unique_ptr<uint8_t[]> TRESOURCE::ReadToNewBuffer(int32_t count) {
  CheckCount(count);
  auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(count));
  Read(block.get(), count);
  return block;
}

void TRESOURCE::RaiseInvalidArgument(MessageId<kRscMessages> id, int64_t value) const {
  Raise<ERANGEERROR>(kTable, id, {value, name_});
}

void TRESOURCE::CheckReadable() const {
  if (!CanRead()) Raise<ERSCREADDENIED>(kTable, "srscreaddenied", {name_});
}

void TRESOURCE::CheckWritable() const {
  if (!CanWrite()) Raise<ERSCWRITEDENIED>(kTable, "srscwritedenied", {name_});
}

}  // namespace kvx
