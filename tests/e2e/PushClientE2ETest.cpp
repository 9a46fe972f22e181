// The push client end to end: PMS on the headless host (curl, real run loop, file
// preferences, SQLite) against `norva serve` in-process on loopback, and against
// a hostile push server that speaks the envelope but sends what it likes.
#include "TestPaths.h"
#include "base/SqliteConnection.h"
#include "devserver/DevServer.h"
#include "host/headless/HeadlessHost.h"
#include "platform/Paths.h"
#include "pms/AppPushMainViewController.h"
#include "pms/PMS.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/network/PushApi.h"
#include "pms/secure/AppPushSecureDataUtil.h"
#include "support/LoopbackServer.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"
#include "support/host/DevServerFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

namespace norva::pms {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr char kFarFuture[] = "20991231235959";

// One app instance: host, push client and the callbacks it received.
struct App {
  App(const std::filesystem::path& dataDir, HeadlessOptions base) {
    base.dataDir = dataDir;
    base.printer = [](const std::string&) {};
    host = std::make_unique<HeadlessHost>(base);
    pms = std::make_unique<PMS>(host->env());
    delegate.authorizePMS = [this](const std::string& r) { events.push_back("authorize " + r); };
    delegate.loginPMS = [this](const std::string& r) { events.push_back("login " + r); };
    delegate.logoutPMS = [this](const std::string& r) { events.push_back("logout " + r); };
    delegate.readPMS = [this](const std::string& r) { events.push_back("read " + r); };
    pms->setPMSDelegate(&delegate);
    host->env().notifications.addObserver(
        api::kNewMessage, [this](const Notification&) { ++newMessageAnswers; }, this);
    host->env().notifications.addObserver(
        api::kDeviceCert, [this](const Notification&) { ++certAnswers; }, this);
  }
  ~App() {
    host->env().notifications.removeObserver(this);
    pms.reset();
  }
  // Runs the loop until the client has no request left.
  bool settle(RunLoop::Duration limit = 60s) {
    host->loop().post([] {});
    return host->loop().runUntil(
        [&] {
          return !pms->busy();
        },
        limit);
  }
  Preferences& prefs() { return host->env().preferences; }
  size_t stored() { return pms->loadMsgList(std::nullopt, std::nullopt, -1).size(); }

  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<PMS> pms;
  PMSDelegate delegate;
  Strings events;
  int newMessageAnswers = 0;
  int certAnswers = 0;
};

class PushClientE2E : public norva::test::DevServerFixture {
 protected:
  void TearDown() override {
    app_.reset();
    DevServerFixture::TearDown();
  }

  App& start() {
    app_ = std::make_unique<App>(dir_ / "app", hostOptions(dir_ / "app"));
    return *app_;
  }
  void send(const std::string& custId, int count, const std::string& group = "1") {
    for (int i = 0; i < count; ++i) {
      devserver::CampaignSpec spec;
      spec.title = "特价 " + std::to_string(i);
      spec.text = "今日特价 " + std::to_string(i);
      spec.groupCode = group;
      spec.expireDate = kFarFuture;
      std::string error;
      ASSERT_TRUE(server_->store().send(spec, devserver::Audience::Customer, custId, "20160105093000", &error))
          << error;
    }
  }

  std::string logText() {
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, logFile_)) > 0;) text.append(buffer, n);
    return text;
  }

  std::unique_ptr<App> app_;
};

