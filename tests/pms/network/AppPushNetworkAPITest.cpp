// The push server's operations as they reach the wire: endpoint, identifier,
// cipher layering, exact body text and the object handed back.
#include "pms/network/AppPushNetworkAPI.h"

#include "pms/PushPreferenceKeys.h"
#include "pms/network/TransportHarness.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <functional>

namespace norva::pms {
namespace {

using test::OutcomeRecorder;
using test::ScriptedHttp;

// Network key stored by the fixture: ciphered request data is opened under it, and answers to
// ciphered requests are sealed under it.
constexpr char kNetworkKey[] = "K1K1K1K1K1K1K1K1";
// Base URL the default test environment yields; each request URL is expected to be this followed
// by the operation's path, such as "/getConfig.m".
constexpr char kBase[] = "http://push.norva.cn/pms";

// Members are built in declaration order, so `t` and `secure` exist before `api` takes them, and
// `outcomes` observes the environment's notification center that `api` posts to.
struct ApiFixture {
  // The app user id becomes the "CIPHER" envelope's id, and the stored user id decides the
  // "loginState" member that setConfig sends.
  ApiFixture() {
    t.preferences.setString(keys::kNetworkKey, kNetworkKey);
    t.preferences.setString(keys::kAppUserId, "app-user-7");
    t.preferences.setString(keys::kUserId, "cust01");
  }
  // The request of call `i`, opened as the server would.
  test::OpenedRequest opened(size_t i, bool cipher) {
    // With `cipher` false only the outer layer is opened; `at(i)` throws if call `i` was never
    // made.
    return test::openRequest(secure, http.calls.at(i)->request, cipher, kNetworkKey);
  }

