// Mutex and MutexLock: std::mutex with the annotations clang's -Wthread-safety
// needs, so a field marked GUARDED_BY(mu_) cannot be touched without the lock in
// a clang build. Wait on a std::condition_variable_any with the Mutex itself, in a
// loop that re-checks the guarded condition under the lock:
//
//   MutexLock lock(mu_);
//   while (!ready_) cv_.wait(mu_);
//
// Any thread.
#pragma once

#include "base/ThreadAnnotations.h"

#include <mutex>

namespace norva {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// Holds the lock for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace norva
