// The working controller against a scripted push server: certification, the
// client's own fetch cycles and their paging, the application's fetches, the
// configuration, login and logout answers, intake rules and the unread summary.
#include "base/SqliteConnection.h"
#include "pms/ControllerFixture.h"
#include "pms/PushNotificationNames.h"
#include "pms/network/PushApi.h"
#include "support/FaultyPreferences.h"

#include <set>
#include <stdexcept>

namespace norva::pms::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Gives the fixture's controller c, environment t, scripted server, store db and delegate to the
// tests under one short name.
class Controller : public ControllerFixture {};

TEST_F(Controller, CertificationSendsTheDeviceAndKeepsTheServersAnswer) {
  // A stored "N" is put in first so the test can show that an answer of "X" does not overwrite it.
  t.preferences.setString(keys::kNotiFlag, "N");
  server.on("deviceCert", [](const Value&) -> std::optional<Value> {
    return Value{{"code", "000"},   {"encKey", kIssuedKey}, {"appUserId", kIssuedAppUserId}, {"newMsgCnt", "3"},
                 {"notiFlag", "X"}, {"msgFlag", "Y"},       {"mktFlag", "N"},                {"infoFlag", "Y"}};
  });
  c->startCert(Value{{"grade", "VIP"}});  // no user id stored: the user data stays home
  // The state changes at once, before the loop has sent anything, and no network key exists yet.
  EXPECT_EQ(c->isCert(), AppPushMainViewController::kCertifying);
  EXPECT_FALSE(t.preferences.contains(keys::kNetworkKey));
  run();

  // custId is empty and userData is absent because no user id is stored.
  const Value sent = server.callsTo("deviceCert").at(0).body;
  EXPECT_EQ(sent, (Value{{"os", "I"},     {"custId", ""},       {"pushToken", "0aff"},
                         {"osVer", "Linux 9.3"}, {"appVer", "2.1"}, {"device", "x86_64"},
                         {"uuid", "UUID-0001"}, {"appKey", "NORVA-APP-KEY-0001"}}));
  EXPECT_EQ(c->isCert(), AppPushMainViewController::kCertified);
  EXPECT_EQ(t.preferences.getString(keys::kNetworkKey), kIssuedKey);
  EXPECT_EQ(t.preferences.getString(keys::kAppUserId), kIssuedAppUserId);
  EXPECT_EQ(t.preferences.getString(keys::kNewMsgCount), "3");
  // Flags answered "Y" or "N" are stored; "X" is neither, so the stored value stays.
  EXPECT_EQ(t.preferences.getString(keys::kNotiFlag), "N");  // "X" leaves it
  EXPECT_EQ(t.preferences.getString(keys::kMsgFlag), "Y");
  EXPECT_EQ(t.preferences.getString(keys::kMktFlag), "N");
  EXPECT_EQ(delegate.events, Strings{"authorize 000"});
  // An empty store is filled from the newest message back.
  EXPECT_EQ(pagesAsked(), Strings{"P-1/1"});
  // The server's count joins the summary until the fetch recounts.
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage),
            (Value{{"message", "You have no notification"}, {"count", "0"}}));
}

TEST_F(Controller, CertificationCarriesUserDataOnlyForAStoredUser) {
  // An empty string still counts as a stored user, so userData goes out; in the first test the key
  // was absent and it did not.
  t.preferences.setString(keys::kUserId, "");  // left by a logout: still a value
  c->startCert(Value{{"grade", "VIP"}});
  run();
  EXPECT_EQ(server.callsTo("deviceCert").at(0).body["userData"], (Value{{"grade", "VIP"}}));
}

TEST_F(Controller, CertificationWithoutUuidCreatesOne) {
  t.preferences.remove(keys::kUuid);
  // No stored uuid: certification makes a 36-character one, the length of a hyphenated UUID text,
  // and sends that.
  certify();
  const auto uuid = identity.getUUID();
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->size(), 36u);
  EXPECT_EQ(server.callsTo("deviceCert").at(0).body["uuid"], *uuid);
}

