// ThreadWorkQueue: a serial background queue on its own thread.
//
// Owned by whoever created it. dispatch is thread-safe. The destructor runs the
// tasks already dispatched, then joins the thread.
#pragma once

#include "base/Mutex.h"
#include "platform/WorkQueue.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace norva {

class ThreadWorkQueue final : public WorkQueue {
 public:
  explicit ThreadWorkQueue(std::string name);
  ~ThreadWorkQueue() override;
  void dispatch(std::function<void()> task) override;

 private:
  void loop();
  std::string name_;
  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace norva
