// VirtualRunLoop: a RunLoop on virtual time for tests. Nothing runs by itself:
// runPending() runs what is due now, advance(d) moves the clock forward and runs
// every timer that falls due on the way, in due order — so "times out after 30
// seconds" is tested without waiting. Single-threaded: call from the test thread
// (post from other threads is allowed; it runs at the next run/advance).
#pragma once

#include "base/Mutex.h"
#include "platform/RunLoop.h"
#include "platform/TimerQueue.h"

#include <thread>

namespace norva::test {

class VirtualRunLoop final : public RunLoop {
 public:
  void post(Task task) override;
  TimerId postDelayed(Duration delay, Task task) override;
  bool cancel(TimerId id) override;
  bool isLoopThread() const override { return std::this_thread::get_id() == owner_; }
  std::chrono::steady_clock::time_point now() const override;

  // Runs due tasks (and tasks they post for now) until none is due; the count run.
  size_t runPending();
  // Moves time forward by `d`, running timers in due order as their time comes.
  size_t advance(Duration d);
  // Advances to the next timer and runs it; false when nothing is scheduled.
  bool runNext();
  size_t pendingCount() const;

 private:
  bool popDue(std::chrono::steady_clock::time_point limit, Task& out);
  mutable Mutex mu_;
  TimerQueue timers_ GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point now_ GUARDED_BY(mu_){std::chrono::hours(1)};
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace norva::test
