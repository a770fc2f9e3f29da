// Thread-safety annotations and the mutex they know.
//
// Clang's -Wthread-safety checks, while compiling, that a member marked
// KVX_GUARDED_BY(m) is touched only with `m` held and that a function marked
// KVX_REQUIRES(m) is called only with it. Other compilers see nothing: the
// macros expand to nothing there. The standard mutex carries no annotations,
// so the code that wants checking uses Mutex, MutexLock and CondVar below.
#pragma once

#include <cassert>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KVX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVX_THREAD_ANNOTATION(x)
#endif

#define KVX_CAPABILITY(name) KVX_THREAD_ANNOTATION(capability(name))
#define KVX_SCOPED_CAPABILITY KVX_THREAD_ANNOTATION(scoped_lockable)
#define KVX_GUARDED_BY(x) KVX_THREAD_ANNOTATION(guarded_by(x))
#define KVX_PT_GUARDED_BY(x) KVX_THREAD_ANNOTATION(pt_guarded_by(x))
#define KVX_REQUIRES(...) KVX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KVX_REQUIRES_SHARED(...) KVX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define KVX_ACQUIRE(...) KVX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KVX_RELEASE(...) KVX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KVX_ASSERT_CAPABILITY(x) KVX_THREAD_ANNOTATION(assert_capability(x))
#define KVX_ASSERT_SHARED_CAPABILITY(x) KVX_THREAD_ANNOTATION(assert_shared_capability(x))

namespace kvx {

class CondVar;

// std::mutex with the annotations.
class KVX_CAPABILITY("mutex") Mutex {
 public:
  void Lock() KVX_ACQUIRE() { mutex_.lock(); }
  void Unlock() KVX_RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class KVX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KVX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() KVX_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// std::condition_variable waiting on a Mutex. Waits may wake spuriously:
// callers wait in a loop on their condition.
class CondVar {
 public:
  // Releases `mutex`, sleeps until notified, and holds `mutex` again.
  void Wait(Mutex& mutex) KVX_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

// State that one thread owns and lends, read only, to other threads for a
// job, with no lock: the owner hands it over by Lend before the job starts
// and takes it back by Reclaim after every thread has finished the job.
// The analysis checks the owner's side (nothing touches the state between
// Lend and Reclaim); the flag behind the assertions checks both sides when
// assertions are on. The flag changes only while no job runs, and the job's
// start and end order it against the other threads.
class KVX_CAPABILITY("hand-over") HandOver {
 public:
  // Requires: not lent.
  void Lend() KVX_RELEASE() {
    assert(!lent_ && "the state is lent already");
    lent_ = true;
  }
  // Called once the job has ended on every thread. Lent or not.
  void Reclaim() KVX_ASSERT_CAPABILITY(this) { lent_ = false; }
  // On the owner's thread: the state is not lent.
  void AssertOwned() const KVX_ASSERT_CAPABILITY(this) {
    assert(!lent_ && "the state is touched while other threads read it");
  }
  // On a thread of the job: the state is lent, so nobody writes it.
  void AssertLent() const KVX_ASSERT_SHARED_CAPABILITY(this) {
    assert(lent_ && "the state is read outside a job");
  }

 private:
  bool lent_ = false;
};

}  // namespace kvx