TEST_F(Controller, FailedCertificationReportsItsCodeAndFetchesNothing) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string event;
  };
  // A refusal code is passed on as it is, an object without a code is reported as "(none)", and an
  // unreadable body or no answer are both reported as "902".
  const std::vector<Case> cases = {
      {"refused", [&] { server.on("deviceCert", [](const Value&) { return std::optional<Value>(Value{{"code", "905"}}); }); },
       "authorize 905"},
      {"empty object", [&] { server.on("deviceCert", [](const Value&) { return std::optional<Value>(Value::object()); }); },
       "authorize (none)"},
      {"garbage", [&] { server.rawOnce("deviceCert", "%%%not sealed"); }, "authorize 902"},
      {"no answer", [&] { server.on("deviceCert", [](const Value&) { return std::optional<Value>(); }); },
       "authorize 902"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    delegate.events.clear();
    server.calls.clear();
    k.script();
    c->startCert(std::nullopt);
    run();
    // Moves virtual time 31 seconds so a request left without an answer ends before the checks.
    t.loop.advance(31s);
    EXPECT_EQ(c->isCert(), AppPushMainViewController::kNotCertified);
    EXPECT_EQ(delegate.events, Strings{k.event});
    EXPECT_TRUE(server.callsTo("newMsg").empty());
  }
}

TEST_F(Controller, AStoreWithMessagesAsksForNewerOnes) {
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(7), FakePushServer::message(12)})));
  certify();
  // The newest stored id is 12, so the fetch asks for newer messages from 12.
  EXPECT_EQ(pagesAsked(), Strings{"N12/1"});
}

TEST_F(Controller, OlderCoursePagesUntilAShortPage) {
  struct Case {
    int waiting;
    Strings pages;
  };
  // Pages hold 20: 45 waiting gives 20, 20 and a short 5; exactly 20 fills page 1, so page 2 is
  // asked and comes back short; 19 gives one short page.
  for (const Case& k : {Case{45, {"P-1/1", "P-1/2", "P-1/3"}}, Case{20, {"P-1/1", "P-1/2"}}, Case{19, {"P-1/1"}}}) {
    SCOPED_TRACE(k.waiting);
    db.deleteAllData();
    server.calls.clear();
    server.messages.clear();
    // Odd ids go to group "1", even to "2", so the group counts below add across two groups.
    for (int i = 1; i <= k.waiting; ++i) server.messages.push_back(FakePushServer::message(i, i % 2 ? "1" : "2"));
    c->getNewMsg(std::nullopt, std::nullopt, std::string("P"));
    run();
    EXPECT_EQ(pagesAsked(), k.pages);
    EXPECT_EQ(storedIds().size(), static_cast<size_t>(k.waiting));
    // The sum of unread counts over all groups equals the number stored.
    EXPECT_EQ(db.getAllNewMsgCntMsgGrp(), k.waiting);
  }
}

TEST_F(Controller, NewerCourseMovesPastPagesThatStoredNothing) {
  // Thirty newer messages of which the first twenty-five have expired: the fetch
  // steps over them instead of asking for the same page for ever.
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(10)})));
  // Ids 11 to 35 expired in 2015; 36 to 40 expire in 2099.
  for (int i = 11; i <= 40; ++i)
    server.messages.push_back(
        FakePushServer::message(i, "1", "T", "20160105093000", i <= 35 ? "20150101000000" : "20991231000000"));
  c->getNewMsg(std::string("10"), std::nullopt, std::nullopt);
  run();
  // Page N10 brings 11 to 30, all expired, so nothing is stored; the next page asks from 30, the
  // highest id it saw, and brings 31 to 40, of which 36 to 40 are stored.
  EXPECT_EQ(pagesAsked(), (Strings{"N10/1", "N30/1"}));
  EXPECT_EQ(storedIds(), (Strings{"10", "36", "37", "38", "39", "40"}));

  // A server that keeps answering the same full page ends the cycle too.
  server.calls.clear();
  // Ignores the request and always answers ids 11 to 30, none newer than 40.
  server.on("newMsg", [&](const Value&) {
    Value msgs = Value::array();
    for (int i = 11; i <= 30; ++i) msgs.push_back(FakePushServer::message(i));
    return std::optional<Value>(Value{{"code", "000"}, {"msgs", msgs}});
  });
  c->getNewMsg(std::string("40"), std::nullopt, std::nullopt);
  run();
  // The one answer brings nothing past 40, so no second page is asked.
  EXPECT_EQ(pagesAsked(), Strings{"N40/1"});
}

