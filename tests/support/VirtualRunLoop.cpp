#include "support/VirtualRunLoop.h"

namespace norva::test {

void VirtualRunLoop::post(Task task) { postDelayed(Duration(0), std::move(task)); }

RunLoop::TimerId VirtualRunLoop::postDelayed(Duration delay, Task task) {
  std::lock_guard lock(mu_);
  TimerId id = next_++;
  Key key{now_ + delay, id};
  tasks_.emplace(key, std::move(task));
  index_.emplace(id, key);
  return id;
}

bool VirtualRunLoop::cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  tasks_.erase(it->second);
  index_.erase(it);
  return true;
}

std::chrono::steady_clock::time_point VirtualRunLoop::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool VirtualRunLoop::popDue(std::chrono::steady_clock::time_point limit, Task& out) {
  std::lock_guard lock(mu_);
  if (tasks_.empty() || tasks_.begin()->first.first > limit) return false;
  auto it = tasks_.begin();
  if (it->first.first > now_) now_ = it->first.first;
  out = std::move(it->second);
  index_.erase(it->first.second);
  tasks_.erase(it);
  return true;
}

size_t VirtualRunLoop::runPending() {
  size_t n = 0;
  Task t;
  while (popDue(now(), t)) {
    t();
    ++n;
  }
  return n;
}

size_t VirtualRunLoop::advance(Duration d) {
  auto target = now() + d;
  size_t n = 0;
  Task t;
  while (popDue(target, t)) {
    t();
    ++n;
  }
  std::lock_guard lock(mu_);
  now_ = target;
  return n;
}

bool VirtualRunLoop::runNext() {
  Task t;
  if (!popDue(std::chrono::steady_clock::time_point::max(), t)) return false;
  t();
  return true;
}

size_t VirtualRunLoop::pendingCount() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace norva::test
