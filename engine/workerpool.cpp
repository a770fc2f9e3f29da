#include "engine/workerpool.h"

// The workers are POSIX threads (winpthreads in the Windows build), since
// std::thread cannot be given a stack size.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace kvx {

namespace {

constexpr int32_t kMostThreads = 64;

}  // namespace

struct WorkerPool::Worker {
  pthread_t thread;
};

WorkerPool::WorkerPool(int32_t threads) {
  if (threads <= 1) return;
  workers_ = std::make_unique<Worker[]>(static_cast<size_t>(threads - 1));
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, WorkerStackBytes) == 0) {
    // When the system gives no more threads, the pool computes with those
    // there are.
    while (workerCount_ < threads - 1 &&
           pthread_create(&workers_[workerCount_].thread, &attributes, RunWorker, this) == 0) {
      ++workerCount_;
    }
  }
  pthread_attr_destroy(&attributes);
}

WorkerPool::~WorkerPool() {
  Wait();
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  for (int32_t i = 0; i < workerCount_; ++i) pthread_join(workers_[i].thread, nullptr);
}

void* WorkerPool::RunWorker(void* pool) {
  static_cast<WorkerPool*>(pool)->WorkerLoop();
  return nullptr;
}

void WorkerPool::Start(PartRoutine routine, void* context, int32_t parts) {
  {
    MutexLock lock(mutex_);
    // A worker that woke late for the previous job may still be looking
    // for its parts: it leaves before the job changes under it.
    while (busyWorkers_ != 0) settled_.Wait(mutex_);
    routine_ = routine;
    context_ = context;
    parts_ = parts;
    nextPart_.store(0, std::memory_order_relaxed);
    ++generation_;
    running_ = true;
  }
  if (workerCount_ > 0) wake_.NotifyAll();
}

void WorkerPool::Wait() noexcept {
  if (!running_) return;
  PartRoutine routine;
  void* context;
  int32_t parts;
  {
    MutexLock lock(mutex_);
    routine = routine_;
    context = context_;
    parts = parts_;
  }
  TakeParts(routine, context, parts);
  // Every part is taken now; those the workers took are done once no
  // worker is busy.
  MutexLock lock(mutex_);
  while (busyWorkers_ != 0) settled_.Wait(mutex_);
  running_ = false;
}

void WorkerPool::WorkerLoop() {
  uint64_t seen = 0;
  for (;;) {
    PartRoutine routine;
    void* context;
    int32_t parts;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && generation_ == seen) wake_.Wait(mutex_);
      if (stopping_) return;
      seen = generation_;
      ++busyWorkers_;
      routine = routine_;
      context = context_;
      parts = parts_;
    }
    TakeParts(routine, context, parts);
    MutexLock lock(mutex_);
    if (--busyWorkers_ == 0) settled_.NotifyAll();
  }
}

void WorkerPool::TakeParts(PartRoutine routine, void* context, int32_t parts) noexcept {
  for (;;) {
    const int32_t index = nextPart_.fetch_add(1, std::memory_order_relaxed);
    if (index >= parts) return;
    routine(context, index);
  }
}

int32_t HardwareThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp<unsigned>(hardware, 1, kMostThreads));
}

int32_t ConversionThreads() {
  const int32_t hardware = HardwareThreads();
  if (const char* value = std::getenv("KVX_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && errno == 0 && count >= 1 && count <= kMostThreads) {
      return std::min(static_cast<int32_t>(count), hardware);
    }
  }
  return hardware;
}

}  // namespace kvx
