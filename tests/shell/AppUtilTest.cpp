/*
 * Tests the push-consent question and its answers in AppUtil, using a recorded test environment
 * and a fake host. Each test sets the stored consent state through CommonData, then either asks
 * the question or posts a notification, and runs the event loop where the alert is deferred. It
 * then checks the recorded alerts and toasts, the stored preferences, and the flags handed to
 * FakeHost. The fixture shares one TestEnv, so tests that loop over cases reset preferences,
 * alerts or toasts before each row to stop earlier rows leaking in.
 */
#include "shell/AppUtil.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

// Host double. The test sets its login and network answers, and it records each notification-flag
// call and counts each kept consent, so tests can assert what AppUtil handed over.
class FakeHost final : public AppUtilHost {
 public:
  bool bLogined() const override { return logined; }
  bool checkNetwork() override { return network; }
  // Each call appends its four flags in argument order, and tests compare whole arrays; a refusal,
  // for example, records {false, false, false, true}.
  void setNotiFlag(bool n, bool m, bool k, bool i) override { sent.push_back({n, m, k, i}); }
  void consentKept() override { ++kept; }
  bool logined = false;
  int kept = 0;
  // Starts online, so answers go straight to setNotiFlag unless a test sets this to false.
  bool network = true;
  std::vector<std::array<bool, 4>> sent;
};

// Members are built in declaration order: the environment first, then CommonData over its stores,
// then AppUtil over both and the host, so every reference exists when AppUtil is constructed.
class AppUtilTest : public ::testing::Test {
 protected:
  norva::test::TestEnv t;
  CommonData data{t.preferences, t.cookies, t.device, t.log};
  FakeHost host;
  AppUtil util{t.env(), data, host};
};

// When the question is asked: launch or login × pending × stored setting ×
// logout id × answered mark × server/local mismatch.
TEST_F(AppUtilTest, DecisionTable) {
  // One row per situation: the state before the call, plus the two expected results, whether an
  // alert appears and whether the pending mark is still set afterwards.
  struct Case {
    bool atLaunch;
    bool pending;
    std::optional<std::string> setting;
    std::optional<std::string> logoutId;
    bool answered;  // the identity "abc" has answered
    bool mismatch;
    bool asked;
    bool pendingAfter;
  };
  // Two rows traced: at launch with no stored setting, the question is asked and stays pending; at
  // login with setting Y, identity abc answered and a logout id of abc, nothing is asked and
  // pending is cleared.
  const Case cases[] = {
      {true, true, "Y", std::nullopt, true, false, true, true},
      {true, false, std::nullopt, std::nullopt, false, false, true, true},
      {true, false, "N", std::nullopt, false, false, false, false},
      {true, false, "Y", "abc", true, false, false, false},
      {false, true, "Y", std::nullopt, true, false, true, true},
      {false, false, "Y", "zzz", true, false, true, true},
      {false, false, "Y", "abc", true, false, false, false},
      {false, false, "Y", "", true, false, false, false},
      {false, false, "Y", std::nullopt, false, false, true, true},
      {false, false, "Y", std::nullopt, true, true, true, false},  // a mismatch always asks
      {false, false, "Y", std::nullopt, true, false, false, false},
  };
  for (const auto& c : cases) {
    // Labels any failure with the row's inputs; an absent setting or logout id prints as a dash.
    SCOPED_TRACE(testing::Message() << "launch=" << c.atLaunch << " pending=" << c.pending << " setting="
                                    << c.setting.value_or("-") << " logout=" << c.logoutId.value_or("-")
                                    << " answered=" << c.answered << " mismatch=" << c.mismatch);
    // Empties the whole preference store and the alert list, so each row starts clean and the
    // setters below write only what the row specifies.
    t.preferences.replaceAll(Value::object());
    t.ui.alerts.clear();
    data.setPushBannerOpen(c.pending);
    data.setPushSetting(c.setting);
    data.setLogoutUserId(c.logoutId);
    // The answered mark is only ever written for identity abc, the same identity passed at login
    // below, so the logout-id rows compare against it.
    if (c.answered) data.setShownPushBannerWithId(std::string("abc"));
    // At launch no identity is passed; at login the identity abc is.
    util.showPushBannerViewAtLaunch(c.atLaunch, c.atLaunch ? std::nullopt : std::optional<std::string>("abc"),
                                    c.mismatch);
    // The alert is raised from the loop rather than inside the call, so pending tasks must run
    // before the alerts are counted.
    t.loop.runPending();
    EXPECT_EQ(t.ui.alerts.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(data.getPushBanerOpen(), c.pendingAfter);
  }
}

TEST_F(AppUtilTest, TheQuestionAndItsAnswers) {
  util.showPushBannerViewAtLaunch(true, std::nullopt, false);
  EXPECT_TRUE(t.ui.alerts.empty());  // asked from the loop, after the launch finishes
  t.loop.runPending();
  ASSERT_EQ(t.ui.alerts.size(), 1u);
  const Alert& a = t.ui.alerts[0];
  EXPECT_EQ(a.title, "诺瓦网购");
  EXPECT_EQ(a.message, "诺瓦网购的顾客您好，我们想要给您发送推送通知.\n接收设置可以在通知栏里修改.");
  ASSERT_EQ(a.buttons.size(), 2u);
  EXPECT_EQ(a.buttons[0].title, "取消");
  EXPECT_EQ(a.buttons[1].title, "确认");
  // Confirming on an anonymous launch records the answer under the anonymous-user key, because no
  // identity was passed to the question.
  EXPECT_TRUE(t.ui.tap("确认"));
  EXPECT_EQ(t.preferences.getString("PUSH_SETTING"), "Y");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], (std::array<bool, 4>{true, true, true, true}));
  EXPECT_TRUE(t.preferences.getBool("ANONYMOUS_USER_NOT_LOGINED_2016"));
  EXPECT_FALSE(data.getPushBanerOpen());

  // A refusal posted later through changePushState overwrites the stored setting and sends a new
  // set of flags to the host.
  t.notifications.post("changePushState", Value(false));
  EXPECT_EQ(t.preferences.getString("PUSH_SETTING"), "N");
  EXPECT_EQ(host.sent.back(), (std::array<bool, 4>{false, false, false, true}));  // information stays on
}

