// Byte strings: a growable, streamable string array, a tokenizer that splits
// a text at delimiter characters, the string record every foundation class
// writes strings with, and the string comparison of the sorted containers.
// Strings are bytes, one per character, no encoding assumed.
//
//   string record:  int32 byte count n | n bytes   (n <= 0: empty, no bytes)
//   TARRAYANSISTRING payload:  int32 Delta | int32 Count | Count string records
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/baseobject.h"

namespace kvx {

class TARRAYANSISTRING : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;  // id 104080025
  static constexpr int32_t kDefaultDelta = 32;

  // Empty, Delta 32, no storage.
  TARRAYANSISTRING() = default;
  // Empty with storage for `capacity` strings; Delta = delta, at least 1.
  // A negative capacity raises the count error.
  TARRAYANSISTRING(int32_t capacity, int32_t delta);
  // A copy: same Delta, Capacity and strings.
  TARRAYANSISTRING(const TARRAYANSISTRING& other);
  explicit TARRAYANSISTRING(LoadTag) {}

  const ObjectClass& Class() const override { return kClass; }

  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  int32_t Delta() const { return delta_; }
  int32_t Count() const { return count_; }

  // Releases every string and the storage: Count and Capacity become 0.
  void Clear();
  // Resizes the storage to n slots. Raises the count error when n < Count
  // (strings would be lost).
  void SetCapacity(int32_t n);

  // Index checks raise ERANGEERROR "ArrayAnsiString index %d out of range [0; %d)".
  const std::string& Get(int32_t index) const;
  void Put(int32_t index, std::string_view text);
  // 0 <= index <= Count; grows by Delta when full.
  void Insert(int32_t index, std::string_view text);
  // Insert at Count; returns the new string's index.
  virtual int32_t Add(std::string_view text);
  // Index of the first string equal byte for byte (case counts), or -1.
  virtual int32_t IndexOf(std::string_view text) const;
  void Delete(int32_t index);
  // n < 0: count error; index outside [0; Count): index error;
  // index + n > Count: array error.
  void DeleteRange(int32_t index, int32_t n);
  // Inserts copies of all of other's strings at index (0 <= index <= Count),
  // growing to exactly Count + n when needed.
  void InsertArray(int32_t index, const TARRAYANSISTRING& other);
  void AddArray(const TARRAYANSISTRING& other);

  // Load refuses a negative stored count with the count error.
  void Load(TRESOURCE& resource) override;
  void Save(TRESOURCE& resource) const override;

 private:
  void CheckIndex(int32_t index, int32_t limit) const;
  void GrowTo(int64_t capacity);

  int32_t delta_ = kDefaultDelta;
  int32_t count_ = 0;
  std::vector<std::string> items_;  // size() is the capacity; slots from count_ on are empty
};

// Splits texts at any of its delimiter characters. Runs of delimiters count
// as one; leading and trailing delimiters give nothing; no empty tokens.
class TTOKENIZERANSISTRING {
 public:
  explicit TTOKENIZERANSISTRING(std::string_view delimiters) : delimiters_(delimiters) {}

  // The tokens of `text`. With no delimiters the whole (non-empty) text is
  // the one token.
  std::unique_ptr<TARRAYANSISTRING> Tokenize(std::string_view text) const;
  static std::unique_ptr<TARRAYANSISTRING> Split(std::string_view text,
                                                 std::string_view delimiters);

  const std::string& Delimiters() const { return delimiters_; }

 private:
  std::string delimiters_;
};

// Copies text into a buffer of `size` bytes, keeping at most size - 1
// characters, and ends it with a zero byte. size <= 0 writes nothing.
void StrToBuffer(std::string_view text, char* buffer, int32_t size);
// The characters of a zero-terminated buffer.
std::string BufferToStr(const char* buffer);
// 1-based position of the first `c` after position `start` (1-based, so
// start 0 searches from the first character), or 0. start < 0 or
// start >= the length gives 0.
int32_t PosFrom(char c, std::string_view text, int32_t start);
// The text without its leading and trailing characters found in `chars`.
std::string TrimChars(std::string_view text, std::string_view chars);
// The string record: int32 byte count, then the bytes. A text longer than
// 2^31-1 bytes raises EFORMATLIMITERROR before anything is written.
void WriteString(TRESOURCE& resource, std::string_view text);
std::string ReadString(TRESOURCE& resource);

// Orders byte strings: an empty string sorts before any other (two are
// equal); otherwise the difference of the first differing bytes taken as
// unsigned, the end of the shorter string counting as a zero byte. With
// ascending false the sign is reversed.
int32_t CompareStrings(std::string_view a, std::string_view b, bool ascending = true);

}  // namespace kvx
