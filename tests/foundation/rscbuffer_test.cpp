/*
 * Tests TBINARYBUFFER, the in-memory resource that keeps its bytes in a list of chunks. A new
 * chunk is 16384 bytes, or exactly the size still needed when a write needs more than that. Chunks
 * never move once made, so growth copies no bytes. SetLength drops whole chunks that lie past the
 * new length and adds a chunk to reach a longer one. The tests then pack the whole content as an
 * HRC block with WriteHRC, unpack it with ReadHRC, and check that the opener gives a fresh buffer
 * for each name with the exact "mem:" prefix.
 */
#include "foundation/rscbuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "foundation/hrc.h"
#include "foundation/rscopen.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;
using Layout = std::vector<std::pair<int64_t, int64_t>>;  // (start, size) per chunk

Bytes Pattern(size_t n, uint8_t salt = 0) {
  Bytes out(n);
  // The i / 251 term shifts the sequence every 251 bytes, so bytes 256 apart differ and a block
  // copied to the wrong place shows. The salt makes separate pieces differ from each other.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251 + salt);
  return out;
}

Layout LayoutOf(const TBINARYBUFFER& buffer) {
  Layout layout;
  // Each entry is the (start, size) of a chunk, in order.
  for (const auto& chunk : buffer.Chunks()) layout.emplace_back(chunk.start, chunk.size);
  return layout;
}

