// Fuzz target: a WAV file of arbitrary bytes opened by the WAV loader, whose
// frames are then all read in blocks as the engine reads them.
//
// Properties checked beyond "no crash, no leak, no undefined behaviour":
// only the system's own exceptions escape; the file is closed after a
// refusal and after the loader ends; an accepted header describes a format
// the conversion handles and data that lies inside the file, so every frame
// reads; the fast sample conversion agrees bit for bit with the reference;
// integer samples lie in [-1, 1).
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/convertsamples.h"
#include "engine/loaders.h"
#include "fuzz/support/fuzzcheck.h"
#include "fuzz/support/memfs.h"

namespace {

using kvx::fuzz::MemoryFileSystem;

constexpr const char* kPath = "/fuzz/input.wav";
// Frames per read: small enough that a block of the largest frame stays
// small, large enough that several blocks cover a typical input.
constexpr int32_t kBlockFrames = 512;

void CheckLoader(kvx::TWAVLOADER& loader, size_t fileSize) {
  const kvx::TWAVREADER& reader = loader.Reader();
  FUZZ_CHECK(loader.Channels() >= 1 && loader.Channels() <= kvx::TWAVREADER::MaxChannels);
  FUZZ_CHECK(!reader.IsExtensible() || reader.ValidBits() >= 1);
  FUZZ_CHECK(!reader.IsExtensible() || reader.ChannelMask() == 0 ||
             std::popcount(reader.ChannelMask()) == loader.Channels());
  FUZZ_CHECK(kvx::IsConvertibleWidth(loader.Bits()));
  FUZZ_CHECK(loader.SampleRate() > 0);
  FUZZ_CHECK(loader.Frames() >= 0);
  FUZZ_CHECK(loader.FrameBytes() == reader.BlockAlign());
  FUZZ_CHECK(loader.Frames() * loader.FrameBytes() <= reader.DataSize());
  FUZZ_CHECK(reader.DataOffset() >= 12);
  // Sizes that promise more than the file holds were cut to what it holds.
  FUZZ_CHECK(reader.DataSize() >= 0 &&
             reader.DataOffset() + reader.DataSize() <= static_cast<int64_t>(fileSize));

  const bool isFloat = reader.FormatTag() == 3;
  const bool integer = !isFloat && loader.Bits() != 64;
  std::vector<double> frames(static_cast<size_t>(kBlockFrames) * loader.Channels());
  std::vector<double> reference(frames.size());
  for (int64_t start = 0; start < loader.Frames(); start += kBlockFrames) {
    const auto count =
        static_cast<int32_t>(std::min<int64_t>(kBlockFrames, loader.Frames() - start));
    loader.ReadFrames(frames.data(), start, count);
    // The same bytes through the reference conversion.
    const int32_t bytes = count * loader.FrameBytes();
    kvx::TBINARYRESOURCE& resource = reader.Resource();
    resource.SetPosition(reader.DataOffset() + start * loader.FrameBytes());
    std::unique_ptr<uint8_t[]> raw = resource.ReadToNewBuffer(bytes);
    kvx::ConvertSamplesReference(raw.get(), reference.data(), loader.Bits(), loader.Channels(),
                                 count, isFloat);
    const size_t samples = static_cast<size_t>(count) * loader.Channels();
    FUZZ_CHECK(std::memcmp(frames.data(), reference.data(), samples * sizeof(double)) == 0);
    if (integer) {
      for (size_t i = 0; i < samples; ++i) FUZZ_CHECK(frames[i] >= -1.0 && frames[i] < 1.0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFileSystem fs;
  fs.Clear();
  fs.Put(kPath, data, size);
  kvx::ScopedFileSystemOverride use(fs);
  std::unique_ptr<kvx::TWAVLOADER> loader;
  try {
    loader = std::make_unique<kvx::TWAVLOADER>("input.wav");
  } catch (const kvx::EXCEPTION& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
    FUZZ_CHECK(fs.OpenCount() == 0);
    return 0;
  }
  CheckLoader(*loader, size);
  loader.reset();
  FUZZ_CHECK(fs.OpenCount() == 0);
  return 0;
}
