// The HRC compressor: finds repeats through a hash table of recent positions
// (and, in full mode, through the dictionary tree) and writes the token
// stream through a staging buffer into the resource.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <optional>

#include "foundation/hrc.h"
#include "foundation/hrcformat.h"

namespace kvx {

namespace {

using hrc::kMaxDistance;
using hrc::kMinDistance;
using hrc::kMinMatch;

constexpr int32_t kEmpty = TDICTNODE::kNoPosition;
// Dictionary bound: reached when the tree holds 50,000 keys.
constexpr int32_t kDictionaryFull = kHRCDictionarySlots;
// Pruning keeps keys seen this close to the current position, useful or not.
constexpr int32_t kPruneRecent = 30000;
// A pruned tree with more slots in use than this (45,000 keys or more) is
// halved again.
constexpr int32_t kPruneHalveAbove = 45000;

uint32_t Key(const uint8_t* p) { return GetLE32(p); }

uint32_t Hash(const uint8_t* p) {
  uint32_t x = ((((static_cast<uint32_t>(p[3]) * 64) ^ p[2]) * 32 ^ p[1]) * 32) ^ p[0];
  return ((33 * x) >> 5) & 0xFFFF;
}

void CopyNode(TDICTTREE& into, const TDICTNODE& from) {
  TDICTNODE* node = into.Add(from.Key);
  node->Positions = from.Positions;
  node->Hits = from.Hits;
}

class Compressor {
 public:
  Compressor(TRESOURCE& resource, const uint8_t* data, int32_t count, bool fast, int64_t start)
      : data_(data), count_(count), tokens_(resource, start + hrc::kHeaderSize) {
    // Every byte 0xFF makes every entry kEmpty; one memset, not 65,536 stores.
    static_assert(kEmpty == -1);
    std::memset(hash_.data(), 0xFF, sizeof hash_);
    // No more keys than positions: a short input needs only a few slots,
    // and the tree never grows past them (its delta stays the full size).
    if (!fast) dictionary_.emplace(std::min(kHRCDictionarySlots, count + 1), kHRCDictionarySlots);
  }

  // Writes the whole stream at the resource's position; returns its length.
  int32_t Compress();

 private:
  int32_t Remaining() const { return count_ - cur_; }
  int32_t MatchLength(int32_t a, int32_t b) const;
  int32_t Run(int32_t p) const;
  void LookUpDictionary(int32_t& best, int32_t& bestDistance);
  void Index(int32_t p);
  void IndexMatch(int32_t length, int32_t run);
  // A token for the pending literals and a match at cur_; the match's bytes
  // are no longer pending.
  void Emit(int32_t length, int32_t distance);

  const uint8_t* data_;
  const int32_t count_;
  int32_t cur_ = 0;
  int32_t litStart_ = 0;  // first pending literal

  // Most recent position per hash. Held in the compressor, which lives on
  // WriteHRCBlock's stack: a heap block of this size is mapped afresh by
  // some allocators on every call, and one compression is over in one call.
  std::array<int32_t, hrc::kHashSize> hash_;
  std::optional<TDICTTREE> dictionary_;  // full mode only
  hrc::TokenWriter tokens_;
};

int32_t Compressor::MatchLength(int32_t a, int32_t b) const {
  const int32_t limit = Remaining();
  const uint8_t* pa = data_ + a;
  const uint8_t* pb = data_ + b;
  int32_t n = 0;
  // Eight bytes at a time while they agree, then byte by byte.
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, pa + n, 8);
    std::memcpy(&y, pb + n, 8);
    if (x != y) break;
    n += 8;
  }
  while (n < limit && pa[n] == pb[n]) ++n;
  return n;
}

int32_t Compressor::Run(int32_t p) const {
  const int32_t limit = count_ - p;
  const uint8_t value = data_[p];
  int32_t n = 1;
  while (n < limit && data_[p + n] == value) ++n;
  return n;
}

// Full mode: the longest match among the places the key at cur_ was seen,
// then cur_ becomes the newest of them.
void Compressor::LookUpDictionary(int32_t& best, int32_t& bestDistance) {
  TDICTTREE& dictionary = *dictionary_;
  TDICTNODE* node = dictionary.Find(Key(data_ + cur_));
  if (node == nullptr) {
    if (dictionary.Count() == kDictionaryFull) PruneDictionary(dictionary, cur_);
    node = dictionary.Add(Key(data_ + cur_));
    node->Hits = 0;
    node->Positions[0] = cur_;
    node->Positions[1] = kEmpty;
    return;
  }
  int32_t bestSlot = 0;
  for (int32_t slot = 0; slot < TDICTNODE::kPositionCount; ++slot) {
    const int32_t p = node->Positions[slot];
    if (p == kEmpty) break;
    const int32_t distance = cur_ - p;
    if (distance < kMinDistance || distance > kMaxDistance) break;
    const int32_t length = MatchLength(p, cur_);
    if (length > best) {
      best = length;
      bestDistance = distance;
      bestSlot = slot;
    }
  }
  if (best > 0) {
    // Useful places drift towards the front.
    std::swap(node->Positions[bestSlot], node->Positions[bestSlot / 2]);
    node->Hits += 1;
  }
  node->PushPosition(cur_);
}

