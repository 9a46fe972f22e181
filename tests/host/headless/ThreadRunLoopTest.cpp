#include "host/headless/ThreadRunLoop.h"
#include "host/headless/ThreadWorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;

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

// Start-up runs on the thread that built the loop before any thread runs it; once
// a thread runs the loop, only that thread may do its work.
TEST(ThreadRunLoop, LoopWorkBelongsToTheBuilderUntilAThreadRunsIt) {
  ThreadRunLoop loop;
  auto elsewhere = [&] {
    bool may = true;
    std::thread([&] { may = loop.mayDoLoopWork(); }).join();
    return may;
  };
  EXPECT_TRUE(loop.mayDoLoopWork());
  EXPECT_FALSE(loop.isLoopThread());
  EXPECT_FALSE(elsewhere());

  std::atomic<bool> runnerMay{false}, builderMay{true};
  std::thread runner([&] {
    loop.post([&] {
      runnerMay = loop.mayDoLoopWork() && loop.isLoopThread();
      loop.quit();
    });
    loop.run();
  });
  runner.join();
  builderMay = loop.mayDoLoopWork();
  EXPECT_TRUE(runnerMay.load());
  EXPECT_FALSE(builderMay.load());
}

}  // namespace
}  // namespace norva
