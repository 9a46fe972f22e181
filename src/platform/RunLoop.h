// RunLoop: the main thread's loop. Everything the app does "on the main thread"
// runs as a task of this loop; timers (request time-outs, retry delays, the intro's
// close) are one-shot delayed tasks that can be cancelled.
//
// Owned by the host. post/postDelayed/cancel may be called from any thread; tasks
// always run on the loop's thread, in the order they became due (ties: in the
// order they were posted).
//
// Classes that say "loop thread only" check it at their entry points with
// NORVA_ASSERT_LOOP_THREAD(loop): in debug builds a call from another thread stops
// the process at once with the operation's name, instead of racing quietly.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  // True where loop-only work may be done now: on the loop's thread, and, for a
  // loop that no thread runs yet, on the thread setting the app up.
  virtual bool mayDoLoopWork() const { return isLoopThread(); }
  // The loop's monotonic time; virtual in tests.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// Stops the process when loop-only work is done on another thread.
inline void assertLoopThread(const RunLoop& loop, const char* operation) {
  if (loop.mayDoLoopWork()) return;
  std::fprintf(stderr, "%s: a loop-only operation was called off the loop thread\n", operation);
  std::abort();
}

}  // namespace norva

#ifdef NDEBUG
#define NORVA_ASSERT_LOOP_THREAD(loop) static_cast<void>(0)
#else
#define NORVA_ASSERT_LOOP_THREAD(loop) ::norva::assertLoopThread((loop), __func__)
#endif
