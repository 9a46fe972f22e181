// RunLoop: the main thread's loop. Everything the app does "on the main thread"
// runs as a task of this loop; timers (request time-outs, retry delays, the intro's
// close) are one-shot delayed tasks that can be cancelled.
//
// Owned by the host. post/postDelayed/cancel may be called from any thread; tasks
// always run on the loop's thread, in the order they became due (ties: in the
// order they were posted).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace norva {

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  using Duration = std::chrono::milliseconds;

  virtual ~RunLoop() = default;

  virtual void post(Task task) = 0;
  // Runs the task once after `delay`; the id cancels it while it has not run.
  virtual TimerId postDelayed(Duration delay, Task task) = 0;
  // True when the timer was pending and is now cancelled.
  virtual bool cancel(TimerId id) = 0;
  // True on the loop's own thread.
  virtual bool isLoopThread() const = 0;
  // The loop's monotonic time; virtual in tests.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

}  // namespace norva