void WriteBytes(TRESOURCE& resource, const Bytes& bytes) {
  // The int32_t count is enough because the vectors here are small.
  resource.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Requires: count fits one Read (the buffers here are small).
Bytes ReadBytes(TRESOURCE& resource, int64_t count) {
  Bytes out(static_cast<size_t>(count));
  resource.Read(out.data(), static_cast<int32_t>(count));
  return out;
}

TEST(MemoryBuffer, NewBufferIsEmpty) {
  TBINARYBUFFER buffer;
  // A default buffer is named "mem:" and opened read-write.
  EXPECT_EQ(buffer.Name(), "mem:");
  EXPECT_EQ(buffer.Mode(), ModeReadWrite);
  EXPECT_TRUE(buffer.CanRead());
  EXPECT_TRUE(buffer.CanWrite());
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_TRUE(buffer.AtEnd());
  EXPECT_TRUE(buffer.Chunks().empty());
  uint8_t byte = 0;
  // Even an empty buffer has no chunk to read from; a zero count still succeeds.
  EXPECT_THROW_MSG(buffer.Read(&byte, 1), ERSCREADPASTEND, "Read past end of resource \"mem:\"");
  EXPECT_NO_THROW(buffer.Read(&byte, 0));
  EXPECT_EQ(buffer.GetPosition(), 0);
}

TEST(MemoryBuffer, GrowsByChunksWithoutMovingBytes) {
  struct Case {
    std::vector<int32_t> writes;
    Layout chunks;
  } cases[] = {
      {{10}, {{0, 16384}}},
      {{40000, 1}, {{0, 40000}, {40000, 16384}}},
      {{16384}, {{0, 16384}}},
      {{16384, 1}, {{0, 16384}, {16384, 16384}}},
      {{10, 16380}, {{0, 16384}, {16384, 16384}}},
      {{100, 100, 100}, {{0, 16384}}},
      {{16000, 50000}, {{0, 16384}, {16384, 49616}}},
  };
  for (const Case& c : cases) {
    TBINARYBUFFER buffer;
    Bytes written;
    // Each chunk's address is recorded once and compared after every later write, to show that no
    // chunk is reallocated as the buffer grows.
    std::vector<const uint8_t*> where;  // memory of each chunk when it first appeared
    for (int32_t n : c.writes) {
      Bytes piece = Pattern(static_cast<size_t>(n), static_cast<uint8_t>(written.size()));
      WriteBytes(buffer, piece);
      written.insert(written.end(), piece.begin(), piece.end());
      auto chunks = buffer.Chunks();
      for (size_t i = 0; i < chunks.size(); ++i) {
        if (i < where.size())
          EXPECT_EQ(chunks[i].data, where[i]) << "chunk " << i << " moved";
        else
          where.push_back(chunks[i].data);
      }
    }
    EXPECT_EQ(LayoutOf(buffer), c.chunks) << "first write " << c.writes[0];
    EXPECT_EQ(buffer.GetLength(), static_cast<int32_t>(written.size()));
    EXPECT_EQ(buffer.GetPosition(), static_cast<int32_t>(written.size()));
    EXPECT_TRUE(buffer.AtEnd());
    buffer.SetPosition(0);
    EXPECT_EQ(ReadBytes(buffer, buffer.GetLength()), written);
  }
}

TEST(MemoryBuffer, ReadsAcrossChunkBordersFromAnyStart) {
  TBINARYBUFFER buffer;
  const Bytes data = Pattern(50000);
  // Fifty writes of 1000 bytes each fill chunks of 16384 bytes: three full chunks hold 49152
  // bytes, and a fourth holds the last 848.
  for (size_t at = 0; at < data.size(); at += 1000)
    WriteBytes(buffer, Bytes(data.begin() + at, data.begin() + at + 1000));
  ASSERT_EQ(LayoutOf(buffer).size(), 4u);
  // The starts sit on and beside the chunk borders at 16384 and 32768; a start of 50000 reads zero
  // bytes.
  for (int32_t start : {0, 1, 16383, 16384, 16385, 20000, 32767, 32768, 49999, 50000}) {
    buffer.SetPosition(start);
    // From start 0 the read of 40000 bytes crosses two chunk borders in a single call.
    const int32_t count = std::min(40000, 50000 - start);
    EXPECT_EQ(ReadBytes(buffer, count), Bytes(data.begin() + start, data.begin() + start + count))
        << start;
    EXPECT_EQ(buffer.GetPosition(), start + count);
  }
  // Overwriting across a border keeps the rest.
  buffer.SetPosition(16380);
  WriteBytes(buffer, Bytes(10, 0xAB));
  buffer.SetPosition(16370);
  Bytes expected(data.begin() + 16370, data.begin() + 16400);
  std::fill(expected.begin() + 10, expected.begin() + 20, 0xAB);
  EXPECT_EQ(ReadBytes(buffer, 30), expected);
  EXPECT_EQ(buffer.GetLength(), 50000);
}

// Offsets past 2^32. A chunk that large is address space only, apart from
// the pages written.
TEST(MemoryBuffer, OffsetsPastFourGiB) {
  const int64_t fourGiB = int64_t{1} << 32;
  TBINARYBUFFER buffer;
  // Writing 6 bytes from 2^32 - 3 needs a first chunk of exactly 2^32 + 3 bytes; if that
  // allocation fails with bad_alloc, the test is skipped.
  buffer.SetPosition(fourGiB - 3);
  try {
    WriteBytes(buffer, {1, 2, 3, 4, 5, 6});
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "no 4 GiB of address space to be had";
  }
  EXPECT_EQ(LayoutOf(buffer), (Layout{{0, fourGiB + 3}}));
  WriteBytes(buffer, {7, 8, 9});
  // The first chunk is exactly full, so three more bytes need a new chunk of the minimum size.
  EXPECT_EQ(LayoutOf(buffer), (Layout{{0, fourGiB + 3}, {fourGiB + 3, 16384}}));
  EXPECT_EQ(buffer.GetLength(), fourGiB + 6);
  buffer.SetPosition(fourGiB - 1);
  // From 2^32 - 1 the read takes 3 from the first chunk, then 4, 5 and 6 up to 2^32 + 2, then 7
  // and 8 from the second chunk.
  EXPECT_EQ(ReadBytes(buffer, 6), (Bytes{3, 4, 5, 6, 7, 8}));  // across the chunk border
  EXPECT_EQ(buffer.GetPosition(), fourGiB + 5);
  EXPECT_FALSE(buffer.AtEnd());

  // No HRC block holds that much: refused before anything is gathered,
  // created or written.
  const std::string tooLarge = "4294967302 bytes are too large for the HRC block format";
  TBINARYBUFFER packed;
  WriteBytes(packed, {1});
  EXPECT_THROW_MSG(buffer.WriteHRC(packed), EFORMATLIMITERROR,
                   tooLarge + " (resource \"mem:\" at pos 1)");
  EXPECT_EQ(packed.GetLength(), 1);
  test::TempDir dir;
  test::WriteFileText("kept.hrc", "kept");
  EXPECT_THROW_MSG(buffer.WriteHRC("kept.hrc"), EFORMATLIMITERROR,
                   tooLarge + " (resource \"kept.hrc\" at pos 0)");
  // The existing file is not truncated or rewritten, because the size check comes before the file
  // is opened.
  EXPECT_EQ(test::ReadFileBytes("kept.hrc"), (Bytes{'k', 'e', 'p', 't'}));

  // Shrinking inside the first chunk drops only the second chunk; the first keeps its full size.
  buffer.SetLength(fourGiB + 2);
  EXPECT_EQ(LayoutOf(buffer), (Layout{{0, fourGiB + 3}}));
  buffer.SetPosition(fourGiB);
  EXPECT_THROW(ReadBytes(buffer, 3), ERSCREADPASTEND);
  // Bytes 1 to 6 were written from 2^32 - 3, so 4 and 5 sit at 2^32 and 2^32 + 1. The failed read
  // before this one did not move the position.
  EXPECT_EQ(ReadBytes(buffer, 2), (Bytes{4, 5}));
  EXPECT_TRUE(buffer.AtEnd());
}

TEST(MemoryBuffer, SetLength) {
  TBINARYBUFFER buffer;
  WriteBytes(buffer, Pattern(10));
  WriteBytes(buffer, Pattern(19990, 10));
  // 10 + 19990 = 20000 bytes, and the second chunk needs only 3616 bytes, so it gets the minimum
  // size of 16384.
  ASSERT_EQ(LayoutOf(buffer), (Layout{{0, 16384}, {16384, 16384}}));

  buffer.SetLength(5);
  // The second chunk lies wholly past length 5 and is freed; the first stays at full size.
  EXPECT_EQ(LayoutOf(buffer), (Layout{{0, 16384}}));
  EXPECT_EQ(buffer.GetLength(), 5);
  EXPECT_EQ(buffer.GetPosition(), 20000) << "SetLength leaves the position";
  buffer.SetPosition(0);
  uint8_t six[6];
  EXPECT_THROW_MSG(buffer.Read(six, 6), ERSCREADPASTEND, "Read past end of resource \"mem:\"");
  EXPECT_EQ(buffer.GetPosition(), 0) << "a failed read reads nothing";
  EXPECT_EQ(ReadBytes(buffer, 5), Pattern(5));

  // Length 0 frees every chunk, so the next write starts a new one.
  buffer.SetLength(0);
  EXPECT_TRUE(buffer.Chunks().empty());
  EXPECT_EQ(buffer.GetLength(), 0);
  buffer.SetPosition(0);
  WriteBytes(buffer, {1, 2, 3});
  buffer.SetPosition(0);
  EXPECT_EQ(ReadBytes(buffer, 3), (Bytes{1, 2, 3}));

  buffer.SetLength(50000);
  // From length 3, the new chunk is sized to reach 50000 exactly: 50000 - 16384 = 33616.
  EXPECT_EQ(LayoutOf(buffer), (Layout{{0, 16384}, {16384, 33616}}));
  EXPECT_EQ(buffer.GetLength(), 50000);
}

TEST(MemoryBuffer, WritingBeyondTheEnd) {
  TBINARYBUFFER buffer;
  buffer.SetPosition(100);
  EXPECT_TRUE(buffer.AtEnd());
  WriteBytes(buffer, {42});
  EXPECT_EQ(buffer.GetLength(), 101);
  buffer.SetPosition(100);
  EXPECT_EQ(ReadBytes(buffer, 1), Bytes{42});

  // The last position a resource can have takes no more bytes.
  TBINARYBUFFER full;
  // Two bytes from INT64_MAX - 1 would end past INT64_MAX, so the count is refused before any
  // chunk is taken.
  full.SetPosition(INT64_MAX - 1);
  EXPECT_THROW_MSG(WriteBytes(full, {1, 2}), ERANGEERROR, "Invalid data count 2 (\"mem:\")");
  EXPECT_EQ(full.GetLength(), 0);
  EXPECT_TRUE(full.Chunks().empty());
}

TEST(MemoryBuffer, ArgumentChecks) {
  TBINARYBUFFER buffer;
  WriteBytes(buffer, Pattern(10));
  buffer.SetPosition(4);
  uint8_t byte = 0;
  EXPECT_THROW_MSG(buffer.SetPosition(-1), ERANGEERROR, "Invalid seek position -1 (\"mem:\")");
  EXPECT_THROW_MSG(buffer.SetLength(-1), ERANGEERROR, "Invalid new length -1 (\"mem:\")");
  EXPECT_THROW_MSG(buffer.Read(&byte, -1), ERANGEERROR, "Invalid data count -1 (\"mem:\")");
  EXPECT_THROW_MSG(buffer.Write(&byte, -1), ERANGEERROR, "Invalid data count -1 (\"mem:\")");
  // The refused calls change neither the position nor the length.
  EXPECT_EQ(buffer.GetPosition(), 4);
  EXPECT_EQ(buffer.GetLength(), 10);
}

TEST(MemoryBuffer, DestroyFreesTheChunks) {
  TBINARYBUFFER buffer;
  WriteBytes(buffer, Pattern(40000));
  buffer.Destroy();
  EXPECT_TRUE(buffer.Chunks().empty());
  // A second Destroy finds nothing to free and does not throw.
  EXPECT_NO_THROW(buffer.Destroy());
}

// ---------------------------------------------------------------- HRC blocks

TEST(MemoryBuffer, WriteHRCAndReadHRC) {
  // Three chunks, and the position in the middle: the whole content goes.
  TBINARYBUFFER source;
  Bytes data;
  for (int i = 0; i < 40; ++i) {
    Bytes piece = Pattern(1000, static_cast<uint8_t>(i % 3));
    data.insert(data.end(), piece.begin(), piece.end());
  }
  // Eight thousand bytes per write spread the 40000 bytes over three chunks: two of 16384 bytes,
  // and a third of minimum size for the rest.
  for (size_t at = 0; at < data.size(); at += 8000)
    WriteBytes(source, Bytes(data.begin() + at, data.begin() + at + 8000));
  ASSERT_EQ(LayoutOf(source).size(), 3u);
  // The position in mid-buffer shows that WriteHRC packs from byte 0 whatever the position is, and
  // leaves the position where it was.
  source.SetPosition(1234);

  for (bool fast : {true, false}) {
    TBINARYBUFFER packed;
    // The two leading bytes make the block land at position 2, after existing content.
    WriteBytes(packed, {9, 9});
    source.WriteHRC(packed, fast);
    EXPECT_EQ(source.GetPosition(), 1234);

    TBINARYBUFFER direct;
    WriteBytes(direct, {9, 9});
    // Packing the flat copy in one call must give the same bytes as packing from the chunks.
    WriteHRCBlock(direct, data.data(), static_cast<int32_t>(data.size()), fast);
    packed.SetPosition(0);
    direct.SetPosition(0);
    ASSERT_EQ(packed.GetLength(), direct.GetLength());
    EXPECT_EQ(ReadBytes(packed, packed.GetLength()), ReadBytes(direct, direct.GetLength()));

    TBINARYBUFFER unpacked;
    WriteBytes(unpacked, {7, 7, 7});
    // ReadHRC starts at the block and reads to its end, appending the unpacked bytes after the 3
    // bytes already in unpacked.
    packed.SetPosition(2);
    unpacked.ReadHRC(packed);
    EXPECT_EQ(packed.GetPosition(), packed.GetLength());
    EXPECT_EQ(unpacked.GetPosition(), 3 + 40000);
    unpacked.SetPosition(0);
    Bytes expected{7, 7, 7};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(ReadBytes(unpacked, unpacked.GetLength()), expected);
  }

  // The one-argument form uses the fast mode.
  TBINARYBUFFER byDefault, fast;
  source.WriteHRC(byDefault);
  source.WriteHRC(fast, true);
  byDefault.SetPosition(0);
  fast.SetPosition(0);
  EXPECT_EQ(ReadBytes(byDefault, byDefault.GetLength()), ReadBytes(fast, fast.GetLength()));
}

TEST(MemoryBuffer, WriteHRCIntoItself) {
  // One chunk of bytes that do not compress: the literals are copied while
  // the block overwrites the buffer from position 5 on.
  TBINARYBUFFER buffer;
  Bytes data(40000);
  uint32_t x = 1;
  // The top byte of each step of a linear congruential sequence, which leaves no repeats for the
  // packer to use.
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  WriteBytes(buffer, data);
  // One write of 40000 bytes gets a chunk of exactly that size.
  ASSERT_EQ(LayoutOf(buffer).size(), 1u);
  buffer.SetPosition(5);
  buffer.WriteHRC(buffer, false);
  buffer.SetPosition(5);
  int32_t size = 0;
  // LoadHRCBlock returns the unpacked bytes and sets size. Getting back the first data shows that
  // the block reflects the content from before it overwrote itself.
  std::unique_ptr<uint8_t[]> block = LoadHRCBlock(buffer, size);
  EXPECT_EQ(Bytes(block.get(), block.get() + size), data);
}

TEST(MemoryBuffer, ReadHRCFailureLeavesTheBufferAlone) {
  TBINARYBUFFER notABlock;
  WriteBytes(notABlock, Pattern(30));
  notABlock.SetPosition(0);
  TBINARYBUFFER buffer;
  WriteBytes(buffer, {1, 2, 3});
  EXPECT_THROW_MSG(buffer.ReadHRC(notABlock), EHRCDATABLOCKNOTFOUND,
                   "HRC block not found in resource \"mem:\" at pos 0");
  // A failed ReadHRC leaves the target's length and position alone.
  EXPECT_EQ(buffer.GetLength(), 3);
  EXPECT_EQ(buffer.GetPosition(), 3);
}

TEST(MemoryBuffer, WriteHRCToANamedResource) {
  test::TempDir dir;
  TBINARYBUFFER buffer;
  const Bytes data = Pattern(30000);
  WriteBytes(buffer, data);
  buffer.WriteHRC("packed.hrc");

  auto file = OpenBinary("packed.hrc");
  int32_t size = 0;
  std::unique_ptr<uint8_t[]> block = LoadHRCBlock(*file, size);
  EXPECT_EQ(Bytes(block.get(), block.get() + size), data);
  // The block is all the file holds.
  EXPECT_TRUE(file->AtEnd());
  DestroyResource(file);

  // The file is created afresh.
  buffer.SetLength(3);
  buffer.WriteHRC("packed.hrc");
  // The file now holds only the block for 3 bytes, so nothing of the earlier, longer file is left.
  EXPECT_EQ(test::ReadFileBytes("packed.hrc").size(), 12u + 5u);
  EXPECT_THROW(buffer.WriteHRC("missing-folder/packed.hrc"), ERSCFILEOPENFAILED);

  // A failed write still closes the file: opening it again (exclusively)
  // works. The disk fills up after the stream, before the header.
  {
    test::FakeDisk disk = test::FakeDisk::WithRoomFor(5);
    // File-system calls go to the fake disk until the end of this block.
    ScopedFileSystemOverride use(disk);
    EXPECT_THROW(buffer.WriteHRC("packed.hrc"), ERSCDISKFULL);
  }
  // Reopening succeeds, so the failed WriteHRC closed its file.
  auto again = OpenBinary("packed.hrc", ModeReadWrite);
  EXPECT_EQ(again->GetLength(), 17);
  EXPECT_THROW(PeekHRCSize(*again), EHRCDATABLOCKNOTFOUND) << "the header is written last";
  DestroyResource(again);
}

// ---------------------------------------------------------------- opener

TEST(MemoryBuffer, OpenerGivesANewBufferForMemNames) {
  // The temporary folder takes any disk name the opener creates.
  test::TempDir dir;
  struct Case {
    const char* name;
    int32_t mode;
  } cases[] = {
      {"mem:anything", ModeRead}, {"mem:", ModeCreate}, {"mem:x", ModeErase}, {"mem:>a", 77}};
  for (const Case& c : cases) {
    std::unique_ptr<TBINARYRESOURCE> resource = OpenBinary(c.name, c.mode);
    auto* buffer = dynamic_cast<TBINARYBUFFER*>(resource.get());
    ASSERT_NE(buffer, nullptr) << c.name;
    EXPECT_EQ(buffer->Name(), "mem:");
    EXPECT_EQ(buffer->Mode(), ModeReadWrite);
    EXPECT_EQ(buffer->GetLength(), 0);
    WriteBytes(*buffer, {1, 2});
    DestroyResource(resource);
  }
  auto first = CreateBinary("mem:same");
  auto second = CreateBinary("mem:same");
  WriteBytes(*first, {1});
  // The same name twice gives two separate buffers, so no content is shared through names.
  EXPECT_EQ(second->GetLength(), 0) << "every request gives a buffer of its own";
  // Erasing a memory name has nothing to delete and does not throw.
  EXPECT_NO_THROW(EraseResource("mem:gone"));

  // Only the exact prefix counts; anything else is a disk name.
  for (const char* name : {"MEM:x", "Mem:x", " mem:x", "x/mem:y"})
    EXPECT_THROW_MSG(OpenBinary(name), ERSCNOTFOUND,
                     std::string("Resource \"") + name + "\" not found");
}

}  // namespace
}  // namespace kvx
