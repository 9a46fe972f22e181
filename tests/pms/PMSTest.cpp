// The facade as the host drives it: identity rules, authorize/login/logout, the
// session time-out, received pushes, expiry clean-up, the message box and the
// relay of callbacks to the host.
#include "pms/PMS.h"

#include "pms/AppPushMainViewController.h"
#include "pms/FakePushServer.h"
#include "pms/PMSUdManager.h"
#include "pms/PushNotificationNames.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norva::pms::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Drives a PMS built over a TestEnv against a FakePushServer. The delegate's four callbacks each
// append "<name> <result>" to events.
class PMSTest : public ::testing::Test {
 protected:
  PMSTest() {
    // The handlers are filled in before PMS is built. setPMSDelegate then hands over the
    // delegate's address, which stays valid because the delegate is a fixture member.
    delegate.authorizePMS = [this](const std::string& r) { events.push_back("authorize " + r); };
    delegate.loginPMS = [this](const std::string& r) { events.push_back("login " + r); };
    delegate.logoutPMS = [this](const std::string& r) { events.push_back("logout " + r); };
    delegate.readPMS = [this](const std::string& r) { events.push_back("read " + r); };
    pms = std::make_unique<PMS>(t.env());
    pms->setPMSDelegate(&delegate);
  }
  void run() { t.loop.runPending(); }
  // Clearing calls and events at the end leaves each test with only what it triggers next.
  void certify() {
    ASSERT_TRUE(pms->setPushToken(Bytes{0x0A, 0xFF}));
    ASSERT_TRUE(pms->authorize());
    run();
    ASSERT_TRUE(pms->getCert());
    server.calls.clear();
    events.clear();
  }
  Strings endpoints() {
    Strings out;
    for (const auto& c : server.calls) out.push_back(c.endpoint);
    return out;
  }
  // Writes messages straight into the store through the controller, with no server exchange.
  void store(std::vector<Value> messages) {
    Value list = Value::array();
    for (auto& m : messages) list.push_back(std::move(m));
    ASSERT_TRUE(pms->controller()->saveNewMsg(list));
  }

  norva::test::TestEnv t;
  FakePushServer server{t};
  PMSDelegate delegate;
  Strings events;
  std::unique_ptr<PMS> pms;
};

TEST_F(PMSTest, AuthorizeNeedsAnInstallationIdentity) {
  // Until a push token is set there is no UUID: getPmsUUID reports "noToken" and authorize refuses
  // without a request.
  EXPECT_EQ(pms->getPmsUUID(), "noToken");
  EXPECT_FALSE(pms->authorize());
  run();
  EXPECT_TRUE(t.http.requests().empty());

  // A missing token still succeeds. It stores "noToken" as the token and creates a UUID, which
  // getPmsUUID then reports.
  EXPECT_TRUE(pms->setPushToken(std::nullopt));
  EXPECT_EQ(pms->identity().getPushToken(), "noToken");
  const auto uuid = pms->identity().getUUID();
  ASSERT_TRUE(uuid);
  EXPECT_EQ(pms->getPmsUUID(), *uuid);
  EXPECT_TRUE(t.log.contains("PMS setPushToken : noToken"));
  EXPECT_TRUE(t.log.contains("PMS setPMSDelegate"));

  EXPECT_TRUE(pms->authorize());
  // authorize returns true at once; deviceCert goes out only when the loop runs.
  EXPECT_TRUE(t.http.requests().empty());  // certification starts from the loop
  run();
  EXPECT_EQ(endpoints().at(0), "deviceCert");
  EXPECT_EQ(events, Strings{"authorize 000"});
  EXPECT_TRUE(pms->getCert());
}

