// The push client's message box drawn in the window: messages sent by the dev
// server, the box opened and driven through the console as the headless app's
// is, each screen photographed and looked at where its view model puts things.
#include "GuiFixture.h"
#include "Screenshot.h"
#include "devserver/AdminClient.h"

namespace norva::test {
namespace {

using namespace std::chrono_literals;

bool green(const std::array<int, 3>& c) { return c[1] > c[0] + 20 && c[1] > c[2] + 50; }
bool grey(const std::array<int, 3>& c) {
  return std::abs(c[0] - c[1]) < 12 && std::abs(c[1] - c[2]) < 12 && c[0] < 140;
}

class MessageBoxTest : public GuiFixture {
 protected:
  // The app with its push client certified and the intro gone, every alert
  // answered with 确认.
  std::unique_ptr<GuiApp> certified() {
    auto app = launch("app", {"--auto-answer", "确认"});
    EXPECT_TRUE(app->waitFor("push callback: authorizePMS 000")) << app->transcript();
    EXPECT_TRUE(app->waitFor("screen closed: IntroViewController")) << app->transcript();
    return app;
  }

  void send(const Value& body) {
    auto answer = devserver::AdminClient(server_->baseUrl()).post("send", body);
    ASSERT_TRUE(answer.ok()) << answer.body << answer.error;
  }

  std::string shoot(GuiApp& app, const std::string& name) {
    auto file = (dir_ / (name + ".png")).string();
    EXPECT_TRUE(app.ask("screenshot " + file, "screenshot: " + file)) << app.transcript();
    return file;
  }

  // Rows of the band [top, bottom) holding some pixel near `colour`.
  static int rowsWith(const Shot& shot, int top, int bottom, std::array<int, 3> colour, int slack = 20) {
    int rows = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < shot.width(); x += 2)
        if (near(shot.at(x, y), colour, slack)) {
          ++rows;
          break;
        }
    return rows;
  }
};

TEST_F(MessageBoxTest, ListConversationBlackThemeAndCloseInTheWindow) {
  auto app = certified();
  send({{"all", true}, {"type", "T"}, {"group", "5"}, {"title", "诺瓦网购"},
        {"text", "新品上架 http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1002"}});
  send({{"all", true}, {"type", "T"}, {"group", "7"}, {"title", "今日特价"}, {"text", "今日特价：羊毛围巾"}});

  ASSERT_TRUE(app->ask("box", "box list: 2 groups")) << app->transcript();
  EXPECT_TRUE(app->printed("screen opened: PMSMessageBox"));
  EXPECT_FALSE(app->printed("(announced)"));

  // The list: the themed title bar over the window's top, two rows of text
  // on white under it, the rest of the list white (nothing of the page shows).
  Shot list(shoot(*app, "box-list"));
  ASSERT_TRUE(list.ok()) << list.why();
  EXPECT_TRUE(green(list.at(100, 10))) << rgb(list.at(100, 10));
  EXPECT_GT(list.colours(50, 190), 12u);  // titles, messages, times, badges
  EXPECT_EQ(list.colours(260, 560), 1u);
  EXPECT_TRUE(near(list.at(list.width() / 2, 400), {255, 255, 255}, 3)) << rgb(list.at(list.width() / 2, 400));
  // The bottom menu of the main page is covered.
  EXPECT_FALSE(near(list.at(10, list.height() - 10), {200, 16, 46}, 30));

  // A row tapped opens its conversation: a date line and bubbles drawn from
  // the themed bubble image on the conversation's grey.
  ASSERT_TRUE(app->ask("box tap 0", "box screens: box > conversation")) << app->transcript();
  ASSERT_TRUE(app->waitFor("box conversation rows: 2 (1 date lines)")) << app->transcript();
  Shot conversation(shoot(*app, "box-conversation"));
  ASSERT_TRUE(conversation.ok());
  EXPECT_TRUE(near(conversation.at(conversation.width() / 2, 500), {234, 234, 234}, 4))
      << rgb(conversation.at(conversation.width() / 2, 500));
  EXPECT_GT(rowsWith(conversation, 60, 300, {162, 201, 94}, 25), 40);  // the bubble's body

  // The theme chosen in the settings' pop-up re-skins the open screens: the
  // list's title bar is grey once back there.
  ASSERT_TRUE(app->ask("box back", "box screens: box")) << app->transcript();
  ASSERT_TRUE(app->ask("box settings", "box screens: box > settings")) << app->transcript();
  ASSERT_TRUE(app->ask("box theme", "box theme panel: open")) << app->transcript();
  Shot panel(shoot(*app, "box-theme-panel"));
  ASSERT_TRUE(panel.ok());
  // The dim over the settings, the white panel in the middle.
  EXPECT_TRUE(near(panel.at(60, panel.height() / 2), {250, 250, 250}, 12)) << rgb(panel.at(60, panel.height() / 2));
  EXPECT_LT(panel.at(5, panel.height() - 60)[0], 160) << rgb(panel.at(5, panel.height() - 60));
  ASSERT_TRUE(app->ask("box theme black", "box title: \"IN BOX\" PMS.bundle/images/black_header.png"))
      << app->transcript();
  ASSERT_TRUE(app->ask("box back", "box screens: box")) << app->transcript();
  Shot black(shoot(*app, "box-list-black"));
  ASSERT_TRUE(black.ok());
  EXPECT_TRUE(grey(black.at(100, 10))) << rgb(black.at(100, 10));

  // Closed, the page is back under nothing.
  ASSERT_TRUE(app->ask("box close", "screen closed: PMSMessageBox")) << app->transcript();
  Shot closed(shoot(*app, "box-closed"));
  ASSERT_TRUE(closed.ok());
  EXPECT_GT(closed.at(10, closed.height() - 10)[0], 150) << rgb(closed.at(10, closed.height() - 10));
  ASSERT_TRUE(app->ask("box state", "box state: hidden")) << app->transcript();
}

TEST_F(MessageBoxTest, BoxCommandsThatDoNotFitTheScreenFailWithAReason) {
  auto app = certified();
  ASSERT_TRUE(app->ask("box", "screen opened: PMSMessageBox")) << app->transcript();
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"box tap 99", "box: no such row"},
      {"box save", "box: save works in the image viewer"},
      {"box pull top", "box: pull top|bottom [D] works in a conversation"},
      {"box frobnicate", "box: unknown command: frobnicate"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(app->send(c.line)) << c.line;
    EXPECT_TRUE(app->waitFor(c.why, 10s)) << c.line << "\n" << app->transcript();
  }
  // The box is still there and answers.
  EXPECT_TRUE(app->ask("box state", "box state: shown (green), screens box")) << app->transcript();
}

}  // namespace
}  // namespace norva::test
