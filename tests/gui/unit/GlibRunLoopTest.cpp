// The GLib run loop keeps the RunLoop's promises: order by due time (ties in
// posting order), cancellation, posts from other threads waking a quiet loop.
#include "host/gtk/GlibRunLoop.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <thread>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;

class GlibRunLoopTest : public ::testing::Test {
 protected:
  // context_ is declared before loop_, so it is created first and exists when loop_ is built on
  // it.
  GlibRunLoopTest() : context_(g_main_context_new()), loop_(context_) {}
  ~GlibRunLoopTest() override { g_main_context_unref(context_); }
  GMainContext* context_;
  GlibRunLoop loop_;
};

TEST_F(GlibRunLoopTest, TasksRunByDueTimeThenPostingOrder) {
  std::vector<int> order;
  // The due times are posted as 30 ms, 0, 0 and 10 ms, so running them in the order 1, 2, 3, 4
  // shows both the due-time order and the posting order for ties.
  loop_.postDelayed(30ms, [&] { order.push_back(4); });
  loop_.post([&] { order.push_back(1); });
  loop_.postDelayed(10ms, [&] { order.push_back(3); });
  loop_.post([&] { order.push_back(2); });
  ASSERT_TRUE(loop_.runUntil([&] { return order.size() == 4; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(GlibRunLoopTest, ACancelledTimerNeverRuns) {
  bool ran = false, later = false;
  auto id = loop_.postDelayed(10ms, [&] { ran = true; });
  EXPECT_TRUE(loop_.cancel(id));
  // Cancelling the same id a second time returns false.
  EXPECT_FALSE(loop_.cancel(id));
  // This later timer keeps runUntil going past the cancelled one's 10 ms due time, so a timer that
  // still fired would have set ran.
  loop_.postDelayed(40ms, [&] { later = true; });
  ASSERT_TRUE(loop_.runUntil([&] { return later; }, 5s));
  EXPECT_FALSE(ran);
}

TEST_F(GlibRunLoopTest, APostFromAnotherThreadWakesTheLoop) {
  bool ran = false;
  bool onLoop = false;
  std::thread other([&] {
    // The sleep lets runUntil start and go quiet first, so this post has to wake a waiting loop.
    std::this_thread::sleep_for(20ms);
    loop_.post([&] {
      ran = true;
      onLoop = loop_.isLoopThread();
    });
  });
  EXPECT_TRUE(loop_.runUntil([&] { return ran; }, 5s));
  other.join();
  EXPECT_TRUE(onLoop);
}

TEST_F(GlibRunLoopTest, ATaskThatRepostsItselfLetsOtherSourcesRun) {
  // A task flood must not starve the rest of the GLib context (GTK's drawing).
  int spins = 0;
  std::function<void()> spin = [&] {
    ++spins;
    // Each run posts itself again, so the loop's queue never empties.
    loop_.post(spin);
  };
  loop_.post(spin);
  bool idleRan = false;
  GSource* idle = g_idle_source_new();
  // At default priority, the idle source still has to get its turn while spin keeps posting.
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      idle, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &idleRan, nullptr);
  g_source_attach(idle, context_);
  g_source_unref(idle);
  EXPECT_TRUE(loop_.runUntil([&] { return idleRan; }, 5s));
  EXPECT_GT(spins, 0);
}

}  // namespace
}  // namespace norva