TEST_F(PMSTest, PushTokenIsLowerCaseHexAndTheFirstBecomesTheUuid) {
  // Each byte becomes two lower-case hex digits, so {0x0A, 0xFF} gives "0aff".
  EXPECT_TRUE(pms->setPushToken(Bytes{0x0A, 0xFF}));
  EXPECT_EQ(t.preferences.getString(keys::kPushToken), "0aff");
  EXPECT_EQ(t.preferences.getString(keys::kUuid), "0aff");
  EXPECT_TRUE(t.log.contains("PMS setPushToken : 0aff"));
  // A later token replaces only the token; the UUID keeps its first value.
  EXPECT_TRUE(pms->setPushToken(Bytes{0x01, 0x23, 0xAB}));
  EXPECT_EQ(t.preferences.getString(keys::kPushToken), "0123ab");
  EXPECT_EQ(t.preferences.getString(keys::kUuid), "0aff");
}

TEST_F(PMSTest, ANewUserStartsFromAnEmptyStore) {
  certify();
  EXPECT_TRUE(pms->setUserId(std::string("alice")));
  // Setting the same id again records no old id, and the stored message survives the login.
  EXPECT_TRUE(pms->setUserId(std::string("alice")));
  store({FakePushServer::message(1)});
  pms->login();
  run();
  EXPECT_EQ(pms->loadMsgList(std::nullopt, std::nullopt, 20).size(), 1u);  // same user: kept
  EXPECT_FALSE(t.preferences.contains(keys::kUserOldId));

  // A new id saves the previous one under kUserOldId. The store is emptied only at the next login,
  // which also drops certification before the loop runs.
  EXPECT_TRUE(pms->setUserId(std::string("bob")));
  EXPECT_EQ(t.preferences.getString(keys::kUserOldId), "alice");
  EXPECT_EQ(pms->getUserId(), "bob");
  EXPECT_TRUE(t.log.contains("PMS setUserId : bob"));
  EXPECT_EQ(pms->loadMsgList(std::nullopt, std::nullopt, 20).size(), 1u);  // until the next login
  pms->login();
  EXPECT_TRUE(pms->loadMsgList(std::nullopt, std::nullopt, 20).empty());
  EXPECT_EQ(pms->controller()->isCert(), AppPushMainViewController::kNotCertified);
  run();
  EXPECT_EQ(server.callsTo("loginPms").back().body, (Value{{"custId", "bob"}}));
  // One "login 000" comes from each of the two logins.
  EXPECT_EQ(events, (Strings{"login 000", "login 000"}));
}

TEST_F(PMSTest, AuthorizeAfterAUserChangeAlsoStartsClean) {
  certify();
  pms->setUserId(std::string("alice"));
  store({FakePushServer::message(1)});
  pms->setUserId(std::string("bob"));
  // authorize after a user change also empties the store at once, and isReset reports it.
  EXPECT_TRUE(pms->authorize());
  EXPECT_TRUE(pms->loadGrpList().empty());
  EXPECT_TRUE(pms->controller()->isReset());
}

TEST_F(PMSTest, LoginAndLogoutNeedAStoredUser) {
  certify();
  // An absent id, then an empty one, are both treated as no user: each call is logged and nothing
  // reaches the server.
  for (const std::optional<std::string>& user : {std::optional<std::string>(), std::optional<std::string>("")}) {
    if (user) t.preferences.setString(keys::kUserId, *user);
    t.log.clear();
    pms->login();
    pms->logout();
    run();
    EXPECT_TRUE(t.log.contains("PMS Exception login : No userID"));
    EXPECT_TRUE(t.log.contains("PMS Exception logout : No userID"));
    EXPECT_TRUE(server.calls.empty());
  }
}

