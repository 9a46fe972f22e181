// The request queue: one queued request on the wire at a time, certification past
// the queue, re-certification on a session-over answer, time-outs, and exactly one
// outcome per request whatever the server does.
#include "pms/network/AppPushNetworkAPI.h"

#include "pms/PushPreferenceKeys.h"
#include "pms/network/TransportHarness.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::pms {
namespace {

using namespace std::chrono_literals;
using test::OutcomeRecorder;
using test::ScriptedHttp;

constexpr char kOldKey[] = "OLDKEYOLDKEYOLDK";
constexpr char kNewKey[] = "NEWKEYNEWKEYNEWK";

class TransportTest : public ::testing::Test {
 protected:
  TransportTest() {
    t.preferences.setString(keys::kNetworkKey, kOldKey);
    t.preferences.setString(keys::kAppUserId, "app-user-7");
  }

  // A queued request whose object names it.
  void fetch(const std::string& name) { api.getNewMsg(std::nullopt, std::nullopt, "P", 1, 20, Value(name)); }
  // What the certifying controller does: drop the key, then certify.
  void certify() {
    t.preferences.remove(keys::kNetworkKey);
    api.deviceCert("cust01", "tok", "Linux 9.3", "2.1", "x86_64", "UU-1", "K", std::nullopt);
  }
  std::string sealed(const std::string& json, std::optional<std::string_view> key) {
    return test::sealAnswer(secure, json, key);
  }
  std::string ok(std::optional<std::string_view> key = kOldKey) { return sealed(R"({"code":"000"})", key); }
  std::string certOk(const char* encKey = kNewKey) {
    return sealed(std::string(R"({"code":"000","encKey":")") + encKey + R"(","appUserId":"app-user-7"})", std::nullopt);
  }
  std::string path(size_t i) const {
    const std::string& url = http.calls.at(i)->request.url;
    return url.substr(url.rfind('/'));
  }
  // Object names of the outcomes so far (else the notification's name), with "-"
  // for a request's outcome without user info.
  std::vector<std::string> ended() const {
    std::vector<std::string> out;
    for (const auto& o : outcomes.outcomes) {
      std::string name = o.object && o.object->is_string() ? o.object->get<std::string>() : o.name;
      out.push_back(o.userInfo || o.name == api::kReDeviceCertNotification ? name : name + "-");
    }
    return out;
  }

  norva::test::TestEnv t;
  ScriptedHttp http;
  AppPushSecureDataUtil secure{t.log};
  AppPushNetworkAPI api{t.env(), secure, {30s, &http}};
  OutcomeRecorder outcomes{t.notifications};
};

TEST_F(TransportTest, QueuedRequestsGoOutOneAtATime) {
  fetch("A");
  fetch("B");
  fetch("C");
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_TRUE(t.ui.networkActivity);

  http.answer(0, ok());
  EXPECT_EQ(ended(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(outcomes.outcomes[0].response(), R"({"code":"000"})");
  EXPECT_TRUE(t.log.contains("PMS Network done : PMS_API_NEW_MESSAGE - 000"));
  ASSERT_EQ(http.calls.size(), 2u);  // B, only now

  // B's server never answers: B ends 30 seconds after it started, and C starts.
  t.loop.advance(29s);
  EXPECT_EQ(outcomes.outcomes.size(), 1u);
  t.loop.advance(1s);
  EXPECT_EQ(ended(), (std::vector<std::string>{"A", "B-"}));
  EXPECT_TRUE(t.log.contains("PMS Network fail : PMS_API_NEW_MESSAGE"));
  EXPECT_TRUE(http.calls[1]->cancelled);
  ASSERT_EQ(http.calls.size(), 3u);

  // A late answer to B is gone with its connection; A's timer died with A's answer.
  http.answer(1, ok());
  http.answer(2, ok());
  t.loop.advance(60s);
  EXPECT_EQ(ended(), (std::vector<std::string>{"A", "B-", "C"}));
  EXPECT_EQ(api.queueCount(), 0u);
  EXPECT_FALSE(t.ui.networkActivity);
}

// Refused connection, garbage, HTTP 500, a truncated seal, an empty body: no
// crash, one outcome each, at once (a network failure does not wait for the
// time-out), the queue goes on.
TEST_F(TransportTest, EveryKindOfBadAnswerEndsTheRequestOnce) {
  struct Case {
    const char* what;
    std::function<void(ScriptedHttp&, size_t)> serve;
    bool userInfo;
    const char* line;
  };
  const std::string good = ok();
  const std::vector<Case> cases = {
      {"refused", [](auto& h, size_t i) { h.fail(i); }, false,
       "PMS Network error : PMS_API_NEW_MESSAGE - Couldn't connect to server"},
      {"dropped mid-answer", [&](auto& h, size_t i) { h.respond(i); h.data(i, good.substr(0, 10)); h.fail(i); }, false,
       "PMS Network error : PMS_API_NEW_MESSAGE - Couldn't connect to server"},
      {"garbage", [](auto& h, size_t i) { h.answer(i, "<<garbage\x01\x02>>"); }, false, "PMS Network done : PMS_API_NEW_MESSAGE - none"},
      {"HTTP 500", [](auto& h, size_t i) { h.answer(i, "<html>Internal Server Error</html>", 500); }, false, "PMS Network done : PMS_API_NEW_MESSAGE - none"},
      {"truncated seal", [&](auto& h, size_t i) { h.answer(i, good.substr(0, good.size() - 8)); }, false, "PMS Network done : PMS_API_NEW_MESSAGE - none"},
      // Opening an empty body gives empty text: that is an answer, though no handler can use it.
      {"empty body", [](auto& h, size_t i) { h.answer(i, ""); }, true, "PMS Network done : PMS_API_NEW_MESSAGE - none"},
      {"plain error code", [](auto& h, size_t i) { h.answer(i, R"({"code":"904","msg":"bad"})", 400); }, true, "PMS Network done : PMS_API_NEW_MESSAGE - 904"},
      {"sealed, no code", [&](auto& h, size_t i) { h.answer(i, sealed(R"({"msg":"x"})", kOldKey)); }, true, "PMS Network done : PMS_API_NEW_MESSAGE - none"},
  };
  for (size_t i = 0; i < cases.size(); ++i) fetch(cases[i].what);
  fetch("last");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(http.calls.size(), i + 1);
    t.log.clear();
    cases[i].serve(http, i);
    EXPECT_TRUE(t.log.contains(cases[i].line));
    ASSERT_EQ(outcomes.outcomes.size(), i + 1);
    EXPECT_EQ(outcomes.outcomes[i].object, Value(cases[i].what));
    EXPECT_EQ(outcomes.outcomes[i].userInfo.has_value(), cases[i].userInfo);
  }
  EXPECT_EQ(http.calls.size(), cases.size() + 1);  // "last" is on its way
  EXPECT_FALSE(api.getLastSuccessTime());
  EXPECT_EQ(api.lastNetworkError(), "Couldn't connect to server");
  // The time-outs of the failed requests died with them.
  t.loop.advance(60s);
  EXPECT_EQ(outcomes.outcomes.size(), cases.size() + 1);  // only "last" timed out
}

TEST_F(TransportTest, RequestAddedDuringCertificationWaitsForItsAnswerAndItsKey) {
  certify();
  fetch("A");
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(path(0), "/deviceCert.m");
  EXPECT_TRUE(api.isCertNetwork());

  http.answer(0, certOk());
  EXPECT_EQ(t.preferences.getString(keys::kNetworkKey), kNewKey);
  EXPECT_FALSE(api.isCertNetwork());
  ASSERT_EQ(http.calls.size(), 2u);
  // A goes out sealed under the key the certification brought.
  EXPECT_TRUE(test::openRequest(secure, http.calls[1]->request, true, kNewKey).json);
  EXPECT_EQ(ended(), (std::vector<std::string>{api::kDeviceCert}));
}

TEST_F(TransportTest, CertificationAnswerDecidesTheNetworkKey) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {certOk(), kNewKey},
      {sealed(R"({"code":"101","encKey":"IGNOREDIGNOREDIG"})", std::nullopt), std::nullopt},
      {"garbage", std::nullopt},
      {sealed(R"({"code":"000"})", std::nullopt), std::nullopt},  // no encKey: nothing to store
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    certify();
    http.answer(i, cases[i].first);
    EXPECT_EQ(t.preferences.getString(keys::kNetworkKey), cases[i].second) << i;
  }
}

TEST_F(TransportTest, SessionOverHoldsTheRequestUntilReCertification) {
  fetch("A");
  http.answer(0, "105");
  EXPECT_EQ(ended(), (std::vector<std::string>{api::kReDeviceCertNotification}));  // nothing for A
  EXPECT_TRUE(t.log.contains("PMS Network session over"));
  EXPECT_TRUE(api.isReCert());
  EXPECT_FALSE(t.ui.networkActivity);
  EXPECT_EQ(api.queueCount(), 1u);

  // While re-certification is pending a new request goes out at once, and its
  // answer does not advance the queue.
  fetch("B");
  ASSERT_EQ(http.calls.size(), 2u);
  http.answer(1, ok());
  EXPECT_EQ(http.calls.size(), 2u);

  certify();
  ASSERT_EQ(http.calls.size(), 3u);
  http.answer(2, certOk());
  EXPECT_FALSE(api.isReCert());
  ASSERT_EQ(http.calls.size(), 4u);
  EXPECT_EQ(path(3), "/newMsg.m");
  // The same request again, now sealed under the new key.
  EXPECT_EQ(test::openRequest(secure, http.calls[3]->request, true, kNewKey).json,
            test::openRequest(secure, http.calls[0]->request, true, kOldKey).json);
  http.answer(3, ok(kNewKey));
  EXPECT_EQ(ended(), (std::vector<std::string>{api::kReDeviceCertNotification, "B", api::kDeviceCert, "A"}));
  EXPECT_EQ(api.queueCount(), 0u);
}

// Two requests with one identifier in flight at once keep their answers apart,
// however the chunks interleave.
TEST_F(TransportTest, SameIdentifierInFlightTwiceKeepsTwoBuffers) {
  fetch("held");
  http.answer(0, "105");
  fetch("B1");
  fetch("B2");
  ASSERT_EQ(http.calls.size(), 3u);
  const std::string one = sealed(R"({"code":"000","n":"one"})", kOldKey);
  const std::string two = sealed(R"({"code":"000","n":"two"})", kOldKey);
  http.respond(1);
  http.data(1, one.substr(0, 5));
  http.respond(2);
  http.data(2, two.substr(0, 7));
  http.data(1, one.substr(5));
  http.data(2, two.substr(7));
  http.finish(2);
  http.finish(1);
  ASSERT_EQ(ended(), (std::vector<std::string>{api::kReDeviceCertNotification, "B2", "B1"}));
  EXPECT_EQ(outcomes.outcomes[1].response(), R"({"code":"000","n":"two"})");
  EXPECT_EQ(outcomes.outcomes[2].response(), R"({"code":"000","n":"one"})");
}

TEST_F(TransportTest, KeyFromAnswersWhileReCertificationIsPending) {
  fetch("held");
  http.answer(0, "105");
  fetch("B");
  http.answer(1, sealed(R"({"code":"000","encKey":"MIDKEYMIDKEYMIDK"})", kOldKey));
  EXPECT_EQ(t.preferences.getString(keys::kNetworkKey), "MIDKEYMIDKEYMIDK");
  // Without the member (or with null) the key stays as it is.
  fetch("C");
  http.answer(2, sealed(R"({"code":"000","encKey":null})", "MIDKEYMIDKEYMIDK"));
  EXPECT_EQ(t.preferences.getString(keys::kNetworkKey), "MIDKEYMIDKEYMIDK");
}

TEST_F(TransportTest, HeadInFlightIsNotSentAgainByACertificationAnswer) {
  fetch("A");
  certify();
  ASSERT_EQ(http.calls.size(), 2u);
  http.answer(1, certOk());
  EXPECT_EQ(http.calls.size(), 2u);  // A is still on the wire
  http.answer(0, ok(kNewKey));
  EXPECT_EQ(ended(), (std::vector<std::string>{api::kDeviceCert, "A"}));
}

// A request sent past the queue during re-certification may finish after the
// certification re-sent the held head: it must not take the head's place.
TEST_F(TransportTest, RequestPastTheQueueNeverAdvancesIt) {
  fetch("A");
  fetch("C");
  http.answer(0, "105");
  fetch("B");  // past the queue
  certify();
  http.answer(2, certOk());
  ASSERT_EQ(http.calls.size(), 4u);  // A again
  http.answer(1, ok(kNewKey));
  EXPECT_EQ(http.calls.size(), 4u);  // C still waits for A
  http.answer(3, ok(kNewKey));
  ASSERT_EQ(http.calls.size(), 5u);
  http.answer(4, ok(kNewKey));
  EXPECT_EQ(ended(), (std::vector<std::string>{api::kReDeviceCertNotification, api::kDeviceCert, "B", "A", "C"}));
  EXPECT_EQ(api.queueCount(), 0u);
}

TEST_F(TransportTest, RequestPastTheQueueMeetingSessionOverIsSentAgainLater) {
  fetch("A");
  http.answer(0, "105");
  fetch("B");
  http.answer(1, "105");
  EXPECT_EQ(outcomes.count(api::kReDeviceCertNotification), 2u);
  EXPECT_EQ(api.queueCount(), 2u);  // B joined the held A
  certify();
  http.answer(2, certOk());
  http.answer(3, ok(kNewKey));
  http.answer(4, ok(kNewKey));
  EXPECT_EQ(ended(), (std::vector<std::string>{api::kReDeviceCertNotification, api::kReDeviceCertNotification,
                                               api::kDeviceCert, "A", "B"}));
}

// A certification that ends without an answer must neither drop the request
// waiting behind it nor leave the queue stalled behind a flag.
TEST_F(TransportTest, CertificationTimeOutKeepsTheWaitingRequest) {
  certify();
  fetch("A");
  t.loop.advance(30s);
  EXPECT_EQ(ended(), (std::vector<std::string>{std::string(api::kDeviceCert) + "-"}));
  EXPECT_FALSE(api.isCertNetwork());
  ASSERT_EQ(http.calls.size(), 2u);
  http.answer(1, ok(std::nullopt));
  fetch("D");
  ASSERT_EQ(http.calls.size(), 3u);  // not held behind a stale flag
}

TEST_F(TransportTest, FailedReCertificationSendsTheHeldRequestAgain) {
  for (const char* how : {"time-out", "session over", "garbage"}) {
    SCOPED_TRACE(how);
    norva::test::TestEnv env;
    ScriptedHttp h;
    AppPushSecureDataUtil s{env.log};
    AppPushNetworkAPI a{env.env(), s, {30s, &h}};
    OutcomeRecorder o{env.notifications};
    a.getNewMsg(std::nullopt, std::nullopt, "P", 1, 20, Value("A"));
    h.answer(0, "105");
    a.deviceCert("", "tok", "os", "1", "d", "u", "k", std::nullopt);
    if (std::string(how) == "time-out") {
      env.loop.advance(30s);
    } else {
      h.answer(1, std::string(how) == "garbage" ? "garbage" : "105");
    }
    // One outcome for the certification, without user info; the held head goes again.
    ASSERT_EQ(o.outcomes.size(), 2u);
    EXPECT_EQ(o.outcomes[1].name, api::kDeviceCert);
    EXPECT_FALSE(o.outcomes[1].userInfo);
    EXPECT_FALSE(a.isReCert());
    EXPECT_FALSE(a.isCertNetwork());
    ASSERT_EQ(h.calls.size(), 3u);
    h.answer(2, s.enCipherStr(R"({"code":"903"})", std::nullopt, false).value());
    EXPECT_EQ(o.outcomes.size(), 3u);
    EXPECT_EQ(a.queueCount(), 0u);
  }
}

// A request that cannot even be started must not hold the queue: it ends through
// its time-out like one the network lost.
TEST_F(TransportTest, RequestThatCannotStartStillEndsThroughItsTimeOut) {
  api.getMsg("{\"msgId\":\"\xff\"}");  // not UTF-8: cannot be sealed
  fetch("B");
  EXPECT_TRUE(http.calls.empty());
  t.loop.advance(30s);
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(path(0), "/newMsg.m");

  http.throwOnStart = true;
  fetch("C");
  http.answer(0, ok());
  EXPECT_TRUE(t.log.contains("PMS Exception at AppPushCustomURLConnection initWithRequest : no sockets left"));
  t.loop.advance(30s);
  EXPECT_EQ(ended(), (std::vector<std::string>{std::string(api::kGetMessage) + "-", "B", "C-"}));
  EXPECT_EQ(api.queueCount(), 0u);
  EXPECT_EQ(api.connectionCount(), 0u);
}

TEST_F(TransportTest, HandlerMaySendTheNextRequestFromItsNotification) {
  t.notifications.addObserver(api::kNewMessage, [this](const Notification& n) {
    if (n.object == Value("A")) fetch("A2");
  });
  fetch("A");
  fetch("B");
  http.answer(0, ok());
  http.answer(1, ok());
  http.answer(2, ok());
  EXPECT_EQ(ended(), (std::vector<std::string>{"A", "B", "A2"}));

  // Also from a time-out's notification.
  t.notifications.addObserver(api::kLogout, [this](const Notification&) { fetch("after-logout"); });
  api.logout("cust01");
  t.loop.advance(30s);
  ASSERT_EQ(http.calls.size(), 5u);
  EXPECT_EQ(path(4), "/newMsg.m");
}

TEST_F(TransportTest, MinusQueueByTagRemovesOneEntryWithoutStallingTheQueue) {
  fetch("A");
  api.logout("cust01");
  fetch("C");
  api.minusQueue(api::kLogout);  // waiting: never sent
  api.minusQueue(api::kNewMessage);  // the head, on the wire
  EXPECT_EQ(api.queueCount(), 1u);
  EXPECT_EQ(http.calls.size(), 1u);
  http.answer(0, ok());
  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(path(1), "/newMsg.m");
  http.answer(1, ok());
  EXPECT_EQ(ended(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(api.queueCount(), 0u);
}

TEST_F(TransportTest, LastSuccessTimeIsTheLocalTimeOfTheLastSuccess) {
  EXPECT_FALSE(api.getLastSuccessTime());
  fetch("A");
  http.answer(0, sealed(R"({"code":"101"})", kOldKey));
  EXPECT_FALSE(api.getLastSuccessTime());
  t.clock.setLocal("20160105101112");
  fetch("B");
  http.answer(1, ok());
  EXPECT_EQ(api.getLastSuccessTime(), "20160105101112");
  t.clock.setLocal("20160105121212");
  fetch("C");
  t.loop.advance(30s);
  EXPECT_EQ(api.getLastSuccessTime(), "20160105101112");
}

TEST_F(TransportTest, GoingAwayWithRequestsInFlightIsSilent) {
  fetch("A");
  fetch("B");
  {
    AppPushNetworkAPI other{t.env(), secure, {30s, &http}};
    other.logout("cust01");
  }
  EXPECT_TRUE(http.calls[1]->cancelled);
  http.answer(1, ok());
  t.loop.advance(60s);
  EXPECT_EQ(ended(), (std::vector<std::string>{"A-", "B-"}));  // nothing of the one gone
}

}  // namespace
}  // namespace norva::pms
