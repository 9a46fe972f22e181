/*
 * Keeps all posted work as timers in one TimerQueue guarded by mu_, with post a timer of zero
 * delay; each enqueue and quit wakes the waiting loop through cv_. runOnce takes one due task out
 * under the lock and runs it with the lock released, so a task can itself post or cancel, which
 * take mu_.
 */
#include "host/headless/ThreadRunLoop.h"

#include <algorithm>

namespace norva {

void ThreadRunLoop::post(Task task) { postDelayed(Duration(0), std::move(task)); }

RunLoop::TimerId ThreadRunLoop::postDelayed(Duration delay, Task task) {
  MutexLock lock(mu_);
  TimerId id = timers_.add(std::chrono::steady_clock::now() + delay, std::move(task));
  cv_.notify_all();
  return id;
}

bool ThreadRunLoop::cancel(TimerId id) {
  MutexLock lock(mu_);
  return timers_.cancel(id);
}

bool ThreadRunLoop::isLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

bool ThreadRunLoop::mayDoLoopWork() const {
  const auto running = loopThread_.load();
  return running == std::this_thread::get_id() || (running == std::thread::id{} && builder_ == std::this_thread::get_id());
}

bool ThreadRunLoop::runOnce(std::chrono::steady_clock::time_point deadline) {
  Task task;
  {
    MutexLock lock(mu_);
    for (;;) {
      if (quit_) return false;
      auto now = std::chrono::steady_clock::now();
      if (auto due = timers_.popDue(now)) {
        task = std::move(due->second);
        break;
      }
      if (now >= deadline) return false;
      // Sleeps until the earlier of the deadline and the next timer; a post in the meantime wakes
      // it early.
      auto wake = std::min(deadline, timers_.nextDue().value_or(deadline));
      cv_.wait_until(mu_, wake);
    }
  }
  task();
  return true;
}

void ThreadRunLoop::run() {
  loopThread_ = std::this_thread::get_id();
  while (runOnce(std::chrono::steady_clock::time_point::max())) {
  }
  MutexLock lock(mu_);
  // Clearing quit_ lets the loop be run again after quit().
  quit_ = false;
}

bool ThreadRunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
  loopThread_ = std::this_thread::get_id();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // done is checked once before any task runs, so a condition already met returns true at once.
  bool reached = done();
  while (!reached && runOnce(deadline)) reached = done();
  MutexLock lock(mu_);
  quit_ = false;
  return reached;
}

void ThreadRunLoop::quit() {
  MutexLock lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

}  // namespace norva
