// The push server against the app's own envelope code, over real HTTP on loopback.
#include "ServerFixture.h"

#include "pms/secure/AT_Seed.h"

#include <regex>

namespace norva::devserver::test {
namespace {

// Gives "unopened" when the answer could not be opened and "none" when it has no code member.
std::string code(const std::optional<Value>& answer) {
  return answer ? memberText(*answer, "code").value_or("none") : "unopened";
}

// Returns the ids in answer order, or an empty list for an unopened answer or one without msgs.
std::vector<std::string> userMsgIds(const std::optional<Value>& answer) {
  std::vector<std::string> out;
  if (answer && answer->contains("msgs"))
    for (const auto& m : (*answer)["msgs"]) out.push_back(m["userMsgId"].get<std::string>());
  return out;
}

std::string newMsgBody(const std::string& type, const std::string& from, const std::string& group, int page,
                       int row) {
  // The values are pasted into the JSON unescaped, so they must hold no quotes; page and row are
  // sent as strings.
  return "{\"type\":\"" + type + "\",\"reqUserMsgId\":\"" + from + "\",\"msgGrpCd\":\"" + group +
         "\",\"pageInfo\":{\"page\":\"" + std::to_string(page) + "\",\"row\":\"" + std::to_string(row) + "\"}}";
}

class PushProtocolTest : public ServerFixture {
 protected:
  // Sends `count` text messages to the device; returns their userMsgIds in order.
  std::vector<std::string> sendToDevice(const std::string& uuid, int count, const std::string& group = "1") {
    std::vector<std::string> ids;
    // Each message goes through the store directly, not over HTTP, with a fixed send time and a
    // far expiry. With one device each send has one userMsgId.
    for (int i = 0; i < count; ++i) {
      CampaignSpec spec;
      spec.title = "标题" + std::to_string(i);
      spec.text = "消息 " + std::to_string(i);
      spec.groupCode = group;
      spec.expireDate = "20991231235959";
      auto sent = server_->store().send(spec, Audience::Device, uuid, "20160105093000", nullptr);
      EXPECT_TRUE(sent);
      if (sent) ids.push_back(sent->userMsgIds.at(0));
    }
    return ids;
  }
};

TEST_F(PushProtocolTest, CertificationIssuesKeyAndIdThatOpenLaterRequests) {
  PushClient client(server_->httpPort());
  Value cert = client.certify("uuid-1");
  EXPECT_EQ(code(cert), "000");
  ASSERT_TRUE(client.networkKey());
  // The issued key is 16 letters and digits.
  EXPECT_TRUE(std::regex_match(*client.networkKey(), std::regex("[A-Za-z0-9]{16}")));
  // A newly certified device has no new messages and every flag set to Y.
  EXPECT_EQ(cert["newMsgCnt"], "0");
  for (const char* f : {"notiFlag", "msgFlag", "mktFlag", "infoFlag"}) EXPECT_EQ(cert[f], "Y") << f;

  // Later requests are sealed under the issued key and answered under it.
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");

  // Certifying again keeps the app user but replaces the key; the old key is dead.
  std::string firstKey = *client.networkKey();
  std::string firstId = *client.appUserId();
  client.certify("uuid-1");
  EXPECT_EQ(*client.appUserId(), firstId);
  EXPECT_NE(*client.networkKey(), firstKey);
  client.forgetKey(firstKey);
  // An empty body is answered with 901 as readable text; the sealed call after forgetKey gets 903,
  // the code the later test gets for an inner part sealed under the wrong key.
  std::string answer = client.post("/getConfig.m", "");  // no form field at all
  EXPECT_NE(answer.find("\"901\""), std::string::npos) << answer;
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "903");
}

TEST_F(PushProtocolTest, CertificationChecksAppKeyAndUuid) {
  PushClient client(server_->httpPort());
  // A foreign app key gives 905; a missing uuid gives 904.
  auto wrongKey = client.call("/deviceCert.m", "{\"uuid\":\"u\",\"appKey\":\"OTHER\"}");
  EXPECT_EQ(code(wrongKey), "905");
  EXPECT_EQ(code(client.call("/deviceCert.m", "{\"appKey\":\"NORVA-APP-KEY-0001\"}")), "904");

  // An empty configured key accepts any app key.
  auto o = options();
  // start(o) restarts the server with an empty key, so the new client uses the new port.
  o.appKey = "";
  start(o);
  PushClient other(server_->httpPort());
  EXPECT_EQ(code(other.call("/deviceCert.m", "{\"uuid\":\"u\",\"appKey\":\"OTHER\"}")), "000");
}

TEST_F(PushProtocolTest, NewMsgPagesOlderNewestFirstAndNewerOldestFirst) {
  PushClient client(server_->httpPort());
  client.certify("dev-a");
  auto ids = sendToDevice("dev-a", 25);
  // ids are in sending order; reversed is newest first.
  auto reversed = std::vector<std::string>(ids.rbegin(), ids.rend());
  auto slice = [](const std::vector<std::string>& v, size_t from, size_t to) {
    return std::vector<std::string>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
  };

  struct Case {
    std::string type, from;
    int page, row;
    std::vector<std::string> expected;
  };
  // -1 means no bound. P pages go back from the id, newest first, and page 2 continues where page
  // 1 stopped; N goes forward, oldest first.
  const Case cases[] = {
      {"P", "-1", 1, 20, slice(reversed, 0, 20)},   // all, newest first
      {"P", "-1", 2, 20, slice(reversed, 20, 25)},  // the rest
      {"P", ids[10], 1, 3, {ids[9], ids[8], ids[7]}},  // strictly older than the id
      {"N", ids[19], 1, 20, slice(ids, 20, 25)},    // strictly newer, oldest first
      {"N", "-1", 1, 5, slice(ids, 0, 5)},          // from the very start
      {"N", ids[24], 1, 20, {}},                    // nothing newer
  };
  for (const auto& c : cases) {
    auto answer = client.call("/newMsg.m", newMsgBody(c.type, c.from, "-1", c.page, c.row));
    EXPECT_EQ(code(answer), "000");
    EXPECT_EQ(userMsgIds(answer), c.expected) << c.type << " from " << c.from << " page " << c.page;
  }

  // The client's "N" paging asks again from the highest id it stored: no gaps.
  std::vector<std::string> received;
  std::string highest = "-1";
  // With 25 ids and pages of 10 the rounds get 10, 10 and 5, and the short page ends the loop;
  // five rounds is only a cap. Since N pages are oldest first, their last id is the highest.
  for (int round = 0; round < 5; ++round) {
    auto page = userMsgIds(client.call("/newMsg.m", newMsgBody("N", highest, "-1", 1, 10)));
    received.insert(received.end(), page.begin(), page.end());
    if (page.size() < 10) break;
    highest = page.back();
  }
  EXPECT_EQ(received, ids);
}

TEST_F(PushProtocolTest, NewMsgFiltersByGroupAndCarriesEveryMemberAsText) {
  PushClient client(server_->httpPort());
  client.certify("dev-g");
  // Two messages in group 7 and one in group 8; filtering by 8 must return only the last one.
  sendToDevice("dev-g", 2, "7");
  auto other = sendToDevice("dev-g", 1, "8");
  auto answer = client.call("/newMsg.m", newMsgBody("P", "-1", "8", 1, 20));
  ASSERT_EQ(userMsgIds(answer), other);
  const Value& m = (*answer)["msgs"][0];
  // Every member is a string, flags and dates included.
  for (const char* key : {"pushTitle", "msgText", "msgGrpCd", "userMsgId", "msgId", "msgType", "attachInfo",
                          "readYn", "expireDate", "regDate", "map1", "map2", "map3", "appLink", "iconName",
                          "pushImg"}) {
    ASSERT_TRUE(m.contains(key)) << key;
    EXPECT_TRUE(m[key].is_string()) << key;
  }
  EXPECT_EQ(m["msgGrpCd"], "8");
  EXPECT_EQ(m["readYn"], "N");
  EXPECT_EQ(m["msgText"], "消息 0");

  // Bad paging input is refused, under the client's key.
  EXPECT_EQ(code(client.call("/newMsg.m", newMsgBody("X", "-1", "-1", 1, 20))), "904");
  EXPECT_EQ(code(client.call("/newMsg.m", newMsgBody("P", "abc", "-1", 1, 20))), "904");
}

TEST_F(PushProtocolTest, ReadsClicksAndSingleMessages) {
  PushClient client(server_->httpPort());
  client.certify("dev-r");
  auto ids = sendToDevice("dev-r", 3);
  auto msgs = client.call("/newMsg.m", newMsgBody("N", "-1", "-1", 1, 20));
  // With N from -1 the third entry is the third message sent; its msgId is the campaign id, not
  // the userMsgId.
  std::string campaign = (*msgs)["msgs"][2]["msgId"];

  // Reads by userMsgId mark ids[0] and ids[1]; the read by campaign id then marks ids[2], so all
  // three show Y and three read reports are stored.
  EXPECT_EQ(code(client.call("/readMsg.m", "{\"userMsgIds\":[\"" + ids[0] + "\",\"" + ids[1] + "\"]}")), "000");
  EXPECT_EQ(code(client.call("/readMsg.m",
                             "{\"reads\":[{\"msgId\":\"" + campaign + "\",\"workday\":\"20160105093000\"}]}")),
            "000");
  // A read request with neither userMsgIds nor reads is refused.
  EXPECT_EQ(code(client.call("/readMsg.m", "{\"other\":1}")), "904");
  auto after = client.call("/newMsg.m", newMsgBody("N", "-1", "-1", 1, 20));
  for (const auto& m : (*after)["msgs"]) EXPECT_EQ(m["readYn"], "Y") << m["userMsgId"];
  EXPECT_EQ(server_->store().reports("read").size(), 3u);

  std::string click = "{\"clicks\":[{\"msgId\":\"" + campaign +
                      "\",\"linkSeq\":\"1\",\"msgPushType\":\"H\",\"workday\":\"20160105093100\"}]}";
  EXPECT_EQ(code(client.call("/clickMsg.m", click)), "000");
  // Re-sending the same click batch gives 550, and only one click report is stored.
  EXPECT_EQ(code(client.call("/clickMsg.m", click)), "550");  // the same batch re-sent
  EXPECT_EQ(server_->store().reports("click").size(), 1u);

  // getMsg takes either a campaign msgId or a userMsgId; an id the device has not received gives
  // 906.
  auto byCampaign = client.call("/getMsg.m", "{\"msgId\":\"" + campaign + "\"}");
  EXPECT_EQ(userMsgIds(byCampaign), std::vector<std::string>{ids[2]});
  EXPECT_EQ(userMsgIds(client.call("/getMsg.m", "{\"msgId\":\"" + ids[0] + "\"}")), std::vector<std::string>{ids[0]});
  EXPECT_EQ(code(client.call("/getMsg.m", "{\"msgId\":\"999999\"}")), "906");

  // Another device sees none of these and cannot read them.
  PushClient stranger(server_->httpPort());
  stranger.certify("dev-s");
  EXPECT_EQ(code(stranger.call("/getMsg.m", "{\"msgId\":\"" + ids[0] + "\"}")), "906");
}

TEST_F(PushProtocolTest, ConfigLoginAndLogout) {
  PushClient client(server_->httpPort());
  client.certify("dev-c");
  // setConfig echoes the flags it stored, and getConfig returns them afterwards.
  auto set = client.call("/setConfig.m", "{\"msgFlag\":\"N\",\"notiFlag\":\"Y\",\"mktFlag\":\"N\",\"infoFlag\":\"Y\","
                                         "\"loginState\":\"N\"}");
  EXPECT_EQ(code(set), "000");
  EXPECT_EQ((*set)["msgFlag"], "N");
  auto got = client.call("/getConfig.m", "{}");
  EXPECT_EQ((*got)["mktFlag"], "N");
  EXPECT_EQ((*got)["notiFlag"], "Y");
  // A flag value other than Y or N is refused with 904.
  EXPECT_EQ(code(client.call("/setConfig.m", "{\"msgFlag\":\"X\",\"notiFlag\":\"Y\",\"mktFlag\":\"N\","
                                             "\"infoFlag\":\"Y\"}")),
            "904");

  // A customer's message reaches the device only while it is logged in as them.
  ASSERT_TRUE(server_->store().send(CampaignSpec{}, Audience::Customer, "alice", "20160105093000", nullptr));
  EXPECT_TRUE(userMsgIds(client.call("/newMsg.m", newMsgBody("P", "-1", "-1", 1, 20))).empty());
  auto login = client.call("/loginPms.m", "{\"custId\":\"alice\",\"userData\":{\"data1\":\"12345\"}}");
  EXPECT_EQ(code(login), "000");
  // The login answer carries the flags set earlier, such as msgFlag N.
  EXPECT_EQ((*login)["msgFlag"], "N");
  EXPECT_EQ(userMsgIds(client.call("/newMsg.m", newMsgBody("P", "-1", "-1", 1, 20))).size(), 1u);
  Value devices = server_->store().devices();
  EXPECT_EQ(devices[0]["custId"], "alice");
  EXPECT_EQ(devices[0]["userData"]["data1"], "12345");
  // An empty custId is refused; logging out hides the customer's messages again but keeps the
  // device's userData.
  EXPECT_EQ(code(client.call("/loginPms.m", "{\"custId\":\"\"}")), "904");
  EXPECT_EQ(code(client.call("/logoutPms.m", "{\"custId\":\"alice\"}")), "000");
  EXPECT_TRUE(userMsgIds(client.call("/newMsg.m", newMsgBody("P", "-1", "-1", 1, 20))).empty());
  EXPECT_EQ(server_->store().devices()[0]["userData"]["data1"], "12345");  // kept
}

TEST_F(PushProtocolTest, IdleOrExpiredSessionsAnswerSessionOverUntilRecertified) {
  PushClient client(server_->httpPort());
  client.certify("dev-x");
  // Each call counts as activity, so 29 + 29 minutes pass while a single gap of 31 minutes ends
  // the session.
  clock_.jump(std::chrono::minutes(29));
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");  // activity keeps it alive
  clock_.jump(std::chrono::minutes(29));
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");
  clock_.jump(std::chrono::minutes(31));
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "105");
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "105");  // stays over
  client.certify("dev-x");
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");

  // Returns the number of sessions ended: the one open session of this app user.
  EXPECT_EQ(server_->store().expireSessions(client.appUserId()), 1);
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "105");
}

