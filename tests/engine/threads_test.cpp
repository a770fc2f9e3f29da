// The worker pool, the thread count setting, and conversions computed by
// several threads: the same bytes, callbacks, progress and cancel points as
// with one thread, every callback on the caller's thread.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/accessories.h"
#include "engine/resampler.h"
#include "engine/startup.h"
#include "engine/workerpool.h"
#include "tests/support/bytes.h"
#include "tests/support/processvars.h"
#include "tests/support/tempdir.h"
#include "tests/support/wavbuilder.h"

namespace kvx {
namespace {

using test::Bytes;

// Sets KVX_THREADS for a scope and restores what it held before.
class ScopedThreadsSetting {
 public:
  explicit ScopedThreadsSetting(const std::string& value) : setting_("KVX_THREADS", value) {
    EXPECT_TRUE(setting_.Set());
  }

 private:
  test::ScopedProcessVariable setting_;
};

// --- The pool ---------------------------------------------------------------

struct PartLog {
  std::vector<std::atomic<int>> runs;
  explicit PartLog(size_t parts) : runs(parts) {}
};

void CountPart(void* context, int32_t index) {
  static_cast<PartLog*>(context)->runs[static_cast<size_t>(index)].fetch_add(1);
}

TEST(WorkerPoolTest, EveryPartRunsExactlyOnceJobAfterJob) {
  for (int32_t threads : {1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    WorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    pool.Wait();  // no job: returns at once
    // Many short jobs in a row, so that workers waking late meet the next job.
    for (int32_t job = 0; job < 2000; ++job) {
      const int32_t parts = job % 7 == 0 ? 0 : 1 + job % 23;
      PartLog log(static_cast<size_t>(parts));
      pool.Start(CountPart, &log, parts);
      if (job % 3 == 0) std::this_thread::yield();  // the owner busy with its own work
      pool.Wait();
      for (int32_t i = 0; i < parts; ++i) ASSERT_EQ(log.runs[static_cast<size_t>(i)].load(), 1);
    }
  }
}

struct ThreadLog {
  std::vector<std::thread::id> ids;
};

void RecordThread(void* context, int32_t index) {
  // Long enough that the other threads take parts too.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  static_cast<ThreadLog*>(context)->ids[static_cast<size_t>(index)] = std::this_thread::get_id();
}

TEST(WorkerPoolTest, PartsAreSharedBetweenTheOwnerAndTheWorkers) {
  WorkerPool pool(3);
  ThreadLog log;
  log.ids.resize(30);
  pool.Start(RecordThread, &log, 30);
  pool.Wait();
  std::vector<std::thread::id> distinct;
  for (const std::thread::id& id : log.ids) {
    if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(id);
  }
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_NE(std::find(distinct.begin(), distinct.end(), std::this_thread::get_id()),
            distinct.end());
}

// A setting beyond the machine's hardware threads gives the machine's count.
TEST(WorkerPoolTest, TheThreadsSettingTakesWholeNumbersFromOneToSixtyFour) {
  const int32_t machine = [] {
    ScopedThreadsSetting unset("");
    return ConversionThreads();
  }();
  EXPECT_GE(machine, 1);
  EXPECT_LE(machine, 64);
  EXPECT_EQ(machine, HardwareThreads());
  const struct {
    const char* value;
    int32_t expected;  // 0: the machine's count
  } cases[] = {{"1", 1},
               {"3", 3},
               {"64", 64},
               {"0", 0},
               {"-2", 0},
               {"65", 0},
               {"2x", 0},
               {"x", 0},
               {"", 0},
               {" ", 0},
               {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedThreadsSetting setting(c.value);
    EXPECT_EQ(ConversionThreads(), c.expected == 0 ? machine : std::min(c.expected, machine));
  }
}

#ifndef _WIN32
// Runs `body` in a child process whose address space may grow by at most
// `extraBytes` beyond what it holds when it starts, and returns its exit
// code (-1 when it did not exit).
template <class Body>
int RunWithAddressSpaceLimit(std::size_t extraBytes, Body&& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto limit = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + extraBytes);
    const rlimit space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WorkerPoolTest, APoolComputesWithTheThreadsTheSystemGives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers map memory of their own for every thread they see start";
#endif
  // No room for another thread (but the stacks the C library keeps from
  // threads that ended), room for a few: the pool starts what it can and
  // every part of a job still runs once.
  for (std::size_t extra : {std::size_t{0}, std::size_t{2} << 20}) {
    SCOPED_TRACE(testing::Message() << extra << " bytes to spare");
    const int result = RunWithAddressSpaceLimit(extra, [extra] {
      WorkerPool pool(64);
      if (pool.Threads() < 1 || pool.Threads() >= 64) return 1;
      if (extra > 0 && pool.Threads() < 3) return 3;
      PartLog log(500);
      pool.Start(CountPart, &log, 500);
      pool.Wait();
      for (const std::atomic<int>& runs : log.runs) {
        if (runs.load() != 1) return 4;
      }
      return 0;
    });
    EXPECT_EQ(result, 0);
  }
}
#endif

// --- Conversions --------------------------------------------------------------

// Everything a conversion showed its caller, in order: callbacks as text,
// the bytes delivered, the result, and whether every callback came on the
// caller's thread.
struct Observed {
  std::vector<std::string> events;
  Bytes output;
  int32_t result = 0;
  bool callbacksOnCallersThread = true;

  bool operator==(const Observed&) const = default;
};

Observed* observed = nullptr;
std::thread::id callersThread;
const Bytes* streamInput = nullptr;
int32_t cancelFlag = 0;
int32_t cancelAtProgress = -1;  // sets cancelFlag in the call reporting this position

void NoteThread() {
  if (std::this_thread::get_id() != callersThread) observed->callbacksOnCallersThread = false;
}

void ObserveProgress(int32_t position, int32_t maximum, void*) {
  NoteThread();
  observed->events.push_back("progress " + std::to_string(position) + "/" +
                             std::to_string(maximum));
  if (position == cancelAtProgress) cancelFlag = 1;
}

int32_t ObserveRead(const void** data, int32_t offset, int32_t count) {
  NoteThread();
  observed->events.push_back("read " + std::to_string(offset) + "+" + std::to_string(count));
  *data = streamInput->data() + offset;
  return 0;
}

int32_t ObserveWrite(const void** data, int32_t count) {
  NoteThread();
  observed->events.push_back("write " + std::to_string(count));
  const auto* bytes = static_cast<const uint8_t*>(*data);
  observed->output.insert(observed->output.end(), bytes, bytes + count);
  return 0;
}

// A music-like test signal: a few sines and a little noise per channel.
std::vector<double> Signal(int32_t frames, int32_t channels) {
  std::vector<double> samples(static_cast<size_t>(frames) * channels);
  uint32_t noise = 12345;
  for (int32_t n = 0; n < frames; ++n) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      noise = noise * 1664525u + 1013904223u;
      samples[static_cast<size_t>(n) * channels + ch] =
          0.4 * std::sin(0.013 * n * (ch + 1)) + 0.2 * std::sin(0.31 * n + ch) +
          0.01 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    }
  }
  return samples;
}

enum class Mode { File, Memory, Stream };

struct Case {
  const char* name;
  Mode mode;
  int32_t channels;
  int32_t inputRate;
  double outputRate;
  int32_t bits;
  int32_t quality;
  int32_t frames;
  int32_t cancelAt;  // progress position whose call cancels, or -1
  // The callbacks' order, one letter each (progress, read, write), where a
  // case checks it; nullptr otherwise.
  const char* callbackOrder = nullptr;
};

std::string CallbackLetters(const std::vector<std::string>& events) {
  std::string letters;
  for (const std::string& event : events) letters += event.front();
  return letters;
}

class ThreadedConversionTest : public testing::Test {
 protected:
  // Runs one conversion with `threads` threads, the shared generator seeded
  // alike every time, and returns what it showed.
  Observed Convert(const Case& c, const std::string& threads) {
    ScopedThreadsSetting setting(threads);
    SharedRandomGenerator().Init(1802, 9373);
    Observed seen;
    observed = &seen;
    callersThread = std::this_thread::get_id();
    cancelFlag = 0;
    cancelAtProgress = c.cancelAt;
    const std::vector<double> samples = Signal(c.frames, c.channels);
    TSAMPLESOURCE source;
    source.Data = samples.data();
    source.SampleRate = c.inputRate;
    source.Bits = 64;
    source.Channels = c.channels;
    source.IsFloat = 1;
    source.Frames = c.frames;
    std::unique_ptr<TRESAMPLER> engine;
    const int32_t outputFrameBytes = c.bits / 8 * c.channels;
    const Bytes input = test::Float64(samples);
    switch (c.mode) {
      case Mode::File:
        test::WriteWav("in.wav", test::FloatFormat(64, c.channels, c.inputRate), input);
        engine = TRESAMPLER::Create("in.wav", "out.wav", 44100, c.bits, c.quality, 1, c.outputRate);
        break;
      case Mode::Memory:
        seen.output.assign(static_cast<size_t>(c.frames) * outputFrameBytes, 0xAB);
        engine = TRESAMPLER::CreateFromMemory(source, seen.output.data(), c.frames, c.outputRate,
                                              c.bits, c.quality);
        break;
      case Mode::Stream:
        streamInput = &input;
        source.Data = nullptr;
        engine = TRESAMPLER::CreateFromStream(source, c.outputRate, c.bits, c.quality, ObserveRead,
                                              ObserveWrite);
        break;
    }
    seen.result = engine->Process(&cancelFlag, ObserveProgress, nullptr);
    engine->Destroy();
    if (c.mode == Mode::File) seen.output = test::ReadFileBytes("out.wav");
    observed = nullptr;
    streamInput = nullptr;
    return seen;
  }