TEST_F(PushClientE2E, FreshInstallCertifiesAndPagesThroughEverythingWaiting) {
  send("shopper01", 25, "1");
  send("shopper01", 15, "2");
  send("shopper01", 5, "3");
  App& app = start();
  EXPECT_FALSE(app.pms->authorize());  // no token, no identity yet
  ASSERT_TRUE(app.pms->setPushToken(Bytes{0xde, 0xad, 0xbe, 0xef}));
  ASSERT_TRUE(app.pms->setUserId(std::string("shopper01")));
  ASSERT_TRUE(app.pms->authorize());
  ASSERT_TRUE(app.settle());

  EXPECT_EQ(app.events, Strings{"authorize 000"});
  EXPECT_TRUE(app.pms->getCert());
  EXPECT_EQ(app.newMessageAnswers, 3);  // 20 + 20 + 5
  EXPECT_EQ(app.stored(), 45u);
  std::map<std::string, std::string> unread;
  for (const auto& g : app.pms->loadGrpList()) unread[g["MSG_CODE"]] = g["NEW_MSG_CNT"];
  EXPECT_EQ(unread, (std::map<std::string, std::string>{{"1", "25"}, {"2", "15"}, {"3", "5"}}));
  EXPECT_EQ(app.pms->getNewMessageCount(), 45);
  EXPECT_EQ(app.prefs().get(keys::kNewReceiveMessage),
            (Value{{"message", "You have new notification"}, {"count", "45"}}));
  EXPECT_EQ(app.prefs().getString(keys::kPushToken), "deadbeef");
}

TEST_F(PushClientE2E, LoginWithUserDataThenAnotherUserStartsCleanAndLogoutEmpties) {
  send("alice", 3);
  send("bob", 2);
  App& app = start();
  ASSERT_TRUE(app.pms->setPushToken(std::nullopt));
  ASSERT_TRUE(app.pms->authorize());
  ASSERT_TRUE(app.settle());

  app.pms->setUserId(std::string("alice"));
  app.pms->loginWithUserData(Value{{"data1", "M-1001"}});
  ASSERT_TRUE(app.settle());
  EXPECT_EQ(app.events, (Strings{"authorize 000", "login 000"}));
  EXPECT_EQ(app.stored(), 3u);
  EXPECT_EQ(app.prefs().getString(keys::kMktFlag), "Y");
  const Value devices = server_->store().devices();
  EXPECT_NE(devices.dump().find("M-1001"), std::string::npos);

  app.pms->setUserId(std::string("bob"));
  app.pms->login();
  EXPECT_EQ(app.stored(), 0u);  // alice's messages are gone before bob logs in
  ASSERT_TRUE(app.settle());
  EXPECT_EQ(app.events.back(), "login 000");
  EXPECT_EQ(app.stored(), 2u);

  app.pms->logout();
  ASSERT_TRUE(app.settle());
  EXPECT_EQ(app.events.back(), "logout 000");
  EXPECT_EQ(app.stored(), 0u);
  EXPECT_TRUE(app.pms->loadGrpList().empty());
  EXPECT_EQ(app.prefs().getString(keys::kUserId), "");
}

TEST_F(PushClientE2E, ReportsQueuedWhileTheServerIsDownDrainOnceAfterARestart) {
  send("carol", 3);
  {
    App& app = start();
    ASSERT_TRUE(app.pms->setPushToken(std::nullopt));
    ASSERT_TRUE(app.pms->setUserId(std::string("carol")));
    ASSERT_TRUE(app.pms->authorize());
    ASSERT_TRUE(app.settle());
    ASSERT_EQ(app.stored(), 3u);

    server_->faults().add(devserver::Fault{devserver::Fault::Kind::Http500, 20});
    app.pms->readMsgId("1");
    app.pms->readMsgArr(Value::array({"2"}));
    EXPECT_EQ(app.pms->clickMsgProcess(URLRequest{"http://m.norva.cn/mobile/pushLink.norva?||700001||1||T||http://m.norva.cn/viewMain.norva"}),
              "http://m.norva.cn/viewMain.norva");
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.pms->controller()->readQueueLength(), 2u);
    EXPECT_EQ(app.pms->controller()->clickQueueLength(), 1u);
    app_.reset();  // the app is closed
  }
  server_->faults().clear();
  EXPECT_TRUE(server_->store().reports("read").empty());

  App& again = start();  // a new process on the same data folder
  EXPECT_EQ(again.pms->controller()->readQueueLength(), 2u);
  ASSERT_TRUE(again.pms->authorize());
  ASSERT_TRUE(again.settle());
  again.pms->enterForeground();  // a second flush finds nothing left
  ASSERT_TRUE(again.settle());
  EXPECT_EQ(again.pms->controller()->readQueueLength(), 0u);
  EXPECT_EQ(again.pms->controller()->clickQueueLength(), 0u);
  EXPECT_EQ(server_->store().reports("read").size(), 2u);
  EXPECT_EQ(server_->store().reports("click").size(), 1u);
  EXPECT_EQ(again.pms->getNewMessageCount(), 1);
}