// A fresh install's catch-up that stops half way — the server refuses a page, a
// page never comes back, the app is closed — goes on below where it stopped at
// the next fetch, after the newer messages: nothing is missed, nothing doubled.
TEST_F(Controller, AnInterruptedCatchUpGoesOnBelowWhereItStopped) {
  struct Case {
    const char* name;
    std::optional<Value> thirdPage;  // none: no answer
    std::function<void()> after;
  };
  // Three ways the third page can fail: a refusal code, no answer with time moved on, and a fresh
  // controller.
  const std::vector<Case> cases = {
      {"refused page", Value{{"code", "904"}}, [] {}},
      {"no answer", std::nullopt, [&] { t.loop.advance(31s); }},
      {"app closed", std::nullopt, [&] { restart(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    db.deleteAllData();
    server.reset();
    server.messages.clear();
    // 100 messages, every third in group "2".
    for (int i = 1; i <= 100; ++i) server.messages.push_back(FakePushServer::message(i, i % 3 ? "1" : "2"));
    int asked = 0;
    server.on("newMsg", [&](const Value& body) -> std::optional<Value> {
      // Only the third newMsg call gets the scripted failure; the others are served as pages.
      if (++asked == 3) return k.thirdPage;
      return server.page(body);
    });
    c->startCert(std::nullopt);
    run();
    k.after();
    // Pages 1 and 2 of the older course stored 100 to 81 and 80 to 61, so the catch-up point is
    // the lowest stored id, 61.
    EXPECT_EQ(storedIds().size(), 40u);  // 100 down to 61
    EXPECT_EQ(c->olderCatchUp(), "61");

    server.reset();
    certify();
    // Newer than 100 first, which is empty; then older from 61: pages 1 to 3 bring 60 to 1 in
    // twenties, and page 4 is asked because page 3 was full.
    EXPECT_EQ(pagesAsked(), (Strings{"N100/1", "P61/1", "P61/2", "P61/3", "P61/4"}));
    const auto ids = storedIds();
    EXPECT_EQ(ids.size(), 100u);
    // The set being as large as the list shows no message was stored twice.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 100u);
    EXPECT_EQ(db.getAllNewMsgCntMsgGrp(), 100);
    EXPECT_FALSE(c->olderCatchUp());
    // A finished catch-up also drops its preference key.
    EXPECT_FALSE(t.preferences.contains(keys::kOlderCatchUp));
  }
}

// A page the store cannot take (another writer holds it) ends the fetch where it
// is: the catch-up does not move past messages that were not stored.
TEST_F(Controller, APageTheStoreCannotTakeEndsTheFetchWithoutMovingPastIt) {
  for (int i = 1; i <= 45; ++i) server.messages.push_back(FakePushServer::message(i));
  {
    // A second connection holding an immediate write transaction on the same file keeps the
    // controller from writing.
    SqliteConnection writer(db.file());
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    c->getNewMsg(std::nullopt, std::nullopt, std::string("P"));
    run();
    ASSERT_TRUE(writer.exec("ROLLBACK"));
  }
  // The failed store ended the fetch after its first page.
  EXPECT_EQ(pagesAsked(), Strings{"P-1/1"});
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(c->intakeFailures(), 1);
  // The catch-up point stays at the starting "-1", so the next fetch starts again from the top.
  EXPECT_EQ(c->olderCatchUp(), "-1");
  EXPECT_TRUE(t.log.contains("PMS newMsg P : the fetch stops, the store did not take the page"));

  server.calls.clear();
  certify();
  // Once the writer has rolled back, the next certification stores all 45 and finishes the
  // catch-up.
  EXPECT_EQ(storedIds().size(), 45u);
  EXPECT_FALSE(c->olderCatchUp());
}

TEST_F(Controller, CatchUpThatIsDoneOrForgottenIsNotResumed) {
  for (int i = 1; i <= 30; ++i) server.messages.push_back(FakePushServer::message(i));
  certify();
  EXPECT_FALSE(c->olderCatchUp());  // 20 + 10: the server said it had no more
  server.calls.clear();
  certify();
  // With the catch-up done, the next fetch only asks for messages newer than 30.
  EXPECT_EQ(pagesAsked(), Strings{"N30/1"});

  // A logout empties the store and forgets a catch-up left half way.
  t.preferences.setString(keys::kOlderCatchUp, "11");
  t.preferences.setString(keys::kUserId, "shopper01");
  c->logout();
  run();
  EXPECT_FALSE(c->olderCatchUp());
}

// Paging ends by a rule, not by the server's good will: a full page that brings
// nothing past the last one, or the page limit of one fetch, ends it with a line.
TEST_F(Controller, PagingEndsWhenFullPagesBringNothingNewOrThePageLimitIsReached) {
  struct Case {
    std::string name;  // starts with the course
    std::function<std::optional<Value>(const Value& body)> serve;
    std::function<void()> start;
    size_t pages;
    std::string line;
  };
  // Full pages of messages that have expired: they cost no storing.
  auto fullPage = [](int highest) {
    Value msgs = Value::array();
    // Twenty ids from highest down, all expired in 2015, so each page is full yet stores nothing.
    for (int id = highest; id > highest - 20; --id)
      msgs.push_back(FakePushServer::message(id, "1", "T", "20160105093000", "20150101000000"));
    return Value{{"code", "000"}, {"msgs", msgs}};
  };
  // The limit is read from the controller so the expected page counts follow it.
  const int limit = AppPushMainViewController::kMaxPagesPerFetch;
  // Case one answers 100 to 81 every time, so page 2 brings nothing below 81. Case two answers
  // page p with ids from 1000000-20p down, always older, until the limit; page L then ends at
  // 1000000-20L-19, which stays as the catch-up point. Case three answers 20 above the asked id,
  // always newer.
  const std::vector<Case> cases = {
      {"P, the same page again", [&](const Value&) { return fullPage(100); },
       [&] { c->getNewMsg(std::nullopt, std::nullopt, std::string("P")); }, 2,
       "PMS newMsg P : page 2 brought nothing older, the fetch stops"},
      {"P, older pages without end",
       [&](const Value& b) { return fullPage(1000000 - 20 * std::stoi(b["pageInfo"]["page"].get<std::string>())); },
       [&] { c->getNewMsg(std::nullopt, std::nullopt, std::string("P")); }, static_cast<size_t>(limit),
       "PMS newMsg P : " + std::to_string(limit) + " pages asked, the rest comes with the next fetch"},
      {"N, newer pages without end",
       [&](const Value& b) { return fullPage(std::stoi(b["reqUserMsgId"].get<std::string>()) + 20); },
       [&] { c->getNewMsg(std::string("5"), std::nullopt, std::nullopt); }, static_cast<size_t>(limit),
       "PMS newMsg N : " + std::to_string(limit) + " pages asked, the rest comes with the next fetch"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server.reset();
    t.log.clear();
    server.on("newMsg", k.serve);
    k.start();
    run();
    size_t pages = 0;
    // Counts only calls of the case's course, named by the first letter of the case name.
    for (const auto& call : server.callsTo("newMsg")) pages += call.body["type"] == k.name.substr(0, 1);
    EXPECT_EQ(pages, k.pages);
    EXPECT_TRUE(t.log.contains(k.line));
    // Whichever rule stopped the paging, the controller is no longer busy.
    EXPECT_FALSE(c->busy());
  }
  // The catch-up the limit cut short stays to be finished by the next fetch.
  EXPECT_EQ(c->olderCatchUp(), std::to_string(1000000 - 20 * limit - 19));
}

TEST_F(Controller, NewMessagesVibrateOnceWhenTheSettingsSaySo) {
  t.preferences.setString(keys::kVibrationFlag, "Y");
  for (int i = 1; i <= 25; ++i) server.messages.push_back(FakePushServer::message(i));
  c->getNewMsg(std::nullopt, std::nullopt, std::string("P"));
  run();
  // 25 messages come in over two pages, yet only one vibration.
  EXPECT_EQ(t.ui.vibrations, 1);
  EXPECT_FALSE(c->isFirstNewMsg());
}

TEST_F(Controller, SessionOverWhileFetchingCertifiesAgainAndTheFetchGoesOn) {
  for (int i = 1; i <= 30; ++i) server.messages.push_back(FakePushServer::message(i));
  certify();
  server.calls.clear();
  db.deleteAllData();
  // The next newMsg gets the raw body "105", which this test expects to end the session.
  server.rawOnce("newMsg", "105");
  c->getNewMsg(std::nullopt, std::nullopt, std::string("P"));
  run();
  Strings order;
  for (const auto& call : server.calls) order.push_back(call.endpoint);
  // Only the first three calls are compared; the later pages follow the retried one.
  order.resize(3);
  // The request the session ended under is sent again after the new certification.
  EXPECT_EQ(order, (Strings{"newMsg", "deviceCert", "newMsg"}));
  // All 30 are stored after the retry, none lost to the ended session.
  EXPECT_EQ(storedIds().size(), 30u);
  EXPECT_EQ(c->isCert(), AppPushMainViewController::kCertified);
}

TEST_F(Controller, ReDeviceCertOnlyWhenCertified) {
  // Uncertified: the call sends nothing.
  c->reDeviceCert();
  run();
  EXPECT_TRUE(server.callsTo("deviceCert").empty());
  certify();
  // Posting the notification moves the controller to certifying before the loop runs.
  t.notifications.post(api::kReDeviceCertNotification);
  EXPECT_EQ(c->isCert(), AppPushMainViewController::kCertifying);
  run();
  // One call from certify() and one from the notification.
  EXPECT_EQ(server.callsTo("deviceCert").size(), 2u);
}

// --- intake -----------------------------------------------------------------------------

TEST_F(Controller, IntakeStoresEachMessageOnceAndSkipsExpiredOnes) {
  // Id 1 comes twice; 2 expires today and is kept; 3, 4, 5 and 6 are dropped as the comments show.
  Value batch = Value::array({FakePushServer::message(1), FakePushServer::message(1),
                              FakePushServer::message(2, "1", "T", "20160105093000", "20160105000000"),   // today
                              FakePushServer::message(3, "1", "T", "20160105093000", "20160104235959"),   // yesterday
                              FakePushServer::message(4, "1", "T", "20160105093000", "90001231000000"),   // 2015-12-31
                              FakePushServer::message(5, "1", "T", "20160105093000", "2099"),             // no full date
                              FakePushServer::message(6, "1", "T", "20160105093000", "abcdefgh"),
                              FakePushServer::message(7)});
  // Index 7 holds message 7; with its expireDate removed it has no date and is not stored.
  batch[7].erase("expireDate");
  batch.push_back(FakePushServer::message(8));
  EXPECT_TRUE(c->saveNewMsg(batch));
  // A batch of nothing new returns false.
  EXPECT_FALSE(c->saveNewMsg(Value::array({FakePushServer::message(1)})));
  EXPECT_EQ(storedIds(), (Strings{"1", "2", "8"}));
  // The message after the undated one still made its group summary.
  EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE='1'"))["MSG_ID"], "8");
  // Ids 1, 2 and 8 are all in group "1", so its count is 3.
  EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE='1'"))["NEW_MSG_CNT"], "3");
}

TEST_F(Controller, IntakeReadsYear9000AsTheLastYearItAppliedTo) {
  t.clock.setLocal("20150601120000");
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(4, "1", "T", "20150601093000", "90001231235959")})));
  // With a local year of 2015, a year-9000 date of December 31 becomes 20151231; in the earlier
  // test, at 2016-01-05, the same rule made it yesterday.
  EXPECT_EQ(db.getMsg(std::string("WHERE MSG_ID = '4'")).value()["EXP_DATE"], "20151231");
}

