// The app killed (SIGKILL) while storing a batch: the file must stay consistent and
// the batch be either all there or not there at all.
#include "PageIntake.h"
#include "StoreFixture.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

namespace norva::test {
namespace {

constexpr int kBatch = 20;

// Runs `work` in a child process that reports through `signalFd` when it is ready
// to be killed, then kills it there.
void killMidway(const std::function<void(int signalFd)>& work, std::chrono::microseconds delay) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    work(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1) << "the child ended before it was ready";
  close(fds[0]);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed midway";
}

std::vector<Value> batch(int first, const std::string& code) {
  std::vector<Value> page;
  for (int i = 0; i < kBatch; ++i) page.push_back(message(std::to_string(first + i), code, "20240101120000"));
  return page;
}

void expectConsistent(const std::filesystem::path& dir) {
  RawDb raw(dir / "PMS_DB.db");
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  // Every stored batch is whole, and its group summary counts exactly its messages.
  for (const Value& g : raw.rows("SELECT G.MSG_CODE, G.NEW_MSG_CNT, COUNT(M._ID) AS N FROM TBL_MSG_GRP G "
                                 "LEFT JOIN TBL_MSG M ON M.MSG_CODE = G.MSG_CODE GROUP BY G.MSG_CODE")) {
    EXPECT_EQ(g["N"], std::to_string(kBatch)) << g.dump();
    EXPECT_EQ(g["NEW_MSG_CNT"], std::to_string(kBatch)) << g.dump();
  }
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM TBL_MSG WHERE MSG_CODE NOT IN (SELECT MSG_CODE FROM TBL_MSG_GRP)"), "0");
}

TEST(StoreCrashSafety, AKillInsideABatchLeavesItAbsent) {
  StoreCase s;
  ASSERT_TRUE(storePage(*s.db, batch(1, "1")));
  s.db.reset();  // the child opens its own connection

  killMidway([&](int ready) {
    MemoryPreferences prefs;
    NullLog log;
    pms::AppPushDatabase db(s.dir, prefs, log);
    db.transaction([&] {
      for (int i = 0; i < kBatch; ++i) {
        db.addMsg(message(std::to_string(100 + i), "2", "20240101120000"));
        if (i == kBatch / 2) {
          (void)!write(ready, "x", 1);
          for (;;) pause();
        }
      }
      return true;
    });
  }, std::chrono::microseconds(0));

  expectConsistent(s.dir);
  s.db = s.open();
  EXPECT_EQ(s.db->getMsgCodeListFromMsg(), Value(std::vector<std::string>(kBatch, "1")));
}

// Killed at assorted moments while storing batch after batch: only whole batches.
TEST(StoreCrashSafety, AKillAtAnyMomentLeavesOnlyWholeBatches) {
  StoreCase s;
  s.db.reset();
  int next = 1;
  for (int delayUs : {0, 300, 1000, 2500, 5000, 9000}) {
    SCOPED_TRACE("delay " + std::to_string(delayUs));
    killMidway([&](int ready) {
      MemoryPreferences prefs;
      NullLog log;
      pms::AppPushDatabase db(s.dir, prefs, log);
      for (int n = 0;; ++n) {
        // Each page is its own group, so a half-stored page would show.
        storePage(db, batch(next + n * kBatch, std::to_string(next + n * kBatch)));
        if (n == 0) (void)!write(ready, "x", 1);
      }
    }, std::chrono::microseconds(delayUs));
    expectConsistent(s.dir);
    next += 100000;
  }
  s.db = s.open();
  EXPECT_GT(s.db->getMsgCount(), 0);
}

}  // namespace
}  // namespace norva::test
