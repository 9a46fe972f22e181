// `norva app` and `norva serve` as processes: how they end (quit with input
// still coming, SIGINT and SIGTERM), one instance per data folder, `app send`
// to a running app, and the dev server the app finds or starts by itself.
#include "CliRun.h"
#include "devserver/ServerState.h"
#include "host/headless/FilePreferences.h"
#include "support/DevServerFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace norva {
namespace {

namespace fs = std::filesystem;

class AppProcessTest : public test::DevServerFixture {
 protected:
  void SetUp() override {
    DevServerFixture::SetUp();
    scratch_ = dir_ / "scratch";
    fs::create_directories(scratch_);
  }
  fs::path script(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::vector<std::string> app(const fs::path& data, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"app", "--headless", "--data-dir", data.string(), "--dev-data-dir",
                                     (dir_ / "server").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  fs::path scratch_;
};

// Quitting while standard input still delivers lines: the console never
// outlives the app. Once crashed in most runs; several runs show it stays away.
TEST_F(AppProcessTest, QuitWhileStandardInputKeepsComing) {
  auto quit = script("quit.txt", "quit\n");
  const std::string command = "yes state 2>/dev/null | '" + std::string(NORVA_BINARY) + "' app --headless --data-dir '" +
                              (dir_ / "app").string() + "' --dev-data-dir '" + (dir_ / "server").string() +
                              "' --script '" + quit.string() + "' > /dev/null 2>&1";
  for (int i = 0; i < 8; ++i) {
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << "run " << i;  // 139 was a SIGSEGV
  }
}

// Ctrl-C and SIGTERM end the app through its termination step, which keeps the
// site's login cookies, and the process exits cleanly.
TEST_F(AppProcessTest, StopSignalsSaveTheLoginCookies) {
  auto login = script("login.txt",
                      "open https://m.norva.cn/member/LCLoginMem.norva\nsubmit 0 userId=kim password=x\n"
                      "follow 通知应用\n");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const fs::path data = dir_ / ("app-" + std::to_string(sig));
    test::NorvaProcess p(app(data, {"--auto-answer", "确认", "--script", login.string()}), scratch_ / "err");
    ASSERT_TRUE(p.waitFor("push callback: loginPMS 000")) << p.output() << test::readFile(scratch_ / "err");
    p.signal(sig);
    const bool quitting = p.waitFor(": quitting");
    if (!quitting) p.signal(SIGKILL);  // the signal was ignored; do not wait for ever
    auto r = p.wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(sig == SIGINT ? "signal SIGINT: quitting" : "signal SIGTERM: quitting"), std::string::npos)
        << r.out;

    NullLog quiet;
    FilePreferences prefs(data / "Data" / "preferences.cbor", quiet);
    auto cookies = prefs.getBytes("MkvrCookies");
    ASSERT_TRUE(cookies) << "the cookies were not saved";
    EXPECT_NE(std::string(cookies->begin(), cookies->end()).find("NVLOGIN"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "Data" / "control.sock"));
  }
}

TEST_F(AppProcessTest, OneAppPerDataFolderAndSendReachesIt) {
  const fs::path data = dir_ / "app";
  test::NorvaProcess first(app(data), scratch_ / "first.err");
  ASSERT_TRUE(first.waitFor("page finished: http://m.norva.cn/index.norva")) << first.output();

  auto second = test::runNorva(scratch_, app(data, {"--no-console"}));
  EXPECT_EQ(second.status, 3);
  EXPECT_NE(second.err.find("another norva app (pid " + std::to_string(first.pid()) + ")"), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("norva app send --data-dir"), std::string::npos);

  auto send = [&](std::vector<std::string> words) {
    std::vector<std::string> args = {"app", "send", "--data-dir", data.string()};
    args.insert(args.end(), words.begin(), words.end());
    return test::runNorva(scratch_, args);
  };
  auto ok = send({"state"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(first.waitFor("state: url=http://m.norva.cn/index.norva"));

  auto unknown = send({"frobnicate", "now"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("error: unknown command: frobnicate"), std::string::npos) << unknown.err;

  // Over 1 MiB in all: refused whole, nothing reaches the app.
  auto huge = send(std::vector<std::string>(10, "state" + std::string(110 * 1024, 'x')));
  EXPECT_EQ(huge.status, 2);
  EXPECT_NE(huge.err.find("longer than 1 MiB; nothing was sent"), std::string::npos) << huge.err;

  EXPECT_EQ(send({"quit"}).status, 0);
  if (!first.waitFor("> quit")) first.signal(SIGKILL);
  auto end = first.wait();
  // A sender's failed line is the sender's to report, not the session's.
  EXPECT_EQ(end.status, 0) << end.out;
  EXPECT_EQ(end.out.find("state" + std::string(64, 'x')), std::string::npos);
}

TEST_F(AppProcessTest, OneServerPerDataFolderAndToolsFindIt) {
  const fs::path data = dir_ / "serve";
  test::NorvaProcess serve({"serve", "--port", "0", "--data-dir", data.string()}, scratch_ / "serve.err");
  ASSERT_TRUE(serve.waitFor("norva serve: listening")) << test::readFile(scratch_ / "serve.err");
  auto state = devserver::readServerState(data);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pid, serve.pid());

  auto second = test::runNorva(scratch_, {"serve", "--port", "0", "--data-dir", data.string()});
  EXPECT_EQ(second.status, 3);
  EXPECT_NE(second.err.find("another dev server (pid " + std::to_string(serve.pid()) + ")"), std::string::npos)
      << second.err;

  auto status = test::runNorva(scratch_, {"serve", "devices", "--dev-data-dir", data.string()});
  EXPECT_EQ(status.status, 0) << status.err;

  // The app finds it from the folder alone: pages come from it.
  auto quit = script("quit.txt", "quit\n");
  auto r = test::runNorva(scratch_, {"app", "--headless", "--no-console", "--data-dir", (dir_ / "app").string(), "--dev-data-dir",
                                     data.string(), "--script", quit.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("page finished: http://m.norva.cn/index.norva"), std::string::npos) << r.out;

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait().status, 0);
  EXPECT_FALSE(devserver::readServerState(data)) << "server.json outlived the server";
}

// With no dev server anywhere, `norva app` runs one itself rather than failing
// every page after a long silence.
TEST_F(AppProcessTest, StartsTheEmbeddedDevServerWhenNoneAnswers) {
  const bool defaultPortTaken = devserver::probeServer("http://127.0.0.1:8470", std::chrono::seconds(2)).has_value();
  auto steps = script("state.txt", "state\n");
  const test::Env home = {{"HOME", (dir_ / "home").string()},
                          {"XDG_DATA_HOME", (dir_ / "home/data").string()},
                          {"XDG_CACHE_HOME", (dir_ / "home/cache").string()}};
  auto r = test::runNorva(scratch_,
                          {"app", "--headless", "--no-console", "--data-dir", (dir_ / "app").string(), "--script", steps.string()},
                          "", home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("state: url=http://m.norva.cn/index.norva"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("push callback: authorizePMS 000"), std::string::npos) << r.out;
  if (!defaultPortTaken) {
    EXPECT_NE(r.out.find("dev server: none was running"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "app" / "Data" / "devserver" / "server.json"));
}

}  // namespace
}  // namespace norva