TEST_F(PushClientE2E, SessionEndingDuringTheFetchIsCuredAndTheFetchCompletes) {
  send("dave", 45);
  App& app = start();
  ASSERT_TRUE(app.pms->setPushToken(std::nullopt));
  ASSERT_TRUE(app.pms->setUserId(std::string("dave")));
  bool expired = false;
  app.host->env().notifications.addObserver(api::kNewMessage, [&](const Notification&) {
    if (!expired) expired = server_->store().expireSessions(std::nullopt) > 0;
  });
  ASSERT_TRUE(app.pms->authorize());
  ASSERT_TRUE(app.settle());
  EXPECT_TRUE(expired);
  EXPECT_EQ(app.certAnswers, 2);
  EXPECT_EQ(app.stored(), 45u);
  EXPECT_TRUE(app.pms->getCert());
}

// `norva push` as a child process whose log the test reads as it comes.
class PushProcess {
 public:
  explicit PushProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    log_ = fds[0];
  }
  ~PushProcess() {
    if (pid_ > 0) kill();
    if (log_ >= 0) close(log_);
  }
  bool started() const { return pid_ > 0; }
  // Reads the child's log until `lines` lines holding `text` have passed; false
  // when the child ended first.
  bool waitFor(const std::string& text, int lines) {
    while (lines > 0) {
      const size_t at = pending_.find('\n');
      if (at != std::string::npos) {
        if (pending_.substr(0, at).find(text) != std::string::npos) --lines;
        pending_.erase(0, at + 1);
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(log_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // SIGKILL, then reaps the child; true when it was still running.
  bool kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Lets the child finish; its exit status.
  int wait() {
    char buffer[4096];
    while (read(log_, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int log_ = -1;
  std::string pending_;
};

// A fresh install killed (SIGKILL) again and again during its first catch-up of
// 3,000 messages — before the first page, while a page is taken in, between
// pages — keeps a sound store after every kill, and one fetch afterwards has
// every message exactly once: the catch-up goes on below where it stopped.
TEST_F(PushClientE2E, CatchUpKilledTwentyTimesEndsWithEveryMessageOnce) {
  // The server commits each of the 3,000 messages on its own; its files go to a
  // memory file system where there is one, as waiting for the disk 3,000 times
  // is no part of this test. The client's data stays on the disk.
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path serverDir = std::filesystem::is_directory(shm) && access(shm.c_str(), W_OK) == 0
                                              ? shm / ("norva-e2e-" + std::to_string(getpid()))
                                              : dir_ / "server-of-the-catch-up";
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{serverDir};
  devserver::DevServerOptions options;
  options.dataDir = serverDir;
  options.httpPort = 0;
  options.httpsPort.reset();
  devserver::DevServer server(options, serverLog_);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;

  const std::filesystem::path data = dir_ / "killed";
  const std::vector<std::string> push = {NORVA_BINARY,  "push", "--api-url", server.baseUrl() + "/pms",
                                         "--data-dir", data.string(), "--timeout", "60"};
  auto command = [&](const std::string& name) {
    auto args = push;
    args.push_back(name);
    return args;
  };
  {
    PushProcess first(command("authorize"));  // nothing waits yet; the device is known now
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.wait(), 0);
  }
  const Value devices = server.store().devices();
  ASSERT_EQ(devices.size(), 1u) << devices.dump();
  const std::string uuid = devices[0].value("uuid", "");
  std::set<std::string> sent;
  for (int i = 0; i < 3000; ++i) {
    devserver::CampaignSpec spec;
    spec.title = "第" + std::to_string(i) + "条";
    spec.groupCode = std::to_string(1 + i % 7);
    spec.expireDate = kFarFuture;
    auto result = server.store().send(spec, devserver::Audience::Device, uuid, "20160105093000", &error);
    ASSERT_TRUE(result) << error;
    sent.insert(result->userMsgIds.begin(), result->userMsgIds.end());
  }
  ASSERT_EQ(sent.size(), 3000u);

  const auto file = Paths::resolve(data).documents / "PMS_DB.db";
  auto look = [&](const std::string& sql) {
    std::string text;
    SqliteConnection db(file);
    db.query(sql, {}, [&](const SqlRow& r) {
      text += (text.empty() ? "" : ",") + r.text(0);
      return true;
    });
    return text;
  };

  std::mt19937 random(20240611);
  int midway = 0;
  for (int round = 0; round < 20; ++round) {
    // Pages to let through, then up to 3 ms more, so the kill lands anywhere
    // from the certification to the commit of a page and the note of its ids.
    const int pages = std::uniform_int_distribution<int>(0, 12)(random);
    const auto extra = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(pages) + " pages + " +
                 std::to_string(extra.count()) + " us");
    PushProcess child(command("fetch"));
    ASSERT_TRUE(child.started());
    if (pages == 0 || child.waitFor("PMS Network done : PMS_API_NEW_MESSAGE", pages)) {
      std::this_thread::sleep_for(extra);
      child.kill();
    } else {
      child.wait();  // it finished first
    }
    ASSERT_EQ(look("PRAGMA integrity_check"), "ok");
    const int stored = std::stoi(look("SELECT COUNT(*) FROM TBL_MSG"));
    ASSERT_EQ(look("SELECT COUNT(DISTINCT MSG_ID) FROM TBL_MSG"), std::to_string(stored));
    if (stored > 0 && stored < 3000) ++midway;
  }
  EXPECT_GT(midway, 0);

  PushProcess last(command("fetch"));
  ASSERT_EQ(last.wait(), 0);
  EXPECT_EQ(look("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(look("SELECT COUNT(*) FROM TBL_MSG"), "3000");
  std::set<std::string> stored;
  {
    SqliteConnection db(file);
    db.query("SELECT MSG_ID FROM TBL_MSG", {}, [&](const SqlRow& r) {
      stored.insert(r.text(0));
      return true;
    });
  }
  EXPECT_EQ(stored, sent);
  EXPECT_EQ(look("SELECT SUM(NEW_MSG_CNT) FROM TBL_MSG_GRP"), "3000");
}

// A push server that seals whatever the test wants it to say.
class HostileServer {
 public:
  explicit HostileServer(std::function<Value(int page)> newMsg) : secure_(log_), newMsg_(std::move(newMsg)) {
    server_.server().Post(R"(/pms/(\w+)\.m)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string endpoint = req.matches[1];
      Value answer = {{"code", "000"}};
      std::optional<std::string_view> key = kKey;
      if (endpoint == "deviceCert") {
        answer = {{"code", "000"}, {"encKey", kKey}, {"appUserId", "1"}, {"newMsgCnt", 7}, {"notiFlag", true}};
        key = std::nullopt;
      } else if (endpoint == "newMsg") {
        answer = newMsg_(++pages);
      }
      res.set_content(secure_.enCipherStr(answer.dump(), key, false).value_or(""), "text/plain");
    });
  }
  std::string url() const { return server_.url("/pms"); }
  std::atomic<int> pages{0};

 private:
  static constexpr char kKey[] = "HOSTILEKEY000001";
  NullLog log_;
  AppPushSecureDataUtil secure_;
  std::function<Value(int)> newMsg_;
  norva::test::LoopbackServer server_;
};

TEST_F(PushClientE2E, HostileServerCannotCrashTheClientOrDoubleTheStore) {
  Value page = Value::array();
  for (int i = 1; i <= 10000; ++i) {
    Value m = {{"userMsgId", std::to_string(i)}, {"msgGrpCd", std::to_string(i % 7)}, {"expireDate", kFarFuture},
               {"readYn", "N"}, {"regDate", "20160105093000"}, {"msgType", "T"}};
    if (i % 10 == 0) m["userMsgId"] = "q'" + std::to_string(i) + "\"x";
    if (i % 11 == 0) m["msgGrpCd"] = "g'); DROP TABLE TBL_MSG; --";
    if (i % 13 == 0) m.erase("regDate");
    if (i % 17 == 0) m["pushTitle"] = Value::array({1, 2});
    if (i % 19 == 0) m["readYn"] = 1;
    if (i % 23 == 0) m["msgType"] = "H";
    if (i == 5) m["msgText"] = std::string(4 * 1024 * 1024, 'x');
    page.push_back(m);
  }
  page.push_back(page[0]);  // and one twice
  page.push_back("not a message");
  HostileServer hostile([&](int n) -> Value {
    if (n <= 2) return {{"code", "000"}, {"msgs", page}};  // the same huge page twice
    if (n == 3) return {{"code", "000"}, {"msgs", {{"userMsgId", 1}}}, {"pageInfo", "?"}};
    return {{"code", 0}, {"msgs", "none"}};
  });
  HeadlessOptions h;
  h.useDevServer = false;
  h.infoOverrides["PMSApiUrl"] = hostile.url();
  h.logStream = logFile_;
  app_ = std::make_unique<App>(dir_ / "hostile", h);
  App& app = *app_;
  ASSERT_TRUE(app.pms->setPushToken(std::nullopt));
  ASSERT_TRUE(app.pms->authorize());
  ASSERT_TRUE(app.settle(120s));
  EXPECT_EQ(app.events, Strings{"authorize 000"});
  // The same full page a second time brings nothing older: the fetch stops there
  // instead of paging on for ever, and says so.
  EXPECT_EQ(hostile.pages.load(), 2);
  EXPECT_NE(logText().find("PMS newMsg P : page 2 brought nothing older, the fetch stops"), std::string::npos);
  EXPECT_EQ(app.pms->controller()->olderCatchUp(), "1");
  // The next fetch asks for newer messages (a lone duplicate), then goes on below
  // the catch-up's lowest id and meets an answer whose code is a number.
  app.pms->enterForeground();
  ASSERT_TRUE(app.settle(120s));
  EXPECT_EQ(hostile.pages.load(), 4);

  const Value messages = app.pms->loadMsgList(std::nullopt, std::nullopt, -1);
  std::set<std::string> ids;
  for (const auto& m : messages) ids.insert(m["MSG_ID"].get<std::string>());
  EXPECT_EQ(messages.size(), 10000u);
  EXPECT_EQ(ids.size(), messages.size());
  // Every stored message has its group.
  std::set<std::string> codes;
  for (const auto& g : app.pms->loadGrpList()) codes.insert(g["MSG_CODE"].get<std::string>());
  for (const auto& m : messages) EXPECT_TRUE(codes.count(m["MSG_CODE"].get<std::string>())) << m["MSG_CODE"];
  EXPECT_EQ(app.pms->database().getMsgList(std::nullopt, -1).size(), 10000u);
  EXPECT_TRUE(app.pms->database().isMsg(std::string("WHERE MSG_ID = 'q''10\"x'")));
}

}  // namespace
}  // namespace norva::pms
