// Ids and codes come from the push server and from notifications. Whatever they
// hold, they must reach SQLite as values: never end a literal, never add a
// statement, never touch another row.
#include "pms/database/SqlText.h"
#include "StoreFixture.h"

namespace norva::test {
namespace {

using pms::sqlFill;
using pms::sqlQuote;

const std::vector<std::string> kHostile = {
    "1' OR '1'='1",
    "x'); DROP TABLE TBL_MSG;--",
    "10' OR MSG_CODE <> '",
    "'",
    "1 OR 1=1",
    "%@ %d \"q\" \\",
    std::string("a\0' OR '1'='1", 13),
    "한글 ' 中文",
};

TEST(SqlText, QuotingTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"123", "'123'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {std::string("a\0b", 3), "CAST(X'610062' AS TEXT)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sqlQuote(in), out);
  EXPECT_EQ(pms::sqlQuoteList({"1", "o'k"}), "'1','o''k'");
  EXPECT_EQ(pms::sqlQuoteList({}), "");

  EXPECT_EQ(sqlFill("WHERE MSG_ID = '%@'", {"1' OR '1'='1"}), "WHERE MSG_ID = '1'' OR ''1''=''1'");
  EXPECT_EQ(sqlFill("WHERE A=%@ AND B='%@'", {"x", "y"}), "WHERE A='x' AND B='y'");
  EXPECT_EQ(sqlFill("WHERE EXP_DATE LIKE '9000%%'", {}), "WHERE EXP_DATE LIKE '9000%'");
  EXPECT_EQ(sqlFill("WHERE A='%@' AND B='%@'", {"x"}), "WHERE A='x' AND B=NULL");
}

TEST(SqlText, EveryQuotedTextReadsBackAsItself) {
  RawDb db(caseFolder() / "quote.db");
  for (const std::string& h : kHostile) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = "SELECT " + sqlQuote(h) + ", typeof(" + sqlQuote(h) + ")";
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &s, nullptr), SQLITE_OK) << sql;
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    std::string back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    EXPECT_EQ(back, h);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), "text");
    sqlite3_finalize(s);
  }
}

// The rows of the ordinary group "10".
Value ordinaryRows(Value tables) {
  for (const char* table : {"TBL_MSG", "TBL_MSG_GRP"}) {
    Value kept = Value::array();
    for (const Value& r : tables[table])
      if (r["MSG_CODE"] == "10") kept.push_back(r);
    tables[table] = kept;
  }
  return tables;
}