TEST_F(Controller, RichMessagesGetGroupsOfTheirOwn) {
  EXPECT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1, "5", "H"), FakePushServer::message(2, "5", "L"),
                                          FakePushServer::message(3, "5", "T")})));
  auto codeOf = [&](const char* id) {
    return db.getMsg(std::string("WHERE MSG_ID = '") + id + "'").value()["MSG_CODE"].get<std::string>();
  };
  // H moves to group "-1" and L to "-2", while T keeps "5", so three groups exist.
  EXPECT_EQ(codeOf("1"), "-1");
  EXPECT_EQ(codeOf("2"), "-2");
  EXPECT_EQ(codeOf("3"), "5");
  EXPECT_EQ(db.getMsgGrpList().size(), 3u);
}

TEST_F(Controller, GroupSummaryIsTheNewestByIdUnlessItIsOlderByDate) {
  struct Case {
    const char* laterRegDate;
    const char* summaryId;
  };
  // Message 6 registered at 10:00, after 5's 09:30, is the summary; registered at 09:00 it is
  // older, and 5 stays the summary despite its lower id.
  for (const Case& k : {Case{"20160105100000", "6"}, Case{"20160105090000", "5"}}) {
    SCOPED_TRACE(k.laterRegDate);
    db.deleteAllData();
    ASSERT_TRUE(c->saveNewMsg(Value::array(
        {FakePushServer::message(5, "1", "T", "20160105093000"), FakePushServer::message(6, "1", "T", k.laterRegDate)})));
    EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE='1'"))["MSG_ID"], k.summaryId);
  }
}

