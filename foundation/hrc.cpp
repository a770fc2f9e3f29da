// Reading HRC blocks from resources, and the unit's message table.

#include "foundation/hrc.h"

#include "foundation/hrcformat.h"

namespace kvx {

namespace {

constexpr auto kTable = HrcMessages();

// A block may claim at most this multiple of its stream bytes (plus the
// margin) before its stream is checked by a dry run ahead of the allocation,
// so that a corrupt header cannot make a reader allocate gigabytes.
constexpr int64_t kUncheckedExpansion = 8;
constexpr int64_t kUncheckedMargin = 1 << 16;

struct Header {
  int32_t uncompressed;
  int32_t compressed;
};

// Reads and checks the 12 header bytes of a block that starts at `start`.
Header ReadHeader(TRESOURCE& resource, int64_t start) {
  uint8_t bytes[hrc::kHeaderSize];
  resource.Read(bytes, hrc::kHeaderSize);
  if (GetLE32(bytes) != hrc::kTag)
    Raise<EHRCDATABLOCKNOTFOUND>(kTable, "shrcdatablocknotfound", {resource.Name(), start});
  Header header{static_cast<int32_t>(GetLE32(bytes + 4)), static_cast<int32_t>(GetLE32(bytes + 8))};
  if (header.uncompressed < 0 || header.compressed < 0)
    Raise<EHRCDATACORRUPT>(kTable, "shrcinvalidsize",
                           {resource.Name(), start, header.uncompressed, header.compressed});
  return header;
}

// ReadHeader that puts the position back to `start` when it fails.
Header ReadHeaderOrRestore(TRESOURCE& resource, int64_t start) {
  try {
    return ReadHeader(resource, start);
  } catch (...) {
    try {
      resource.SetPosition(start);
    } catch (...) {
      // The original failure says more than a failed restore.
    }
    throw;
  }
}

// Reads the stream of a block whose header was just read. A stream that
// would reach past the resource's end fails before its copy is allocated.
std::unique_ptr<uint8_t[]> ReadStream(TRESOURCE& resource, const Header& header) {
  const int64_t left = resource.GetLength() - resource.GetPosition();
  if (header.compressed > left)
    Raise<ERSCREADPASTEND>(RscMessages(), "srscreadpastend", {resource.Name()});
  return resource.ReadToNewBuffer(header.compressed);
}

}  // namespace

void CheckHRCBlockSize(std::string_view resourceName, int64_t position, int64_t count) {
  if (count > kMaxHRCBlockBytes)
    Raise<EFORMATLIMITERROR>(kTable, "shrcblocktoolarge", {count, resourceName, position});
}

int32_t PeekHRCSize(TRESOURCE& resource) {
  const int64_t start = resource.GetPosition();
  const Header header = ReadHeaderOrRestore(resource, start);
  resource.SetPosition(start);
  return header.uncompressed;
}

int32_t ReadHRCBlock(TRESOURCE& resource, std::span<uint8_t> destination) {
  const int64_t start = resource.GetPosition();
  const Header header = ReadHeader(resource, start);
  if (static_cast<size_t>(header.uncompressed) > destination.size())
    Raise<ERANGEERROR>(
        kTable, "shrcdestinationtoosmall",
        {header.uncompressed, static_cast<long long>(destination.size()), resource.Name()});
  std::unique_ptr<uint8_t[]> stream = ReadStream(resource, header);
  DecodeHRC({stream.get(), static_cast<size_t>(header.compressed)},
            destination.first(static_cast<size_t>(header.uncompressed)));
  return header.uncompressed;
}

std::unique_ptr<uint8_t[]> LoadHRCBlock(TRESOURCE& resource, int32_t& size) {
  const int64_t start = resource.GetPosition();
  const Header header = ReadHeaderOrRestore(resource, start);
  std::unique_ptr<uint8_t[]> stream = ReadStream(resource, header);
  std::span<const uint8_t> tokens{stream.get(), static_cast<size_t>(header.compressed)};
  if (header.uncompressed > kUncheckedExpansion * header.compressed + kUncheckedMargin)
    hrc::CheckHRCStream(tokens, header.uncompressed);
  auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(header.uncompressed));
  DecodeHRC(tokens, {block.get(), static_cast<size_t>(header.uncompressed)});
  size = header.uncompressed;
  return block;
}

}  // namespace kvx