  norva::test::TestEnv t;
  ScriptedHttp http;
  AppPushSecureDataUtil secure{t.log};
  // Thirty-second time-out and the scripted client; no request here reaches a real network.
  AppPushNetworkAPI api{t.env(), secure, {std::chrono::seconds(30), &http}};
  OutcomeRecorder outcomes{t.notifications};
};

// `tag` is both the outcome's notification name and the tag in the start log line, and `object` is
// the object that outcome is expected to carry.
struct BodyCase {
  const char* what;
  std::function<void(AppPushNetworkAPI&)> send;
  const char* path;
  const char* tag;
  bool cipher;
  const char* body;
  std::optional<Value> object;
};

TEST(AppPushNetworkAPITest, EachOperationSendsItsProtocolRequest) {
  // Each body is compared as exact text, so member order, string-typed numbers and the "-1"
  // defaults for missing ids all count. The setConfig flags are not in argument order: (true,
  // false, true, false) yields msgFlag N, notiFlag Y, mktFlag Y, infoFlag N. An empty read list is
  // still sent, unlike the missing lists tested further down.
  const std::vector<BodyCase> cases = {
      {"certification", [](auto& a) { a.deviceCert("cust01", "0a1b", "Linux 9.3", "2.1", "x86_64", "UU-1", "NORVA-APP-KEY-0001", std::nullopt); },
       "/deviceCert.m", api::kDeviceCert, false,
       R"({"os":"I","custId":"cust01","pushToken":"0a1b","osVer":"Linux 9.3","appVer":"2.1","device":"x86_64","uuid":"UU-1","appKey":"NORVA-APP-KEY-0001"})",
       std::nullopt},
      {"certification with user data", [](auto& a) { a.deviceCert("", "noToken", "Linux 9.3", "2.1", "x86_64", "UU-1", "K", Value{{"grade", "vip"}, {"age", 3}}); },
       "/deviceCert.m", api::kDeviceCert, false,
       R"({"os":"I","custId":"","pushToken":"noToken","osVer":"Linux 9.3","appVer":"2.1","device":"x86_64","uuid":"UU-1","appKey":"K","userData":{"grade":"vip","age":3}})",
       std::nullopt},
      {"single message", [](auto& a) { a.getMsg(R"({"msgId":"77"})"); }, "/getMsg.m", api::kGetMessage, true,
       R"({"msgId":"77"})", std::nullopt},
      {"new messages, defaults", [](auto& a) { a.getNewMsg(std::nullopt, std::nullopt, std::nullopt, 1, 20, Value("N")); },
       "/newMsg.m", api::kNewMessage, true,
       R"({"type":"N","reqUserMsgId":"-1","msgGrpCd":"-1","pageInfo":{"page":"1","row":"20"}})", Value("N")},
      {"new messages, given", [](auto& a) { a.getNewMsg("1200", "g9", "P", 3, 20, Value("P")); },
       "/newMsg.m", api::kNewMessage, true,
       R"({"type":"P","reqUserMsgId":"1200","msgGrpCd":"g9","pageInfo":{"page":"3","row":"20"}})", Value("P")},
      {"read list", [](auto& a) { a.setReadMsg(std::vector<std::string>{"11", "12"}, Value("list")); },
       "/readMsg.m", api::kReadMessage, true, R"({"userMsgIds":["11","12"]})", Value("list")},
      {"read list, empty", [](auto& a) { a.setReadMsg(std::vector<std::string>{}, std::nullopt); },
       "/readMsg.m", api::kReadMessage, true, R"({"userMsgIds":[]})", std::nullopt},
      {"read by push id", [](auto& a) { a.setReadMsgForPushMsgId("m-5", Value("m-5")); },
       "/readMsg.m", api::kReadMessage, true, R"({"reads":[{"msgId":"m-5","workday":"20160105093000"}]})", Value("m-5")},
      {"clicks", [](auto& a) { a.setClickMsg(std::vector<ClickReport>{{"m1", "2", "P", "20160104120000"}, {"m2", "0", "T", "20160105080000"}}, std::nullopt); },
       "/clickMsg.m", api::kClickMessage, true,
       R"({"clicks":[{"msgId":"m1","linkSeq":"2","msgPushType":"P","workday":"20160104120000"},{"msgId":"m2","linkSeq":"0","msgPushType":"T","workday":"20160105080000"}]})",
       std::nullopt},
      {"set config", [](auto& a) { a.setConfig(true, false, true, false, Value("A")); }, "/setConfig.m", api::kSetConfig, true,
       R"({"msgFlag":"N","notiFlag":"Y","mktFlag":"Y","infoFlag":"N","loginState":"Y"})", Value("A")},
      {"get config", [](auto& a) { a.getConfig(); }, "/getConfig.m", api::kGetConfig, true, "{}", std::nullopt},
      {"login", [](auto& a) { a.login("cust01", std::nullopt); }, "/loginPms.m", api::kLogin, true, R"({"custId":"cust01"})",
       std::nullopt},
      {"login with user data", [](auto& a) { a.login("cust01", Value{{"tier", "gold"}}); }, "/loginPms.m", api::kLogin, true,
       R"({"custId":"cust01","userData":{"tier":"gold"}})", std::nullopt},
      {"logout", [](auto& a) { a.logout("cust01"); }, "/logoutPms.m", api::kLogout, true, R"({"custId":"cust01"})",
       std::nullopt},
  };
  // A fresh fixture per case keeps call 0 and outcome 0 that case's own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ApiFixture f;
    // A certification is sent with no network key stored; its answer opens under
    // the default key.
    if (!c.cipher) f.t.preferences.remove(keys::kNetworkKey);
    c.send(f.api);
    ASSERT_EQ(f.http.calls.size(), 1u);
    const HttpRequest& request = f.http.calls[0]->request;
    EXPECT_EQ(request.url, std::string(kBase) + c.path);
    EXPECT_EQ(request.method, "POST");
    // For the certification this is the outer layer alone, which is the whole body.
    const auto opened = f.opened(0, c.cipher);
    EXPECT_EQ(opened.json, c.body);
    if (c.cipher) {
      // Only a "CIPHER" envelope carries an id; an unciphered request leaves `opened.id` empty.
      EXPECT_EQ(opened.id, "app-user-7");
    }
    // The space after the tag keeps one tag from matching a log line for a longer tag that starts
    // with it.
    EXPECT_TRUE(f.t.log.contains(std::string("PMS Network start : ") + c.tag + " "));

    // The outcome comes back under the identifier with the request's object.
    f.http.answer(0, test::sealAnswer(f.secure, R"({"code":"000"})", c.cipher ? std::optional<std::string_view>(kNetworkKey) : std::nullopt));
    // The scripted answer runs the callbacks at once, so the outcome is recorded before `answer`
    // returns.
    ASSERT_EQ(f.outcomes.outcomes.size(), 1u);
    EXPECT_EQ(f.outcomes.outcomes[0].name, c.tag);
    EXPECT_EQ(f.outcomes.outcomes[0].object, c.object);
    // `response()` is the opened answer text taken from the user info, the plain JSON that was
    // sealed.
    EXPECT_EQ(f.outcomes.outcomes[0].response(), R"({"code":"000"})");
  }
}

TEST(AppPushNetworkAPITest, LoginStateFollowsTheStoredUserId) {
  // A non-empty stored user id gives "Y"; an empty one and a missing one both give "N".
  for (const auto& [stored, state] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"cust01", "Y"}, {"", "N"}, {std::nullopt, "N"}}) {
    ApiFixture f;
    if (stored) {
      f.t.preferences.setString(keys::kUserId, *stored);
    } else {
      f.t.preferences.remove(keys::kUserId);
    }
    // All flags false, so only "loginState" differs between the three runs.
    f.api.setConfig(false, false, false, false, std::nullopt);
    EXPECT_EQ(f.opened(0, true).json,
              R"({"msgFlag":"N","notiFlag":"N","mktFlag":"N","infoFlag":"N","loginState":")" + state + R"("})");
  }
}

