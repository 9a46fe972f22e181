#include "host/headless/ThreadRunLoop.h"

namespace norva {

void ThreadRunLoop::post(Task task) { postDelayed(Duration(0), std::move(task)); }

RunLoop::TimerId ThreadRunLoop::postDelayed(Duration delay, Task task) {
  std::lock_guard lock(mu_);
  TimerId id = next_++;
  Key key{std::chrono::steady_clock::now() + delay, id};
  tasks_.emplace(key, std::move(task));
  index_.emplace(id, key);
  cv_.notify_all();
  return id;
}

bool ThreadRunLoop::cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  tasks_.erase(it->second);
  index_.erase(it);
  return true;
}

bool ThreadRunLoop::isLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

bool ThreadRunLoop::runOnce(std::chrono::steady_clock::time_point deadline) {
  Task task;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      if (quit_) return false;
      auto now = std::chrono::steady_clock::now();
      if (!tasks_.empty() && tasks_.begin()->first.first <= now) break;
      if (now >= deadline) return false;
      auto wake = deadline;
      if (!tasks_.empty() && tasks_.begin()->first.first < wake) wake = tasks_.begin()->first.first;
      cv_.wait_until(lock, wake);
    }
    auto it = tasks_.begin();
    task = std::move(it->second);
    index_.erase(it->first.second);
    tasks_.erase(it);
  }
  task();
  return true;
}

void ThreadRunLoop::run() {
  loopThread_ = std::this_thread::get_id();
  while (runOnce(std::chrono::steady_clock::time_point::max())) {
  }
  std::lock_guard lock(mu_);
  quit_ = false;
}

bool ThreadRunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
  loopThread_ = std::this_thread::get_id();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool reached = done();
  while (!reached && runOnce(deadline)) reached = done();
  std::lock_guard lock(mu_);
  quit_ = false;
  return reached;
}

void ThreadRunLoop::quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

}  // namespace norva