// Records position p in the hash table and, in full mode, the dictionary.
void Compressor::Index(int32_t p) {
  hash_[Hash(data_ + p)] = p;
  if (!dictionary_) return;
  TDICTTREE& dictionary = *dictionary_;
  if (TDICTNODE* node = dictionary.Find(Key(data_ + p))) {
    node->PushPosition(p);
    return;
  }
  if (dictionary.Count() == kDictionaryFull) PruneDictionary(dictionary, p);
  TDICTNODE* node = dictionary.Add(Key(data_ + p));
  node->Hits = 0;
  node->Positions[0] = p;
  node->Positions[1] = kEmpty;
}

// Indexes the positions inside a match about to be emitted at cur_, so that
// later repeats of its middle can be found. Skipped inside runs.
void Compressor::IndexMatch(int32_t length, int32_t run) {
  if (run > 4 || length <= 4) return;
  for (int32_t p = cur_; p <= cur_ + length - 5; ++p) Index(p);
}

void Compressor::Emit(int32_t length, int32_t distance) {
  tokens_.Emit(data_ + litStart_, static_cast<uint32_t>(cur_ - litStart_),
               static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
  litStart_ = cur_ + length;
}

int32_t Compressor::Compress() {
  while (Remaining() >= 4) {
    const int32_t run = Run(cur_);
    int32_t best = 0;
    int32_t bestDistance = 0;
    if (dictionary_) LookUpDictionary(best, bestDistance);

    const uint32_t h = Hash(data_ + cur_);
    const int32_t candidate = hash_[h];
    hash_[h] = cur_;
    if (candidate != kEmpty && cur_ - candidate >= kMinDistance &&
        cur_ - candidate <= kMaxDistance) {
      const int32_t length = MatchLength(candidate, cur_);
      if (length >= kMinMatch && length > best) {
        Emit(length, cur_ - candidate);
        IndexMatch(length, run);
        cur_ += length;
        continue;
      }
    }
    if (best >= kMinMatch) {
      Emit(best, bestDistance);
      IndexMatch(best, run);
      cur_ += best;
      continue;
    }
    if (run >= kMinMatch) {
      Emit(run, hrc::kRunDistance);
      tokens_.PutByte(data_[cur_]);
      cur_ += run;
      continue;
    }
    ++cur_;
  }
  cur_ = count_;
  // The decoder stops after the literals, so this token's match is never used.
  if (cur_ > litStart_) Emit(kMinMatch, kMinDistance);
  return tokens_.Finish();
}

}  // namespace

void PruneDictionary(TDICTTREE& dictionary, int32_t pos) {
  // Nodes are never removed, so slots 1 .. Count() - 1 are exactly the
  // tree's nodes: summing them in slot order spares a walk of the tree.
  uint64_t sum = 0;
  for (int32_t i = 1; i < dictionary.Count(); ++i) sum += dictionary.NodeAt(i).Hits;
  const uint64_t threshold = sum / static_cast<uint64_t>(dictionary.Count()) / 2;

  TDICTTREE kept(kHRCDictionarySlots, kHRCDictionarySlots);
  dictionary.ForEach([&](TDICTNODE& node) {
    const int64_t age = static_cast<int64_t>(pos) - node.Positions[0];
    if (age <= kMaxDistance && (node.Hits > threshold || age <= kPruneRecent)) CopyNode(kept, node);
  });
  if (kept.Count() <= kPruneHalveAbove) {
    dictionary = std::move(kept);
    return;
  }
  dictionary.Clear();
  bool take = true;
  kept.ForEach([&](TDICTNODE& node) {
    if (take) CopyNode(dictionary, node);
    take = !take;
  });
}

void WriteHRCBlock(TRESOURCE& resource, const void* data, int64_t count, bool fast) {
  if (count < 0) Raise<ERANGEERROR>(RscMessages(), "srscinvalidcount", {count, resource.Name()});
  const int64_t start = resource.GetPosition();
  CheckHRCBlockSize(resource.Name(), start, count);
  resource.SetPosition(start + hrc::kHeaderSize);

  Compressor compressor(resource, static_cast<const uint8_t*>(data), static_cast<int32_t>(count),
                        fast, start);
  const int32_t streamLength = compressor.Compress();

  uint8_t header[hrc::kHeaderSize];
  PutLE32(header, hrc::kTag);
  PutLE32(header + 4, static_cast<uint32_t>(count));
  PutLE32(header + 8, static_cast<uint32_t>(streamLength));
  resource.SetPosition(start);
  resource.Write(header, hrc::kHeaderSize);
  resource.SetPosition(start + hrc::kHeaderSize + streamLength);
}

}  // namespace kvx