// Values from pages and the server may hold anything; the body must still be
// JSON with exactly the protocol's members, each value reading back as given.
TEST(AppPushNetworkAPITest, HostileValuesStayInsideTheirStrings) {
  // Each pair is the value given and the text expected back; the quote-and-comma value tries to
  // close its string and add an "os" member, which the key list check would catch.
  const std::vector<std::pair<std::string, std::string>> values = {
      {R"(a"b)", R"(a"b)"},
      {R"(back\slash)", R"(back\slash)"},
      {"line\nbreak\ttab\x01", "line\nbreak\ttab\x01"},
      {R"(","os":"A","x":")", R"(","os":"A","x":")"},
      {"张三/</script>", "张三/</script>"},
      {"bad\xff" "byte", "bad\xEF\xBF\xBD" "byte"},  // not UTF-8: replaced, so the body can be sealed
  };
  // One place in one request where a hostile string can land.
  struct Slot {
    std::function<void(AppPushNetworkAPI&, const std::string&)> send;
    bool cipher;
    std::vector<std::string> keys;                       // the protocol's members, in order
    std::function<std::string(const Value&)> readBack;  // where the value lands
  };
  // Certification is unciphered, so its body is read from the outer layer; every other slot opens
  // the envelope under the network key.
  const std::vector<Slot> slots = {
      {[](auto& a, const auto& v) { a.deviceCert(v, "t", "o", "1", "d", "u", "k", std::nullopt); }, false,
       {"os", "custId", "pushToken", "osVer", "appVer", "device", "uuid", "appKey"},
       [](const Value& b) { return b.at("custId").get<std::string>(); }},
      {[](auto& a, const auto& v) { a.getNewMsg(v, "g", "P", 1, 20, std::nullopt); }, true,
       {"type", "reqUserMsgId", "msgGrpCd", "pageInfo"},
       [](const Value& b) { return b.at("reqUserMsgId").get<std::string>(); }},
      {[](auto& a, const auto& v) { a.setReadMsg(std::vector<std::string>{v, "2"}, std::nullopt); }, true,
       {"userMsgIds"}, [](const Value& b) { return b.at("userMsgIds").at(0).get<std::string>(); }},
      {[](auto& a, const auto& v) { a.setReadMsgForPushMsgId(v, std::nullopt); }, true, {"reads"},
       [](const Value& b) { return b.at("reads").at(0).at("msgId").get<std::string>(); }},
      {[](auto& a, const auto& v) { a.setClickMsg(std::vector<ClickReport>{{"m", v, "P", "w"}}, std::nullopt); }, true,
       {"clicks"}, [](const Value& b) { return b.at("clicks").at(0).at("linkSeq").get<std::string>(); }},
      {[](auto& a, const auto& v) { a.login(v, std::nullopt); }, true, {"custId"},
       [](const Value& b) { return b.at("custId").get<std::string>(); }},
      {[](auto& a, const auto& v) { a.logout(v); }, true, {"custId"},
       [](const Value& b) { return b.at("custId").get<std::string>(); }},
  };
  // Seven slots by six values, each run in a fresh fixture so call 0 is that run's request.
  for (size_t s = 0; s < slots.size(); ++s) {
    for (const auto& [value, expected] : values) {
      SCOPED_TRACE("slot " + std::to_string(s) + " value " + value);
      ApiFixture f;
      slots[s].send(f.api, value);
      ASSERT_EQ(f.http.calls.size(), 1u);
      const auto json = f.opened(0, slots[s].cipher).json;
      // Opening must succeed even for bytes that are not UTF-8, since those were replaced before
      // sealing.
      ASSERT_TRUE(json);
      const auto body = parseJson(*json);
      ASSERT_TRUE(body && body->is_object()) << *json;
      std::vector<std::string> keys;
      // Keys are gathered in the parsed order and compared as a sequence, so an extra, missing or
      // moved member fails the check.
      for (const auto& item : body->items()) keys.push_back(item.key());
      EXPECT_EQ(keys, slots[s].keys);
      EXPECT_EQ(slots[s].readBack(*body), expected);
    }
  }
}