// A clock set back never makes a session younger than its last activity: the
// idle time still counts from the latest moment the session was seen.
TEST_F(PushProtocolTest, ASessionSurvivesTheClockJumpingBackAndStillEndsOnTime) {
  using std::chrono::minutes;
  PushClient client(server_->httpPort());
  client.certify("dev-j");
  // With the clock 20 minutes back, the call does not move the session's last activity earlier
  // than the certification.
  clock_.jump(minutes(-20));
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");
  clock_.jump(minutes(49));  // 29 minutes after the certification
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");
  // 60 minutes after certification but 31 after the last activity that counts, so the session is
  // over.
  clock_.jump(minutes(31));
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "105");
}

TEST_F(PushProtocolTest, UnreadableRequestsGetPlainErrorCodes) {
  PushClient client(server_->httpPort());
  client.certify("dev-e");
  norva::test::RecordingLog log;
  pms::AppPushSecureDataUtil util(log);
  // sealedUnder encrypts a JSON text under a key; envelope puts an app user id and a sealed inner
  // part in an outer envelope sealed under the default key, the form requests take after
  // certification.
  auto sealedUnder = [&](const std::string& json, const std::string& key) {
    return *util.enCipherStr(json, key, true);
  };
  auto envelope = [&](const std::string& id, const std::string& data) {
    return pms::AppPushSecureDataUtil::requestBody(
        sealedUnder("{\"id\":\"" + id + "\",\"data\":\"" + data + "\"}", pms::kDefaultKey));
  };
  // goodInner is sealed under the issued key; wrongInner under a different key.
  std::string goodInner = *util.enCipherStr("{}", *client.networkKey(), false);
  std::string wrongInner = *util.enCipherStr("{}", "AAAAAAAAAAAAAAAA", false);

  struct Case {
    const char* name;
    std::string endpoint, body, expectedCode;
  };
  // Outer envelopes that cannot be opened give 901. An unknown or non-numeric id, or an envelope
  // with no id and data at all, gives 105. An inner part under the wrong key gives 903, and an
  // unknown endpoint 907.
  const Case cases[] = {
      {"empty body", "/getConfig.m", "", "901"},
      {"no d field", "/getConfig.m", "x=1", "901"},
      {"not base64", "/getConfig.m", "d=%%%", "901"},
      {"garbage", "/getConfig.m", "d=QUJDRA%3D%3D", "901"},
      {"truncated", "/getConfig.m",
       pms::AppPushSecureDataUtil::requestBody(sealedUnder("{\"a\":1}", pms::kDefaultKey).substr(0, 20)), "901"},
      {"unknown app user", "/getConfig.m", envelope("999", goodInner), "105"},
      {"not an app user id", "/getConfig.m", envelope("abc", goodInner), "105"},
      {"uncipher outside cert", "/getConfig.m",
       pms::AppPushSecureDataUtil::requestBody(sealedUnder("{}", pms::kDefaultKey)), "105"},
      {"wrong inner key", "/getConfig.m", envelope(*client.appUserId(), wrongInner), "903"},
      {"no such API", "/nothing.m", envelope(*client.appUserId(), goodInner), "907"},
  };
  for (const auto& c : cases) {
    std::string answer = client.post(c.endpoint, c.body);
    // Every error here arrives as plain JSON rather than sealed.
    auto json = parseJson(answer);  // plain JSON, as the client's opener takes it
    ASSERT_TRUE(json) << c.name << ": " << answer;
    EXPECT_EQ(memberText(*json, "code"), c.expectedCode) << c.name;
  }
  // The proper envelope still works after all that.
  EXPECT_EQ(client.post("/getConfig.m", envelope(*client.appUserId(), goodInner)).find("{"), std::string::npos);
}

TEST_F(PushProtocolTest, PlainModeAnswersUnsealedJson) {
  auto o = options();
  // In plain mode even an answer to an empty body parses as JSON, and sealed calls still work,
  // because the client passes plain JSON through.
  o.plainAnswers = true;
  start(o);
  PushClient client(server_->httpPort());
  Value cert = client.certify("dev-p");  // the client's opener passes plain JSON through
  EXPECT_EQ(code(cert), "000");
  ASSERT_TRUE(client.networkKey());
  auto raw = client.post("/getConfig.m", "");
  EXPECT_TRUE(parseJson(raw));
  EXPECT_EQ(code(client.call("/getConfig.m", "{}")), "000");
}

}  // namespace
}  // namespace norva::devserver::test
