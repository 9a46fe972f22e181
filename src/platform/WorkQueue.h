// WorkQueue: a serial background queue (store-version lookup, image-cache writes,
// crash and analytics work). Tasks run one at a time, in order, off the main
// thread; a task hands its result back with RunLoop::post.
//
// Owned by whoever created it (through Env::makeWorkQueue). dispatch is thread-safe.
// Destroying the queue runs the tasks already dispatched, then joins.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace norva {

class WorkQueue {
 public:
  virtual ~WorkQueue() = default;
  virtual void dispatch(std::function<void()> task) = 0;
};

}  // namespace norva