TEST_F(PMSTest, ReceivedPushFetchesWhileTheSessionLastsElseCertifies) {
  certify();
  pms->receivePush(Value{{"i", "700001"}});
  EXPECT_TRUE(server.calls.empty());  // queued on the loop
  run();
  EXPECT_EQ(endpoints(), Strings{"newMsg"});

  server.calls.clear();
  // The session still holds after 1800 s and is over one second later. From then on a push
  // certifies instead of fetching.
  t.clock.advance(1800s);
  EXPECT_FALSE(pms->isSessionTimeOver());
  t.clock.advance(1s);
  EXPECT_TRUE(pms->isSessionTimeOver());
  pms->receivePush(Value::object());
  run();
  EXPECT_EQ(endpoints().at(0), "deviceCert");

  server.calls.clear();
  // A handler that answers none leaves deviceCert pending, so the controller stays kCertifying.
  server.on("deviceCert", [](const Value&) { return std::optional<Value>(); });
  t.clock.advance(3600s);
  pms->receivePush(Value::object());
  run();
  ASSERT_EQ(pms->controller()->isCert(), AppPushMainViewController::kCertifying);
  server.calls.clear();
  pms->receivePush(Value::object());  // a certification is out: neither fetch nor certify
  pms->receivePush(std::nullopt);
  run();
  EXPECT_TRUE(server.calls.empty());
}

TEST_F(PMSTest, ExpiryCleanUpKeepsTodayAndDropsEmptyGroups) {
  // Message 1 expires at 2016-01-05 00:00 and message 2 at 2016-01-06 00:00. At local 2016-01-06
  // 08:30 only message 1 is dropped, and with it group "1", which is left empty.
  store({FakePushServer::message(1, "1", "T", "20160105093000", "20160105000000"),
         FakePushServer::message(2, "2", "T", "20160105093000", "20160106000000")});
  t.clock.setLocal("20160106083000");
  pms->enterForeground();
  Strings ids;
  for (const auto& row : pms->loadMsgList(std::nullopt, std::nullopt, 20)) ids.push_back(row["MSG_ID"]);
  EXPECT_EQ(ids, Strings{"2"});
  ASSERT_EQ(pms->loadGrpList().size(), 1u);
  EXPECT_EQ(pms->loadGrpList()[0]["MSG_CODE"], "2");
  // The new-message count is recomputed to 1 and also written to preferences.
  EXPECT_EQ(pms->getNewMessageCount(), 1);
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage)->at("count"), "1");
}

TEST_F(PMSTest, ExpiryCleanUpRunsAtStartWithQuotedGroupCodes) {
  // The codes hold a quote character. Only message 1 is past its expiry; message 2 keeps the
  // far-future default.
  store({FakePushServer::message(1, "a'b", "T", "20160105093000", "20160104000000"),
         FakePushServer::message(2, "c'd")});
  pms.reset();
  // The clean-up runs when PMS is built, so rebuilding it removes the expired message and its
  // group.
  pms = std::make_unique<PMS>(t.env());
  ASSERT_EQ(pms->loadGrpList().size(), 1u);
  EXPECT_EQ(pms->loadGrpList()[0]["MSG_CODE"], "c'd");
}

TEST_F(PMSTest, MessageBoxOpensOnRequestAndOnlyOnce) {
  ASSERT_TRUE(pms->setPushToken(Bytes{0x01}));
  // Only the value 1 opens the box. The value 2 and no value are ignored, and a second 1 while the
  // box is open opens nothing more.
  t.notifications.post(names::kNotiShowMain, Value(2));
  t.notifications.post(names::kNotiShowMain);
  EXPECT_TRUE(t.ui.screens.empty());
  t.notifications.post(names::kNotiShowMain, Value(1));
  t.notifications.post(names::kNotiShowMain, Value(1));
  ASSERT_EQ(t.ui.screens.size(), 1u);
  EXPECT_EQ(t.ui.screens[0].first, "PMSMessageBox");
  // Opening the box resets the badge to 0 and marks the controller as showing.
  EXPECT_EQ(t.ui.badge, 0);
  EXPECT_TRUE(pms->controller()->isShowPGS());
  run();  // showing the box certifies a device that is not yet
  EXPECT_EQ(endpoints().at(0), "deviceCert");

  // Closing clears the showing state, so showMessageBox opens the box again and resets the badge
  // from 5 to 0.
  pms->closeMessageBox();
  EXPECT_EQ(t.ui.closed, Strings{"PMSMessageBox"});
  EXPECT_FALSE(pms->controller()->isShowPGS());
  server.calls.clear();
  t.ui.badge = 5;
  pms->showMessageBox();
  EXPECT_EQ(t.ui.screens.size(), 2u);
  EXPECT_EQ(t.ui.badge, 0);
  run();
  EXPECT_EQ(endpoints(), Strings{"newMsg"});  // certified now: only fetches
}