TEST_F(Controller, IntakeTakesHostileMessagesWithoutHarm) {
  // Numbers where text is expected, an object as title and a null read flag.
  Value odd = {{"userMsgId", 42}, {"msgGrpCd", 3}, {"pushTitle", {{"a", 1}}}, {"expireDate", "20991231"},
               {"readYn", nullptr}};
  Value quoted = FakePushServer::message(43, "7' OR '1'='1");
  quoted["userMsgId"] = "43' OR '1'='1";
  // Entries that are not objects are skipped, and quoted appears twice to show duplicates drop.
  Value batch = Value::array({odd, "not a message", 17, Value::array(), quoted, quoted});
  batch.push_back(FakePushServer::message(44));
  // A 2 MiB message text is still taken in.
  batch.back()["msgText"] = std::string(2 * 1024 * 1024, 'x');
  EXPECT_TRUE(c->saveNewMsg(batch));
  EXPECT_FALSE(c->saveNewMsg(batch));
  // Ids with quote characters are stored exactly as sent.
  EXPECT_EQ(storedIds(), (Strings{"42", "43' OR '1'='1", "44"}));
  const Value row = db.getMsg(std::string("WHERE MSG_ID = '42'")).value();
  EXPECT_EQ(row["MSG_CODE"], "3");
  EXPECT_EQ(row["TITLE"], "");
  // The number 3 is read as "3"; the object title and the null flag become empty text.
  EXPECT_EQ(row["READ_YN"], "");
  // Three groups: 3, the quoted code and the group of message 44.
  EXPECT_EQ(db.getMsgGrpList().size(), 3u);
  EXPECT_FALSE(c->saveNewMsg(std::nullopt));
  // No value, or a batch that is not an array, stores nothing and returns false.
  EXPECT_FALSE(c->saveNewMsg(Value{{"msgs", 1}}));
}