  ScopedStartUp startUp_;
  test::TempDir dir_;
};

TEST_F(ThreadedConversionTest, ManyThreadsShowTheCallerWhatOneThreadShows) {
  // Every conversion is long enough (65536 output frames and more) for the
  // worker threads to take part.
  const Case cases[] = {
      // Several output buffers; a block change inside most of them.
      {"stream, stereo, up, 16-bit", Mode::Stream, 2, 44100, 48000, 16, 2, 70000, -1},
      // Each output buffer needs four input blocks; a full buffer is written
      // and reported before the next block is read.
      {"stream, mono, down 4x, 24-bit", Mode::Stream, 1, 96000, 24000, 24, 1, 300000, -1,
       "prrrrwprrrrwprrrrwprrrrwprrrw"},
      {"memory, stereo, 64-bit", Mode::Memory, 2, 48000, 44100, 64, 4, 80000, -1},
      {"file, five channels, 16-bit", Mode::File, 5, 44100, 48000, 16, 0, 70000, -1},
      {"file, stereo, 32-bit float", Mode::File, 2, 22050, 44100, 32, 3, 40000, -1},
      // The progress call of the first full buffer cancels: the frames
      // placed after it are computed but never delivered.
      {"stream, cancelled by progress", Mode::Stream, 2, 44100, 48000, 16, 2, 70000, 16384},
      {"memory, cancelled by progress", Mode::Memory, 1, 44100, 48000, 16, 2, 70000, 32768},
      {"file, cancelled by the first call", Mode::File, 2, 44100, 48000, 24, 2, 70000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed one = Convert(c, "1");
    EXPECT_TRUE(one.callbacksOnCallersThread);
    ASSERT_FALSE(one.events.empty());
    if (c.callbackOrder != nullptr) {
      EXPECT_EQ(CallbackLetters(one.events), c.callbackOrder);
    }
    if (c.cancelAt >= 0) {
      EXPECT_EQ(one.result, c.cancelAt);
      EXPECT_EQ(one.events.back(), "progress " + std::to_string(c.cancelAt) + "/" +
                                       one.events.front().substr(one.events.front().find('/') + 1));
    }
    for (const char* threads : {"2", "3", "8"}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const Observed many = Convert(c, threads);
      EXPECT_TRUE(many.callbacksOnCallersThread);
      EXPECT_EQ(many.events, one.events);
      EXPECT_EQ(many.result, one.result);
      EXPECT_TRUE(many.output == one.output);
    }
  }
}

TEST_F(ThreadedConversionTest, AConversionTakesNoMoreThreadsThanTheMachineAndTheWorkCanUse) {
  const struct {
    int32_t frames;
    const char* setting;
    int32_t threads;  // 0: every hardware thread
  } cases[] = {
      {65535, "64", 1}, {65536, "64", 0}, {65536, "", 0}, {65536, "1", 1}, {200000, "2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, KVX_THREADS=" << c.setting);
    ScopedThreadsSetting setting(c.setting);
    const std::vector<double> samples = Signal(c.frames, 1);
    const TSAMPLESOURCE source{samples.data(), 44100, 64, 1, 1, c.frames};
    std::vector<double> output(static_cast<size_t>(c.frames));
    auto engine = TRESAMPLER::CreateFromMemory(source, output.data(), c.frames, 44100, 64, 0);
    const int32_t expected =
        std::min(c.threads == 0 ? HardwareThreads() : c.threads, std::min(HardwareThreads(), 16));
    EXPECT_EQ(engine->ComputeThreads(), expected);
    engine->Destroy();
  }
}

#ifndef _WIN32
// Under a limit on the address space that the table, the buffers and a few
// threads fit into, a conversion asking for 64 threads converts.
TEST_F(ThreadedConversionTest, SixtyFourThreadsAskedForConvertUnderAnAddressSpaceLimit) {
  const std::vector<double> samples = Signal(200000, 2);
  test::WriteWav("in.wav", test::FloatFormat(64, 2, 96000), test::Float64(samples));
  const int result = RunWithAddressSpaceLimit(std::size_t{120} << 20, [] {
    if (!test::SetProcessVariable("KVX_THREADS", "64")) return 1;
    try {
      RunConversion("in.wav", "out.wav", 44100, 16, 4, 1, 44100, nullptr, nullptr, nullptr);
    } catch (const std::exception&) {
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(test::ReadFileBytes("out.wav").size(), 44u + 4 * 91875);
}
#endif

}  // namespace
}  // namespace kvx
