/*
 * Tests the base binary-resource behaviour through FakeResource, an in-memory subclass that keeps
 * its bytes in a vector and calls the base class's Check helpers before each operation. The tests
 * cover the mode table of readable and writable modes, the range checks and their messages,
 * ReadToNewBuffer, and the chaining rules between an upper and a lower resource. Those rules
 * include refusing a second chain, refusing to destroy a chained lower resource, and destroying an
 * owned lower resource together with its upper one. FakeResource reports ReleaseMedium through an
 * optional flag, so a test can see that the lower resource really went.
 */
#include "foundation/rsc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/expect_throw.h"

namespace kvx {
namespace {

// A minimal in-memory resource for the behaviour the base class owns.
class FakeResource : public TBINARYRESOURCE {
 public:
  // released may be null, in which case ReleaseMedium records nothing.
  FakeResource(const std::string& name, int32_t mode, bool* released = nullptr)
      : TBINARYRESOURCE(name, mode), released_(released) {}
  // Chains onto lower through the base constructor; a second resource chaining onto the same lower
  // one throws ERSCALREADYCHAINED from here.
  FakeResource(const std::string& name, TRESOURCE& lower, int32_t mode)
      : TBINARYRESOURCE(name, lower, mode) {}
  // Calls its own ReleaseMedium so that the released flag is set whenever a FakeResource is
  // destroyed, which the ownership test checks.
  ~FakeResource() override { ReleaseMedium(); }

  int64_t GetPosition() override { return position_; }
  void SetPosition(int64_t p) override {
    // Negative positions throw; positions past the end are accepted and only matter to the next
    // Read or Write.
    CheckPosition(p);
    position_ = p;
  }
  int64_t GetLength() override { return static_cast<int64_t>(bytes_.size()); }
  void SetLength(int64_t n) override {
    CheckWritable();
    CheckLength(n);
    bytes_.resize(n);
  }
  void Read(void* buffer, int32_t count) override {
    CheckReadable();
    CheckCount(count);
    // Checked before copying or moving the position, so a failed read changes nothing. Example:
    // length 3, position 3, count 1 gives 4 > 3 and throws.
    if (position_ + count > GetLength())
      Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {Name()});
    // A zero count copies nothing, so Read(b, 0) at the end succeeds.
    if (count) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
  }
  void Write(const void* buffer, int32_t count) override {
    CheckWritable();
    CheckCount(count);
    // Growing by resize zero-fills any gap. Example: length 3, position 10, count 1 resizes to 11.
    if (position_ + count > GetLength()) bytes_.resize(position_ + count);
    if (count) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
  }

 protected:
  void ReleaseMedium() noexcept override {
    if (released_) *released_ = true;
  }

 private:
  std::vector<uint8_t> bytes_;
  // May exceed bytes_.size() after SetPosition.
  int64_t position_ = 0;
  bool* released_ = nullptr;
};

TEST(Resource, ModeCapabilities) {
  struct Case {
    int32_t mode;
    bool read, write;
  } cases[] = {{ModeRead, true, false},  {ModeWrite, false, true},  {ModeReadWrite, true, true},
               {ModeCreate, true, true}, {ModeAppend, false, true}, {ModeErase, false, false}};
  for (const Case& c : cases) {
    FakeResource r("r", c.mode);
    EXPECT_EQ(r.CanRead(), c.read) << c.mode;
    EXPECT_EQ(r.CanWrite(), c.write) << c.mode;
  }
}

TEST(Resource, CommonChecksAndDeniedAccess) {
  FakeResource r("name", ModeCreate);
  r.Write("abc", 3);
  // The refused seek leaves the position at 3, as the next line checks.
  EXPECT_THROW_MSG(r.SetPosition(-1), ERANGEERROR, "Invalid seek position -1 (\"name\")");
  EXPECT_EQ(r.GetPosition(), 3);
  EXPECT_THROW_MSG(r.SetLength(-5), ERANGEERROR, "Invalid new length -5 (\"name\")");
  char b[4];
  EXPECT_THROW_MSG(r.Read(b, -2), ERANGEERROR, "Invalid data count -2 (\"name\")");
  EXPECT_NO_THROW(r.Read(b, 0));  // zero bytes at the end
  EXPECT_TRUE(r.AtEnd());
  EXPECT_THROW_MSG(r.Read(b, 1), ERSCREADPASTEND, "Read past end of resource \"name\"");
  r.SetPosition(10);  // past the end is fine
  EXPECT_EQ(r.GetPosition(), 10);

  FakeResource ro("ro", ModeRead);
  EXPECT_THROW_MSG(ro.Write("x", 1), ERSCWRITEDENIED, "Resource \"ro\" cannot be written");
  FakeResource wo("wo", ModeAppend);
  EXPECT_THROW_MSG(wo.Read(b, 1), ERSCREADDENIED, "Resource \"wo\" cannot be read");
}

TEST(Resource, ReadToNewBuffer) {
  FakeResource r("buf", ModeCreate);
  r.Write("hello", 5);
  r.SetPosition(1);
  // Three bytes from position 1 of "hello" give "ell".
  auto block = r.ReadToNewBuffer(3);
  EXPECT_EQ(std::memcmp(block.get(), "ell", 3), 0);
  // The position is now 4, and 4 + 5 exceeds the length of 5.
  EXPECT_THROW(r.ReadToNewBuffer(5), ERSCREADPASTEND);
}

TEST(Resource, ChainingRules) {
  FakeResource lower("lower", ModeCreate);
  auto first = std::make_unique<FakeResource>("first", lower, ModeCreate);
  EXPECT_EQ(lower.ChainedBy(), first.get());
  EXPECT_EQ(first->ChainedTo(), &lower);

  EXPECT_THROW_MSG(FakeResource("second", lower, ModeCreate), ERSCALREADYCHAINED,
                   "Resource already chained (\"second\" chaining to \"lower\")");
  EXPECT_EQ(lower.ChainedBy(), first.get());  // existing link kept

  // The refusal leaves lower usable, as the write below shows.
  EXPECT_THROW_MSG(lower.Destroy(), ERSCDISPOSECHAINED,
                   "Disposing of a chained resource (\"first\" chained with \"lower\")");
  lower.Write("x", 1);  // still whole

  // Destroying the upper resource unlinks it, so lower reports no chainer and can be chained
  // again.
  DestroyResource(first);
  EXPECT_EQ(lower.ChainedBy(), nullptr);
  FakeResource again("again", lower, ModeCreate);  // can be chained again
  again.Destroy();
  EXPECT_NO_THROW(lower.Destroy());
}

TEST(Resource, OwnedLowerResourceIsDestroyedWithUpper) {
  bool released = false;
  auto* lower = new FakeResource("lower", ModeCreate, &released);
  auto upper = std::make_unique<FakeResource>("upper", *lower, ModeCreate);
  // With ownership set, destroying upper also destroys lower; the test never deletes the lower
  // resource it allocated with new.
  upper->SetOwnsChainedTo(true);
  DestroyResource(upper);
  EXPECT_TRUE(released);  // and freed: the leak checker of the sanitizer build sees it
}

}  // namespace
}  // namespace kvx