TEST_F(Controller, UnreadSummaryIsPublishedWithItsNotification) {
  int posts = 0;
  t.notifications.addObserver(names::kNotiReceiveMessage, [&](const Notification& n) {
    ++posts;
    // Each summary update posts the notification with neither an object nor user info.
    EXPECT_FALSE(n.object);
    EXPECT_FALSE(n.userInfo);
  });
  c->notiUnReadMessage(false);
  // An empty store gives the "no notification" text and a count of 0.
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage),
            (Value{{"message", "You have no notification"}, {"count", "0"}}));
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1), FakePushServer::message(2, "2")})));
  // The server's count of 3 is set apart from the 2 stored messages.
  t.preferences.setString(keys::kNewMsgCount, "3");
  c->notiUnReadMessage(false);
  // With false the count is the stored unread messages only.
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage)->at("count"), "2");
  c->notiUnReadMessage(true);
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage),
            (Value{{"message", "You have new notification"}, {"count", "5"}}));
  EXPECT_EQ(posts, 3);
  EXPECT_EQ(c->findUnReadMessage(false), 2);
}

// --- configuration, login, logout -------------------------------------------------------------

TEST_F(Controller, FlagChangesWaitForCertification) {
  // Uncertified: the flag is stored locally, nothing is sent and no event is reported.
  c->setMsgFlag(false);
  run();
  EXPECT_EQ(t.preferences.getString(keys::kMsgFlag), "N");
  EXPECT_TRUE(server.callsTo("setConfig").empty());
  EXPECT_TRUE(delegate.events.empty());
}

