// GlibRunLoop: the main-thread loop of the GTK host, on the GLib main context
// that GTK and WebKit already run. Tasks and timers live in one TimerQueue and
// are dispatched by a single GLib source, so they keep the order the RunLoop
// promises (by due time, ties in posting order) while GTK events interleave.
//
// Owned by the GTK host; construct it on the thread that runs the GLib main
// context. post/postDelayed/cancel are thread-safe (other threads wake the
// context); tasks run on the context's thread only.
#pragma once

#include "platform/RunLoop.h"
#include "platform/TimerQueue.h"

#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace norva {

class GlibRunLoop final : public RunLoop {
 public:
  // The default main context when none is given.
  explicit GlibRunLoop(GMainContext* context = nullptr);
  ~GlibRunLoop() override;
  GlibRunLoop(const GlibRunLoop&) = delete;
  GlibRunLoop& operator=(const GlibRunLoop&) = delete;

  void post(Task task) override;
  TimerId postDelayed(Duration delay, Task task) override;
  bool cancel(TimerId id) override;
  bool isLoopThread() const override { return std::this_thread::get_id() == thread_; }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }

  // Iterates the context until `done` answers true or `timeout` passes; true
  // when `done` was reached. For tests and start-up steps that must wait.
  bool runUntil(const std::function<bool()>& done, Duration timeout);
  size_t pendingCount() const;

  struct Source;

 private:
  friend struct Source;
  // Milliseconds until the next task is due; -1 when none is pending.
  int timeoutMs() const;
  bool hasDue() const;
  void dispatchDue();

  GMainContext* context_;
  GSource* source_ = nullptr;
  std::thread::id thread_;
  mutable std::mutex mu_;
  TimerQueue timers_;
};

}  // namespace norva