TEST_F(PMSTest, ClosingRemovesTheActivityIndicatorAlsoWhenTheBoxIsNotShown) {
  struct Screen final : AppPushMainScreen {
    int removed = 0;
    void removeProgress() override { ++removed; }
  } screen;
  pms->controller()->setScreen(&screen);
  // removeProgress runs on every close, but closeScreen is issued only for a box that is shown.
  pms->closeMessageBox();
  EXPECT_EQ(screen.removed, 1);
  EXPECT_TRUE(t.ui.closed.empty());
  pms->showMessageBox();
  pms->closeMessageBox();
  EXPECT_EQ(screen.removed, 2);
  EXPECT_EQ(t.ui.closed, Strings{"PMSMessageBox"});
  // screen is a local that dies before the fixture's PMS, so the controller must not keep its
  // address.
  pms->controller()->setScreen(nullptr);
}

TEST_F(PMSTest, OnlyTheCallbacksTheHostImplementsAreCalled) {
  certify();
  // This delegate implements only msgFlagPMS. Both setConfig requests still go out and both flags
  // change, but only that one callback is recorded.
  PMSDelegate partial;
  partial.msgFlagPMS = [&](const std::string& r, bool flag) { events.push_back("msg " + r + (flag ? " Y" : " N")); };
  pms->setPMSDelegate(&partial);
  pms->setMsgFlag(false);
  pms->setMktFlag(true);
  run();
  EXPECT_EQ(server.callsTo("setConfig").size(), 2u);
  EXPECT_EQ(events, Strings{"msg 000 N"});
  EXPECT_TRUE(pms->getMktFlag());
  EXPECT_FALSE(pms->getMsgFlag());
}

TEST_F(PMSTest, AFailingHostCallbackIsCaughtAndLogged) {
  certify();
  delegate.readPMS = [](const std::string&) { throw std::runtime_error("host failed"); };
  pms->readMsgId("1");
  run();
  // The host's exception is caught with this prefix. The read queue is still empty afterwards.
  EXPECT_TRUE(t.log.contains("PMS Exception at PMS readMsgPMS : host failed"));
  EXPECT_TRUE(t.preferences.getArray(keys::kSaveReadMsg)->empty());
}

TEST_F(PMSTest, ForegroundSendsWhatIsQueued) {
  certify();
  // A "904" answer leaves the ids queued. After reset the default handler answers "000", and the
  // foreground event sends both ids, the number 2 as "2".
  server.on("readMsg", [](const Value&) { return std::optional<Value>(Value{{"code", "904"}}); });
  pms->readMsgArr(Value::array({"1", 2}));
  run();
  server.reset();
  server.calls.clear();
  events.clear();
  t.notifications.post(names::kApplicationWillEnterForeground);
  run();
  EXPECT_EQ(server.callsTo("readMsg").at(0).body, (Value{{"userMsgIds", {"1", "2"}}}));
  EXPECT_EQ(events, Strings{"read 000"});
}

TEST_F(PMSTest, TrackedClicksAnswerTheirTarget) {
  certify();
  // In a tracked link the "||" fields carry the message id, and the last field is the target
  // returned. A plain link gives none and reports no click.
  EXPECT_EQ(pms->clickMsgProcess(URLRequest{"http://m.norva.cn/p?||700001||1||T||http://m.norva.cn/a"}),
            "http://m.norva.cn/a");
  EXPECT_EQ(pms->clickMsgProcess(URLRequest{"http://m.norva.cn/viewMain.norva"}), std::nullopt);
  run();
  EXPECT_EQ(server.callsTo("clickMsg").at(0).body["clicks"][0]["msgId"], "700001");
}

}  // namespace
}  // namespace norva::pms::test
