// What the store's operations answer and leave in the tables.
#include "pms/database/SqlText.h"
#include "PageIntake.h"
#include "StoreFixture.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace norva::test {
namespace {

using pms::sqlFill;

// Reads the group row of one `MSG_CODE`. `sqlFill` puts the code in place of `%@`, and `getMsgGrp`
// answers the last matching row.
Value groupRow(pms::AppPushDatabase& db, const std::string& code) {
  return db.getMsgGrp(sqlFill("WHERE MSG_CODE = '%@'", {code}));
}

// On insert, `addMsgGrp` fills a missing TITLE and a null MSG with "-", keeps an empty MSG_TYPE as
// "", and sets NEW_MSG_CNT to all messages of the code. Here that is 2, one read and one unread. A
// later `updateMsgGrp` recounts only unread messages, giving 1.
TEST(StoreGroups, InsertStoresDashForMissingValuesAndCountsAllMessages) {
  StoreCase s;
  ASSERT_TRUE(s.db->addMsg(message("1", "10", "20240101120000", "Y")));
  ASSERT_TRUE(s.db->addMsg(message("2", "10", "20240101120000", "N")));
  ASSERT_TRUE(s.db->addMsg(message("3", "11", "20240101120000", "N")));

  // The arguments of `group` are code, MSG_ID and REG_DATE, with an optional TITLE as the fourth,
  // as the upsert checks below show.
  Value row = group("10", "2", "20240101120000");
  row.erase("TITLE");
  row["MSG"] = nullptr;
  row["MSG_TYPE"] = "";
  ASSERT_TRUE(s.db->addMsgGrp(row));
  const Value stored = groupRow(*s.db, "10");
  EXPECT_EQ(stored["TITLE"], "-");
  EXPECT_EQ(stored["MSG"], "-");
  EXPECT_EQ(stored["MSG_TYPE"], "");
  EXPECT_EQ(stored["NEW_MSG_CNT"], "2");  // read or not

  // Any later recount counts unread messages only.
  ASSERT_TRUE(s.db->updateMsgGrp(Value{{"MSG_CODE", "10"}}));
  EXPECT_EQ(groupRow(*s.db, "10")["NEW_MSG_CNT"], "1");

  // An empty row is refused and leaves the table at its one group.
  EXPECT_FALSE(s.db->addMsgGrp(Value()));
  EXPECT_EQ(s.db->getMsgGrpList().size(), 1u);
}

// A row is replaced only when its REG_DATE is not older and its MSG_ID is numerically higher. "99"
// against "100" is not replaced even though "99" sorts after "100" as text, so the id comparison
// is numeric.
TEST(StoreGroups, UpsertReplacesOnlyWithANewerMessage) {
  struct Case {
    const char* name;
    const char* regDate;
    const char* msgId;
    bool replaced;
  };
  const char* kStoredDate = "20240102120000";
  for (const Case& c : {Case{"same date, higher id", "20240102120000", "101", true},
                        Case{"later date, higher id", "20240103120000", "101", true},
                        Case{"same date, lower id", "20240102120000", "99", false},
                        Case{"later date, same id", "20240103120000", "100", false},
                        Case{"earlier date, higher id", "20240101120000", "101", false}}) {
    SCOPED_TRACE(c.name);
    StoreCase s;
    ASSERT_TRUE(s.db->addMsg(message("98", "10", kStoredDate, "Y")));
    ASSERT_TRUE(s.db->addMsg(message("99", "10", kStoredDate, "N")));
    ASSERT_TRUE(s.db->addMsg(message("100", "10", kStoredDate, "N")));
    ASSERT_TRUE(s.db->addMsgGrpList(Value::array({group("10", "100", kStoredDate, "old")})));
    // The first list insert counts all three messages of code 10, including the read one (98).
    EXPECT_EQ(groupRow(*s.db, "10")["NEW_MSG_CNT"], "3");

    ASSERT_TRUE(s.db->addMsgGrpList(Value::array({group("10", c.msgId, c.regDate, "new")})));
    const Value stored = groupRow(*s.db, "10");
    EXPECT_EQ(stored["TITLE"], c.replaced ? "new" : "old");
    EXPECT_EQ(stored["MSG_ID"], c.replaced ? c.msgId : "100");
    EXPECT_EQ(stored["REG_DATE"], c.replaced ? c.regDate : kStoredDate);
    // Replaced or not, the second upsert recounts the group's unread messages: 99 and 100, so 2.
    EXPECT_EQ(stored["NEW_MSG_CNT"], "2");
    EXPECT_EQ(s.db->getMsgGrpList().size(), 1u);
  }
}

TEST(StoreGroups, RecountsCountUnreadMessagesOfTheirGroupOnly) {
  StoreCase s;
  for (auto [id, code, read] : {std::tuple{"1", "10", "N"}, {"2", "10", "N"}, {"3", "10", "Y"}, {"4", "11", "N"}})
    ASSERT_TRUE(s.db->addMsg(message(id, code, "20240101120000", read)));
  ASSERT_TRUE(s.db->addMsgGrpList(Value::array({group("10", "3", "20240101120000"), group("11", "4", "20240101120000")})));
  // The list insert counts all messages per group: 3 for code 10 (one read) plus 1 for code 11,
  // totalling 4.
  EXPECT_EQ(s.db->getAllNewMsgCntMsgGrp(), 3 + 1);

  ASSERT_TRUE(s.db->setMsgReadY("'1'"));
  using Recount = bool (pms::AppPushDatabase::*)(const std::string&);
  for (Recount recount : {&pms::AppPushDatabase::updateReadCountMsgGrp,
                          &pms::AppPushDatabase::syncMsgGrpNewMsgCntFromMsg}) {
    // Planting 99 first shows the recount is computed from TBL_MSG rather than adjusted from the
    // stored value. After message 1 is marked read, group 10 holds only message 2 as unread, so
    // its count is 1, while group 11 stays 1.
    ASSERT_TRUE(s.db->updateMsgGrp(Value{{"MSG_CODE", "10"}, {"NEW_MSG_CNT", "99"}}));
    ASSERT_TRUE(((*s.db).*recount)("10"));
    EXPECT_EQ(groupRow(*s.db, "10")["NEW_MSG_CNT"], "1");
    EXPECT_EQ(groupRow(*s.db, "11")["NEW_MSG_CNT"], "1");
  }
  EXPECT_EQ(s.db->getAllNewMsgCntMsgGrp(), 2);
}

// Intake's group upsert recounts each group of a page; the store keeps the counts
// between pages and moves them by its own inserts. Whatever happens in between, the
// recount must leave what counting the table would.
TEST(StoreGroups, PageRecountsMatchTheTableWhateverHappensBetweenPages) {
  // `between` runs after the second page and before the third, changing the table in a way the
  // store may not have made itself.
  struct Case {
    const char* name;
    std::function<void(StoreCase&)> between;
  };
  const std::vector<Case> cases = {
      {"nothing", [](StoreCase&) {}},
      {"messages marked read", [](StoreCase& s) { ASSERT_TRUE(s.db->setMsgReadY("'1','5'")); }},
      {"a message deleted", [](StoreCase& s) { ASSERT_TRUE(s.db->deleteMsg("WHERE MSG_ID = '2'")); }},
      {"another connection stores an unread message",
       [](StoreCase& s) {
         // A separate raw connection inserts straight into TBL_MSG, so the store sees the row only
         // by reading the table.
         RawDb raw(s.db->file());
         ASSERT_TRUE(raw.exec("INSERT INTO TBL_MSG(MSG_CODE,MSG_ID,READ_YN,REG_DATE) VALUES('10','500','N','20240101120000')"));
       }},
      {"another connection marks one read",
       [](StoreCase& s) { ASSERT_TRUE(RawDb(s.db->file()).exec("UPDATE TBL_MSG SET READ_YN='Y' WHERE MSG_ID='6'")); }},
      {"a page rolled back",
       [](StoreCase& s) {
         // Returning false from the body rolls the page back, and `transaction` answers false;
         // messages 600 and 601 must not count.
         EXPECT_FALSE(s.db->transaction([&] {
           storePage(*s.db, {message("600", "10", "20240101120000"), message("601", "10", "20240101120000")});
           return false;
         }));
       }},
      {"a message stored on its own", [](StoreCase& s) { ASSERT_TRUE(s.db->addMsg(message("700", "10", "20240101120000"))); }},
      {"a new group", [](StoreCase& s) { storePage(*s.db, {message("800", "12", "20240101120000")}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreCase s;
    RawDb raw(s.db->file());
    // Compares the stored NEW_MSG_CNT of groups 10 and 11 with a raw COUNT of unread rows for that
    // code.
    auto expectRecounted = [&](const char* when) {
      for (const char* code : {"10", "11"})
        EXPECT_EQ(groupRow(*s.db, code)["NEW_MSG_CNT"],
                  raw.text(std::string("SELECT COUNT(MSG_ID) FROM TBL_MSG WHERE READ_YN='N' AND MSG_CODE='") + code + "'"))
            << when << ", group " << code;
    };
    // After the first two pages, group 10 has 1, 2, 5 and 6 unread (3 is read), which gives 4.
    // Group 11 has 4 unread (7 is read), which gives 1.
    storePage(*s.db, {message("1", "10", "20240101120000"), message("2", "10", "20240101120000"),
                      message("3", "10", "20240101120000", "Y"), message("4", "11", "20240101120000")});
    storePage(*s.db, {message("5", "10", "20240101120000"), message("6", "10", "20240101120000"),
                      message("7", "11", "20240101120000", "Y")});
    expectRecounted("before");
    c.between(s);
    storePage(*s.db, {message("8", "10", "20240101120000"), message("9", "10", "20240101120000", "Y"),
                      message("10", "11", "20240101120000")});
    expectRecounted("after");
  }
}

TEST(StoreGroups, UpdateWithAKeyThatIsNoColumnChangesNothing) {
  StoreCase s;
  ASSERT_TRUE(s.db->addMsgGrp(group("10", "1", "20240101120000", "kept")));
  // A key that is not a column makes the whole update fail; TITLE stays "kept" rather than being
  // partly applied.
  EXPECT_FALSE(s.db->updateMsgGrp(Value{{"MSG_CODE", "10"}, {"TITLE", "x"}, {"NO_SUCH", "y"}}));
  EXPECT_EQ(groupRow(*s.db, "10")["TITLE"], "kept");
}

TEST(StoreGroups, ReadsAndDeletes) {
  StoreCase s;
  // On an empty table, `getMsgGrp` answers an empty object and the unread total is 0.
  EXPECT_EQ(s.db->getMsgGrp(), Value::object());
  EXPECT_EQ(s.db->getAllNewMsgCntMsgGrp(), 0);
  ASSERT_TRUE(s.db->addMsgGrp(group("10", "1", "20240101120000")));
  ASSERT_TRUE(s.db->addMsgGrp(group("11", "2", "20240301120000")));
  ASSERT_TRUE(s.db->addMsgGrp(group("12", "3", "20240201120000")));

  EXPECT_EQ(s.db->getMsgGrp("WHERE MSG_CODE = 'none'"), Value::object());
  EXPECT_EQ(s.db->getMsgGrp()["MSG_CODE"], "12");  // the last matching row
  const Value list = s.db->getMsgGrpList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["MSG_CODE"], "11");  // newest REG_DATE first
  EXPECT_EQ(list[2]["MSG_CODE"], "10");
  // Each list row carries 7 columns.
  EXPECT_EQ(list[0].size(), 7u);
  // `getColumnMsgGrpList` answers the codes as 10, 11, 12, unlike `getMsgGrpList`, which sorts by
  // REG_DATE.
  EXPECT_EQ(s.db->getColumnMsgGrpList("MSG_CODE"), Value::array({"10", "11", "12"}));
  EXPECT_EQ(s.db->getColumnMsgGrpList("TITLE", "WHERE MSG_CODE='11'"), Value::array({"title 2"}));
  // A column argument carrying extra SQL answers an empty array instead of reading TBL_MSG.
  EXPECT_EQ(s.db->getColumnMsgGrpList("MSG_CODE FROM TBL_MSG --"), Value::array());
  // MSG_ID is compared here as text against '1', which selects ids 2 and 3.
  EXPECT_EQ(s.db->getMsgCodeListFromMsgGrp("WHERE MSG_ID > '1'"), Value::array({"11", "12"}));

  ASSERT_TRUE(s.db->deleteMsgGrp("WHERE MSG_CODE = '10'"));
  EXPECT_EQ(s.db->getMsgGrpList().size(), 2u);
  // With no condition, `deleteMsgGrp` empties the table.
  ASSERT_TRUE(s.db->deleteMsgGrp());
  EXPECT_TRUE(s.db->getMsgGrpList().empty());
}

TEST(StoreMessages, RowsReadBackWithEveryColumnAndNullAsEmptyText) {
  StoreCase s;
  Value row = message("5", "10", "20240101120000");
  row.erase("MAP1");
  row["MAP2"] = nullptr;
  ASSERT_TRUE(s.db->addMsg(row));
  // A missing key is stored as SQL NULL, which the raw read returns as a null `Value`, not as "".
  EXPECT_EQ(RawDb(s.db->file()).rows("SELECT MAP1 FROM TBL_MSG")[0]["MAP1"], Value());

  // `getMsgList` reads NULL columns back as "", and its rows include `_ID`, for 17 columns in all.
  const Value list = s.db->getMsgList(std::nullopt, 20);
  ASSERT_EQ(list.size(), 1u);
  Value expected = message("5", "10", "20240101120000");
  expected["MAP1"] = "";
  expected["MAP2"] = "";
  // `_ID` is 1 because this is the first row inserted into the fresh table.
  expected["_ID"] = "1";
  Value got = list[0];
  EXPECT_EQ(got.size(), 17u);
  for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(got[it.key()], *it) << it.key();

  const auto single = s.db->getMsg("WHERE MSG_ID = '5'");
  ASSERT_TRUE(single);
  // `getMsg` answers 15 columns, without ICON_NAME and `_ID`, and still turns NULL into "".
  EXPECT_EQ(single->size(), 15u);
  EXPECT_FALSE(single->contains("ICON_NAME"));
  EXPECT_FALSE(single->contains("_ID"));
  EXPECT_EQ((*single)["MAP1"], "");
  EXPECT_EQ((*single)["APP_LINK"], "http://x/5");
}

// Pages are newest first by "REG_DATE", ties by the numerically higher id, and
// with an id only the older ones (numerically lower ids).
TEST(StoreMessages, PagesOrderByDateThenNumericId) {
  StoreCase s;
  struct Msg {
    int id;
    std::string code;
    std::string date;
  };
  std::vector<Msg> all;
  for (int id = 1; id <= 60; ++id)
    all.push_back({id, id % 3 == 0 ? "20" : "10", "202401" + std::to_string(10 + id % 7) + "120000"});
  for (const Msg& m : all) ASSERT_TRUE(s.db->addMsg(message(std::to_string(m.id), m.code, m.date)));

  // Rebuilds the expected page in memory: filter by code and id below `below` (1000 means
  // unbounded), sort by date then id descending, and cut to `count`.
  auto expected = [&](std::optional<std::string> code, int below, size_t count) {
    std::vector<Msg> v;
    for (const Msg& m : all)
      if ((!code || m.code == *code) && m.id < below) v.push_back(m);
    std::sort(v.begin(), v.end(), [](const Msg& a, const Msg& b) {
      return a.date != b.date ? a.date > b.date : a.id > b.id;
    });
    if (v.size() > count) v.resize(count);
    Value ids = Value::array();
    for (const Msg& m : v) ids.push_back(std::to_string(m.id));
    return ids;
  };
  auto ids = [](const Value& list) {
    Value out = Value::array();
    for (const Value& r : list) out.push_back(r["MSG_ID"]);
    return out;
  };

  EXPECT_EQ(ids(s.db->getMsgList(std::nullopt, 20)), expected(std::nullopt, 1000, 20));
  EXPECT_EQ(ids(s.db->getMsgList("50", 20)), expected(std::nullopt, 50, 20));
  // Spaces around the id are ignored, and a count of 100 returns all 49 older messages.
  EXPECT_EQ(ids(s.db->getMsgList(" 50 ", 100)), expected(std::nullopt, 50, 100));
  // The three-argument form takes code, id and count and answers an optional; a null id starts
  // from the newest message.
  EXPECT_EQ(ids(*s.db->getMsgList("20", std::nullopt, 8)), expected("20", 1000, 8));
  EXPECT_EQ(ids(*s.db->getMsgList("10", "30", 100)), expected("10", 30, 100));
  // "9.5" acts as a numeric bound, so ids 1 to 9 qualify, the same as a bound of 10.
  EXPECT_EQ(ids(*s.db->getMsgList("10", "9.5", 100)), expected("10", 10, 100));

  // With neither code nor id the answer is `nullopt`; a non-numeric or empty id answers an empty
  // array.
  EXPECT_EQ(s.db->getMsgList(std::nullopt, std::nullopt, 20), std::nullopt);
  EXPECT_EQ(s.db->getMsgList("abc", 20), Value::array());
  EXPECT_EQ(s.db->getMsgList("10", "", 20), Value::array());
}

TEST(StoreMessages, LookupsAndCounts) {
  StoreCase s;
  EXPECT_EQ(s.db->getMsgCount(), 0);
  EXPECT_EQ(s.db->getMinMsgCode(), 0);
  EXPECT_FALSE(s.db->isMsg());
  EXPECT_EQ(s.db->getMsg(std::nullopt), std::nullopt);
  EXPECT_EQ(s.db->getMsgId(std::nullopt), std::nullopt);

  ASSERT_TRUE(s.db->addMsg(message("9", "5", "20240101120000", "N")));
  ASSERT_TRUE(s.db->addMsg(message("10", "-2", "20240101120000", "Y")));
  ASSERT_TRUE(s.db->addMsg(message("11", "10", "20240101120000", "N")));
  // A second row with MSG_ID 9 is accepted, and `getMsg` then answers that later row.
  Value titled = message("9", "5", "20240102120000");
  titled["TITLE"] = "second copy";
  ASSERT_TRUE(s.db->addMsg(titled));

  EXPECT_EQ(s.db->getMsg("WHERE MSG_ID = 'none'"), std::nullopt);
  EXPECT_EQ((*s.db->getMsg("WHERE MSG_ID = '9'"))["TITLE"], "second copy");  // the last match
  EXPECT_TRUE(s.db->isMsg("WHERE MSG_ID = '10'"));
  EXPECT_FALSE(s.db->isMsg("WHERE MSG_ID = '12'"));
  // The condition text is appended to the query; the CAST makes 11 rank above 9 and 10.
  EXPECT_EQ(s.db->getMsgId("ORDER BY CAST(MSG_ID AS INTEGER) DESC LIMIT 1"), "11");
  EXPECT_EQ(s.db->getMsgId("WHERE MSG_ID = '12'"), std::nullopt);
  EXPECT_EQ(s.db->getMsgCount(), 1 + 2 + 3 + 4);
  EXPECT_EQ(s.db->getMsgCount("WHERE MSG_ID = '12'"), 0);
  // The unread rows are the two copies of id 9 and id 11; id 10 is read.
  EXPECT_EQ(s.db->getAllNewMsgCntMsg(), 3);
  EXPECT_EQ(s.db->getMsgCodeListFromMsg("WHERE READ_YN='N' GROUP BY MSG_CODE"), Value::array({"10", "5"}));
  // The minimum code is compared numerically and can be negative; on an empty table it is 0.
  EXPECT_EQ(s.db->getMinMsgCode(), -2);
}

TEST(StoreMessages, MarkingRead) {
  struct Case {
    const char* name;
    std::function<bool(pms::AppPushDatabase&)> mark;
    bool ok;
    std::vector<std::string> read;
  };
  // Quoted and bare numeric lists both work. A blank list succeeds and marks nothing, while a
  // malformed list (a bare word, an empty item or an unterminated quote) fails and marks nothing
  // at all. `setMsgReadYForIds` ignores the "x" that matches no row.
  const std::vector<Case> cases = {
      {"quoted list", [](auto& db) { return db.setMsgReadY("'1', '3'"); }, true, {"1", "3"}},
      {"bare numbers", [](auto& db) { return db.setMsgReadY("1,3"); }, true, {"1", "3"}},
      {"list from sqlQuoteList", [](auto& db) { return db.setMsgReadY(pms::sqlQuoteList({"2", "4"})); }, true, {"2", "4"}},
      {"ids", [](auto& db) { return db.setMsgReadYForIds({"1", "4", "x"}); }, true, {"1", "4"}},
      {"empty list", [](auto& db) { return db.setMsgReadY(" "); }, true, {}},
      {"bare word", [](auto& db) { return db.setMsgReadY("1,abc"); }, false, {}},
      {"empty item", [](auto& db) { return db.setMsgReadY("1,,3"); }, false, {}},
      {"unterminated", [](auto& db) { return db.setMsgReadY("'1"); }, false, {}},
      {"campaign id", [](auto& db) { return db.setMsgReadYWithCommonMsgId("c2"); }, true, {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreCase s;
    for (auto id : {"1", "2", "3", "4"}) ASSERT_TRUE(s.db->addMsg(message(id, "10", "20240101120000")));
    EXPECT_EQ(c.mark(*s.db), c.ok);
    Value read = Value::array();
    for (const Value& r : RawDb(s.db->file()).rows("SELECT MSG_ID FROM TBL_MSG WHERE READ_YN='Y' ORDER BY _ID"))
      read.push_back(r["MSG_ID"]);
    EXPECT_EQ(read, Value(c.read));
  }
}

TEST(StoreMessages, ManyIdsAreMarkedReadInOneGo) {
  StoreCase s;
  std::vector<std::string> ids;
  // The inserts run in one transaction, which aborts as soon as an insert fails.
  ASSERT_TRUE(s.db->transaction([&] {
    for (int i = 0; i < 1200; ++i) {
      ids.push_back(std::to_string(i));
      if (!s.db->addMsg(message(ids.back(), "10", "20240101120000"))) return false;
    }
    return true;
  }));
  // All 1200 ids are marked in a single call, leaving no unread message.
  ASSERT_TRUE(s.db->setMsgReadYForIds(ids));
  EXPECT_EQ(s.db->getAllNewMsgCntMsg(), 0);
}

TEST(StoreMessages, Deletes) {
  StoreCase s;
  for (auto id : {"1", "2", "3"}) ASSERT_TRUE(s.db->addMsg(message(id, id, "20240101120000")));
  for (auto code : {"1", "2", "3"}) ASSERT_TRUE(s.db->addMsgGrp(group(code, code, "20240101120000")));
  // `deleteMsg` removes only messages and leaves every group row, even after a delete with no
  // condition.
  ASSERT_TRUE(s.db->deleteMsg("WHERE MSG_CODE = '1'"));
  EXPECT_EQ(s.db->getMsgCodeListFromMsg(), Value::array({"2", "3"}));
  ASSERT_TRUE(s.db->deleteMsg());
  EXPECT_FALSE(s.db->isMsg());
  EXPECT_EQ(s.db->getMsgGrpList().size(), 3u);

  ASSERT_TRUE(s.db->addMsg(message("4", "4", "20240101120000")));
  // `deleteAllData` clears both the message and group tables.
  ASSERT_TRUE(s.db->deleteAllData());
  EXPECT_FALSE(s.db->isMsg());
  EXPECT_TRUE(s.db->getMsgGrpList().empty());
}

TEST(StoreMessages, ABadConditionAnswersTheNeutralResultWithoutALogLine) {
  StoreCase s;
  ASSERT_TRUE(s.db->addMsg(message("1", "10", "20240101120000")));
  s.log.clear();
  // A broken condition answers `nullopt`, 0 or false, leaves the row in place and writes nothing
  // to the log.
  EXPECT_EQ(s.db->getMsg("WHERE NO_SUCH = 1"), std::nullopt);
  EXPECT_EQ(s.db->getMsgCount("WHERE"), 0);
  EXPECT_FALSE(s.db->deleteMsg("WHERE NO_SUCH = 1"));
  EXPECT_TRUE(s.db->isMsg());
  EXPECT_TRUE(s.log.lines().empty());
}

}  // namespace
}  // namespace norva::test
