// Read and click reporting: the two queues in the preferences, what is sent, and
// what an answer takes out of them.
#include "pms/ControllerFixture.h"
#include "pms/network/PushApi.h"

namespace norva::pms::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Each test starts certified, so reports can go out, and with the server's calls and the
// delegate's events cleared, so it sees only its own traffic.
class Reporting : public ControllerFixture {
 protected:
  void SetUp() override {
    certify();
    server.calls.clear();
    delegate.events.clear();
  }
  // Reads the kSaveReadMsg array as strings; an absent key gives an empty list.
  Strings readQueue() {
    Strings out;
    if (auto q = t.preferences.getArray(keys::kSaveReadMsg))
      for (const auto& v : *q) out.push_back(v.get<std::string>());
    return out;
  }
  Value clickQueue() { return t.preferences.getArray(keys::kSaveClickMsg).value_or(Value::array()); }
  // Collects the body of every readMsg call in the order they were made.
  Value readBodies() {
    Value out = Value::array();
    for (const auto& call : server.callsTo("readMsg")) out.push_back(call.body);
    return out;
  }
};

TEST_F(Reporting, AcknowledgedReadsLeaveTheQueueAndReadsQueuedMeanwhileStay) {
  // The 5-second delay holds the first answer, so id 3 arrives while the report of 1 and 2 is
  // still out.
  server.delays["readMsg"] = 5s;
  c->setReadMsgArrByApp(Value::array({"1", "2"}));
  run();
  c->setReadMsgByApp(std::string("3"));  // while the report of 1 and 2 is out
  run();
  // Only one report is out at a time: 3 is queued but not sent yet.
  EXPECT_EQ(readBodies(), (Value::array({{{"userMsgIds", {"1", "2"}}}})));
  t.loop.advance(5s);
  // The first answer takes out only the ids it carried, 1 and 2; 3 was not in it and stays.
  EXPECT_EQ(readQueue(), Strings{"3"});
  // The flush asked for meanwhile went out when the answer came.
  EXPECT_EQ(readBodies().size(), 2u);
  EXPECT_EQ(readBodies()[1], (Value{{"userMsgIds", {"3"}}}));
  t.loop.advance(5s);
  EXPECT_TRUE(readQueue().empty());
  // Each answered report gives one delegate event with the server's code.
  EXPECT_EQ(delegate.events, (Strings{"read 000", "read 000"}));
}

TEST_F(Reporting, ReadAnswerMarksTheStoreAndRecountsGroups) {
  // Messages 1 and 2 fall in group "1", message 3 in group "2". Reading 1 and 3 leaves one unread
  // in group "1" (message 2), none in group "2", and a total count of 1.
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1), FakePushServer::message(2),
                                          FakePushServer::message(3, "2")})));
  c->setReadMsgArrByApp(Value::array({"1", "3"}));
  run();
  EXPECT_EQ(db.getMsg(std::string("WHERE MSG_ID = '1'")).value()["READ_YN"], "Y");
  EXPECT_EQ(db.getMsg(std::string("WHERE MSG_ID = '2'")).value()["READ_YN"], "N");
  EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE='1'"))["NEW_MSG_CNT"], "1");
  EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE='2'"))["NEW_MSG_CNT"], "0");
  EXPECT_EQ(t.preferences.get(keys::kNewReceiveMessage)->at("count"), "1");
}

TEST_F(Reporting, OpenedGroupReportsAtOnceWithoutTouchingTheQueue) {
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1), FakePushServer::message(2)})));
  // A queued id 9 that processRead must leave alone.
  t.preferences.set(keys::kSaveReadMsg, Value::array({"9"}));
  Value rows = db.getMsgList(std::string("1"), std::nullopt, 20).value();
  // Row 0 is read only in this loaded copy, so the report carries just the other row's id, 1.
  rows[0]["READ_YN"] = "Y";  // one of them was read already
  c->processRead(rows, std::string("1"));
  run();
  EXPECT_EQ(readBodies(), (Value::array({{{"userMsgIds", {"1"}}}})));
  EXPECT_EQ(db.getMsg(std::string("WHERE MSG_ID = '1'")).value()["READ_YN"], "Y");
  EXPECT_EQ(readQueue(), Strings{"9"});

  // A group whose loaded rows are all read sends nothing and only recounts.
  server.calls.clear();
  // Message 2 is still unread in the store, so after marking every loaded row read there is
  // nothing to send, and the recount still finds one new message in group "1".
  rows = db.getMsgList(std::string("1"), std::nullopt, 20).value();
  for (auto& r : rows) r["READ_YN"] = "Y";
  c->processRead(rows, std::string("1"));
  run();
  EXPECT_TRUE(server.callsTo("readMsg").empty());
  EXPECT_EQ(db.getMsgGrp(std::string("WHERE MSG_CODE='1'"))["NEW_MSG_CNT"], "1");
}

