// The console both hosts share, without an app: lines from the control socket
// run one at a time and each is answered with its outcome, an asynchronous
// command holds the next line until it tells its outcome (or its limit passes),
// the ready hook holds every line, script failures are counted, lines left when
// the app quits are answered as such, and stop signals quit (twice: at once).
#include "host/headless/CommandConsole.h"
#include "host/headless/ThreadRunLoop.h"
#include "base/Log.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;
using Result = CommandConsole::Result;
using Status = CommandConsole::SendOutcome::Status;

class CommandConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::makeTempDir("norva-console"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A console with a few commands of the test's own: `ok`, `fail WHY`,
  // `later MS` (tells its outcome after MS), `never` (tells none), `quit`.
  std::unique_ptr<CommandConsole> make(CommandConsole::Options options, std::function<bool()> ready = {}) {
    options.socketPath = (dir_ / "control.sock").string();
    CommandConsole::Hooks hooks;
    hooks.print = [this](const std::string& line) { record(line); };
    hooks.ready = std::move(ready);
    auto console = std::make_unique<CommandConsole>(loop_, log_, std::move(options), std::move(hooks));
    auto* c = console.get();
    c->add("ok", [this](const CommandLine&) -> Result {
      record("ran ok");
      return std::nullopt;
    });
    c->add("fail", [](const CommandLine& l) -> Result { return l.rest() + " failed"; });
    c->addAsync("later", [this](const CommandLine& l, CommandConsole::Finish finish) {
      record("later started");
      loop_.postDelayed(std::chrono::milliseconds(std::stoi(l.words.at(1))), [this, finish] {
        record("later done");
        finish(std::nullopt);
      });
    });
    c->addAsync("never", [](const CommandLine&, CommandConsole::Finish) {});
    c->add("quit", [this, c](const CommandLine&) -> Result {
      c->close();
      loop_.quit();
      return std::nullopt;
    });
    return console;
  }

  void record(const std::string& line) {
    std::lock_guard lock(mu_);
    events_.push_back(line);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::string socket() const { return (dir_ / "control.sock").string(); }

  std::filesystem::path dir_;
  NullLog log_;
  ThreadRunLoop loop_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(CommandConsoleTest, EachLineRunsInTurnAndIsAnsweredWithItsOutcome) {
  CommandConsole::Options o;
  o.asyncLimit = 300ms;
  auto console = make(o);
  console->start();
  std::thread loop([this] { loop_.run(); });

  // An empty line is no line (no answer); a note is one that does nothing.
  auto outcome = CommandConsole::send(socket(), "ok\nfail the test\nlater 50\nok\nnever\n\n# a note\nfrobnicate\nok");
  EXPECT_EQ(outcome.status, Status::Answered);
  EXPECT_EQ(outcome.answers, (std::vector<std::string>{"ok", "error: the test failed", "ok", "ok",
                                                       "error: no outcome after 300 ms", "ok",
                                                       "error: unknown command: frobnicate", "ok"}));
  EXPECT_FALSE(outcome.ok());
  EXPECT_TRUE(CommandConsole::send(socket(), "quit").ok());
  loop.join();
  console->stop();

  // The line after an asynchronous one waited for its outcome.
  auto seen = events();
  std::vector<std::string> order;
  for (const auto& e : seen)
    if (e == "> later 50" || e == "later done" || e == "> ok" || e == "> never") order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"> ok", "> later 50", "later done", "> ok", "> never", "> ok"}));
  // A sender's failed lines are the sender's to report, not the session's.
  EXPECT_EQ(console->failedLines(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(CommandConsoleTest, ScriptFailuresAreCountedAndTheScriptEndsWithQuit) {
  CommandConsole::Options o;
  o.quitWhenDone = true;
  auto console = make(o);
  for (const char* line : {"fail one", "ok", "   ", "# fail not", "frobnicate", "ok"}) console->enqueue(line);
  console->start();
  loop_.run();  // until the console runs out of lines and quits
  console->stop();
  EXPECT_EQ(console->failedLines(), 2);
  auto seen = events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "ran ok"), 2);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "unknown command: frobnicate"), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "> # fail not"), seen.end());
}

TEST_F(CommandConsoleTest, LinesWaitUntilTheAppIsReady) {
  bool ready = false;  // loop thread only
  auto console = make({}, [&] { return ready; });
  console->start();
  loop_.postDelayed(200ms, [&] {
    record("ready now");
    ready = true;
  });
  std::thread loop([this] { loop_.run(); });
  EXPECT_TRUE(CommandConsole::send(socket(), "ok").ok());
  EXPECT_TRUE(CommandConsole::send(socket(), "quit").ok());
  loop.join();
  console->stop();
  EXPECT_EQ(events().front(), "ready now");
}

TEST_F(CommandConsoleTest, LinesLeftWhenTheAppQuitsAreAnsweredSo) {
  auto console = make({});
  console->start();
  std::thread loop([this] { loop_.run(); });
  CommandConsole::SendOutcome outcome;
  std::thread sender([&] { outcome = CommandConsole::send(socket(), "ok\nquit\nok\nok"); });
  loop.join();  // the loop ends with "quit"; the lines after it never run
  console->stop();
  sender.join();
  EXPECT_EQ(outcome.status, Status::Answered);
  EXPECT_EQ(outcome.answers, (std::vector<std::string>{"ok", "ok", "error: the app quit before this line ran",
                                                       "error: the app quit before this line ran"}));
  auto seen = events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "ran ok"), 1);
}

TEST_F(CommandConsoleTest, AStopSignalQuitsThroughQuitAndASecondOneEndsTheProcess) {
  auto console = make({});
  console->start();
  console->stopSignal(SIGTERM);
  loop_.run();  // until "quit" ran
  console->stop();
  auto seen = events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "signal SIGTERM: quitting"), seen.end());

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto again = make({});
        again->stopSignal(SIGINT);
        again->stopSignal(SIGINT);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "second stop signal");
}

}  // namespace
}  // namespace norva
