// ThreadRunLoop: the real main-thread loop of the headless host. The thread that
// calls run() becomes the loop thread until quit(); before any thread has run it,
// the thread that built it does the app's loop work (start-up).
//
// Owned by the host. post/postDelayed/cancel/quit are thread-safe.
#pragma once

#include "base/Mutex.h"
#include "platform/RunLoop.h"
#include "platform/TimerQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <utility>

namespace norva {

class ThreadRunLoop final : public RunLoop {
 public:
  void post(Task task) override;
  TimerId postDelayed(Duration delay, Task task) override;
  bool cancel(TimerId id) override;
  bool isLoopThread() const override;
  bool mayDoLoopWork() const override;
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }

  // Runs tasks until quit() is called.
  void run();
  // Runs tasks until `done` answers true (checked after each task) or `timeout`
  // passes; true when `done` was reached. Handy for tools and tests.
  bool runUntil(const std::function<bool()>& done, Duration timeout);
  void quit();

 private:
  bool runOnce(std::chrono::steady_clock::time_point deadline);

  mutable Mutex mu_;
  std::condition_variable_any cv_;
  TimerQueue timers_ GUARDED_BY(mu_);
  bool quit_ GUARDED_BY(mu_) = false;
  std::atomic<std::thread::id> loopThread_{};
  const std::thread::id builder_ = std::this_thread::get_id();
};

}  // namespace norva
