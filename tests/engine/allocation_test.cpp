// The conversion loop allocates nothing: every buffer it uses is sized when
// the engine is set up. Counts the allocations of the whole test program
// through a replaced global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/resampler.h"
#include "engine/startup.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kvx {
namespace {

void CountProgress(int32_t, int32_t, void* userData) { ++*static_cast<int*>(userData); }

TEST(ProcessAllocation, AFileConversionAllocatesNothingWhileItRuns) {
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
      auto engine = TRESAMPLER::Create("in.wav", "out.wav", 48000, bits, 0, 1, 48000);
      int progressCalls = 0;
      const long before = allocations.load();
      engine->Process(nullptr, CountProgress, &progressCalls);
      const long during = allocations.load() - before;
      engine->Destroy();
      EXPECT_EQ(during, 0);
      EXPECT_EQ(progressCalls, 3);
    }
  }
}

}  // namespace
}  // namespace kvx
