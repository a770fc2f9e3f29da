/*
 * Holds byte strings for the foundation classes. TARRAYANSISTRING keeps a vector whose size is the
 * capacity, plus a separate count of used slots, and grows by Delta when an insert finds it full.
 * Its Load and Save stream the Delta, the count and one string record per item through ReadString
 * and WriteString. The tokenizer fills a new array through Add. The free routines copy, search,
 * trim and compare byte strings, and CompareStrings gives the order of the sorted containers.
 */
#include "foundation/arrayansistring.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kvx {

namespace {

// Each identifier given to Raise with kTable is checked against this table while compiling; the
// texts take their arguments in the order of their %d and %s conversions.
constexpr MessageEntry kMessages[] = {
    {"sarrayansistringindexerror", "ArrayAnsiString index %d out of range [0; %d)"},
    {"sarrayansistringcounterror", "ArrayAnsiString item count %d is invalid"},
    {"sarrayansistringarrayerror", "ArrayAnsiString array %d/%d out of range [0; %d)"},
    {"sarrayansistringrecordtoolarge",
     "String of %d bytes is too large for a string record (\"%s\")"},
};

constexpr UnitMessageTable<kMessages> kTable{};

[[noreturn]] void RaiseCountError(int32_t n) {
  Raise<ERANGEERROR>(kTable, "sarrayansistringcounterror", {n});
}

// Bytes of the smallest string record: the count alone.
constexpr int32_t kMinStringRecord = 4;

}  // namespace

// ---- TARRAYANSISTRING ----

constinit const ObjectClass TARRAYANSISTRING::kClass{
    104080025, "TARRAYANSISTRING", &TBASEOBJECT::kClass, &CreateLoadObject<TARRAYANSISTRING>,
    sizeof(TARRAYANSISTRING)};

// delta_ is clamped before anything else, so a zero or negative delta still lets Insert grow:
// delta 0 becomes 1.
TARRAYANSISTRING::TARRAYANSISTRING(int32_t capacity, int32_t delta) : delta_(std::max(delta, 1)) {
  if (capacity < 0) RaiseCountError(capacity);
  items_.resize(static_cast<size_t>(capacity));
}

// Copying items_ whole also copies the empty slots beyond count_, so the copy has the same
// Capacity as the source.
TARRAYANSISTRING::TARRAYANSISTRING(const TARRAYANSISTRING& other)
    : TBASEOBJECT(), delta_(other.delta_), count_(other.count_), items_(other.items_) {}

void TARRAYANSISTRING::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  count_ = 0;
}

// Only empty slots are added or dropped: with n >= count_ no string is moved or lost.
void TARRAYANSISTRING::SetCapacity(int32_t n) {
  if (n < count_) RaiseCountError(n);
  items_.resize(static_cast<size_t>(n));
}

void TARRAYANSISTRING::GrowTo(int64_t capacity) {
  // The clamp keeps Capacity(), an int32 taken from items_.size(), in range: Capacity 2147483640
  // with Delta 32 stops at 2147483647 slots.
  items_.resize(static_cast<size_t>(std::min<int64_t>(capacity, INT32_MAX)));
}

void TARRAYANSISTRING::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    Raise<ERANGEERROR>(kTable, "sarrayansistringindexerror", {index, count_});
}

const std::string& TARRAYANSISTRING::Get(int32_t index) const {
  CheckIndex(index, count_);
  return items_[static_cast<size_t>(index)];
}

void TARRAYANSISTRING::Put(int32_t index, std::string_view text) {
  CheckIndex(index, count_);
  items_[static_cast<size_t>(index)].assign(text);
}

// The limit count_ + 1 lets index equal count_, which appends at the end.
void TARRAYANSISTRING::Insert(int32_t index, std::string_view text) {
  CheckIndex(index, count_ + 1);
  // Copied before the storage moves: the text may be one of our own strings.
  std::string copy(text);
  // Example: 32 strings in 32 slots with Delta 32 grow the storage to 64 slots before the shift.
  if (count_ == Capacity()) {
    if (count_ == INT32_MAX) RaiseCountError(count_);
    GrowTo(static_cast<int64_t>(Capacity()) + delta_);
  }
  auto at = items_.begin() + index;
  // Shifts the items from index to count_ one slot right into the empty slot at count_, leaving a
  // moved-from string at index for the copy to replace.
  std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
  *at = std::move(copy);
  ++count_;
}

