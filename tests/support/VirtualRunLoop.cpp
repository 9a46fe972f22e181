/*
 * Keeps virtual time in now_ and tasks in timers_, both under mu_. Time moves only in popDue and
 * advance, and each task runs after the lock is released, so it can post more.
 */
#include "support/VirtualRunLoop.h"

namespace norva::test {

void VirtualRunLoop::post(Task task) { postDelayed(Duration(0), std::move(task)); }

RunLoop::TimerId VirtualRunLoop::postDelayed(Duration delay, Task task) {
  MutexLock lock(mu_);
  return timers_.add(now_ + delay, std::move(task));
}

bool VirtualRunLoop::cancel(TimerId id) {
  MutexLock lock(mu_);
  return timers_.cancel(id);
}

std::chrono::steady_clock::time_point VirtualRunLoop::now() const {
  MutexLock lock(mu_);
  return now_;
}

bool VirtualRunLoop::popDue(std::chrono::steady_clock::time_point limit, Task& out) {
  MutexLock lock(mu_);
  auto due = timers_.popDue(limit);
  if (!due) return false;
  // Time never moves back: an overdue task runs at the current now_.
  if (due->first > now_) now_ = due->first;
  out = std::move(due->second);
  return true;
}

size_t VirtualRunLoop::runPending() {
  size_t n = 0;
  Task t;
  // now() is read on each turn, so zero-delay tasks posted by a task also run, while later ones
  // wait.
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
  MutexLock lock(mu_);
  // Set after the loop, so time ends at target even when no task was due that late.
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
  MutexLock lock(mu_);
  return timers_.size();
}

}  // namespace norva::test
