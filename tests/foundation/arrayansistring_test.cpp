/*
 * Tests the string array type, its tokenizer, the free string routines and the binary
 * string-record format against exact results and exact error messages. Arrays are built with
 * ArrayOf and flattened by Strings into vectors, so whole contents compare and print in one
 * EXPECT_EQ. Binary tests either write through CreateBinary and WriteString, or hand-build
 * little-endian bytes with AppendLEInt32 and PutString and read them through ResourceWith. TempDir
 * scopes the relative file names, and the read-past-end message shows them resolved under that
 * directory.
 */
#include "foundation/arrayansistring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/rscbuffer.h"
#include "tests/foundation/test_objects.h"
#include "tests/support/bytes.h"
#include "tests/support/expect_throw.h"
#include "tests/support/noaccess.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using test::AppendLEInt32;
using test::PutString;
using test::ResourceWith;
using test::SavedBytes;
using test::TempDir;

// Copies elements in index order, so a comparison also checks order.
std::vector<std::string> Strings(const TARRAYANSISTRING& array) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < array.Count(); ++i) out.push_back(array.Get(i));
  return out;
}

// Adds each text in turn, so the array keeps the default delta and grows like any Add sequence:
// two texts leave capacity 32.
TARRAYANSISTRING ArrayOf(std::initializer_list<const char*> texts) {
  TARRAYANSISTRING array;
  for (const char* text : texts) array.Add(text);
  return array;
}

using Tokens = std::vector<std::string>;

// Every case goes through both Tokenize and the static Split, which must agree. Leading, trailing
// and repeated delimiters give no empty tokens, an empty delimiter set returns non-empty text
// whole, and an empty or all-delimiter text gives no tokens.
TEST(Tokenizer, SplitsAtRunsOfDelimiters) {
  struct Case {
    std::string text;
    std::string delimiters;
    Tokens tokens;
  } cases[] = {
      {"\\a//b\\", "\\/", {"a", "b"}},
      {"", "\\/", {}},
      {"abc", "", {"abc"}},
      {"", "", {}},
      {"///", "/", {}},
      {"a", "/", {"a"}},
      {"one two\tthree", " \t", {"one", "two", "three"}},
      {"drums\\kick.wav", "\\/", {"drums", "kick.wav"}},
  };
  for (const Case& c : cases) {
    // The streamed text labels the case that fails.
    EXPECT_EQ(Strings(*TTOKENIZERANSISTRING(c.delimiters).Tokenize(c.text)), c.tokens) << c.text;
    EXPECT_EQ(Strings(*TTOKENIZERANSISTRING::Split(c.text, c.delimiters)), c.tokens) << c.text;
  }
}

// Every index error names the valid range as [0; Count), here [0; 3).
TEST(ArrayAnsiString, IndexChecksReportTheHalfOpenRange) {
  TARRAYANSISTRING array = ArrayOf({"a", "b", "c"});
  EXPECT_THROW_MSG(array.Get(-1), ERANGEERROR, "ArrayAnsiString index -1 out of range [0; 3)");
  EXPECT_THROW_MSG(array.Get(3), ERANGEERROR, "ArrayAnsiString index 3 out of range [0; 3)");
  EXPECT_THROW_MSG(array.Put(3, "x"), ERANGEERROR, "ArrayAnsiString index 3 out of range [0; 3)");
  EXPECT_THROW_MSG(array.Delete(-2), ERANGEERROR, "ArrayAnsiString index -2 out of range [0; 3)");
  // Insert allows Count itself but reports a refused index with the same range.
  EXPECT_THROW_MSG(array.Insert(4, "x"), ERANGEERROR,
                   "ArrayAnsiString index 4 out of range [0; 3)");
  EXPECT_THROW_MSG(array.InsertArray(-1, array), ERANGEERROR,
                   "ArrayAnsiString index -1 out of range [0; 3)");
  // None of the refused calls changed the array.
  EXPECT_EQ(Strings(array), (Tokens{"a", "b", "c"}));

  // Trace: Insert at Count appends, giving a b c d; Insert at 0 gives 0 a b c d; Put(1) replaces a
  // with A.
  array.Insert(3, "d");
  array.Insert(0, "0");
  array.Put(1, "A");
  EXPECT_EQ(Strings(array), (Tokens{"0", "A", "b", "c", "d"}));
  array.Delete(2);
  EXPECT_EQ(Strings(array), (Tokens{"0", "A", "c", "d"}));
}