int32_t TARRAYANSISTRING::Add(std::string_view text) {
  Insert(count_, text);
  // Insert has already incremented count_, so the new string sits at count_ - 1.
  return count_ - 1;
}

int32_t TARRAYANSISTRING::IndexOf(std::string_view text) const {
  for (int32_t i = 0; i < count_; ++i)
    if (items_[static_cast<size_t>(i)] == text) return i;
  return -1;
}

void TARRAYANSISTRING::Delete(int32_t index) { DeleteRange(index, 1); }

void TARRAYANSISTRING::DeleteRange(int32_t index, int32_t n) {
  if (n < 0) RaiseCountError(n);
  // The index check runs before the zero-count return, so DeleteRange(Count, 0) still raises the
  // index error.
  CheckIndex(index, count_);
  if (static_cast<int64_t>(index) + n > count_)
    Raise<ERANGEERROR>(kTable, "sarrayansistringarrayerror", {index, n, count_});
  if (n == 0) return;  // moving the strings onto themselves would empty them
  auto first = items_.begin() + index;
  auto end = items_.begin() + count_;
  std::move(first + n, end, first);
  // Swapping with a fresh string releases the moved-from tail and keeps the rule that slots from
  // count_ on are empty. Example: deleting 2 of 5 strings at index 1 moves items 3 and 4 to slots
  // 1 and 2 and clears slots 3 and 4.
  for (auto it = end - n; it != end; ++it) std::string().swap(*it);
  count_ -= n;
}

void TARRAYANSISTRING::InsertArray(int32_t index, const TARRAYANSISTRING& other) {
  CheckIndex(index, count_ + 1);
  int32_t n = other.count_;
  if (n == 0) return;
  // The sum is taken in 64 bits so that count_ + n cannot wrap before it is compared.
  if (static_cast<int64_t>(count_) + n > INT32_MAX) RaiseCountError(n);
  // Copies first: inserting an array into itself reads the originals.
  std::vector<std::string> copies(other.items_.begin(), other.items_.begin() + n);
  // Unlike Insert, this grows to exactly the size needed rather than by Delta.
  if (count_ + n > Capacity()) GrowTo(count_ + n);
  auto at = items_.begin() + index;
  std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + n);
  std::move(copies.begin(), copies.end(), at);
  count_ += n;
}

void TARRAYANSISTRING::AddArray(const TARRAYANSISTRING& other) { InsertArray(count_, other); }

void TARRAYANSISTRING::Load(TRESOURCE& resource) {
  TBASEOBJECT::Load(resource);
  int32_t delta = ReadInt32(resource);
  int32_t n = ReadInt32(resource);
  if (n < 0) RaiseCountError(n);
  // Every string record is at least its 4-byte count, so a stored count is refused when fewer than
  // 4 * n bytes remain: n = 1000 needs 4000 bytes.
  CheckRecordsFit(resource, n, kMinStringRecord);
  // The slots are charged to the load's memory account before they are allocated.
  ClaimLoadMemory(resource, int64_t{n} * int64_t{sizeof(std::string)});
  // The strings are read into a local vector and moved in only after every read has succeeded, so
  // a failing load leaves the array's previous contents and Delta.
  std::vector<std::string> items(static_cast<size_t>(n));
  for (std::string& item : items) item = ReadString(resource);
  delta_ = std::max(delta, 1);
  items_ = std::move(items);
  count_ = n;
}

void TARRAYANSISTRING::Save(TRESOURCE& resource) const {
  TBASEOBJECT::Save(resource);
  WriteInt32(resource, delta_);
  WriteInt32(resource, count_);
  for (int32_t i = 0; i < count_; ++i) WriteString(resource, items_[static_cast<size_t>(i)]);
}

// ---- TTOKENIZERANSISTRING ----

