/*
 * Tests the virtual run loop, whose clock moves only when advance is called. Posted tasks run
 * through runPending, delayed tasks fire in due-time order as advance moves the virtual time,
 * cancelled ones never fire, and equal due times keep their posting order. It also checks the
 * loop-thread rule: mayDoLoopWork is true only on the thread that made the loop, and the assertion
 * macro ends a debug build when called elsewhere.
 */
#include "support/VirtualRunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::VirtualRunLoop;

TEST(VirtualRunLoop, AdvancingFiresDueTimersInOrderAndSkipsCancelled) {
  VirtualRunLoop loop;
  std::vector<std::string> fired;
  loop.postDelayed(30s, [&] { fired.push_back("30s"); });
  auto cancelled = loop.postDelayed(10s, [&] { fired.push_back("cancelled"); });
  loop.postDelayed(10s, [&] {
    fired.push_back("10s");
    // A timer set from inside a timer counts from the virtual now.
    loop.postDelayed(5s, [&] { fired.push_back("15s"); });
  });
  loop.post([&] { fired.push_back("now"); });
  EXPECT_TRUE(loop.cancel(cancelled));
  // The second cancel finds nothing left to cancel.
  EXPECT_FALSE(loop.cancel(cancelled));

  // Only the immediate task ("now") runs here; delayed tasks wait for advance.
  EXPECT_EQ(loop.runPending(), 1u);
  auto start = loop.now();
  loop.advance(29s);
  // In 29 seconds the 10s timer fires, and the 5s timer it sets is due at 15s, still inside the
  // same advance; the 30s timer is not due yet.
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "10s", "15s"}));
  EXPECT_EQ(loop.now() - start, 29s);
  loop.advance(1s);
  EXPECT_EQ(fired.back(), "30s");
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(VirtualRunLoop, EqualDueTimesRunInPostingOrder) {
  VirtualRunLoop loop;
  std::string order;
  // c is captured by value so each task appends its own letter.
  for (char c : std::string("abcde")) loop.postDelayed(1s, [&order, c] { order += c; });
  loop.advance(1s);
  EXPECT_EQ(order, "abcde");
}

TEST(LoopThreadCheck, OnlyTheLoopsOwnThreadMayDoLoopWork) {
  VirtualRunLoop loop;
  EXPECT_TRUE(loop.mayDoLoopWork());
  bool elsewhere = true;
  std::thread([&] { elsewhere = loop.mayDoLoopWork(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(LoopThreadCheck, LoopOnlyWorkOffTheLoopThreadStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled into debug builds only";
#else
  // The threadsafe style runs the death test in a fresh child process, which this test needs
  // because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VirtualRunLoop loop;
  NORVA_ASSERT_LOOP_THREAD(loop);  // the loop's own thread passes
  // The second argument is matched as a regular expression against what the dying process writes
  // to stderr.
  EXPECT_DEATH(std::thread([&] { NORVA_ASSERT_LOOP_THREAD(loop); }).join(),
               ": a loop-only operation was called off the loop thread");
#endif
}

}  // namespace
}  // namespace norva
