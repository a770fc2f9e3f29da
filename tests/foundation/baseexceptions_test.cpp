/*
 * Tests the message formatter and the exception classes. FormatMessage expands a small printf-like
 * set of conversions over typed FmtArg values. The exception classes can be caught by their base
 * classes and can format their message when built. Message tables map string ids to texts, which
 * MessageId and UnitMessageTable resolve at compile time and Raise uses to throw a formatted
 * error.
 */
#include "foundation/baseexceptions.h"

#include <gtest/gtest.h>

#include "foundation/rsc.h"
#include "tests/support/expect_throw.h"

namespace kvx {
namespace {

struct FormatCase {
  const char* format;
  std::vector<FmtArg> args;
  const char* expected;
};

TEST(FormatMessage, ConversionsTable) {
  // %.4x pads to four uppercase hex digits but never cuts, so 0x12345 prints all five. %d keeps
  // its argument's width: 4294967295u as 32 bits prints -1, while uint64_t 3000000000 prints in
  // full. A conversion with no argument left, or of a kind not handled, is copied as it is and
  // takes no argument, so "a" lands on the last %s.
  const FormatCase cases[] = {
      {"Invalid seek position %d (\"%s\")", {-1, "name"}, "Invalid seek position -1 (\"name\")"},
      {"tag %.4xh", {3}, "tag 0003h"},
      {"tag %.4xh", {65534}, "tag FFFEh"},
      {"tag %.4xh", {0x12345}, "tag 12345h"},
      {"%d", {2147483647}, "2147483647"},
      {"%d", {-2147483647 - 1}, "-2147483648"},
      {"%d", {4294967295u}, "-1"},  // a 32-bit argument stays signed 32-bit
      // 64-bit arguments (positions and lengths) in full.
      {"Invalid seek position %d (\"%s\")",
       {int64_t{-5000000000}, "name"},
       "Invalid seek position -5000000000 (\"name\")"},
      {"%d", {int64_t{1} << 32}, "4294967296"},
      {"%d", {uint64_t{3000000000}}, "3000000000"},
      {"%d", {int64_t{-7}}, "-7"},
      {"100%% of %s", {"x"}, "100% of x"},
      {"no args %s", {}, "no args %s"},
      {"%s and %s", {"%d", "%s"}, "%d and %s"},  // arguments never act as formats
      {"%x %5d %s", {"a"}, "%x %5d a"},          // unknown conversions are copied
  };
  for (const FormatCase& c : cases)
    EXPECT_EQ(FormatMessage(c.format, std::span<const FmtArg>(c.args)), c.expected) << c.format;
}

TEST(ExceptionTree, CatchableByBaseClass) {
  // Handlers written for the broad kinds must still catch the narrow ones: ERANGEERROR as
  // EINTERROR and EXCEPTION, and EXCEPTION as std::exception.
  EXPECT_THROW(throw ERANGEERROR("x"), EINTERROR);
  EXPECT_THROW(throw ERANGEERROR("x"), EXCEPTION);
  EXPECT_THROW(throw EDUPLICATEERROR("x"), EXCEPTION);
  EXPECT_THROW(throw ERSCREADPASTEND("x"), EXCEPTION);
  EXPECT_THROW(throw EXCEPTION("x"), std::exception);
  // Resource errors are not data-format errors.
  bool caughtAsFormatError = false;
  // The resource-open error must pass the EDATAFORMATERROR handler and reach the EXCEPTION one.
  try {
    throw ERSCFILEOPENFAILED("x");
  } catch (const EDATAFORMATERROR&) {
    caughtAsFormatError = true;
  } catch (const EXCEPTION&) {
  }
  EXPECT_FALSE(caughtAsFormatError);
}

TEST(ExceptionTree, FormattingConstructorAndTables) {
  EXCEPTION e("Invalid %s object revision %d in \"%s\"", {"X", 7, "f"});
  EXPECT_STREQ(e.what(), "Invalid X object revision 7 in \"f\"");
  EXPECT_EQ(BaseExceptionMessages().Text("sobjectclasserror"), "Invalid object class/type");
  // These counts and positions fix the tables' contents, so adding, removing or reordering an
  // entry fails here.
  EXPECT_EQ(BaseExceptionMessages().Entries().size(), 23u);
  EXPECT_EQ(RscMessages().Entries().size(), 31u);
  EXPECT_EQ(RscMessages().Entries().front().id, "srscerased");
  EXPECT_EQ(RscMessages().Entries()[29].id, "srscchainedresourceunsupported");
  EXPECT_EQ(RscMessages().Text("srscfiletoolarge"), "File \"%s\" is too large for the file system");
}

// Identifiers that share prefixes, so that a lookup matching a prefix or
// stopping at the first near match picks the wrong entry.
constexpr MessageEntry kProbeMessages[] = {
    {"sprobe", "plain %s"},
    {"sprobelong", "long %d"},
    {"sprob", "short %.4x"},
};
constexpr UnitMessageTable<kProbeMessages> kProbeTable{};

// These run at compile time, so a lookup that matched only a prefix would stop the build.
static_assert(MessageId<kProbeMessages>("sprobe").Index() == 0);
static_assert(MessageId<kProbeMessages>("sprobelong").Index() == 1);
static_assert(MessageId<kProbeMessages>("sprob").Index() == 2);
static_assert(kProbeTable.Text("sprobelong") == "long %d");
static_assert(RscMessages().Text("srscreadpastend") == "Read past end of resource \"%s\"");

TEST(MessageIds, RaiseFormatsTheTextOfTheNamedEntry) {
  // Raise finds the entry by id, formats its text with the arguments and throws the named type;
  // 255 under %.4x becomes 00FF.
  EXPECT_THROW_MSG(Raise<ERANGEERROR>(kProbeTable, "sprobe", {"x"}), ERANGEERROR, "plain x");
  EXPECT_THROW_MSG(Raise<ERANGEERROR>(kProbeTable, "sprobelong", {-3}), ERANGEERROR, "long -3");
  EXPECT_THROW_MSG(Raise<ECONVERTERROR>(kProbeTable, "sprob", {255}), ECONVERTERROR, "short 00FF");
  EXPECT_THROW_MSG(Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {"f"}), ERSCREADPASTEND,
                   "Read past end of resource \"f\"");
}

TEST(MessageIds, TableViewListsEveryEntryInOrder) {
  const MessageTable& view = kProbeTable;
  ASSERT_EQ(view.Entries().size(), 3u);
  EXPECT_EQ(view.Entries()[1].id, "sprobelong");
  EXPECT_EQ(view.Entries()[2].text, "short %.4x");
}

}  // namespace
}  // namespace kvx