TEST_F(Reporting, RefusedReadChangesNothingButTheCallback) {
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1)})));
  // Code 904 is a refusal: the queue keeps "1", the store keeps READ_YN "N", and only the delegate
  // hears of it.
  server.on("readMsg", [](const Value&) { return std::optional<Value>(Value{{"code", "904"}}); });
  c->setReadMsgByApp(std::string("1"));
  run();
  EXPECT_EQ(readQueue(), Strings{"1"});
  EXPECT_EQ(db.getMsg(std::string("WHERE MSG_ID = '1'")).value()["READ_YN"], "N");
  EXPECT_EQ(delegate.events, Strings{"read 904"});
}

TEST_F(Reporting, ReadByCampaignIdMarksEveryCopy) {
  ASSERT_TRUE(c->saveNewMsg(Value::array({FakePushServer::message(1)})));
  // Reading by campaign id sends a "reads" entry with that id and a workday, and marks the stored
  // message 1 read.
  c->setReadMsgByPushMsgId(std::string("700001"));
  run();
  const Value body = server.callsTo("readMsg").at(0).body;
  EXPECT_EQ(body["reads"][0]["msgId"], "700001");
  EXPECT_EQ(body["reads"][0]["workday"], "20160105093000");
  EXPECT_EQ(db.getMsg(std::string("WHERE MSG_ID = '1'")).value()["READ_YN"], "Y");
  EXPECT_EQ(delegate.events, Strings{"read 000"});
}

TEST_F(Reporting, IdsWithQuotesAndCommasLeaveTheQueueExactly) {
  // Quotes and commas stay inside their array elements; the queue empties, so entries are matched
  // as whole strings, not taken apart from a joined text.
  c->setReadMsgArrByApp(Value::array({"4\",\"5", "6,7", "8"}));
  run();
  EXPECT_EQ(readBodies(), (Value::array({{{"userMsgIds", {"4\",\"5", "6,7", "8"}}}})));
  EXPECT_TRUE(readQueue().empty());
}

// An entry leaves the queue by what was sent, whatever its text became on the way:
// a queue kept from before with an id that is not UTF-8 is reported once, not in
// a loop. New ids that are not UTF-8 text are not queued at all.
TEST_F(Reporting, EntriesLeaveTheQueueByWhatWasSentAndIdsThatAreNoTextStayOut) {
  int reports = 0;
  server.on("readMsg", [&](const Value&) -> std::optional<Value> {
    // After three answered reports the server stops answering, so a report loop shows up as extra
    // calls instead of running on.
    if (++reports > 3) return std::nullopt;  // a loop ends here instead of running on
    return Value{{"code", "000"}};
  });
  // A stored queue with an id that is a single 0xFF byte next to "2"; checkReadMsg starts draining
  // it.
  t.preferences.set(keys::kSaveReadMsg, Value::array({"\xff", "2"}));
  c->checkReadMsg();
  run();
  t.loop.advance(60s);
  // After a minute exactly one report has gone out and the queue is empty.
  EXPECT_EQ(readBodies().size(), 1u);
  EXPECT_TRUE(readQueue().empty());
  EXPECT_EQ(delegate.events, Strings{"read 000"});

  server.reset();
  // The single, array and list entry points each get an id that is not valid UTF-8; all three are
  // dropped with the log line, and only "3" is sent.
  c->setReadMsgByApp(std::string("\xfe"));
  c->setReadMsgArrByApp(Value::array({"\xc0\xaf", "3"}));
  c->setReadMsgListByApp(Value::array({{{"MSG_ID", "\xed\xa0\x80"}, {"READ_YN", "N"}}}));
  run();
  EXPECT_TRUE(t.log.contains("PMS read report : an id that is not UTF-8 text is not queued"));
  EXPECT_EQ(readBodies(), (Value::array({{{"userMsgIds", {"3"}}}})));
  EXPECT_TRUE(readQueue().empty());
}

TEST_F(Reporting, QueueOnlyOperationsIgnoreEmptyInput) {
  c->setReadMsgByApp(std::nullopt);
  c->setReadMsgArrByApp(Value::array());
  // A row that is already READ_YN "Y" is not queued; with the empty inputs beside it, nothing is
  // sent and the queue key is never created.
  c->setReadMsgListByApp(Value::array({{{"MSG_ID", "1"}, {"READ_YN", "Y"}}}));
  c->setReadMsgByPushMsgId(std::nullopt);
  run();
  EXPECT_TRUE(server.callsTo("readMsg").empty());
  EXPECT_FALSE(t.preferences.contains(keys::kSaveReadMsg));
}

