// HRC blocks: LZ77-style compressed chunks of bytes stored inside a resource.
//
// Block layout at any position of a resource (integers little-endian):
//   0  4  tag "HRC\x1A" (0x1A435248)
//   4  4  uncompressed size, int32
//   8  4  compressed size, int32: stream bytes that follow the header
//  12  .. token stream (see hrcdecode.cpp for the token format)
//
// The compressor has a fast mode (a hash table of recent positions) and a
// full mode that also keeps TDICTTREE, a red-black tree of 4-byte keys with
// the ten most recent places each occurred. Both produce the same format; the
// decoder checks every token against both blocks before it touches them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "foundation/baseexceptions.h"
#include "foundation/rsc.h"

namespace kvx {

// The most bytes one block holds, compressed or not: its sizes are int32.
inline constexpr int64_t kMaxHRCBlockBytes = INT32_MAX;

// Compresses `count` bytes of `data` into one HRC block at the resource's
// position; afterwards the position is just after the block. The resource
// must allow SetPosition backwards: the header is written last.
// `fast` true: hash table only; false: hash table and dictionary tree.
// Raises ERANGEERROR for a negative count and EFORMATLIMITERROR for more
// than kMaxHRCBlockBytes, before anything is read or written.
void WriteHRCBlock(TRESOURCE& resource, const void* data, int64_t count, bool fast);

// EFORMATLIMITERROR, quoting the resource name and the block's position,
// when `count` bytes do not fit one block.
void CheckHRCBlockSize(std::string_view resourceName, int64_t position, int64_t count);

// Reads the header at the position and returns the uncompressed size. The
// position is restored, also on failure.
int32_t PeekHRCSize(TRESOURCE& resource);

// Reads one block and decodes it into `destination`; returns the
// uncompressed size. Afterwards the position is just after the block.
// Raises ERANGEERROR when the block does not fit `destination`.
int32_t ReadHRCBlock(TRESOURCE& resource, std::span<uint8_t> destination);

// Reads one block into a new memory block owned by the caller; `size`
// receives the uncompressed size. On failure nothing is allocated for the
// caller and a failure in the header leaves the position where it was.
std::unique_ptr<uint8_t[]> LoadHRCBlock(TRESOURCE& resource, int32_t& size);

// Decodes a token stream into exactly destination.size() bytes. Raises
// EHRCDATACORRUPT for a stream that ends early, would write past the
// destination or copy from before its start; reads and writes nothing
// outside the two spans.
void DecodeHRC(std::span<const uint8_t> stream, std::span<uint8_t> destination);

// One node of TDICTTREE: 64 bytes.
struct TDICTNODE {
  static constexpr int32_t kPositionCount = 10;
  // Marks an empty slot of Positions; the first empty slot ends the list.
  static constexpr int32_t kNoPosition = -1;

  uint32_t Key;
  int32_t Left;                                   // node index, 0 = none
  int32_t Right;                                  // node index, 0 = none
  int32_t Parent;                                 // node index, -1 for the root
  int32_t Color;                                  // kRed or kBlack
  std::array<int32_t, kPositionCount> Positions;  // newest first
  uint32_t Hits;                                  // how often a lookup found a match here

  static constexpr int32_t kRed = 0;
  static constexpr int32_t kBlack = 1;

  // Moves every position one slot towards the end (the last one drops out)
  // and puts `position` first.
  void PushPosition(int32_t position);
};
static_assert(sizeof(TDICTNODE) == 64);

// Red-black tree of unique 32-bit keys in one array of node slots; slot 0 is
// the black nil sentinel. Insertion never allocates per node; node pointers
// stay valid until the next Add or SetCapacity.
class TDICTTREE {
 public:
  // Capacity is at least 1; the tree starts empty (Count() == 1).
  TDICTTREE(int32_t capacity, int32_t delta);
  TDICTTREE(TDICTTREE&&) noexcept = default;
  TDICTTREE& operator=(TDICTTREE&&) noexcept = default;

  // Resizes the slot array, keeping its contents. Never below the slots in use.
  void SetCapacity(int32_t capacity);
  TDICTNODE* Find(uint32_t key);
  bool Contains(uint32_t key) { return Find(key) != nullptr; }
  // The node of `key`, added when absent (growing by Delta slots when full).
  // A new node's Positions are all empty and its Hits 0.
  TDICTNODE* Add(uint32_t key);
  // Pre-order from the root: node, left subtree, right subtree. `visit`
  // must not add to this tree.
  void ForEach(const std::function<void(TDICTNODE&)>& visit);
  // Empty again; the slots stay allocated.
  void Clear();
  // Slots in use, the sentinel included (1 when empty).
  int32_t Count() const { return used_; }

  int32_t Capacity() const { return capacity_; }
  int32_t Delta() const { return delta_; }
  int32_t Root() const { return root_; }
  // Slot `index`, 0 .. Count() - 1.
  const TDICTNODE& NodeAt(int32_t index) const { return nodes_[index]; }

 private:
  int32_t capacity_ = 0;  // node slots allocated
  int32_t delta_ = 0;     // growth step in slots
  std::unique_ptr<TDICTNODE[]> nodes_;
  int32_t root_ = 0;  // 0 when empty
  int32_t used_ = 1;  // also the index of the next new node
};

// Dictionary size of the full-mode compressor: keys plus the sentinel.
inline constexpr int32_t kHRCDictionarySlots = 50001;

// Thins out a full dictionary (50,000 keys) at input position `pos`: keeps
// keys seen within reach of `pos` that were recent or useful, and halves
// them again when that still leaves 45,000 or more.
void PruneDictionary(TDICTTREE& dictionary, int32_t pos);

inline constexpr MessageEntry kHrcMessages[] = {
    {"shrcdatablocknotfound", "HRC block not found in resource \"%s\" at pos %d"},
    {"shrcinvalidsize",
     "Invalid HRC block sizes in resource \"%s\" at pos %d (uncompressed %d, compressed %d)"},
    {"shrcstreamtruncated", "HRC data stream ends early (%d of %d bytes decoded)"},
    {"shrcstreamoverrun", "HRC data stream writes past the end of its %d bytes (at byte %d)"},
    {"shrcstreambaddistance",
     "HRC data stream copies from before its start (distance %d at byte %d)"},
    {"shrcdestinationtoosmall", "HRC block of %d bytes does not fit into %d bytes (\"%s\")"},
    {"shrcblocktoolarge",
     "%d bytes are too large for the HRC block format (resource \"%s\" at pos %d)"},
};
constexpr UnitMessageTable<kHrcMessages> HrcMessages() { return {}; }

// The bytes at a position are not an HRC block.
KVX_DECLARE_EXCEPTION(EHRCDATABLOCKNOTFOUND, EDATAFORMATERROR);
// A header with impossible sizes, or a token stream that does not fit them.
KVX_DECLARE_EXCEPTION(EHRCDATACORRUPT, EDATAFORMATERROR);

}  // namespace kvx
