// The headless app against the dev server over real HTTP on loopback.
#include "devserver/AdminClient.h"
#include "devserver/DevServer.h"
#include "host/headless/HeadlessApp.h"
#include "shell/ViewController.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"
#include "support/host/DevServerFixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace norva {
namespace {

class AppE2ETest : public test::DevServerFixture {
 protected:
  // Runs the app on the script; answers every alert with 确认; returns its narration.
  std::vector<std::string> run(std::vector<std::string> script, std::function<void(HeadlessApp&)> inspect = {}) {
    HeadlessAppOptions o;
    o.host = hostOptions(dir_ / "app");
    o.autoAnswer = "确认";
    o.readConsole = false;
    o.controlSocket = false;
    o.quitAfterScript = true;
    script.push_back("inspect");
    o.script = std::move(script);
    std::vector<std::string> lines;
    o.output = [&](const std::string& l) { lines.push_back(l); };
    {
      HeadlessApp app(std::move(o));
      app.addCommand("inspect", [&](const std::string&) {
        if (inspect) inspect(app);
      });
      EXPECT_EQ(app.run(), 0);
    }
    return lines;
  }

  static bool has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

};

TEST_F(AppE2ETest, LaunchesLoadsTheStartPageAndIdentifiesItself) {
  std::string myPage;
  auto lines = run({"menu MyPage"}, [&](HeadlessApp& app) { myPage = app.page()->html(); });
  EXPECT_TRUE(has(lines, "page finished: http://m.norva.cn/index.norva"));
  EXPECT_TRUE(has(lines, "push callback: authorizePMS 000"));
  // The site sees the shop's user agent, identity first, the bare "talk/" last.
  auto at = myPage.find("本机标识：");
  ASSERT_NE(at, std::string::npos);
  std::string agent = myPage.substr(at, myPage.find("</p>", at) - at);
  EXPECT_NE(agent.find(" UDID/"), std::string::npos) << agent;
  EXPECT_NE(agent.find(" MBL_APP_VER_VAL/2.1 MBL_OS_VER_NM/"), std::string::npos) << agent;
  EXPECT_NE(agent.find(" MARKET_NAME/AppleChina MACH_KND_CD/iphone MBL_APP_ID/mkvr001 talk/"), std::string::npos);
}

TEST_F(AppE2ETest, LoginCookiesAndStoreVersionSurviveARestart) {
  run({"open https://m.norva.cn/member/LCLoginMem.norva", "submit 0 userId=kim password=x", "follow 通知应用"});
  std::string myPage;
  std::optional<std::string> storeVersion;
  auto lines = run({"menu MyPage"}, [&](HeadlessApp& app) {
    myPage = app.page()->html();
    storeVersion = app.host().env().preferences.getString("STORE_VERSION");
  });
  EXPECT_NE(myPage.find("会员：kim"), std::string::npos);  // the site still knows us after the restart
  EXPECT_EQ(storeVersion, "2.1");
}

TEST_F(AppE2ETest, MenuStatesAcrossTheDemoPages) {
  auto lines = run({"open http://m.norva.cn/viewMain.norva", "state", "menu Basket", "state",
                    "open http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1002", "state",
                    "open http://www.example.com/", "state"});
  std::vector<std::string> menus;
  for (const auto& l : lines)
    if (l.rfind("state: menu=", 0) == 0) menus.push_back(l.substr(0, l.find(" logo=")));
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(menus[0], "state: menu=shown type=0 back=no");
  EXPECT_EQ(menus[1], "state: menu=shown type=1 back=no");
  EXPECT_EQ(menus[2], "state: menu=hidden type=2 back=no");
  EXPECT_EQ(menus[3], "state: menu=shown type=1 back=yes");
}

TEST_F(AppE2ETest, PushWhileOpenAndATrackedClickReachTheServer) {
  run({"open https://m.norva.cn/member/LCLoginMem.norva", "submit 0 userId=lee password=x", "follow 通知应用"});
  devserver::AdminClient admin(server_->baseUrl());
  auto sent = admin.post("send", Value{{"custId", "lee"}, {"text", "到货通知"}}).json();
  ASSERT_TRUE(sent && sent->contains("payload"));
  std::string payload = (*sent)["payload"].dump();
  auto lines = run({"push " + payload, "follow 推送消息链接"});
  EXPECT_TRUE(has(lines, "alert [100] 诺瓦网购: 到货通知"));
  EXPECT_TRUE(has(lines, "page finished: http://m.norva.cn/viewMain.norva"));
  auto clicks = admin.get("reports?kind=click").json();
  ASSERT_TRUE(clicks && clicks->is_array());
  EXPECT_FALSE(clicks->empty());
}

TEST_F(AppE2ETest, LaunchFromANotificationOpensItsPageAfterTheStartPage) {
  HeadlessAppOptions o;
  std::vector<std::string> lines;
  o.host = hostOptions(dir_ / "app2");
  o.launchNotification = Value{{"aps", {{"alert", "x"}}}, {"i", "1"}, {"l", "http://m.norva.cn/event/event.norva"}};
  o.readConsole = false;
  o.controlSocket = false;
  o.quitAfterScript = true;
  o.autoAnswer = "确认";
  o.output = [&](const std::string& l) { lines.push_back(l); };
  HeadlessApp app(std::move(o));
  EXPECT_EQ(app.run(), 0);
  // The start page is asked for first; the landing page follows at once (and
  // takes its place, as a second load does in any engine).
  std::vector<std::string> navigations;
  for (const auto& l : lines)
    if (l.rfind("navigation allowed: ", 0) == 0) navigations.push_back(l);
  ASSERT_GE(navigations.size(), 3u);
  EXPECT_NE(navigations[navigations.size() - 2].find("/index.norva"), std::string::npos);
  EXPECT_NE(navigations.back().find("/event/event.norva"), std::string::npos);
  EXPECT_TRUE(has(lines, "page finished: http://m.norva.cn/event/event.norva"));
  EXPECT_FALSE(has(lines, "alert [100]"));
}

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client that connects to the control socket and then says nothing must not
// hold up quit (the app once waited for it to hang up).
TEST_F(AppE2ETest, AnIdleControlClientDoesNotHoldUpQuit) {
  HeadlessAppOptions o;
  o.host = hostOptions(dir_ / "idle");
  o.readConsole = false;
  o.quitAfterScript = true;
  o.output = [](const std::string&) {};
  int client = -1;
  {
    HeadlessApp app(std::move(o));
    app.addCommand("connect", [&](const std::string&) {
      client = connectTo(HeadlessApp::controlSocketPath(app.host().paths()));
    });
    app.enqueue("connect");
    app.enqueue("sleep 300");  // the app accepts it meanwhile
    app.enqueue("quit");
    EXPECT_EQ(app.run(), 0);
  }
  ASSERT_GE(client, 0);
  char byte;
  EXPECT_EQ(::read(client, &byte, 1), 0);  // the app closed its side on the way out
  ::close(client);
}

// Commands sent to a running app run in turn and their outcome goes back to the
// sender; a command over 1 MiB is refused whole and never runs.
TEST_F(AppE2ETest, ControlSocketAnswersEachCommandWithItsOutcome) {
  HeadlessAppOptions o;
  o.host = hostOptions(dir_ / "socket");
  o.readConsole = false;
  std::vector<std::string> lines;
  std::mutex mu;
  o.output = [&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  };
  HeadlessApp app(std::move(o));
  std::promise<void> ready;
  app.addCommand("ready", [&](const std::string&) { ready.set_value(); });
  app.enqueue("ready");
  const std::string path = HeadlessApp::controlSocketPath(app.host().paths());

  using Status = HeadlessApp::SendOutcome::Status;
  std::thread sender([&] {
    ready.get_future().wait();
    auto state = HeadlessApp::sendToControlSocket(path, "state");
    EXPECT_EQ(state.status, Status::Answered);
    EXPECT_EQ(state.answers, std::vector<std::string>{"ok"});
    EXPECT_TRUE(state.ok());

    auto two = HeadlessApp::sendToControlSocket(path, "frobnicate\nsleep abc\nwait");
    EXPECT_EQ(two.answers, (std::vector<std::string>{"error: unknown command: frobnicate",
                                                      "error: usage: sleep MS (0 to 86400000)", "ok"}));
    EXPECT_FALSE(two.ok());

    EXPECT_EQ(HeadlessApp::sendToControlSocket(path, std::string(HeadlessApp::kMaxCommandBytes + 1, 'x')).status,
              Status::TooLong);
    // A sender that does not keep to the limit itself is refused by the app.
    int fd = connectTo(path);
    std::string huge = "say " + std::string(HeadlessApp::kMaxCommandBytes + 100, 'y');
    for (size_t off = 0; off < huge.size();) {
      ssize_t n = ::send(fd, huge.data() + off, huge.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer, "refused: a command over 1 MiB is not taken\n");

    EXPECT_TRUE(HeadlessApp::sendToControlSocket(path, "quit").ok());
  });
  EXPECT_EQ(app.run(), 0);  // failures of a sender's lines are the sender's
  sender.join();
  EXPECT_TRUE(has(lines, "state: url=http://m.norva.cn/index.norva"));
  EXPECT_TRUE(has(lines, "control socket: a command over 1 MiB was refused"));
  EXPECT_FALSE(has(lines, "yyyyyyyy"));
}

}  // namespace
}  // namespace norva