TEST_F(Controller, ConfigurationAnswerStoresFlagsAndReportsByType) {
  certify();
  delegate.events.clear();
  server.on("setConfig", [](const Value&) {
    return std::optional<Value>(
        Value{{"code", "000"}, {"notiFlag", "Y"}, {"msgFlag", "X"}, {"mktFlag", "Y"}, {"infoFlag", "N"}});
  });
  c->setMktFlag(true);
  EXPECT_TRUE(server.callsTo("setConfig").empty());  // sent from the loop
  run();
  EXPECT_EQ(server.callsTo("setConfig").at(0).body,
            (Value{{"msgFlag", "Y"}, {"notiFlag", "Y"}, {"mktFlag", "Y"}, {"infoFlag", "Y"}, {"loginState", "N"}}));
  EXPECT_EQ(t.preferences.getString(keys::kMsgFlag), "N");  // "X" is off
  // The event names the setter's type, the code and the flag it set.
  EXPECT_EQ(delegate.events, Strings{"mkt 000 Y"});

  delegate.events.clear();
  server.on("setConfig", [](const Value&) { return std::optional<Value>(Value{{"code", "904"}}); });
  c->setNotiFlag(false, true, false, true);
  run();
  // A failed four-flag change reports its code and the four flags it asked for.
  EXPECT_EQ(delegate.events, Strings{"flags 904 NYNY"});
}

TEST_F(Controller, LoginAnswerCertifiesAndFetchesLogoutEmptiesTheStore) {
  t.preferences.setString(keys::kUserId, "shopper01");
  server.messages.push_back(FakePushServer::message(1));
  c->login(Value{{"grade", "VIP"}});
  run();
  EXPECT_EQ(server.callsTo("loginPms").at(0).body, (Value{{"custId", "shopper01"}, {"userData", {{"grade", "VIP"}}}}));
  EXPECT_EQ(c->isCert(), AppPushMainViewController::kCertified);
  // After login the empty store is fetched by the newer course from -1, not the older one.
  EXPECT_EQ(pagesAsked(), Strings{"N-1/1"});
  EXPECT_EQ(storedIds(), Strings{"1"});
  EXPECT_EQ(t.preferences.getString(keys::kMktFlag), "N");

  c->logout();
  run();
  EXPECT_EQ(server.callsTo("logoutPms").at(0).body, (Value{{"custId", "shopper01"}}));
  // Logout leaves an empty user id rather than removing the key.
  EXPECT_EQ(t.preferences.getString(keys::kUserId), "");
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(delegate.events, (Strings{"login 000", "logout 000"}));
}

TEST_F(Controller, FailedLogoutKeepsEverything) {
  t.preferences.setString(keys::kUserId, "shopper01");
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1)})));
  server.on("logoutPms", [](const Value&) { return std::optional<Value>(Value{{"code", "904"}}); });
  c->logout();
  run();
  // A refused logout changes neither the user id nor the store.
  EXPECT_EQ(t.preferences.getString(keys::kUserId), "shopper01");
  EXPECT_EQ(storedIds(), Strings{"1"});
  EXPECT_EQ(delegate.events, Strings{"logout 904"});
}

// --- the application's fetches -------------------------------------------------------------

TEST_F(Controller, ApplicationFetchPagesThenReportsFromTheStore) {
  certify();
  delegate.events.clear();
  server.calls.clear();
  for (int i = 1; i <= 12; ++i) server.messages.push_back(FakePushServer::message(i, "9"));
  c->requestMsgList(std::string("9"), std::nullopt, 5, "P");
  run();
  // The asked count of 5 sets the page size: 12 messages give pages of 5, 5 and a short 2.
  EXPECT_EQ(pagesAsked(), (Strings{"P-1/1", "P-1/2", "P-1/3"}));
  EXPECT_EQ(server.callsTo("newMsg").at(0).body["msgGrpCd"], "9");
  EXPECT_EQ(delegate.events, Strings{"msgList 000 5"});
  // The list reaches the host newest first.
  EXPECT_EQ(delegate.lastList.at(0)["MSG_ID"], "12");

  delegate.events.clear();
  c->requestGrpList();
  run();
  EXPECT_EQ(delegate.events, Strings{"grpList 000 1"});

  delegate.events.clear();
  server.on("newMsg", [](const Value&) { return std::optional<Value>(Value{{"code", "904"}}); });
  c->requestGrpList();
  run();
  // A refused fetch reports no group list at all.
  EXPECT_TRUE(delegate.events.empty());
}

TEST_F(Controller, ApplicationAndOwnFetchesInFlightTogetherEachReachTheirHandler) {
  certify();
  delegate.events.clear();
  server.calls.clear();
  for (int i = 1; i <= 25; ++i) server.messages.push_back(FakePushServer::message(i));
  c->getNewMsg(std::nullopt, std::nullopt, std::string("P"));
  // Both fetches are in flight at once and each answer must reach its own handler.
  c->requestGrpList();
  run();
  EXPECT_EQ(delegate.events, Strings{"grpList 000 1"});
  EXPECT_EQ(storedIds().size(), 25u);
  // No observer is left registered for new messages after both finish.
  EXPECT_EQ(t.notifications.observerCount(api::kNewMessage), 0u);
}

