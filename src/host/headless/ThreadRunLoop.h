// ThreadRunLoop: the real main-thread loop of the headless host. The thread that
// calls run() becomes the loop thread until quit().
//
// Owned by the host. post/postDelayed/cancel/quit are thread-safe.
#pragma once

#include "platform/RunLoop.h"
#include "platform/TimerQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace norva {

class ThreadRunLoop final : public RunLoop {
 public:
  void post(Task task) override;
  TimerId postDelayed(Duration delay, Task task) override;
  bool cancel(TimerId id) override;
  bool isLoopThread() const override;
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }

  // Runs tasks until quit() is called.
  void run();
  // Runs tasks until `done` answers true (checked after each task) or `timeout`
  // passes; true when `done` was reached. Handy for tools and tests.
  bool runUntil(const std::function<bool()>& done, Duration timeout);
  void quit();

 private:
  bool runOnce(std::chrono::steady_clock::time_point deadline);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  TimerQueue timers_;
  bool quit_ = false;
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace norva
