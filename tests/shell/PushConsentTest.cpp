// The consent answer on its way to the push server: kept while it cannot be sent,
// sent once the push client is authorised (also after a restart), retried while
// the server does not apply it, and confirmed for what really happened.
#include "pms/FakePushServer.h"
#include "shell/ShellFixture.h"

namespace norva::shell {
namespace {

using test::ShellFixture;

constexpr char kKeptYes[] = "申请的同意接受营销通知已保存，将在连接服务器后生效.";
constexpr char kAppliedYes[] = "申请的同意接受营销通知已经处理成功";

class PushConsentTest : public ShellFixture {
 protected:
  // Launches against the shop, then lets the push server answer everything.
  void launchWithPushServer() {
    launch();
    push = std::make_unique<pms::test::FakePushServer>(t);
  }
  void authorise() {
    t.remote.registered = true;
    t.remote.delegate->didRegisterForRemoteNotifications(Bytes{0x01, 0xAB});
    settle();
  }
  std::string lastToast() const { return t.ui.toasts.empty() ? "" : t.ui.toasts.back().message; }
  bool toastSays(const char* text) const { return lastToast().find(text) != std::string::npos; }
  std::vector<std::string> sentMarketingFlags() const {
    std::vector<std::string> out;
    for (const auto& c : push->callsTo("setConfig")) out.push_back(c.body.value("mktFlag", "?"));
    return out;
  }

  std::unique_ptr<pms::test::FakePushServer> push;
};

TEST_F(PushConsentTest, AnswerGivenBeforeAuthorisationIsSentOnceAuthorisedEvenAfterARestart) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "with a restart in between" : "in one run");
    t.preferences.replaceAll(Value::object());
    t.ui.toasts.clear();
    app.reset();
    launchWithPushServer();
    ASSERT_TRUE(t.ui.tap("确认"));  // the first launch's question, before any authorisation
    settle();
    EXPECT_EQ(t.preferences.getString("PUSH_SETTING"), "Y");
    EXPECT_TRUE(app->commonData().getPushSettingUnsent());
    EXPECT_TRUE(toastSays(kKeptYes)) << lastToast();  // confirmed as given, and as not yet applied
    EXPECT_TRUE(sentMarketingFlags().empty());
    if (restart) {
      app.reset();
      push.reset();
      launchWithPushServer();
    }
    authorise();
    EXPECT_TRUE(app->state().isPMSAuthorize);
    EXPECT_EQ(sentMarketingFlags(), std::vector<std::string>{"Y"});
    EXPECT_FALSE(app->commonData().getPushSettingUnsent());
    EXPECT_TRUE(app->pms()->getMktFlag());
    EXPECT_TRUE(toastSays(kAppliedYes)) << lastToast();
    // Settled: a later authorisation sends nothing again.
    authorise();
    EXPECT_EQ(sentMarketingFlags().size(), 1u);
  }
}

TEST_F(PushConsentTest, AnswerTheServerDoesNotApplyIsKeptAndRetried) {
  launchWithPushServer();
  authorise();
  ASSERT_TRUE(app->state().isPMSAuthorize);
  int failures = 2;
  push->on("setConfig", [&](const Value& body) -> std::optional<Value> {
    if (failures-- > 0) return Value{{"code", "500"}};
    return Value{{"code", "000"}, {"notiFlag", "Y"}, {"msgFlag", "Y"}, {"mktFlag", body.value("mktFlag", "N")},
                 {"infoFlag", "Y"}};
  });
  ASSERT_TRUE(t.ui.tap("确认"));
  settle();
  // Told the server failed: the answer is kept and said to be, not "processed".
  EXPECT_EQ(sentMarketingFlags().size(), 1u);
  EXPECT_TRUE(app->commonData().getPushSettingUnsent());
  EXPECT_TRUE(toastSays(kKeptYes)) << lastToast();
  size_t toasts = t.ui.toasts.size();
  // Retried later, quietly while it keeps failing, with longer pauses.
  t.loop.advance(AppDelegate::kConsentRetryFirst);
  settle();
  EXPECT_EQ(sentMarketingFlags().size(), 2u);
  EXPECT_EQ(t.ui.toasts.size(), toasts);
  t.loop.advance(AppDelegate::kConsentRetryFirst);
  settle();
  EXPECT_EQ(sentMarketingFlags().size(), 2u);  // the second pause is longer
  t.loop.advance(AppDelegate::kConsentRetryFirst);
  settle();
  EXPECT_EQ(sentMarketingFlags(), (std::vector<std::string>{"Y", "Y", "Y"}));
  EXPECT_FALSE(app->commonData().getPushSettingUnsent());
  EXPECT_TRUE(toastSays(kAppliedYes)) << lastToast();
  // Nothing further once applied.
  t.loop.advance(AppDelegate::kConsentRetryLongest);
  settle();
  EXPECT_EQ(sentMarketingFlags().size(), 3u);
}

TEST_F(PushConsentTest, OfflineAnswerIsSentWhenTheNetworkIsBack) {
  launchWithPushServer();
  authorise();
  t.reachability.value = 0;  // not reachable
  ASSERT_TRUE(t.ui.tap("取消"));
  settle();
  EXPECT_EQ(t.preferences.getString("PUSH_SETTING"), "N");
  EXPECT_TRUE(toastSays("申请的拒绝接受营销通知已保存，将在连接服务器后生效.")) << lastToast();
  EXPECT_TRUE(sentMarketingFlags().empty());
  t.reachability.value = reachability::kReachable;
  t.loop.advance(AppDelegate::kConsentRetryFirst);
  settle();
  EXPECT_EQ(sentMarketingFlags(), std::vector<std::string>{"N"});
  EXPECT_FALSE(app->commonData().getPushSettingUnsent());
}

}  // namespace
}  // namespace norva::shell