TEST_F(AppUtilTest, ConfirmationToastForBothAnswersAndLoginStates) {
  struct Case {
    bool marketingOn;
    bool logined;
    const char* message;
  };
  const Case cases[] = {
      {true, false, "[诺瓦网购] 您在2016年 1月 5日 申请的同意接受营销通知已经处理成功"},
      {false, true, "[诺瓦网购] 您在2016年 1月 5日 申请的拒绝接受营销通知已处理成功."},
  };
  for (const auto& c : cases) {
    t.ui.toasts.clear();
    // Login state decides whether the toast carries the extra description line and whether the
    // answer is recorded under the user id.
    host.logined = c.logined;
    data.setUserId("abc");
    // The two answers differ in wording and in final punctuation, so the rows compare whole
    // messages rather than fragments.
    t.notifications.post("setFlagsPMSNotification", Value(c.marketingOn));
    ASSERT_EQ(t.ui.toasts.size(), 1u);
    EXPECT_EQ(t.ui.toasts[0].message, c.message);
    EXPECT_EQ(t.ui.toasts[0].description.has_value(), c.logined);
    if (c.logined) {
      EXPECT_EQ(*t.ui.toasts[0].description, "※ 本设置同时反映到本台终端上.");
      // Logged in, the answered mark is keyed by the user id set just above.
      EXPECT_TRUE(t.preferences.getBool("abc"));
    }
    // Both rows expect the same three-second duration, whatever the answer or login state.
    EXPECT_EQ(t.ui.toasts[0].durationSeconds, 3.0);
  }
}

// Offline, the answer is stored, marked unsent, handed to the host to send later,
// and confirmed as given — never as the opposite.
TEST_F(AppUtilTest, OfflineAnswerIsKeptAndConfirmedAsGiven) {
  // With the network down, the rows below expect no setNotiFlag call at all and exactly one
  // consentKept call per answer.
  host.network = false;
  struct Case {
    bool consent;
    const char* setting;
    const char* text;
  };
  const Case cases[] = {
      {true, "Y", "您在2016年 1月 5日 申请的同意接受营销通知已保存，将在连接服务器后生效."},
      {false, "N", "您在2016年 1月 5日 申请的拒绝接受营销通知已保存，将在连接服务器后生效."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    t.ui.toasts.clear();
    t.preferences.replaceAll(Value::object());
    // kept accumulates on the shared host across rows, so each row compares against its own
    // starting count.
    int keptBefore = host.kept;
    t.notifications.post("changePushState", Value(c.consent));
    EXPECT_EQ(t.preferences.getString("PUSH_SETTING"), c.setting);
    EXPECT_TRUE(data.getPushSettingUnsent());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(host.kept, keptBefore + 1);
    ASSERT_EQ(t.ui.toasts.size(), 1u);
    EXPECT_EQ(t.ui.toasts[0].message, std::string("[诺瓦网购] ") + c.text);
    EXPECT_TRUE(t.preferences.getBool("ANONYMOUS_USER_NOT_LOGINED_2016"));  // the question is closed
  }
}

// The confirmation follows what the server did with the answer.
TEST_F(AppUtilTest, ConfirmationSaysWhatTheServerDid) {
  // userInfo is the optional notification payload: with none the success text is shown, with kept
  // the saved-for-later text, and with deferred the success text but the question stays open.
  struct Case {
    Value userInfo;
    bool marketingOn;
    const char* text;
    bool closesTheQuestion;
  };
  const Case cases[] = {
      {Value(), true, "申请的同意接受营销通知已经处理成功", true},
      {Value{{"kept", true}}, true, "申请的同意接受营销通知已保存，将在连接服务器后生效.", true},
      {Value{{"kept", true}}, false, "申请的拒绝接受营销通知已保存，将在连接服务器后生效.", true},
      {Value{{"deferred", true}}, true, "申请的同意接受营销通知已经处理成功", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userInfo.dump());
    t.ui.toasts.clear();
    t.preferences.replaceAll(Value::object());
    // A null Value in the table means the notification is posted with no userInfo at all.
    t.notifications.post("setFlagsPMSNotification", Value(c.marketingOn),
                         c.userInfo.is_null() ? std::nullopt : std::optional<Value>(c.userInfo));
    ASSERT_EQ(t.ui.toasts.size(), 1u);
    // Only a fragment is matched, because the full message also carries a prefix and the formatted
    // day.
    EXPECT_NE(t.ui.toasts[0].message.find(c.text), std::string::npos) << t.ui.toasts[0].message;
    EXPECT_EQ(t.preferences.getBool("ANONYMOUS_USER_NOT_LOGINED_2016"), c.closesTheQuestion);
  }
}

}  // namespace
}  // namespace norva::shell
