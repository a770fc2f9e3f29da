// The conversion loop allocates nothing but blocks of table rows: every
// buffer it uses is sized when the engine is set up, and the rows come in
// blocks as the conversion first reads them (or all at set-up, for a push
// that must not allocate). Counts the allocations of the
// whole test program through replaced global operators new.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/filtertable.h"
#include "engine/largeblock.h"
#include "engine/resampler.h"
#include "engine/startup.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace {
std::atomic<long> allocations{0};

// Every allocation of the program, aligned or not, comes from here and goes
// back through Free.
void* Allocate(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // aligned_alloc takes whole multiples of the alignment.
  const std::size_t rounded =
      (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
#ifdef _WIN32
  void* p = _aligned_malloc(rounded, alignment);
#else
  void* p = std::aligned_alloc(alignment, rounded);
#endif
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Free(void* p) noexcept {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }

namespace kvx {
namespace {

void CountProgress(int32_t, int32_t, void* userData) { ++*static_cast<int*>(userData); }

TEST(ProcessAllocation, AFileConversionAllocatesOnlyBlocksOfTableRowsWhileItRuns) {
  ScopedStartUp startUp;
  test::TempDir dir;
  // 40000 frames: three input blocks and three output blocks, integer and
  // float outputs, mono and stereo, 16-bit stored input.
  for (int32_t channels : {1, 2}) {
    for (int32_t bits : {16, 64}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits");
      std::vector<int32_t> samples(static_cast<size_t>(40000) * channels);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int32_t>(i * 7919 % 65536) - 32768;
      }
      test::WriteWav("in.wav", test::PcmFormat(16, channels, 44100), test::Pcm16(samples));
      // A new table first: its rows are built, in blocks, during Process.
      // Then the same conversion again, with the table the first one left.
      ReleaseKeptFilterTables();
      for (bool first : {true, false}) {
        auto engine = TRESAMPLER::Create("in.wav", "out.wav", 48000, bits, 0, 1, 48000);
        const int32_t blocksBefore = engine->Table().StorageBlocks();
        int progressCalls = 0;
        const long before = allocations.load();
        engine->Process(nullptr, CountProgress, &progressCalls);
        const long during = allocations.load() - before;
        const int32_t blocks = engine->Table().StorageBlocks() - blocksBefore;
        engine->Destroy();
        // Blocks mapped from the system pass by operator new.
        EXPECT_EQ(during, LargeBlock::MappedBySystem ? 0 : blocks);
        if (first) {
          EXPECT_GT(blocks, 0);
        } else {
          EXPECT_EQ(blocks, 0);
        }
        EXPECT_EQ(progressCalls, 3);
      }
    }
  }
}

TEST(ProcessAllocation, APushWithTheTableBuiltAllocatesNothing) {
  ScopedStartUp startUp;
  // Chunks of many sizes, integer and float output, one and six channels,
  // up- and downsampling, through the end of the input and the zero tail.
  struct Case {
    double outputRate;
    int32_t channels;
    int32_t bits;
  };
  for (const Case c : {Case{48000, 1, 16}, Case{22050, 6, 64}, Case{96000, 2, 24}}) {
    SCOPED_TRACE(testing::Message() << c.outputRate << " Hz, " << c.channels << " channels");
    TRESAMPLER::PushSettings settings;
    settings.InputRate = 44100;
    settings.OutputRate = c.outputRate;
    settings.Channels = c.channels;
    settings.QualityIndex = 2;
    settings.InputBits = 32;
    settings.InputIsFloat = true;
    settings.OutputBits = c.bits;
    settings.Seeded = true;
    settings.BuildWholeTable = true;
    settings.Threads = 1;
    auto engine = TRESAMPLER::CreateForPush(settings);
    const int64_t frames = 70000;
    std::vector<float> input(static_cast<size_t>(frames * c.channels));
    for (size_t i = 0; i < input.size(); ++i)
      input[i] = static_cast<float>(i % 199) / 199.0f - 0.5f;
    std::vector<uint8_t> output(static_cast<size_t>(700 * c.channels * c.bits / 8));
    // Rows come from blocks the system maps, past operator new: none may
    // come either.
    const int32_t blocksBefore = engine->Table().StorageBlocks();
    EXPECT_EQ(engine->Table().RowsBuilt(), FilterTableRowCount);
    const long before = allocations.load();
    int64_t taken = 0;
    int64_t produced = 0;
    for (int64_t chunk = 1; !engine->PushFinished(); chunk = chunk * 3 % 4099 + 1) {
      const int64_t n = std::min(chunk, frames - taken);
      const auto result = engine->Push(input.data() + taken * c.channels, n, taken + n == frames,
                                       output.data(), 700);
      taken += result.Consumed;
      produced += result.Produced;
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(engine->Table().StorageBlocks(), blocksBefore);
    EXPECT_EQ(taken, frames);
    EXPECT_EQ(produced, TRESAMPLER::OutputLengthFor(frames, 44100 / c.outputRate));
  }
}

}  // namespace
}  // namespace kvx
