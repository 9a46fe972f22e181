// The headless app against the dev server over real HTTP on loopback.
#include "devserver/AdminClient.h"
#include "devserver/DevServer.h"
#include "support/DevServerFixture.h"
#include "host/headless/HeadlessApp.h"
#include "shell/ViewController.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <mutex>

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

}  // namespace
}  // namespace norva
