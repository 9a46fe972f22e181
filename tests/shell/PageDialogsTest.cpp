/*
 * Checks how the page turns script dialogs and window requests into the app's own UI. Alerts,
 * confirms and text prompts become alerts recorded in t.ui, are answered by tapping a button, and
 * each completion is checked for the answer it receives. New-window requests and QR results must
 * load in the existing web view.
 */
#include "shell/ShellFixture.h"

namespace norva::shell {
namespace {

using test::ShellFixture;

class PageDialogsTest : public ShellFixture {};

TEST_F(PageDialogsTest, ScriptPanelsBecomeAlertsTitledWithThePageHost) {
  launch();
  t.ui.alerts.clear();
  int alertDone = 0;
  // The alert's title is the page's host rather than a fixed string.
  page().runJavaScriptAlertPanel(web(), "已加入购物车", [&] { ++alertDone; });
  ASSERT_EQ(t.ui.alerts.size(), 1u);
  EXPECT_EQ(t.ui.alerts[0].title, "m.norva.cn");
  EXPECT_EQ(t.ui.alerts[0].message, "已加入购物车");
  EXPECT_TRUE(t.ui.tap("关闭"));
  EXPECT_EQ(alertDone, 1);

  std::vector<bool> confirms;
  // The first button answers true and the cancel button false, and each panel gets exactly one
  // answer.
  for (const char* button : {"OK", "取消"}) {
    page().runJavaScriptConfirmPanel(web(), "删除？", [&](bool yes) { confirms.push_back(yes); });
    EXPECT_TRUE(t.ui.tap(button));
  }
  EXPECT_EQ(confirms, (std::vector<bool>{true, false}));

  std::vector<std::optional<std::string>> answers;
  for (const char* button : {"好", "取消"}) {
    // A text prompt swaps the roles: the prompt becomes the title and the host the message.
    page().runJavaScriptTextInputPanel(web(), "数量", "1", [&](auto text) { answers.push_back(text); });
    EXPECT_EQ(t.ui.alerts.back().title, "数量");
    EXPECT_EQ(t.ui.alerts.back().message, "m.norva.cn");
    // The same text is typed both times, yet cancelling still yields nullopt rather than the typed
    // text.
    EXPECT_TRUE(t.ui.tap(button, std::string("3")));
  }
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::string("3"), std::nullopt}));
}

TEST_F(PageDialogsTest, NewWindowRequestsLoadInTheSamePage) {
  launch();
  page().createWebView(web(), NavigationAction{URLRequest{"http://m.norva.cn/event/1.norva"},
                                               NavigationType::LinkActivated, false});
  settle();
  EXPECT_EQ(web().URL(), "http://m.norva.cn/event/1.norva");
}

TEST_F(PageDialogsTest, QrResultsOpenOnlyPlainHttpLinks) {
  launch();
  // Only the first code is a plain http link once trimmed. The https link, the plain text and the
  // empty string load nothing, so the URL stays at the first.
  for (const char* code : {"  HTTP://m.norva.cn/qr/1 \n", "https://m.norva.cn/qr/2", "not a link", ""}) {
    page().receiveZBarReaderData(code);
    settle();
  }
  EXPECT_EQ(web().URL(), "http://m.norva.cn/qr/1");  // the engine lower-cases schemes, as web engines do
}

}  // namespace
}  // namespace norva::shell
