/*
 * Runs dispatched tasks one at a time, in order, on a thread the constructor starts. loop returns
 * only when stopping_ is set and the deque is empty, so the destructor's join waits for queued
 * tasks.
 */
#include "host/headless/ThreadWorkQueue.h"

#include <pthread.h>

namespace norva {

ThreadWorkQueue::ThreadWorkQueue(std::string name) : name_(std::move(name)), thread_([this] { loop(); }) {}

ThreadWorkQueue::~ThreadWorkQueue() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ThreadWorkQueue::dispatch(std::function<void()> task) {
  {
    MutexLock lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadWorkQueue::loop() {
  // Linux thread names hold at most 15 characters plus the terminator, hence the cut.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      while (!stopping_ && tasks_.empty()) cv_.wait(mu_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A background task must not take the process down; its owner logs failures.
    }
  }
}

}  // namespace norva