std::unique_ptr<TARRAYANSISTRING> TTOKENIZERANSISTRING::Tokenize(std::string_view text) const {
  auto result = std::make_unique<TARRAYANSISTRING>();
  // With no delimiters every character belongs to the one token; an empty text gives an empty
  // array.
  if (delimiters_.empty()) {
    if (!text.empty()) result->Add(text);
    return result;
  }
  // Example: ",a,,bc," with delimiter "," gives "a" and "bc". Commas only end a token or are
  // skipped between tokens.
  size_t start = std::string_view::npos;  // start of the current token, npos between tokens
  for (size_t i = 0; i < text.size(); ++i) {
    bool isDelimiter = delimiters_.find(text[i]) != std::string::npos;
    if (start == std::string_view::npos) {
      if (!isDelimiter) start = i;
    } else if (isDelimiter) {
      result->Add(text.substr(start, i - start));
      start = std::string_view::npos;
    }
  }
  // A token that runs to the end of the text has no delimiter after it, so it is added here.
  if (start != std::string_view::npos) result->Add(text.substr(start));
  return result;
}

std::unique_ptr<TARRAYANSISTRING> TTOKENIZERANSISTRING::Split(std::string_view text,
                                                              std::string_view delimiters) {
  return TTOKENIZERANSISTRING(delimiters).Tokenize(text);
}

// ---- string routines ----

void StrToBuffer(std::string_view text, char* buffer, int32_t size) {
  if (size <= 0) return;
  // One byte is kept for the terminator: size 4 with "hello" gives "hel" and a zero byte. The cast
  // to size_t comes only after size > 0 has been checked.
  size_t kept = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), kept);
  buffer[kept] = '\0';
}

std::string BufferToStr(const char* buffer) { return std::string(buffer); }

int32_t PosFrom(char c, std::string_view text, int32_t start) {
  // start is a 0-based index for find, and the result is 1-based so that 0 can mean not found: 'b'
  // in "abc" from start 0 gives 2.
  if (start < 0 || static_cast<size_t>(start) >= text.size()) return 0;
  size_t at = text.find(c, static_cast<size_t>(start));
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

std::string TrimChars(std::string_view text, std::string_view chars) {
  size_t first = text.find_first_not_of(chars);
  // When every character is in chars, or the text is empty, nothing remains: "  " trimmed of " "
  // is empty.
  if (first == std::string_view::npos) return std::string();
  size_t last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

void WriteString(TRESOURCE& resource, std::string_view text) {
  // The check comes before the count is written, so an oversized text leaves nothing in the
  // resource.
  if (text.size() > static_cast<size_t>(INT32_MAX))
    Raise<EFORMATLIMITERROR>(kTable, "sarrayansistringrecordtoolarge",
                             {text.size(), resource.Name()});
  const auto n = static_cast<int32_t>(text.size());
  WriteInt32(resource, n);
  if (n > 0) resource.Write(text.data(), n);
}

std::string ReadString(TRESOURCE& resource) {
  int32_t n = ReadInt32(resource);
  // A zero or negative count has no bytes after it, so nothing more is read.
  if (n <= 0) return std::string();
  // Checks that the n bytes are still in the resource before n bytes are allocated.
  CheckRecordsFit(resource, n, 1);
  std::string text(static_cast<size_t>(n), '\0');
  resource.Read(text.data(), n);
  return text;
}

int32_t CompareStrings(std::string_view a, std::string_view b, bool ascending) {
  int32_t result;
  // An empty string sorts before any non-empty one, whatever its bytes.
  if (a.empty() || b.empty()) {
    result = a.empty() ? (b.empty() ? 0 : -1) : 1;
  } else {
    size_t shorter = std::min(a.size(), b.size());
    result = 0;
    // The loop runs to shorter inclusive, so the end of the shorter string is compared as a zero
    // byte: "ab" against "abc" stops at index 2 with 0 - 99 = -99. Equal strings end with 0
    // against 0 and stay at 0.
    for (size_t i = 0; i <= shorter; ++i) {
      int32_t ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
      int32_t cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
      if (ca != cb) {
        result = ca - cb;
        break;
      }
    }
  }
  // Negating cannot overflow, since result lies within -255..255.
  return ascending ? result : -result;
}

}  // namespace kvx