// Capacity grows by Delta only when full. The 32 Adds fill capacity 32, then the 33rd Add returns
// its index 32 and capacity becomes 64.
TEST(ArrayAnsiString, GrowsByDelta) {
  TARRAYANSISTRING array;
  EXPECT_EQ(array.Capacity(), 0);
  EXPECT_EQ(array.Delta(), 32);
  for (int i = 0; i < 32; ++i) array.Add(std::to_string(i));
  EXPECT_EQ(array.Capacity(), 32);
  EXPECT_EQ(array.Add("32"), 32);
  EXPECT_EQ(array.Capacity(), 64);
  EXPECT_EQ(array.Get(17), "17");

  TARRAYANSISTRING small(1, 0);  // a delta below 1 counts as 1
  EXPECT_EQ(small.Delta(), 1);
  small.Add("a");
  small.Add("b");
  EXPECT_EQ(small.Capacity(), 2);
  // The first constructor argument is checked like an item count, so a negative one is refused.
  EXPECT_THROW_MSG(TARRAYANSISTRING(-1, 4), ERANGEERROR,
                   "ArrayAnsiString item count -1 is invalid");
  // Capacity below the current Count of 2 is refused with the item-count message, and the contents
  // survive.
  EXPECT_THROW_MSG(small.SetCapacity(1), ERANGEERROR, "ArrayAnsiString item count 1 is invalid");
  EXPECT_EQ(Strings(small), (Tokens{"a", "b"}));
}

// Matching is exact byte equality and returns the first hit. The empty string gives -1 only
// because no element is empty.
TEST(ArrayAnsiString, IndexOfIsCaseSensitive) {
  TARRAYANSISTRING array = ArrayOf({"abc", "x", "abc"});
  EXPECT_EQ(array.IndexOf("ABC"), -1);
  EXPECT_EQ(array.IndexOf("abc"), 0);
  EXPECT_EQ(array.IndexOf("x"), 1);
  EXPECT_EQ(array.IndexOf(""), -1);
}

// A negative count is reported before the index, as the call at index 9 shows. An index outside
// [0; Count) is reported before the range, even with count 0. Only then is index plus count
// checked against Count.
TEST(ArrayAnsiString, DeleteRangeChecksCountThenIndexThenRange) {
  TARRAYANSISTRING array = ArrayOf({"a", "b", "c", "d"});
  EXPECT_THROW_MSG(array.DeleteRange(2, 5), ERANGEERROR,
                   "ArrayAnsiString array 2/5 out of range [0; 4)");
  EXPECT_THROW_MSG(array.DeleteRange(9, -1), ERANGEERROR,
                   "ArrayAnsiString item count -1 is invalid");
  EXPECT_THROW_MSG(array.DeleteRange(4, 0), ERANGEERROR,
                   "ArrayAnsiString index 4 out of range [0; 4)");
  // Although 1 + INT_MAX does not fit in int32_t, the call is still reported as out of range,
  // showing the count as given.
  EXPECT_THROW_MSG(array.DeleteRange(1, INT_MAX), ERANGEERROR,
                   "ArrayAnsiString array 1/2147483647 out of range [0; 4)");
  EXPECT_EQ(Strings(array), (Tokens{"a", "b", "c", "d"}));
  array.DeleteRange(1, 2);
  EXPECT_EQ(Strings(array), (Tokens{"a", "d"}));
  // A zero count at a valid index removes nothing.
  array.DeleteRange(0, 0);
  EXPECT_EQ(Strings(array), (Tokens{"a", "d"}));
  array.Add("e");  // the freed slots hold nothing stale
  EXPECT_EQ(Strings(array), (Tokens{"a", "d", "e"}));
}

// Inserted arrays are copied. Storage grows to exactly Count + n only when the free capacity is
// too small.
TEST(ArrayAnsiString, InsertArrayCopiesAndGrowsExactly) {
  TARRAYANSISTRING array = ArrayOf({"a", "d"});
  TARRAYANSISTRING other = ArrayOf({"b", "c"});
  ASSERT_EQ(array.Capacity(), 32);
  array.InsertArray(1, other);
  EXPECT_EQ(Strings(array), (Tokens{"a", "b", "c", "d"}));
  // Four strings fit in the existing 32 slots, so capacity stays.
  EXPECT_EQ(array.Capacity(), 32);
  // Changing the source afterwards leaves the inserted copies alone.
  other.Put(0, "changed");
  EXPECT_EQ(array.Get(1), "b");

  TARRAYANSISTRING tight(2, 8);
  tight.Add("x");
  tight.AddArray(other);
  EXPECT_EQ(tight.Capacity(), 3);  // exactly Count + n, not by Delta
  EXPECT_EQ(Strings(tight), (Tokens{"x", "changed", "c"}));

  // An empty source needs no room and changes nothing.
  tight.InsertArray(0, TARRAYANSISTRING());
  EXPECT_EQ(tight.Capacity(), 3);
  // Trace: tight holds x, changed, c. The whole three are inserted at 1 as they were before the
  // insert, giving six strings.
  tight.InsertArray(1, tight);  // into itself
  EXPECT_EQ(Strings(tight), (Tokens{"x", "x", "changed", "c", "changed", "c"}));
  // Get(5) is "c". The value taken from the array itself must still arrive intact after the array
  // grows for it.
  tight.Insert(0, tight.Get(5));  // a string of its own, while the storage grows
  EXPECT_EQ(tight.Get(0), "c");

  // The copy keeps contents, capacity and delta.
  TARRAYANSISTRING copy(tight);
  EXPECT_EQ(Strings(copy), Strings(tight));
  EXPECT_EQ(copy.Capacity(), tight.Capacity());
  EXPECT_EQ(copy.Delta(), 8);
  // Clear empties the copy and frees its capacity; the original still holds its 7 strings.
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(copy.Capacity(), 0);
  EXPECT_EQ(tight.Count(), 7);
}

