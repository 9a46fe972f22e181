#include "host/headless/ThreadRunLoop.h"
#include "host/headless/ThreadWorkQueue.h"
#include "support/VirtualRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_FALSE(loop.cancel(cancelled));

  EXPECT_EQ(loop.runPending(), 1u);
  auto start = loop.now();
  loop.advance(29s);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "10s", "15s"}));
  EXPECT_EQ(loop.now() - start, 29s);
  loop.advance(1s);
  EXPECT_EQ(fired.back(), "30s");
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(VirtualRunLoop, EqualDueTimesRunInPostingOrder) {
  VirtualRunLoop loop;
  std::string order;
  for (char c : std::string("abcde")) loop.postDelayed(1s, [&order, c] { order += c; });
  loop.advance(1s);
  EXPECT_EQ(order, "abcde");
}

TEST(ThreadRunLoop, RunsPostsFromOtherThreadsAndHonoursCancel) {
  ThreadRunLoop loop;
  std::atomic<int> count{0};
  bool cancelledRan = false;
  auto id = loop.postDelayed(20ms, [&] { cancelledRan = true; });
  EXPECT_TRUE(loop.cancel(id));
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) loop.post([&] { ++count; });
  });
  poster.join();
  loop.postDelayed(40ms, [&] { loop.quit(); });
  loop.run();
  EXPECT_EQ(count.load(), 100);
  EXPECT_FALSE(cancelledRan);
}

TEST(ThreadWorkQueue, RunsSeriallyAndHandsResultsBackToTheLoop) {
  ThreadRunLoop loop;
  std::vector<int> results;
  {
    ThreadWorkQueue queue("test-queue");
    for (int i = 0; i < 50; ++i)
      queue.dispatch([&, i] { loop.post([&, i] { results.push_back(i); }); });
  }  // the destructor finishes dispatched work first
  EXPECT_TRUE(loop.runUntil([&] { return results.size() == 50; }, 5s));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i], i);
}

}  // namespace
}  // namespace norva
