// WorkerPool: threads made once per conversion engine that share out the
// parts of one job (a block's planned frames, split into runs, or a run of
// table rows to build) with the thread that owns the pool. The owner starts a
// job, may do work of its own meanwhile (writing the previous block), then
// joins in and waits until every part is done. Nothing is allocated after
// the pool is made, and the owner's thread is the only one that ever leaves
// the pool's parts: every callback of a conversion stays on it.
//
// The workers run on small stacks (WorkerStackBytes), so that many of them
// fit into a limited address space; a worker the system refuses is simply
// not there, and the pool computes with the threads it has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/threadannotations.h"

namespace kvx {

// The stack of each worker thread: what the parts need (a row of the table
// under construction, a batch of frames) with a wide margin.
inline constexpr std::size_t WorkerStackBytes = std::size_t{256} << 10;

class WorkerPool {
 public:
  // One part of a job: routine(context, index) for index 0 .. parts-1, in
  // any order and on any of the pool's threads. Must not throw.
  using PartRoutine = void (*)(void* context, int32_t index);

  // A pool of `threads` computing threads in all, the owner's included, so
  // threads - 1 are started (fewer when the system refuses more).
  // Requires: threads >= 1.
  explicit WorkerPool(int32_t threads);
  // Waits for a running job, then stops and joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int32_t Threads() const { return workerCount_ + 1; }

  // Starts a job and returns at once; with no other thread (Threads() == 1)
  // the parts wait for Wait. Requires: no job running (Wait called since the
  // last Start), parts >= 0; `context` stays valid until Wait returns.
  void Start(PartRoutine routine, void* context, int32_t parts);
  // Computes the running job's parts left over on the calling thread, then
  // waits until the other threads are done with theirs. Returns at once
  // when no job runs.
  void Wait() noexcept;

 private:
  struct Worker;
  static void* RunWorker(void* pool);
  void WorkerLoop();
  // Takes parts of a job until none is left.
  void TakeParts(PartRoutine routine, void* context, int32_t parts) noexcept;

  Mutex mutex_;
  CondVar wake_;                                    // a job started, or the pool stops
  CondVar settled_;                                 // the last busy worker left its parts
  uint64_t generation_ KVX_GUARDED_BY(mutex_) = 0;  // counts the jobs started
  bool stopping_ KVX_GUARDED_BY(mutex_) = false;
  int32_t busyWorkers_ KVX_GUARDED_BY(mutex_) = 0;  // workers taking parts
  // The owner started a job and has not waited for it; the owner's thread
  // alone reads and writes it.
  bool running_ = false;

  // The current job; written by Start, only while no worker takes parts,
  // and copied by each worker.
  PartRoutine routine_ KVX_GUARDED_BY(mutex_) = nullptr;
  void* context_ KVX_GUARDED_BY(mutex_) = nullptr;
  int32_t parts_ KVX_GUARDED_BY(mutex_) = 0;
  std::atomic<int32_t> nextPart_{0};

  std::unique_ptr<Worker[]> workers_;  // the threads started, workerCount_ of them
  int32_t workerCount_ = 0;
};

// The hardware threads of the machine: at least 1, at most 64.
int32_t HardwareThreads();

// The number of threads one conversion may compute with: the environment
// variable KVX_THREADS when it holds a whole number from 1 to 64 (1: the
// conversion runs on the caller's thread alone), otherwise the hardware
// threads; never more than the hardware threads. Read at every call.
int32_t ConversionThreads();

}  // namespace kvx