TEST(StringRoutines, PosFromTrimAndBuffers) {
  struct PosCase {
    char c;
    const char* text;
    int32_t start;
    int32_t expected;
  } positions[] = {
      {'>', "ab>c", 0, 3},  {'>', "ab>c", 3, 0}, {'>', "ab>c", 2, 3}, {'a', "ab>c", 0, 1},
      {'>', "ab>c", -1, 0}, {'>', "ab>c", 4, 0}, {'x', "", 0, 0},     {'c', "ab>c", 3, 4},
  };
  // PosFrom searches from a 0-based start and returns the 1-based position, or 0 when absent or
  // start is outside [0; length). Example: '>' at index 2 from start 2 gives 3, and from start 3
  // gives 0.
  for (const PosCase& p : positions)
    EXPECT_EQ(PosFrom(p.c, p.text, p.start), p.expected) << p.text << " from " << p.start;

  struct TrimCase {
    const char* text;
    const char* chars;
    const char* expected;
  } trims[] = {
      {" $HOME% ", " $%", "HOME"}, {"$%$", "$%", ""}, {"", " ", ""},
      {"a b", " ", "a b"},         {"xx", "", "xx"},
  };
  // Any listed character is stripped from both ends only; inner spaces stay, and an empty set
  // strips nothing.
  for (const TrimCase& t : trims) EXPECT_EQ(TrimChars(t.text, t.chars), t.expected) << t.text;

  // StrToBuffer copies at most size - 1 bytes plus a terminator and leaves later bytes alone. With
  // size 4, "abc" and a NUL are written and buffer[4] stays 'z'.
  char buffer[6];
  std::memset(buffer, 'z', sizeof buffer);
  StrToBuffer("abcdefgh", buffer, 4);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'z');
  // An empty text writes only the terminator, so buffer[1] keeps its old 'b'.
  StrToBuffer("", buffer, 6);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'b');
  buffer[0] = 'q';
  // Sizes of zero or below write nothing; size 1 writes only the terminator.
  StrToBuffer("abc", buffer, 0);
  StrToBuffer("abc", buffer, -3);
  EXPECT_EQ(buffer[0], 'q');
  StrToBuffer("abc", buffer, 1);
  EXPECT_EQ(buffer[0], '\0');
  StrToBuffer("hello", buffer, 6);
  EXPECT_EQ(BufferToStr(buffer), "hello");
}