TEST_F(Reporting, TrackedLinksNeedFiveParts) {
  struct Case {
    std::string url;
    std::optional<std::string> target;
  };
  // A link with five "||"-separated parts, plain or percent-encoded, gives its last part as the
  // target and queues a click; four parts, no separator, or a bad percent escape give no target
  // and queue nothing.
  const std::vector<Case> cases = {
      {"http://m.norva.cn/mobile/pushLink.norva?||700001||2||T||http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001",
       "http://m.norva.cn/goods/viewGoodsDetail.norva?goodsNo=1001"},
      {"http://m.norva.cn/mobile/pushLink.norva?%7C%7C700002%7C%7C3%7C%7CH%7C%7Chttp%3A%2F%2Fm.norva.cn%2F",
       "http://m.norva.cn/"},
      {"http://m.norva.cn/mobile/pushLink.norva?||700003||2||T", std::nullopt},
      {"http://m.norva.cn/viewMain.norva", std::nullopt},
      {"http://m.norva.cn/x?||1||2||3||%ZZ", std::nullopt},
  };
  // Giving no answer keeps the clicks queued, so the queue shows exactly what was stored.
  server.on("clickMsg", [](const Value&) { return std::optional<Value>(); });  // keep them queued
  for (const auto& k : cases) EXPECT_EQ(c->clickMsgProcess(URLRequest{k.url}), k.target) << k.url;
  // A queued click holds the second, third and fourth parts of the link and a time stamp; the
  // target is not kept.
  EXPECT_EQ(clickQueue(), (Value::array({{"700001", "2", "T", "20160105093000"}, {"700002", "3", "H", "20160105093000"}})));
}

TEST_F(Reporting, ClickAnswerTakesWhatItCarriedFromTheFront) {
  struct Case {
    const char* code;
    size_t remaining;
  };
  // Codes 550 and 000 each take the two clicks they carried from the front, leaving the third; 904
  // takes none, leaving all three.
  for (const Case& k : {Case{"550", 1}, Case{"000", 1}, Case{"904", 3}}) {
    SCOPED_TRACE(k.code);
    t.preferences.remove(keys::kSaveClickMsg);
    server.reset();
    server.delays["clickMsg"] = 5s;
    int answered = 0;
    server.on("clickMsg", [&](const Value&) -> std::optional<Value> {
      // Only the first report is answered; later ones get nothing back.
      if (answered++ > 0) return std::nullopt;  // later reports stay out
      return Value{{"code", k.code}};
    });
    c->clickMsgProcess(URLRequest{"http://m.norva.cn/p?||1||1||T||http://m.norva.cn/a"});
    c->clickMsgProcess(URLRequest{"http://m.norva.cn/p?||2||1||T||http://m.norva.cn/b"});
    run();
    ASSERT_EQ(server.callsTo("clickMsg").size(), 1u);
    EXPECT_EQ(server.callsTo("clickMsg").at(0).body["clicks"].size(), 2u);
    // The third click comes while the report of the first two is out.
    c->clickMsgProcess(URLRequest{"http://m.norva.cn/p?||3||1||T||http://m.norva.cn/c"});
    run();
    t.loop.advance(5s);
    EXPECT_EQ(clickQueue().size(), k.remaining);
    // The click made while the report was out is always the last entry.
    EXPECT_EQ(clickQueue().back()[0], "3");
    // 31 more seconds let any request still out time out, so it cannot answer into the next case.
    t.loop.advance(31s);  // whatever is still out times out before the next case
  }
}

TEST_F(Reporting, QueuesSurviveARestartAndDrainOnce) {
  // Neither report is answered, so both queues are still stored when the app restarts.
  server.on("readMsg", [](const Value&) { return std::optional<Value>(); });
  server.on("clickMsg", [](const Value&) { return std::optional<Value>(); });
  c->setReadMsgByApp(std::string("5"));
  c->clickMsgProcess(URLRequest{"http://m.norva.cn/p?||700005||1||T||http://m.norva.cn/a"});
  run();
  restart();
  server.reset();
  // Certifying after the restart drains each queue with exactly one call.
  certify();
  EXPECT_EQ(server.callsTo("readMsg").size(), 1u);
  EXPECT_EQ(server.callsTo("clickMsg").size(), 1u);
  EXPECT_TRUE(readQueue().empty());
  EXPECT_TRUE(clickQueue().empty());
  // Checking again with both queues empty sends nothing more.
  c->checkReadMsg();
  c->checkClickMsg();
  run();
  EXPECT_EQ(server.callsTo("readMsg").size(), 1u);
  EXPECT_EQ(server.callsTo("clickMsg").size(), 1u);
}

}  // namespace
}  // namespace norva::pms::test