TEST(AppPushNetworkAPITest, MissingListsSendNothing) {
  ApiFixture f;
  // Missing lists, and an empty click list, are dropped before anything is queued, whereas an
  // empty read list is sent as `[]`.
  f.api.setReadMsg(std::nullopt, std::nullopt);
  f.api.setReadMsgForPushMsgId(std::nullopt, std::nullopt);
  f.api.setClickMsg(std::nullopt, std::nullopt);
  f.api.setClickMsg(std::vector<ClickReport>{}, std::nullopt);
  EXPECT_TRUE(f.http.calls.empty());
  // Nothing is left waiting in the queue either, so a later request would go out at once.
  EXPECT_EQ(f.api.queueCount(), 0u);
}

// Empty text in place of user data would leave `"userData":}`; the member is left
// out instead and the failure is logged.
TEST(AppPushNetworkAPITest, UserDataThatCannotBeWrittenIsLeftOut) {
  ApiFixture f;
  // An invalid byte inside user data makes the whole member unwritable, while the same byte in a
  // plain string member is replaced instead.
  f.api.login("cust01", Value{{"name", "bad\xff"}});
  EXPECT_EQ(f.opened(0, true).json, R"({"custId":"cust01"})");
  bool logged = false;
  for (const auto& line : f.t.log.lines())
    logged |= line.rfind("PMS Exception at AppPushNetworkUtility objectToJSON : ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST(AppPushNetworkAPITest, RequestHeadersSayWhatTheBodyIs) {
  ApiFixture f;
  f.api.logout("cust01");
  const HttpRequest& withBody = f.http.calls[0]->request;
  EXPECT_EQ(withBody.headers, (HttpHeaders{{"Accept-Encoding", "gzip, deflate"},
                                           {"Content-Type", "application/x-www-form-urlencoded"}}));
  // The sealed text travels as the form field "d", matching the form content type.
  EXPECT_EQ(withBody.body.rfind("d=", 0), 0u);
  // Push requests are sent without cookies.
  EXPECT_FALSE(withBody.useCookies);

  // An empty body text: a POST without a body, and so without a content type.
  ApiFixture g;
  // Empty text, unlike getConfig's "{}", leaves the request with no body at all.
  g.api.getMsg("");
  const HttpRequest& empty = g.http.calls[0]->request;
  EXPECT_EQ(empty.method, "POST");
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.headers, (HttpHeaders{{"Accept-Encoding", "gzip, deflate"}}));
}

TEST(AppPushNetworkAPITest, BaseUrlIsFixedAtConstructionAndMayBeMissing) {
  ApiFixture f;
  // The info value is changed after the API was built, and the URL still uses the base read at
  // construction.
  f.t.info.set("PMSApiUrl", Value("http://elsewhere.example/pms"));
  f.api.getConfig();
  EXPECT_EQ(f.http.calls[0]->request.url, "http://push.norva.cn/pms/getConfig.m");

  norva::test::TestEnv t;
  // Info with no members, so no base URL is found and the URL is the bare path.
  t.info = Info(Value::object());
  ScriptedHttp http;
  AppPushSecureDataUtil secure{t.log};
  AppPushNetworkAPI bare{t.env(), secure, {std::chrono::seconds(30), &http}};
  OutcomeRecorder outcomes{t.notifications};
  bare.logout("cust01");
  EXPECT_EQ(http.calls[0]->request.url, "/logoutPms.m");
  // Such a request reaches no server and ends with the network's failure.
  http.fail(0);
  // A network failure posts one outcome, with no user info and so no response text.
  ASSERT_EQ(outcomes.outcomes.size(), 1u);
  EXPECT_FALSE(outcomes.outcomes[0].userInfo);
}

}  // namespace
}  // namespace norva::pms
