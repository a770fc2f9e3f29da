#include "engine/workerpool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace kvx {

namespace {

constexpr int32_t kMostThreads = 64;

}  // namespace

WorkerPool::WorkerPool(int32_t threads) {
  workers_.reserve(static_cast<size_t>(std::max(threads, 1) - 1));
  for (int32_t i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: compute with those there are
    }
  }
}

WorkerPool::~WorkerPool() {
  Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::Start(PartRoutine routine, void* context, int32_t parts) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A worker that woke late for the previous job may still be looking
    // for its parts: it leaves before the job changes under it.
    settled_.wait(lock, [this] { return busyWorkers_ == 0; });
    routine_ = routine;
    context_ = context;
    parts_ = parts;
    nextPart_.store(0, std::memory_order_relaxed);
    ++generation_;
    running_ = true;
  }
  if (!workers_.empty()) wake_.notify_all();
}

void WorkerPool::Wait() noexcept {
  if (!running_) return;
  TakeParts(routine_, context_, parts_);
  // Every part is taken now; those the workers took are done once no
  // worker is busy.
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this] { return busyWorkers_ == 0; });
  running_ = false;
}

void WorkerPool::WorkerLoop() {
  uint64_t seen = 0;
  for (;;) {
    PartRoutine routine;
    void* context;
    int32_t parts;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++busyWorkers_;
      routine = routine_;
      context = context_;
      parts = parts_;
    }
    TakeParts(routine, context, parts);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busyWorkers_ == 0) settled_.notify_all();
  }
}

void WorkerPool::TakeParts(PartRoutine routine, void* context, int32_t parts) noexcept {
  for (;;) {
    const int32_t index = nextPart_.fetch_add(1, std::memory_order_relaxed);
    if (index >= parts) return;
    routine(context, index);
  }
}

int32_t ConversionThreads() {
  if (const char* value = std::getenv("KVX_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && errno == 0 && count >= 1 && count <= kMostThreads) {
      return static_cast<int32_t>(count);
    }
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp<unsigned>(hardware, 1, kMostThreads));
}

}  // namespace kvx