// The list handed to the host is the one it asked for: its group only, and the
// messages on the asked side of the first id.
TEST_F(Controller, ApplicationFetchAnswersWithTheGroupAndDirectionAskedFor) {
  certify();
  for (int i = 1; i <= 12; ++i) server.messages.push_back(FakePushServer::message(i, "9"));
  for (int i = 13; i <= 15; ++i) server.messages.push_back(FakePushServer::message(i, "8"));
  struct Case {
    std::optional<std::string> group, from;
    std::string way;
    Strings ids;
  };
  // From 10 older gives the five below it; from 3 newer gives 4 to 8, still newest first; without
  // a group, from 12 newer gives 13 to 15.
  const std::vector<Case> cases = {
      {"9", std::nullopt, "P", {"12", "11", "10", "9", "8"}},
      {"9", "10", "P", {"9", "8", "7", "6", "5"}},
      {"9", "3", "N", {"8", "7", "6", "5", "4"}},
      {std::nullopt, "12", "N", {"15", "14", "13"}},
      {std::nullopt, std::nullopt, "P", {"15", "14", "13", "12", "11"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.group.value_or("all") + " " + k.from.value_or("-") + " " + k.way);
    delegate.events.clear();
    c->requestMsgList(k.group, k.from, 5, k.way);
    run();
    ASSERT_EQ(delegate.events.size(), 1u);
    Strings ids;
    for (const auto& row : delegate.lastList) ids.push_back(row["MSG_ID"].get<std::string>());
    EXPECT_EQ(ids, k.ids);
  }
}

// A failure while an answer is taken in is reported as "902"; the client then
// acts as the host was told, not as certified.
TEST_F(Controller, AnswerThatCannotBeTakenInLeavesTheStateTheHostWasTold) {
  struct Case {
    const char* name;
    std::function<void(AppPushMainViewController&)> call;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"certification", [](AppPushMainViewController& x) { x.startCert(std::nullopt); }, "authorize 902"},
      {"login", [](AppPushMainViewController& x) { x.login(std::nullopt); }, "login 902"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    norva::test::FaultyPreferences prefs;
    // Writes of mktFlag fail, so taking in the answer fails partway.
    prefs.failWritesOf(keys::kMktFlag);  // as a broken disk would refuse it
    prefs.setString(keys::kUserId, "shopper01");
    // The fixture's environment with only the preferences swapped for the faulty ones.
    Env e{t.loop, t.notifications, prefs,  t.cookies,     t.http, t.clock,       t.device,
          t.log,  t.ui,            t.remote, t.reachability, t.info, t.env().paths, t.env().makeWorkQueue};
    PMSUdManager ids{prefs, t.log};
    ids.saveUUID("UUID-0002");
    AppPushNetworkAPI network{e, secure};
    // A second controller on those preferences, with the fixture's store and delegate.
    AppPushMainViewController x{e, network, db, ids, &delegate};
    delegate.events.clear();
    server.calls.clear();
    k.call(x);
    run();
    EXPECT_EQ(delegate.events, Strings{k.event});
    EXPECT_EQ(x.isCert(), AppPushMainViewController::kNotCertified);
    // The client stays uncertified, as reported, and fetches nothing.
    EXPECT_TRUE(server.callsTo("newMsg").empty());
  }
}

TEST_F(Controller, SingleMessageFetchAnswersTheMessageAsSent) {
  certify();
  delegate.events.clear();
  server.messages.push_back(FakePushServer::message(3));
  c->requestMsg("700003");
  // Two single-message fetches, one for a message the server has and one it lacks.
  c->requestMsg("999");
  run();
  EXPECT_EQ(server.callsTo("getMsg").at(0).body, (Value{{"msgId", "700003"}}));
  // The known message comes back with "000", the unknown one with "906" and no message.
  EXPECT_EQ(delegate.events, (Strings{"getMsg 000 3", "getMsg 906 (none)"}));
  // Single-message fetches pass the message to the host and store nothing.
  EXPECT_TRUE(storedIds().empty());
}

}  // namespace
}  // namespace norva::pms::test
