#include "host/gtk/GlibRunLoop.h"

#include <glib.h>

#include <cmath>

namespace norva {
namespace {

// One burst of tasks gives way to GTK after this long, so a flood of posted
// work never freezes drawing and input.
constexpr auto kBurst = std::chrono::milliseconds(8);

}  // namespace

struct GlibRunLoop::Source {
  GSource base;
  GlibRunLoop* loop;

  static gboolean prepare(GSource* s, gint* timeout) {
    auto* self = reinterpret_cast<Source*>(s)->loop;
    *timeout = self->timeoutMs();
    return *timeout == 0;
  }
  static gboolean check(GSource* s) { return reinterpret_cast<Source*>(s)->loop->hasDue(); }
  static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(s)->loop->dispatchDue();
    return G_SOURCE_CONTINUE;
  }
};

namespace {
GSourceFuncs kFuncs = {GlibRunLoop::Source::prepare, GlibRunLoop::Source::check, GlibRunLoop::Source::dispatch,
                       nullptr, nullptr, nullptr};
}  // namespace

GlibRunLoop::GlibRunLoop(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      thread_(std::this_thread::get_id()) {
  source_ = g_source_new(&kFuncs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->loop = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "norva run loop");
  g_source_attach(source_, context_);
}

GlibRunLoop::~GlibRunLoop() {
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_context_unref(context_);
}

void GlibRunLoop::post(Task task) { postDelayed(Duration(0), std::move(task)); }

RunLoop::TimerId GlibRunLoop::postDelayed(Duration delay, Task task) {
  TimerId id;
  {
    std::lock_guard lock(mu_);
    id = timers_.add(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  // A sleeping context recomputes its timeout only when woken.
  if (!isLoopThread()) g_main_context_wakeup(context_);
  return id;
}

bool GlibRunLoop::cancel(TimerId id) {
  std::lock_guard lock(mu_);
  return timers_.cancel(id);
}

size_t GlibRunLoop::pendingCount() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

int GlibRunLoop::timeoutMs() const {
  std::lock_guard lock(mu_);
  auto next = timers_.nextDue();
  if (!next) return -1;
  auto left = std::chrono::duration<double, std::milli>(*next - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min(std::ceil(left), 1e9));
}

bool GlibRunLoop::hasDue() const {
  std::lock_guard lock(mu_);
  auto next = timers_.nextDue();
  return next && *next <= std::chrono::steady_clock::now();
}

void GlibRunLoop::dispatchDue() {
  auto start = std::chrono::steady_clock::now();
  // Tasks posted while this burst runs wait for the next one, so a task that
  // re-posts itself cannot keep GTK from running.
  auto limit = start;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mu_);
      auto due = timers_.popDue(limit);
      if (!due) return;
      task = std::move(due->second);
    }
    task();
    if (std::chrono::steady_clock::now() - start > kBurst) return;
  }
}

bool GlibRunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A timer that wakes the context at the deadline, so a quiet loop still ends.
  bool timedOut = false;
  TimerId guard = postDelayed(timeout, [&timedOut] { timedOut = true; });
  bool reached = done();
  while (!reached && !timedOut && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(context_, TRUE);
    reached = done();
  }
  cancel(guard);
  return reached;
}

}  // namespace norva
