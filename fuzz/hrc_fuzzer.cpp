// Fuzz target: HRC blocks and token streams of arbitrary bytes, and the
// compressor on arbitrary data.
//
// The low two bits of the first byte choose what the rest is:
//   0  a resource holding a block at position 0, loaded and read back;
//   1  a 3-byte output size (its low 17 bits), then a bare token stream,
//      decoded into exactly that many bytes;
//   2  data compressed into a block in full mode, and decompressed again;
//   3  the same in fast mode.
// Properties beyond "no crash, no leak, no undefined behaviour": only the
// system's own exceptions escape; the dry run that guards allocations
// accepts exactly the streams the decoder accepts; a loaded block leaves
// the position right after it and reads back the same through every
// reader; compression round-trips.
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/hrc.h"
#include "foundation/hrcformat.h"
#include "foundation/rscbuffer.h"
#include "fuzz/support/fuzzcheck.h"

namespace {

using kvx::TBINARYBUFFER;

// Blocks claiming more than this are only checked by the dry run: a valid
// stream of a few bytes may expand to gigabytes, which is legitimate data
// but no use to a fuzzer. Twice the longest copy distance is room enough
// for every token shape; larger outputs only cost fresh pages on every run.
constexpr int32_t kLargestLoaded = 1 << 17;

bool DecodeSucceeds(std::span<const uint8_t> stream, int32_t size) {
  auto out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  try {
    kvx::DecodeHRC(stream, {out.get(), static_cast<size_t>(size)});
    return true;
  } catch (const kvx::EHRCDATACORRUPT&) {
    return false;
  }
}

bool CheckSucceeds(std::span<const uint8_t> stream, int32_t size) {
  try {
    kvx::hrc::CheckHRCStream(stream, size);
    return true;
  } catch (const kvx::EHRCDATACORRUPT&) {
    return false;
  }
}

void LoadBlock(const uint8_t* data, size_t size) {
  TBINARYBUFFER resource;
  resource.Write(data, static_cast<int32_t>(size));
  resource.SetPosition(0);
  if (size >= 8) {
    int32_t declared = 0;
    std::memcpy(&declared, data + 4, 4);
    if (declared > kLargestLoaded) {
      const size_t streamBytes = size < 12 ? 0 : size - 12;
      CheckSucceeds({data + (size < 12 ? size : 12), streamBytes}, declared);
      return;
    }
  }
  int32_t blockSize = -1;
  std::unique_ptr<uint8_t[]> block;
  try {
    block = kvx::LoadHRCBlock(resource, blockSize);
  } catch (const kvx::EXCEPTION& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
    return;
  }
  FUZZ_CHECK(blockSize >= 0);
  const int64_t end = resource.GetPosition();
  FUZZ_CHECK(end >= 12 && end <= static_cast<int64_t>(size));

  // The same block through the other readers.
  resource.SetPosition(0);
  FUZZ_CHECK(kvx::PeekHRCSize(resource) == blockSize);
  FUZZ_CHECK(resource.GetPosition() == 0);
  std::vector<uint8_t> again(static_cast<size_t>(blockSize) + 1);
  FUZZ_CHECK(kvx::ReadHRCBlock(resource, again) == blockSize);
  FUZZ_CHECK(resource.GetPosition() == end);
  FUZZ_CHECK(std::memcmp(again.data(), block.get(), static_cast<size_t>(blockSize)) == 0);
  if (blockSize > 0) {
    resource.SetPosition(0);
    bool refused = false;
    try {
      kvx::ReadHRCBlock(resource, {again.data(), static_cast<size_t>(blockSize) - 1});
    } catch (const kvx::ERANGEERROR&) {
      refused = true;
    }
    FUZZ_CHECK(refused);
  }
  resource.SetPosition(0);
  TBINARYBUFFER copy;
  copy.ReadHRC(resource);
  FUZZ_CHECK(copy.GetLength() == blockSize);
  copy.SetPosition(0);
  std::unique_ptr<uint8_t[]> copied = copy.ReadToNewBuffer(blockSize);
  FUZZ_CHECK(std::memcmp(copied.get(), block.get(), static_cast<size_t>(blockSize)) == 0);
}

void DecodeStream(kvx::fuzz::InputReader in) {
  const int32_t size = in.Byte() | in.Byte() << 8 | (in.Byte() & 0x01) << 16;
  const std::span<const uint8_t> stream{in.Rest(), in.RestSize()};
  FUZZ_CHECK(DecodeSucceeds(stream, size) == CheckSucceeds(stream, size));
}

void RoundTrip(const uint8_t* data, size_t size, bool fast) {
  TBINARYBUFFER resource;
  kvx::WriteHRCBlock(resource, data, static_cast<int64_t>(size), fast);
  const int64_t end = resource.GetPosition();
  resource.SetPosition(0);
  int32_t blockSize = -1;
  std::unique_ptr<uint8_t[]> block = kvx::LoadHRCBlock(resource, blockSize);
  FUZZ_CHECK(blockSize == static_cast<int32_t>(size));
  FUZZ_CHECK(resource.GetPosition() == end);
  FUZZ_CHECK(size == 0 || std::memcmp(block.get(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvx::fuzz::InputReader in(data, size);
  const uint8_t mode = in.Byte();
  switch (mode & 3) {
    case 0:
      LoadBlock(in.Rest(), in.RestSize());
      break;
    case 1:
      DecodeStream(in);
      break;
    default:
      RoundTrip(in.Rest(), in.RestSize(), (mode & 3) == 3);
      break;
  }
  return 0;
}