// Two ordinary messages and a group sit beside one message and one group whose
// id, code and campaign id are the hostile value. Every operation that takes an id
// or a code touches the hostile rows alone, and the ordinary ones stay as they were.
TEST(StoreHostileValues, EveryOperationTakingAnIdOrCodeTouchesOnlyItsOwnRow) {
  for (const std::string& h : kHostile) {
    SCOPED_TRACE(testing::PrintToString(h));
    StoreCase s;
    ASSERT_TRUE(s.db->addMsg(message("1", "10", "20240101120000")));
    ASSERT_TRUE(s.db->addMsg(message("2", "10", "20240101120000")));
    ASSERT_TRUE(s.db->addMsgGrp(group("10", "2", "20240101120000", "ordinary")));
    Value hostile = message(h, h, "20240102120000");
    hostile["COMMON_MSG_ID"] = h;
    ASSERT_TRUE(s.db->addMsg(hostile));
    ASSERT_TRUE(s.db->addMsgGrpList(Value::array({group(h, h, "20240102120000", h)})));
    const Value ordinary = ordinaryRows(dumpTables(s.db->file()));

    // Reads find the hostile row, and only it.
    const auto found = s.db->getMsg(sqlFill("WHERE MSG_ID = '%@'", {h}));
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["MSG_ID"], h);
    EXPECT_EQ((*found)["MSG_CODE"], h);
    EXPECT_TRUE(s.db->isMsg(sqlFill("WHERE MSG_CODE = '%@'", {h})));
    EXPECT_EQ(s.db->getMsgId(sqlFill("WHERE COMMON_MSG_ID = '%@'", {h})), h);
    EXPECT_EQ(s.db->getMsgCount(sqlFill("WHERE MSG_ID = '%@'", {h})), 3);
    auto page = s.db->getMsgList(h, std::nullopt, 20);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ((*page)[0]["MSG_ID"], h);
    EXPECT_EQ(s.db->getMsgList(h, 20), Value::array());
    EXPECT_EQ(s.db->getMsgList("10", h, 20), Value::array());
    EXPECT_EQ(s.db->getMsgGrp(sqlFill("WHERE MSG_CODE = '%@'", {h}))["TITLE"], h);
    EXPECT_EQ(s.db->getColumnMsgGrpList("MSG_CODE", sqlFill("WHERE MSG_CODE = '%@'", {h})), Value::array({h}));

    // An upsert of a known hostile code goes through the stored-group lookup.
    ASSERT_TRUE(s.db->addMsgGrpList(Value::array({group(h, "999999", "20240103120000", "newer")})));
    EXPECT_EQ(s.db->getMsgGrp(sqlFill("WHERE MSG_CODE = '%@'", {h}))["TITLE"], "newer");
    ASSERT_TRUE(s.db->updateMsgGrp(Value{{"MSG_CODE", h}, {"TITLE", h}}));
    ASSERT_TRUE(s.db->updateReadCountMsgGrp(h));
    ASSERT_TRUE(s.db->syncMsgGrpNewMsgCntFromMsg(h));
    EXPECT_EQ(s.db->getMsgGrp(sqlFill("WHERE MSG_CODE = '%@'", {h}))["NEW_MSG_CNT"], "1");

    // Marking read by campaign id, by id list and by ids.
    ASSERT_TRUE(s.db->setMsgReadYWithCommonMsgId(h));
    EXPECT_EQ(s.db->getAllNewMsgCntMsg(), 2);
    ASSERT_TRUE(RawDb(s.db->file()).exec("UPDATE TBL_MSG SET READ_YN='N'"));
    ASSERT_TRUE(s.db->setMsgReadY(pms::sqlQuoteList({h})));
    EXPECT_EQ(s.db->getAllNewMsgCntMsg(), 2);
    ASSERT_TRUE(RawDb(s.db->file()).exec("UPDATE TBL_MSG SET READ_YN='N'"));
    ASSERT_TRUE(s.db->setMsgReadYForIds({h}));
    EXPECT_EQ(s.db->getAllNewMsgCntMsg(), 2);
    ASSERT_TRUE(RawDb(s.db->file()).exec("UPDATE TBL_MSG SET READ_YN='N'"));
    // Pasted without quoting, the value is no list of ids: refused, nothing read.
    s.db->setMsgReadY(h);
    EXPECT_EQ(s.db->getAllNewMsgCntMsg(), 3);
    EXPECT_EQ(ordinaryRows(dumpTables(s.db->file())), ordinary);

    // Deleting by the hostile value deletes the hostile rows alone.
    ASSERT_TRUE(s.db->deleteMsg(sqlFill("WHERE MSG_CODE = '%@'", {h})));
    ASSERT_TRUE(s.db->deleteMsgGrp(sqlFill("WHERE MSG_CODE = '%@'", {h})));
    EXPECT_EQ(dumpTables(s.db->file()), ordinary);
    EXPECT_EQ(RawDb(s.db->file()).text("PRAGMA integrity_check"), "ok");
  }
}

TEST(StoreHostileValues, AConditionCannotCarryASecondStatement) {
  StoreCase s;
  ASSERT_TRUE(s.db->addMsg(message("1", "10", "20240101120000")));
  ASSERT_TRUE(s.db->addMsgGrp(group("10", "1", "20240101120000")));
  const Value before = dumpTables(s.db->file());

  EXPECT_EQ(s.db->getMsg("WHERE MSG_ID = '1'; DROP TABLE TBL_MSG"), std::nullopt);
  EXPECT_FALSE(s.db->deleteMsg("WHERE MSG_ID = '2'; DELETE FROM TBL_MSG_GRP"));
  EXPECT_FALSE(s.db->deleteMsgGrp("WHERE 0; DROP TABLE TBL_MSG"));
  EXPECT_TRUE(s.db->getMsgGrpList("; DELETE FROM TBL_MSG").empty());
  EXPECT_EQ(dumpTables(s.db->file()), before);
  // A trailing semicolon or comment is still one statement.
  EXPECT_TRUE(s.db->getMsg("WHERE MSG_ID = '1';"));
  EXPECT_TRUE(s.db->getMsg("WHERE MSG_ID = '1' -- newest"));
}

}  // namespace
}  // namespace norva::test
