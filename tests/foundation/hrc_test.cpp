/*
 * Tests the HRC block codec. WriteHRCBlock writes a 12-byte header, holding a tag, the
 * uncompressed size and the stream size, followed by a token stream, and PeekHRCSize,
 * ReadHRCBlock, LoadHRCBlock and DecodeHRC read it back. Generators produce random, text-like,
 * repetitive and back-referencing data, and ParseTokens rereads a stream from the token layout
 * alone, so the compressor's token choices can be checked apart from the decoder. Further groups
 * cover known answers, the TokenWriter's carry nibble, header and size errors, offsets past 4 GiB,
 * corrupt streams, and the red-black dictionary tree with its pruning.
 */
#include "foundation/hrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/hrcformat.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscfile.h"
#include "foundation/rscopen.h"
#include "tests/support/expect_throw.h"
#include "tests/support/noaccess.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- test data

Bytes RandomBytes(size_t n, uint32_t seed) {
  // The top byte of each draw is kept. A fixed seed gives the same bytes on every run, which the
  // determinism checks rely on.
  std::mt19937 g(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(g() >> 24);
  return out;
}

// Draws words from a small vocabulary with occasional punctuation and cuts the result to exactly n
// bytes, so the data has many short repeats.
Bytes TextLike(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",   "sample", "rate",  "filter", "of",     "a",
                                       "wave",  "file",   "block", "is",     "and",    "converter",
                                       "frame", "window", "sinc",  "to",     "output", "quality"};
  std::mt19937 g(seed);
  Bytes out;
  while (out.size() < n) {
    std::string word = kWords[g() % std::size(kWords)];
    if (g() % 9 == 0)
      word += (g() % 2) ? ". " : ", ";
    else
      word += ' ';
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(n);
  return out;
}

// Runs of every length, short periods, and long exact repeats.
Bytes Repetitive(size_t n) {
  Bytes out;
  uint8_t value = 1;
  // len cycles through 1 to 300 and starts again, so runs of every length from 1 to 300 occur.
  // value wraps at 256 as a uint8_t.
  for (size_t len = 1; out.size() < n; len = len % 300 + 1, ++value) {
    out.insert(out.end(), len, value);
    // Each run is followed by 40 copies of a 3-byte period and 10 copies of a 7-byte period.
    for (int k = 0; k < 40; ++k) out.insert(out.end(), {'a', 'b', 'c'});
    for (int k = 0; k < 10; ++k) out.insert(out.end(), {1, 2, 3, 4, 5, 6, 7});
  }
  out.resize(n);
  return out;
}

// Random pieces and copies of earlier stretches from up to 70,000 bytes back,
// so that matches appear at all distances, also beyond the longest allowed.
Bytes WithBackReferences(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  // The first 1000 random bytes give the earliest copies something to reach back into.
  Bytes out = RandomBytes(1000, seed + 1);
  while (out.size() < n) {
    if (g() % 2 == 0) {
      Bytes piece = RandomBytes(1 + g() % 200, g());
      out.insert(out.end(), piece.begin(), piece.end());
    } else {
      // back can reach 70000, beyond the 65538 distance that RoundTripsInBothModes allows, so the
      // compressor must pass over matches that lie too far back.
      size_t back = 1 + g() % std::min<size_t>(out.size(), 70000);
      size_t len = 4 + g() % 300;
      size_t from = out.size() - back;
      // Copying byte by byte lets a copy overlap its own output when len exceeds back, which turns
      // a short source into a run or a period.
      for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
    }
  }
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------- helpers

Bytes ReadAll(TRESOURCE& resource) {
  Bytes out(static_cast<size_t>(resource.GetLength()));
  resource.SetPosition(0);
  resource.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// Also checks that the writer leaves the position at the end of its block, which back-to-back
// blocks rely on.
Bytes WriteBlock(const Bytes& data, bool fast) {
  TBINARYBUFFER out;
  WriteHRCBlock(out, data.data(), static_cast<int32_t>(data.size()), fast);
  EXPECT_EQ(out.GetPosition(), out.GetLength());
  return ReadAll(out);
}

// Strips the header, leaving the token stream that DecodeHRC and ParseTokens take.
Bytes StreamOf(const Bytes& block) { return Bytes(block.begin() + hrc::kHeaderSize, block.end()); }

// The output is sized to the expected content, because DecodeHRC takes the target length as the
// size of the block.
Bytes Decode(const Bytes& stream, size_t size) {
  Bytes out(size);
  DecodeHRC(stream, out);
  return out;
}

// Accepts any sizes, negative ones included, so that the readers' size checks can be fed.
Bytes Header(int32_t uncompressed, int32_t compressed) {
  Bytes h(hrc::kHeaderSize);
  PutLE32(h.data(), hrc::kTag);
  PutLE32(h.data() + 4, static_cast<uint32_t>(uncompressed));
  PutLE32(h.data() + 8, static_cast<uint32_t>(compressed));
  return h;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Fill(TBINARYBUFFER& buffer, const Bytes& bytes) {
  buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The tokens of a stream, read from the format description independently of
// the decoder, so that the compressor's choices can be checked.
struct Token {
  // length already includes the minimum of 4, and distance already includes its offset of 3. A
  // distance of 3 therefore marks a run of one repeated byte.
  uint64_t literals, length, distance;
};

// Reads the token headers and skips the literal bytes without producing output, tracking only how
// many bytes the tokens account for. It stops at the token whose literals reach size, so the match
// of that token is not taken.
std::vector<Token> ParseTokens(const Bytes& s, uint64_t size) {
  std::vector<Token> tokens;
  size_t i = 0;
  uint64_t produced = 0;
  // A carry nibble left in one token's second tail byte supplies the low four distance bits of the
  // next token.
  bool carryPending = false;
  uint64_t carry = 0;
  // Reads a little-endian base-128 number, seven bits per byte, up to the first byte below 0x80.
  auto leb = [&] {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = s.at(i++);
      v |= uint64_t(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  };
  while (produced < size) {
    uint8_t c = s.at(i++);
    // The control byte holds the literal count in bits 3-5 and the length code in bits 0-2. Its
    // top two bits are the lowest distance bits, or bits 4-5 when a carry is pending.
    uint64_t L = (c >> 3) & 7, M = c & 7, D;
    int bit;
    if (carryPending)
      D = carry + 16 * (c >> 6), bit = 6, carryPending = false;
    else
      D = c >> 6, bit = 2;
    // A code of 7 brings an extension byte. With both codes at 7 it holds a nibble for each. With
    // only one at 7, its low nibble extends that count and its high nibble adds four more distance
    // bits.
    if (L == 7 || M == 7) {
      uint8_t e = s.at(i++);
      if (L == 7 && M == 7)
        L += e >> 4, M += e & 15;
      else
        (L == 7 ? L : M) += e & 15, D += uint64_t(e >> 4) << bit, bit += 4;
      // 22 is 7 plus a full nibble of 15, and it means a LEB128 number follows and is added.
      if (L == 22) L += leb();
      if (M == 22) M += leb();
    }
    // The distance tail has seven bits. If its top bit is set, a second byte follows with either
    // eight more bits or three bits plus a carry nibble for the next token.
    uint8_t b1 = s.at(i++);
    D += uint64_t(b1 & 0x7F) << bit;
    if (b1 >= 0x80) {
      uint8_t b2 = s.at(i++);
      if (b2 < 0x80)
        D += uint64_t(b2) << (bit + 7);
      else
        D += uint64_t(b2 & 7) << (bit + 7), carry = (b2 >> 3) & 15, carryPending = true;
    }
    i += L;
    produced += L;
    tokens.push_back({L, M + 4, D + 3});
    // A block can end inside a token's literals. That token's match and any run byte then do not
    // appear in the stream, which the check on i after the loop confirms.
    if (produced >= size) break;
    // A run carries its single value byte after the literals.
    if (D + 3 == 3) ++i;
    produced += M + 4;
  }
  // A leftover byte means the parser and the stream disagree on the layout.
  EXPECT_EQ(i, s.size()) << "stream not used up";
  return tokens;
}

// ---------------------------------------------------------------- known answers

TEST(HrcBlock, KnownAnswerStreams) {
  struct Case {
    const char* what;
    Bytes data;
    Bytes stream;
  } cases[] = {
      {"empty", {}, {}},
      {"abc", {'a', 'b', 'c'}, {0x58, 0x00, 0x61, 0x62, 0x63}},
      {"100 zero bytes", Bytes(100, 0), {0x07, 0x0F, 0x4A, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // Both modes must produce the same bytes for these small inputs, and each expected stream must
    // decode back to its data.
    for (bool fast : {true, false}) {
      Bytes block = WriteBlock(c.data, fast);
      Bytes expected =
          Concat(Header(static_cast<int32_t>(c.data.size()), static_cast<int32_t>(c.stream.size())),
                 c.stream);
      EXPECT_EQ(block, expected) << c.what << (fast ? " fast" : " full");
      EXPECT_EQ(Decode(c.stream, c.data.size()), c.data) << c.what;
    }
  }
  // The tag reads "HRC" followed by 0x1A.
  EXPECT_EQ(Header(0, 0), (Bytes{'H', 'R', 'C', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HrcTokenWriter, CarryNibbleGoesIntoTheEarlierByte) {
  TBINARYBUFFER out;
  hrc::TokenWriter writer(out, 0);
  writer.Emit(nullptr, 0, 4, 603);  // d = 600: tail 96 81, the 81 keeps a carry slot
  writer.Emit(nullptr, 0, 4, 8);    // d = 5 goes into bits 3-6 of that 81
  // Finish returns the stream's length: five bytes for two tokens without literals.
  EXPECT_EQ(writer.Finish(), 5);
  EXPECT_EQ(ReadAll(out), (Bytes{0x00, 0x96, 0xA9, 0x00, 0x00}));
}

// 40,000 literals go to the resource at once, so the carry slot of their
// token has left the staging buffer when the final token fills it.
struct SeekBackCase {
  Bytes data;
  Bytes stream;
};

SeekBackCase MakeSeekBackCase() {
  SeekBackCase c;
  // 40,000 random bytes from a fixed seed, checked below to hold no repeat other than the planted
  // copy.
  c.data = RandomBytes(40000, 8);
  Bytes copy(c.data.begin() + 30000, c.data.begin() + 30008);  // distance 10,000
  uint8_t next = static_cast<uint8_t>(c.data[30008] ^ 0xFF);   // the match ends at 8
  c.data.insert(c.data.end(), copy.begin(), copy.end());
  c.data.insert(c.data.end(), {next, 0x55});

  // L = 40000, length 8, d = 9997: control 7C, extension 3F + LEB128 of
  // 39978, tail 9C 81; the final token (2 literals, d = 1) turns 81 into 89.
  c.stream = {0x7C, 0x3F, 0xAA, 0xB8, 0x02, 0x9C, 0x89};
  // The 40,000 literals follow the first token's header and tail verbatim, so the tail byte that
  // takes the carry lies before them.
  c.stream.insert(c.stream.end(), c.data.begin(), c.data.begin() + 40000);
  c.stream.insert(c.stream.end(), {0x10, 0x00, next, 0x55});
  return c;
}

// The 5-byte prefix shows that the in-place rewrite lands at the right absolute offset and leaves
// the prefix alone.
TEST(HrcBlock, CarrySlotAlreadyWrittenIsRewrittenInPlace) {
  SeekBackCase c = MakeSeekBackCase();
  // Preconditions of the vector: no 4-byte sequence repeats and no run of
  // four, so the only match is the planted one.
  std::set<uint32_t> seen;
  for (size_t p = 0; p < 40000; ++p) {
    // GetLE32 at p reads bytes p to p+3, which stay inside data because the copy follows the first
    // 40,000 bytes.
    ASSERT_TRUE(seen.insert(GetLE32(&c.data[p])).second) << p;
    ASSERT_FALSE(c.data[p] == c.data[p + 1] && c.data[p] == c.data[p + 2] &&
                 c.data[p] == c.data[p + 3])
        << p;
  }

  const Bytes prefix{1, 2, 3, 4, 5};
  for (bool fast : {true, false}) {
    TBINARYBUFFER out;
    Fill(out, prefix);
    WriteHRCBlock(out, c.data.data(), static_cast<int32_t>(c.data.size()), fast);
    // The position ends after the prefix, the 12-byte header and the stream, so the writer
    // returned to the end after rewriting the carry.
    EXPECT_EQ(out.GetPosition(), 5 + 12 + static_cast<int32_t>(c.stream.size()));
    Bytes expected =
        Concat(Concat(prefix, Header(40010, static_cast<int32_t>(c.stream.size()))), c.stream);
    EXPECT_EQ(ReadAll(out), expected) << (fast ? "fast" : "full");
  }

  // The same through a disk file opened for writing only: the rewrite needs
  // no read.
  test::TempDir dir;
  test::WriteFileBytes("block.hrc", prefix);
  // The prefix survives the opening, and the block is written from offset 5. Only the fast mode is
  // needed here, because both modes gave the same stream above.
  auto file = OpenBinary("block.hrc", ModeWrite);
  file->SetPosition(5);
  WriteHRCBlock(*file, c.data.data(), static_cast<int32_t>(c.data.size()), true);
  DestroyResource(file);
  EXPECT_EQ(test::ReadFileBytes("block.hrc"),
            Concat(Concat(prefix, Header(40010, static_cast<int32_t>(c.stream.size()))), c.stream));
}

// ---------------------------------------------------------------- round trips

TEST(HrcBlock, RoundTripsInBothModes) {
  struct Case {
    std::string what;
    Bytes data;
    bool shrinks;  // must come out clearly smaller
  };
  std::vector<Case> cases = {
      {"1 byte", {42}, false},
      {"4 bytes", {1, 2, 3, 4}, false},
      {"5 equal bytes", Bytes(5, 9), false},
      {"random 32767", RandomBytes(32767, 1), false},
      {"random 32768", RandomBytes(32768, 2), false},
      {"random 32769", RandomBytes(32769, 3), false},
      {"random 50004 (dictionary full at the last position)", RandomBytes(50004, 4), false},
      {"text 60000", TextLike(60000, 6), true},
      {"repetitive 60000", Repetitive(60000), true},
      {"zeros 70000", Bytes(70000, 0), true},
      {"back references 150000 (dictionary pruned)", WithBackReferences(150000, 8), true},
  };
  for (const Case& c : cases) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(c.what + (fast ? " fast" : " full"));
      Bytes block = WriteBlock(c.data, fast);
      Bytes stream = StreamOf(block);
      ASSERT_EQ(Decode(stream, c.data.size()), c.data);
      EXPECT_EQ(WriteBlock(c.data, fast), block) << "not deterministic";
      if (c.shrinks) {
        // Compressible inputs must come out at less than half their size.
        EXPECT_LT(stream.size() * 2, c.data.size());
      }

      uint64_t total = 0;
      for (const Token& t : ParseTokens(stream, c.data.size())) {
        EXPECT_GE(t.length, 4u);
        EXPECT_TRUE(t.distance == 3 || (t.distance >= 4 && t.distance <= 65538)) << t.distance;
        total += t.literals + t.length;
      }
      // Greater or equal rather than equal, because the last token's match length is counted here
      // though it is never applied.
      EXPECT_GE(total, c.data.size());
    }
  }
}

// Two blocks, one from each mode, are written back to back after three filler bytes. Each reader
// must take exactly its own block and stop at the next one.
TEST(HrcBlock, ReadPeekAndLoadBackToBackBlocks) {
  const Bytes a = TextLike(5000, 11), b = RandomBytes(3000, 12);
  TBINARYBUFFER res;
  Fill(res, {7, 7, 7});
  WriteHRCBlock(res, a.data(), static_cast<int32_t>(a.size()), false);
  const int64_t second = res.GetPosition();
  WriteHRCBlock(res, b.data(), static_cast<int32_t>(b.size()), true);
  const int64_t end = res.GetPosition();

  res.SetPosition(3);
  // PeekHRCSize reports the header's uncompressed size and restores the position.
  EXPECT_EQ(PeekHRCSize(res), 5000);
  EXPECT_EQ(res.GetPosition(), 3);
  // The target is larger than the block and filled with 0xEE, so a write past 5000 bytes would
  // show.
  Bytes out(6000, 0xEE);
  EXPECT_EQ(ReadHRCBlock(res, out), 5000);
  EXPECT_EQ(res.GetPosition(), second);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5000), a);
  EXPECT_EQ(out[5000], 0xEE) << "wrote beyond the block's size";

  int32_t size = -1;
  // LoadHRCBlock allocates the content itself and reports its size through size.
  std::unique_ptr<uint8_t[]> loaded = LoadHRCBlock(res, size);
  EXPECT_EQ(size, 3000);
  EXPECT_EQ(Bytes(loaded.get(), loaded.get() + size), b);
  EXPECT_EQ(res.GetPosition(), end);
}

// Every position where the resource ends inside the block reports the
// resource's own read error.
TEST(HrcBlock, ResourceEndingInsideTheBlock) {
  Bytes block = WriteBlock(TextLike(300, 13), true);
  // The cuts fall inside the header (0 and 6), right after it (12), one byte into the stream (13)
  // and one byte before the end.
  for (size_t cut : {size_t{0}, size_t{6}, size_t{12}, size_t{13}, block.size() - 1}) {
    TBINARYBUFFER res;
    Fill(res, Bytes(block.begin(), block.begin() + cut));
    res.SetPosition(0);
    int32_t size = 0;
    // With fewer than 12 bytes the header itself is incomplete, and both Peek and Load leave the
    // position at 0.
    if (cut < 12) {
      EXPECT_THROW_MSG(PeekHRCSize(res), ERSCREADPASTEND, "Read past end of resource \"mem:\"");
      EXPECT_EQ(res.GetPosition(), 0);
      EXPECT_THROW_MSG(LoadHRCBlock(res, size), ERSCREADPASTEND,
                       "Read past end of resource \"mem:\"");
      EXPECT_EQ(res.GetPosition(), 0) << "a failed header read restores the position";
    } else {
      // With a whole header present, Load fails while reading the stream.
      EXPECT_THROW_MSG(LoadHRCBlock(res, size), ERSCREADPASTEND,
                       "Read past end of resource \"mem:\"");
    }
    res.SetPosition(0);
    // ReadHRCBlock fails the same way at every cut, with a target exactly the size of the content.
    Bytes out(300);
    EXPECT_THROW_MSG(ReadHRCBlock(res, out), ERSCREADPASTEND, "Read past end of resource \"mem:\"");
  }
}

TEST(HrcBlock, WrongTagAndImpossibleSizes) {
  TBINARYBUFFER res;
  Fill(res, {9, 9, 9, 9, 9});
  // The tag's third byte is X instead of C. The five filler bytes put the block at pos 5, the
  // position the message quotes.
  Fill(res, {'H', 'R', 'X', 0x1A, 3, 0, 0, 0, 5, 0, 0, 0, 0x58, 0, 'a', 'b', 'c'});
  const std::string notFound = "HRC block not found in resource \"mem:\" at pos 5";
  int32_t size = 0;
  Bytes out(3);

  // Peek and Load restore the position on a wrong tag, while ReadHRCBlock moves past the 12 header
  // bytes to 17.
  res.SetPosition(5);
  EXPECT_THROW_MSG(PeekHRCSize(res), EHRCDATABLOCKNOTFOUND, notFound);
  EXPECT_EQ(res.GetPosition(), 5);
  EXPECT_THROW_MSG(LoadHRCBlock(res, size), EHRCDATABLOCKNOTFOUND, notFound);
  EXPECT_EQ(res.GetPosition(), 5);
  EXPECT_THROW_MSG(ReadHRCBlock(res, out), EHRCDATABLOCKNOTFOUND, notFound);
  EXPECT_EQ(res.GetPosition(), 17);
  res.SetPosition(5);
  // The not-found error can also be caught as EDATAFORMATERROR.
  EXPECT_THROW(PeekHRCSize(res), EDATAFORMATERROR);

  struct SizeCase {
    int32_t uncompressed, compressed;
  } sizes[] = {{-1, 5}, {3, -5}, {INT32_MIN, INT32_MIN}};
  for (const SizeCase& c : sizes) {
    TBINARYBUFFER bad;
    Fill(bad, Concat(Header(c.uncompressed, c.compressed), {0x58, 0, 'a', 'b', 'c'}));
    const std::string text =
        "Invalid HRC block sizes in resource \"mem:\" at pos 0 (uncompressed " +
        std::to_string(c.uncompressed) + ", compressed " + std::to_string(c.compressed) + ")";
    bad.SetPosition(0);
    EXPECT_THROW_MSG(PeekHRCSize(bad), EHRCDATACORRUPT, text);
    EXPECT_THROW_MSG(LoadHRCBlock(bad, size), EHRCDATACORRUPT, text);
    EXPECT_THROW_MSG(ReadHRCBlock(bad, out), EHRCDATACORRUPT, text);
    bad.SetPosition(0);
    EXPECT_THROW(LoadHRCBlock(bad, size), EDATAFORMATERROR);
  }

  // A stream claimed longer than what the resource still holds.
  TBINARYBUFFER shortOne;
  // The header claims 1000 stream bytes while only 5 follow, so Load fails while reading.
  Fill(shortOne, Concat(Header(3, 1000), {0x58, 0, 'a', 'b', 'c'}));
  shortOne.SetPosition(0);
  EXPECT_THROW_MSG(LoadHRCBlock(shortOne, size), ERSCREADPASTEND,
                   "Read past end of resource \"mem:\"");
}

TEST(HrcBlock, AbsurdUncompressedSizeFailsBeforeAllocating) {
  // A 5-byte stream cannot produce 2 GB; the check runs before the block
  // of that size would be allocated.
  TBINARYBUFFER res;
  Fill(res, Concat(Header(INT32_MAX, 5), {0x58, 0, 'a', 'b', 'c'}));
  res.SetPosition(0);
  int32_t size = 0;
  EXPECT_THROW_MSG(LoadHRCBlock(res, size), EHRCDATACORRUPT,
                   "HRC data stream copies from before its start (distance 4 at byte 3)");
}

TEST(HrcBlock, DestinationTooSmall) {
  TBINARYBUFFER res;
  Fill(res, WriteBlock({'a', 'b', 'c'}, true));
  res.SetPosition(0);
  Bytes out(2);
  // The header's uncompressed size is compared with the target's length, and the message names
  // both along with the resource.
  EXPECT_THROW_MSG(ReadHRCBlock(res, out), ERANGEERROR,
                   "HRC block of 3 bytes does not fit into 2 bytes (\"mem:\")");
}

TEST(HrcBlock, NegativeCountWritesNothing) {
  TBINARYBUFFER res;
  const uint8_t byte = 0;
  EXPECT_THROW_MSG(WriteHRCBlock(res, &byte, -1, true), ERANGEERROR,
                   "Invalid data count -1 (\"mem:\")");
  EXPECT_EQ(res.GetLength(), 0);
  EXPECT_EQ(res.GetPosition(), 0);
}

// A resource that keeps only its position and where each write went, for
// blocks at offsets past 4 GiB.
class DiscardingResource : public TBINARYRESOURCE {
 public:
  DiscardingResource() : TBINARYRESOURCE("null", ModeReadWrite) {}
  int64_t GetPosition() override { return position_; }
  void SetPosition(int64_t p) override { position_ = p; }
  int64_t GetLength() override { return length_; }
  void SetLength(int64_t n) override { length_ = n; }
  void Read(void*, int32_t) override {}
  void Write(const void*, int32_t count) override {
    writes.emplace_back(position_, count);
    position_ += count;
    length_ = std::max(length_, position_);
  }
  std::vector<std::pair<int64_t, int32_t>> writes;  // (position, count)

 private:
  int64_t position_ = 0;
  int64_t length_ = 0;
};

constexpr int64_t kFourGiB = int64_t{1} << 32;

TEST(HrcBlock, WrittenAtOffsetsPastFourGiB) {
  const Bytes data = RandomBytes(100, 21);
  TBINARYBUFFER atZero;
  WriteHRCBlock(atZero, data.data(), 100, true);
  // far has bits above bit 32 set, so any 32-bit cut of a position would change it.
  const int64_t far = kFourGiB + kFourGiB / 4 + 7;
  DiscardingResource res;
  res.SetPosition(far);
  WriteHRCBlock(res, data.data(), 100, true);
  // The block takes as many bytes as the same data written at 0, so the offset does not change the
  // encoding.
  EXPECT_EQ(res.GetPosition(), far + atZero.GetLength());
  // The stream follows the header's room; the header comes last, at the start.
  ASSERT_GE(res.writes.size(), 2u);
  EXPECT_EQ(res.writes.front().first, far + 12);
  EXPECT_EQ(res.writes.back(), std::make_pair(far, 12));
}

TEST(HrcBlock, ReadAtOffsetsPastFourGiB) {
  test::TempDir dir;
  const Bytes data = TextLike(5000, 3);
  // The block starts just past 4 GiB. Peek, Load and the not-found message must all keep the full
  // 64-bit position.
  const int64_t at = kFourGiB + 5;
  TBINARYFILE file(dir / "sparse", ModeCreate);
  file.SetPosition(at);
  WriteHRCBlock(file, data.data(), static_cast<int64_t>(data.size()), false);
  const int64_t end = file.GetPosition();

  file.SetPosition(at);
  EXPECT_EQ(PeekHRCSize(file), 5000);
  EXPECT_EQ(file.GetPosition(), at);
  int32_t size = 0;
  std::unique_ptr<uint8_t[]> block = LoadHRCBlock(file, size);
  EXPECT_EQ(Bytes(block.get(), block.get() + size), data);
  EXPECT_EQ(file.GetPosition(), end);
  // No block a byte further on: its start is quoted in full.
  file.SetPosition(at + 1);
  EXPECT_THROW_MSG(PeekHRCSize(file), EHRCDATABLOCKNOTFOUND,
                   "HRC block not found in resource \"" + (dir / "sparse") + "\" at pos " +
                       std::to_string(at + 1));
  EXPECT_EQ(file.GetPosition(), at + 1);
}

TEST(HrcBlock, CountsBeyondTheFormatAreRefusedUnread) {
  // The data lies in address space that faults when touched: the count must
  // be refused before a byte is read or written.
  const test::NoAccessMemory data(size_t{3} << 30);
  DiscardingResource res;
  res.SetPosition(5);
  // INT32_MAX + 1 is the smallest refused count, and 3 GiB is a larger one. Both modes are tried,
  // because the refusal must come before either compressor reads the data.
  for (const int64_t count : {int64_t{INT32_MAX} + 1, static_cast<int64_t>(data.size())}) {
    for (const bool fast : {true, false}) {
      EXPECT_THROW_MSG(WriteHRCBlock(res, data.data(), count, fast), EFORMATLIMITERROR,
                       std::to_string(count) +
                           " bytes are too large for the HRC block format (resource \"null\" at "
                           "pos 5)");
    }
  }
  // Nothing was written and the position stayed at 5.
  EXPECT_TRUE(res.writes.empty());
  EXPECT_EQ(res.GetPosition(), 5);
}

// ---------------------------------------------------------------- decoder

TEST(HrcDecoder, RejectsCorruptStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t size;
    const char* message;
  } cases[] = {
      {"ends in the literals",
       {0x58, 0x00, 'a', 'b'},
       3,
       "HRC data stream ends early (0 of 3 bytes decoded)"},
      {"ends before the tail", {0x58}, 3, "HRC data stream ends early (0 of 3 bytes decoded)"},
      {"empty", {}, 1, "HRC data stream ends early (0 of 1 bytes decoded)"},
      {"run value missing",
       {0x07, 0x0F, 0x4A, 0x00},
       100,
       "HRC data stream ends early (0 of 100 bytes decoded)"},
      {"literals past the end",
       {0x58, 0x00, 'a', 'b', 'c'},
       2,
       "HRC data stream writes past the end of its 2 bytes (at byte 0)"},
      {"run past the end",
       {0x07, 0x0F, 0x4A, 0x00, 0x00},
       50,
       "HRC data stream writes past the end of its 50 bytes (at byte 0)"},
      {"copy past the end",
       {0x08, 0x00, 'x', 0x00, 0x00},
       4,
       "HRC data stream writes past the end of its 4 bytes (at byte 1)"},
      {"length beyond 32 bits",
       {0x07, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00},
       100,
       "HRC data stream writes past the end of its 100 bytes (at byte 0)"},
      {"endless LEB128",
       {0x07, 0x0F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00, 0x00},
       100,
       "HRC data stream writes past the end of its 100 bytes (at byte 0)"},
      {"copy from before the start",
       {0x40, 0x00},
       4,
       "HRC data stream copies from before its start (distance 4 at byte 0)"},
      {"copy too far back",
       {0x08, 0x01, 'x'},
       10,
       "HRC data stream copies from before its start (distance 7 at byte 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(c.size);
    EXPECT_THROW_MSG(DecodeHRC(c.stream, out), EHRCDATACORRUPT, c.message);
  }
  Bytes none;
  EXPECT_NO_THROW(DecodeHRC(Bytes{0x58}, none)) << "nothing to decode reads nothing";
}

// Damaged streams either decode or fail with a format error; the exactly
// sized output lets the sanitizer build catch any stray access.
TEST(HrcDecoder, DamagedStreamsFailCleanly) {
  // The mix of text, a zero run and back references gives a stream with literals, runs and copies
  // to damage.
  Bytes data = Concat(TextLike(3000, 31), Concat(Bytes(200, 0), WithBackReferences(3000, 32)));
  Bytes stream = StreamOf(WriteBlock(data, false));
  std::mt19937 g(33);
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes bad = stream;
    // The trials take turns at changing one byte, truncating, possibly to nothing, or inserting
    // one byte.
    switch (trial % 3) {
      case 0:
        bad[g() % bad.size()] ^= static_cast<uint8_t>(1 + g() % 255);
        break;
      case 1:
        bad.resize(g() % bad.size());
        break;
      case 2:
        bad.insert(bad.begin() + g() % bad.size(), static_cast<uint8_t>(g()));
        break;
    }
    // Every fifth trial shrinks the target by up to 99 bytes, so the checks for writing past the
    // end are hit as well.
    Bytes out(data.size() - (trial % 5 == 0 ? g() % 100 : 0));
    // Damaged data may still decode. Only a format error may escape DecodeHRC, and any other
    // exception fails the test.
    try {
      DecodeHRC(bad, out);
    } catch (const EDATAFORMATERROR&) {
    }
  }
}

// The writer and the decoder agree on every branch of the token format:
// literal and length counts around 7, 22 and far beyond, runs, and
// distances of every size with and without a carry nibble.
TEST(HrcTokenWriter, RandomTokenSequencesDecode) {
  std::mt19937 g(41);
  // Spreads the counts over four ranges, from a few bytes to 40,000, so that nibble-sized,
  // extended and LEB128-sized fields all occur.
  auto count = [&](uint32_t base) -> uint32_t {
    switch (g() % 4) {
      case 0:
        return base + g() % 8;
      case 1:
        return base + 6 + g() % 20;
      case 2:
        return base + g() % 300;
      default:
        return base + g() % 40000;
    }
  };
  for (int sequence = 0; sequence < 60; ++sequence) {
    TBINARYBUFFER out;
    hrc::TokenWriter writer(out, 0);
    Bytes expected;
    for (int t = 0; t < 30; ++t) {
      uint32_t literals = count(0) % (t == 0 ? 50000 : 60000);
      // The first token needs at least four bytes behind its match, so that the smallest distance,
      // 4, stays inside the output.
      if (t == 0 && literals < 4) literals = 4;
      Bytes lit = RandomBytes(literals, g());
      expected.insert(expected.end(), lit.begin(), lit.end());
      uint32_t length = count(4);
      // A quarter of the tokens are runs: distance 3 in Emit, then the run's value through
      // PutByte.
      if (g() % 4 == 0) {
        uint8_t value = static_cast<uint8_t>(g());
        writer.Emit(lit.data(), literals, length, 3);
        writer.PutByte(value);
        expected.insert(expected.end(), length, value);
      } else {
        // Distances go from 4 up to the smaller of 65538 and the output written so far, so no copy
        // reaches before the start.
        uint32_t limit = static_cast<uint32_t>(std::min<size_t>(expected.size(), 65538));
        uint32_t distance = 4 + g() % (limit - 3);
        writer.Emit(lit.data(), literals, length, distance);
        // The copy goes byte by byte, so when length exceeds distance the copy overlaps its own
        // output, as in the data generators above.
        for (uint32_t k = 0; k < length; ++k)
          expected.push_back(expected[expected.size() - distance]);
      }
    }
    const int32_t length = writer.Finish();
    // Finish's result must equal the bytes actually in the buffer.
    EXPECT_EQ(length, out.GetLength());
    ASSERT_EQ(Decode(ReadAll(out), expected.size()), expected) << "sequence " << sequence;
  }
}

// ---------------------------------------------------------------- dictionary tree

// Checks the red-black properties below `x` and returns its black height.
int CheckSubtree(const TDICTTREE& tree, int32_t x, int32_t parent, int64_t low, int64_t high,
                 int& nodes) {
  // Node 0 is the shared nil leaf and counts as one black level. low and high are exclusive bounds
  // inherited from the ancestors, so keys must be strictly ordered and distinct.
  if (x == 0) return 1;
  const TDICTNODE& n = tree.NodeAt(x);
  ++nodes;
  EXPECT_EQ(n.Parent, parent);
  EXPECT_GT(int64_t{n.Key}, low);
  EXPECT_LT(int64_t{n.Key}, high);
  EXPECT_TRUE(n.Color == TDICTNODE::kRed || n.Color == TDICTNODE::kBlack);
  if (n.Color == TDICTNODE::kRed) {
    EXPECT_EQ(tree.NodeAt(n.Left).Color, TDICTNODE::kBlack)
        << "red node " << n.Key << " with red child";
    EXPECT_EQ(tree.NodeAt(n.Right).Color, TDICTNODE::kBlack)
        << "red node " << n.Key << " with red child";
  }
  int left = CheckSubtree(tree, n.Left, x, low, n.Key, nodes);
  int right = CheckSubtree(tree, n.Right, x, n.Key, high, nodes);
  EXPECT_EQ(left, right) << "black heights differ below " << n.Key;
  // The black height counts this node only when it is black.
  return left + (n.Color == TDICTNODE::kBlack ? 1 : 0);
}

void CheckRedBlack(const TDICTTREE& tree) {
  // Slot 0 serves as nil: black, with no children and parent -1. The bounds -1 and 2^32 admit
  // every uint32 key, and Count includes the nil slot, hence the minus one.
  const TDICTNODE& nil = tree.NodeAt(0);
  EXPECT_EQ(nil.Color, TDICTNODE::kBlack);
  EXPECT_EQ(nil.Left, 0);
  EXPECT_EQ(nil.Right, 0);
  EXPECT_EQ(nil.Parent, -1);
  if (tree.Root() != 0) {
    EXPECT_EQ(tree.NodeAt(tree.Root()).Color, TDICTNODE::kBlack);
  }
  int nodes = 0;
  CheckSubtree(tree, tree.Root(), -1, -1, int64_t{UINT32_MAX} + 1, nodes);
  EXPECT_EQ(nodes, tree.Count() - 1);
}

std::vector<uint32_t> PreOrderKeys(TDICTTREE& tree) {
  std::vector<uint32_t> keys;
  tree.ForEach([&](TDICTNODE& n) { keys.push_back(n.Key); });
  return keys;
}

TEST(DictTree, SequentialInsertionsGiveTheTextbookTree) {
  // Ascending order, descending order and both orders of three keys that need an inner-child fix
  // are checked against fixed pre-order key and colour sequences.
  const int32_t R = TDICTNODE::kRed, B = TDICTNODE::kBlack;
  struct Case {
    std::vector<uint32_t> inserted, preOrder;
    std::vector<int32_t> colors;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, {2, 1, 4, 3, 6, 5, 7}, {B, B, R, B, B, R, R}},
      {{7, 6, 5, 4, 3, 2, 1}, {6, 4, 2, 1, 3, 5, 7}, {B, R, B, R, R, B, B}},
      {{5, 1, 3}, {3, 1, 5}, {B, R, R}},  // inner child: two rotations
      {{1, 5, 3}, {3, 1, 5}, {B, R, R}},
  };
  for (const Case& c : cases) {
    TDICTTREE tree(16, 16);
    for (uint32_t k : c.inserted) tree.Add(k);
    EXPECT_EQ(PreOrderKeys(tree), c.preOrder);
    std::vector<int32_t> colors;
    tree.ForEach([&](TDICTNODE& n) { colors.push_back(n.Color); });
    EXPECT_EQ(colors, c.colors);
    // The root's parent is -1, the same as nil's.
    EXPECT_EQ(tree.NodeAt(tree.Root()).Parent, -1);
    CheckRedBlack(tree);
  }
}

TEST(DictTree, ManyInsertionsKeepTheProperties) {
  TDICTTREE tree(1, 1000);
  std::mt19937 g(51);
  std::set<uint32_t> keys;
  for (int i = 0; i < 20000; ++i) {
    uint32_t key = g();
    // Ascending values of i and descending values near UINT32_MAX are mixed into the random keys,
    // so both rotation directions and the top of the key range occur. Repeated keys are counted
    // once through the set.
    if (i % 4 == 0) key = static_cast<uint32_t>(i);               // ascending runs
    if (i % 7 == 0) key = UINT32_MAX - static_cast<uint32_t>(i);  // descending runs, top bit set
    TDICTNODE* node = tree.Add(key);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Key, key);
    keys.insert(key);
  }
  // Count includes the nil slot.
  EXPECT_EQ(tree.Count(), static_cast<int32_t>(keys.size()) + 1);
  CheckRedBlack(tree);

  // Adding a present key returns its node and takes no slot.
  const int32_t before = tree.Count();
  TDICTNODE* found = tree.Find(*keys.begin());
  ASSERT_NE(found, nullptr);
  found->Hits = 77;
  // The Hits set through Find survives a repeated Add, which shows that Add returned the existing
  // node.
  EXPECT_EQ(tree.Add(*keys.begin())->Hits, 77u);
  EXPECT_EQ(tree.Count(), before);

  for (uint32_t key : keys) ASSERT_TRUE(tree.Contains(key)) << key;
  int absent = 0;
  for (int i = 0; i < 1000; ++i) {
    uint32_t key = g();
    if (keys.count(key)) continue;
    EXPECT_FALSE(tree.Contains(key));
    ++absent;
  }
  // At least one absent key must have been checked for the loop to mean anything.
  EXPECT_GT(absent, 0);
  EXPECT_EQ(PreOrderKeys(tree).size(), keys.size());
}

TEST(DictTree, GrowsByDeltaAndClearKeepsSlots) {
  // A requested capacity of 0 still gives one slot, for the nil node. Ten keys plus nil need 11
  // slots, and growth in steps of 3 stops at the first capacity that holds them.
  TDICTTREE tree(0, 3);
  EXPECT_EQ(tree.Capacity(), 1);
  EXPECT_EQ(tree.Count(), 1);
  EXPECT_EQ(tree.Root(), 0);
  for (uint32_t k = 10; k > 0; --k) {
    TDICTNODE* node = tree.Add(k * 100);
    node->Positions[0] = static_cast<int32_t>(k);
    // A new node's second position starts as kNoPosition.
    EXPECT_EQ(node->Positions[1], TDICTNODE::kNoPosition);
  }
  EXPECT_EQ(tree.Capacity(), 13);  // 1, 4, 7, 10, 13
  for (uint32_t k = 1; k <= 10; ++k)
    EXPECT_EQ(tree.Find(k * 100)->Positions[0], static_cast<int32_t>(k));
  CheckRedBlack(tree);

  // Clear goes back to the nil node alone but keeps the allocated capacity.
  tree.Clear();
  EXPECT_EQ(tree.Count(), 1);
  EXPECT_EQ(tree.Root(), 0);
  EXPECT_EQ(tree.Capacity(), 13);
  EXPECT_FALSE(tree.Contains(100));
  tree.Add(5);
  EXPECT_EQ(PreOrderKeys(tree), std::vector<uint32_t>{5});
}

TEST(DictTree, PushPositionShiftsNewestFirst) {
  TDICTTREE tree(4, 4);
  TDICTNODE* node = tree.Add(1);
  node->Positions[0] = 0;
  node->Positions[1] = TDICTNODE::kNoPosition;
  // Each push goes to the front and shifts the older positions back. With ten slots, eleven pushes
  // after the initial 0 drop both 0 and 10.
  for (int32_t p = 1; p <= 11; ++p) node->PushPosition(p * 10);
  std::array<int32_t, 10> expected{110, 100, 90, 80, 70, 60, 50, 40, 30, 20};
  EXPECT_EQ(node->Positions, expected);
}

// A dictionary whose key k has the newest position pos - age(k) and hits(k).
TDICTTREE MakeDictionary(int32_t keys, int32_t pos, const std::function<int32_t(uint32_t)>& age,
                         const std::function<uint32_t(uint32_t)>& hits) {
  // Slot s holds pos - age(key) - s, so slot 0 holds the newest position.
  TDICTTREE tree(kHRCDictionarySlots, kHRCDictionarySlots);
  for (int32_t i = 0; i < keys; ++i) {
    uint32_t key = static_cast<uint32_t>(i) * 2654435761u;  // scattered insertion order
    TDICTNODE* node = tree.Add(key);
    for (int32_t s = 0; s < TDICTNODE::kPositionCount; ++s) node->Positions[s] = pos - age(key) - s;
    node->Hits = hits(key);
  }
  return tree;
}

TEST(DictTree, PruneKeepsRecentOrUsefulKeysInReach) {
  // Sum of hits 233 over Used 7: threshold (233 div 7) div 2 = 16.
  struct Entry {
    int32_t age;
    uint32_t hits;
    bool kept;
  } entries[] = {{30000, 0, true},    {30001, 0, false},  {65538, 100, true},
                 {65539, 100, false}, {40000, 16, false}, {40000, 17, true}};
  // A key stays if its age is at most 30,000, or if its age is at most 65,538 and its hits exceed
  // the threshold. Each pair of entries lies on either side of one of these limits.
  TDICTTREE tree(kHRCDictionarySlots, kHRCDictionarySlots);
  const int32_t pos = 100000;
  for (uint32_t k = 0; k < std::size(entries); ++k) {
    TDICTNODE* node = tree.Add(k);
    node->Positions.fill(pos - entries[k].age);
    node->Hits = entries[k].hits;
  }
  PruneDictionary(tree, pos);
  for (uint32_t k = 0; k < std::size(entries); ++k) {
    EXPECT_EQ(tree.Contains(k), entries[k].kept) << "entry " << k;
    if (entries[k].kept) {
      // Survivors keep their hits and their positions.
      EXPECT_EQ(tree.Find(k)->Hits, entries[k].hits);
      EXPECT_EQ(tree.Find(k)->Positions[9], pos - entries[k].age);
    }
  }
  CheckRedBlack(tree);
}

TEST(DictTree, PruneOfAFullDictionary) {
  const int32_t pos = 200000;
  // About a third stays: below 45,000 keys, so the survivors are the dictionary.
  TDICTTREE some = MakeDictionary(
      50000, pos, [](uint32_t k) { return k % 3 == 0 ? 1000 : 50000; },
      [](uint32_t) { return 0u; });
  // The expected survivors are exactly the keys whose newest position lies within 30,000. With all
  // hits at 0 the threshold is 0, so no older key stays through its hits.
  std::set<uint32_t> expected;
  some.ForEach([&](TDICTNODE& n) {
    if (pos - n.Positions[0] <= 30000) expected.insert(n.Key);
  });
  PruneDictionary(some, pos);
  std::vector<uint32_t> kept = PreOrderKeys(some);
  EXPECT_EQ(std::set<uint32_t>(kept.begin(), kept.end()), expected);
  EXPECT_EQ(some.Count(), static_cast<int32_t>(expected.size()) + 1);
  CheckRedBlack(some);

  // Everything is recent: still 45,000 keys or more, so every other node of
  // the rebuilt tree (in pre-order) stays, with its positions and hits.
  for (int32_t keys : {45000}) {
    TDICTTREE all = MakeDictionary(
        keys, pos, [](uint32_t k) { return static_cast<int32_t>(k % 1000); },
        [](uint32_t k) { return k % 13; });
    // Inserting the keys in the old tree's pre-order gives the tree that the prune rebuilds. The
    // nodes at even indices of its pre-order are the expected survivors.
    TDICTTREE rebuilt(kHRCDictionarySlots, kHRCDictionarySlots);
    all.ForEach([&](TDICTNODE& n) { rebuilt.Add(n.Key); });
    std::vector<uint32_t> order = PreOrderKeys(rebuilt);
    std::set<uint32_t> halves;
    for (size_t i = 0; i < order.size(); i += 2) halves.insert(order[i]);

    PruneDictionary(all, pos);
    std::vector<uint32_t> left = PreOrderKeys(all);
    EXPECT_EQ(std::set<uint32_t>(left.begin(), left.end()), halves) << keys;
    EXPECT_EQ(all.Count(), static_cast<int32_t>(halves.size()) + 1);
    all.ForEach([&](TDICTNODE& n) {
      // Survivors keep the values from MakeDictionary: hits of k % 13, and slot 3 at pos - k %
      // 1000 - 3.
      EXPECT_EQ(n.Hits, n.Key % 13);
      EXPECT_EQ(n.Positions[3], pos - static_cast<int32_t>(n.Key % 1000) - 3);
    });
    CheckRedBlack(all);
  }

  // 44,999 recent keys (45,000 slots in use) are kept whole.
  TDICTTREE almost = MakeDictionary(
      44999, pos, [](uint32_t) { return 10; }, [](uint32_t) { return 0u; });
  PruneDictionary(almost, pos);
  EXPECT_EQ(almost.Count(), 45000);
}

}  // namespace
}  // namespace kvx