// Bytes compare as unsigned values, a proper prefix sorts first, and embedded NULs count as data.
// The false argument negates the result.
TEST(StringRoutines, CompareStrings) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  } cases[] = {
      {"", "", 0},       {"", "a", -1},
      {"a", "", 1},      {"b", "a", 1},
      {"a", "ab", -1},   {"ab", "a", 1},
      {"abc", "abc", 0}, {"A", "a", -1},
      {"\xE9", "z", 1},  {std::string("a\0b", 3), std::string("a\0c", 3), -1},
  };
  for (const Case& c : cases) {
    int ascending = CompareStrings(c.a, c.b);
    int descending = CompareStrings(c.a, c.b, false);
    EXPECT_EQ((ascending > 0) - (ascending < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(descending, -ascending);
  }
  // The difference of the first differing bytes, unsigned.
  EXPECT_EQ(CompareStrings("a", "ab"), -'b');
  // 0xFF - 0x01 is 254. Unsigned bytes are also why "\xE9" sorts after "z".
  EXPECT_EQ(CompareStrings("\xFF", "\x01"), 254);
}

// A record is a little-endian int32 byte count followed by the bytes, with no terminator.
TEST(StringRecord, Layout) {
  TempDir dir;
  {
    auto out = CreateBinary("strings.bin");
    WriteString(*out, "");
    WriteString(*out, "abc");
    DestroyResource(out);
  }
  // The file is read back only after DestroyResource has released the writer.
  EXPECT_EQ(test::ReadFileBytes("strings.bin"),
            (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));

  std::vector<uint8_t> bytes;
  AppendLEInt32(bytes, -7);  // a negative count is the empty string and nothing more
  PutString(bytes, "next");
  auto in = ResourceWith(bytes);
  EXPECT_EQ(ReadString(*in), "");
  // Only the 4 count bytes were consumed.
  EXPECT_EQ(in->GetPosition(), 4);
  EXPECT_EQ(ReadString(*in), "next");

  // A count beyond the end fails as reading past the end, before any allocation.
  std::vector<uint8_t> truncated;
  // The count claims INT_MAX bytes but only one follows.
  AppendLEInt32(truncated, INT_MAX);
  truncated.push_back('x');
  auto cut = ResourceWith(truncated, "cut.bin");
  EXPECT_THROW_MSG(ReadString(*cut), ERSCREADPASTEND,
                   "Read past end of resource \"" + (dir / "cut.bin") + "\"");
}

TEST(StringRecord, TextsBeyondTheCountAreRefusedUnread) {
  // The text lies in address space that faults when touched: its length is
  // refused before a byte is read or written.
  const test::NoAccessMemory text(size_t{3} << 30);
  TBINARYBUFFER out;
  // INT_MAX + 1 is the smallest length refused; the 3 GiB length is refused the same way.
  for (const size_t bytes : {size_t{INT_MAX} + 1, text.size()}) {
    EXPECT_THROW_MSG(WriteString(out, {reinterpret_cast<const char*>(text.data()), bytes}),
                     EFORMATLIMITERROR,
                     "String of " + std::to_string(bytes) +
                         " bytes is too large for a string record (\"mem:\")");
  }
  // Nothing was appended for either refused string.
  EXPECT_EQ(out.GetLength(), 0);
}

// The saved stream is a fixed leading value, then delta, count and one string record per element.
TEST(ArrayAnsiString, SavesAndLoads) {
  TempDir dir;
  TARRAYANSISTRING array(4, 7);
  array.Add("one");
  array.Add("");
  array.Add("three");

  std::vector<uint8_t> expected;
  AppendLEInt32(expected, 104080025);
  AppendLEInt32(expected, 7);
  AppendLEInt32(expected, 3);
  PutString(expected, "one");
  PutString(expected, "");
  PutString(expected, "three");
  EXPECT_EQ(SavedBytes(array), expected);

  // LoadObject creates the object from the stream, so the result is checked by dynamic_cast.
  std::unique_ptr<TBASEOBJECT> loaded = LoadObject("saved.obj");
  auto* strings = dynamic_cast<TARRAYANSISTRING*>(loaded.get());
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(Strings(*strings), (Tokens{"one", "", "three"}));
  EXPECT_EQ(strings->Delta(), 7);
  EXPECT_EQ(strings->Capacity(), 3);  // sized to the stored count

  // LoadChecked replaces what an existing array held.
  TARRAYANSISTRING existing = ArrayOf({"old", "older", "oldest", "ancient"});
  auto in = OpenBinary("saved.obj");
  // The four old strings are all replaced.
  existing.LoadChecked(*in);
  EXPECT_EQ(Strings(existing), (Tokens{"one", "", "three"}));
}

TEST(ArrayAnsiString, LoadRefusesDamagedCounts) {
  TempDir dir;
  std::vector<uint8_t> negative;
  AppendLEInt32(negative, 104080025);
  AppendLEInt32(negative, 32);
  // A negative stored count is refused with the same message the constructor uses.
  AppendLEInt32(negative, -1);
  auto in = ResourceWith(negative);
  EXPECT_THROW_MSG(LoadObject(*in), ERANGEERROR, "ArrayAnsiString item count -1 is invalid");

  std::vector<uint8_t> tooMany;
  AppendLEInt32(tooMany, 104080025);
  AppendLEInt32(tooMany, 32);
  // A huge count with one string present fails as reading past the end.
  AppendLEInt32(tooMany, 1000000000);
  PutString(tooMany, "only one");
  auto many = ResourceWith(tooMany, "many.obj");
  EXPECT_THROW(LoadObject(*many), ERSCREADPASTEND);

  // A stored delta below 1 would stop the array from growing: it counts as 1.
  std::vector<uint8_t> zeroDelta;
  AppendLEInt32(zeroDelta, 104080025);
  AppendLEInt32(zeroDelta, 0);
  AppendLEInt32(zeroDelta, 1);
  PutString(zeroDelta, "a");
  auto zero = ResourceWith(zeroDelta, "zero.obj");
  // Read through LoadObjectOfClass, the stored delta of 0 comes back as 1, and Add still works.
  auto loaded = LoadObjectOfClass<TARRAYANSISTRING>(*zero);
  EXPECT_EQ(loaded->Delta(), 1);
  loaded->Add("b");
  EXPECT_EQ(Strings(*loaded), (Tokens{"a", "b"}));
}

}  // namespace
}  // namespace kvx
