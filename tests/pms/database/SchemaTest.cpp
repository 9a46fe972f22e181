// Creating, migrating and indexing the store's file.
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabaseText.h"
#include "LiteralStore.h"
#include "StoreFixture.h"

namespace norva::test {
namespace {

constexpr char kGroupTableSql[] =
    "CREATE TABLE TBL_MSG_GRP (_ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,TITLE TEXT,MSG TEXT,"
    "MSG_CODE TEXT,MSG_ID TEXT,MSG_TYPE TEXT,NEW_MSG_CNT TEXT,REG_DATE TEXT)";
constexpr char kMsgTableSql[] =
    "CREATE TABLE TBL_MSG (_ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,TITLE TEXT,MSG TEXT,"
    "MAP1 TEXT,MAP2 TEXT,MAP3 TEXT,MSG_CODE TEXT,MSG_ID TEXT,COMMON_MSG_ID TEXT,MSG_TYPE TEXT,"
    "ATTACH_INFO TEXT,READ_YN TEXT,APP_LINK TEXT,ICON_NAME TEXT,EXP_DATE TEXT,REG_DATE TEXT, "
    "PUSH_IMG TEXT DEFAULT '')";
constexpr char kMigratedLine[] = "Database alterMsgGrpTable 0 -> 1";

std::vector<Value> schema(const std::filesystem::path& file) {
  return RawDb(file).rows("SELECT type,name,sql FROM sqlite_master ORDER BY name");
}

TEST(StoreSchema, FirstStartCreatesTheTablesAndMigratesZeroToOne) {
  StoreCase s;
  EXPECT_EQ(s.db->file(), s.dir / "PMS_DB.db");
  RawDb raw(s.db->file());
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name='TBL_MSG_GRP'"), kGroupTableSql);
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name='TBL_MSG'"), kMsgTableSql);
  EXPECT_EQ(s.prefs.getInteger(pms::keys::kMsgTableVersion), 1);
  EXPECT_EQ(s.log.lines(), std::vector<std::string>{kMigratedLine});

  // The migrated column defaults to empty text for rows that do not name it.
  ASSERT_TRUE(raw.exec("INSERT INTO TBL_MSG(MSG_ID) VALUES('1')"));
  EXPECT_EQ(raw.rows("SELECT PUSH_IMG FROM TBL_MSG")[0]["PUSH_IMG"], "");
}

TEST(StoreSchema, SecondStartChangesNothing) {
  StoreCase s;
  ASSERT_TRUE(s.db->addMsg(message("1", "10", "20240101120000")));
  const auto before = schema(s.db->file());
  s.log.clear();

  auto again = s.open();
  EXPECT_TRUE(s.log.lines().empty());
  EXPECT_EQ(schema(s.db->file()), before);
  EXPECT_EQ(s.prefs.getInteger(pms::keys::kMsgTableVersion), 1);
  EXPECT_EQ(again->getMsgCount(), 1);
}

// The version preference and the file can part ways (preferences reset, documents
// restored or removed). The table's columns decide what still has to be done.
TEST(StoreSchema, MigrationFollowsTheTableWhenThePreferenceDisagrees) {
  struct Case {
    const char* name;
    bool keepFile;         // a migrated file from an earlier start stays in place
    bool keepPreference;   // the version preference of that start stays
  };
  for (const Case& c : {Case{"preference lost, file kept", true, false},
                        Case{"file lost, preference kept", false, true}}) {
    SCOPED_TRACE(c.name);
    StoreCase s;
    s.db.reset();
    if (!c.keepFile) std::filesystem::remove(s.dir / "PMS_DB.db");
    if (!c.keepPreference) s.prefs.remove(pms::keys::kMsgTableVersion);
    s.log.clear();

    auto db = s.open();
    EXPECT_EQ(s.log.lines(), std::vector<std::string>{kMigratedLine});
    EXPECT_EQ(RawDb(db->file()).text("SELECT sql FROM sqlite_master WHERE name='TBL_MSG'"), kMsgTableSql);
    EXPECT_EQ(s.prefs.getInteger(pms::keys::kMsgTableVersion), 1);
    EXPECT_TRUE(db->addMsg(message("1", "10", "20240101120000")));
  }
}

TEST(StoreSchema, AFailedMigrationIsNotRecordedAsDone) {
  auto dir = caseFolder();
  {
    // A view in the table's place: creating the table is a no-op, adding the
    // column fails.
    RawDb raw(dir / "PMS_DB.db");
    ASSERT_TRUE(raw.exec("CREATE VIEW TBL_MSG AS SELECT 1 AS MSG_ID"));
  }
  MemoryPreferences prefs;
  RecordingLog log;
  pms::AppPushDatabase db(dir, prefs, log);
  EXPECT_FALSE(db.initDB());
  EXPECT_FALSE(prefs.contains(pms::keys::kMsgTableVersion));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("PMS Exception at ChatDatabase initDB : ", 0), 0u) << log.lines()[0];
}

// A file written the original way (own connection per statement, rollback journal,
// no index) opens with its rows, gains the indexes, and still reads the original
// way afterwards.
TEST(StoreSchema, FilesOfTheOriginalStoreStayReadableBothWays) {
  auto dir = caseFolder();
  MemoryPreferences prefs;
  RecordingLog log;
  LiteralStore original(dir, prefs, log);
  ASSERT_TRUE(original.initDB());
  ASSERT_TRUE(original.addMsg(message("7", "10", "20240101120000")));
  ASSERT_TRUE(original.addMsgGrpList(Value::array({group("10", "7", "20240101120000")})));
  log.clear();

  pms::AppPushDatabase db(dir, prefs, log);
  ASSERT_TRUE(db.initDB());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(db.getMsgList(std::nullopt, 20).size(), 1u);
  ASSERT_TRUE(db.addMsg(message("8", "10", "20240101130000")));
  ASSERT_TRUE(db.updateMsgGrp(group("10", "8", "20240101130000")));

  EXPECT_EQ(original.getMsgList(std::nullopt, 20).size(), 2u);
  EXPECT_EQ(original.getMsgGrp()["MSG_ID"], "8");
  EXPECT_EQ(original.getMsgGrp()["NEW_MSG_CNT"], "2");
}

// The lookups made at scale must be served by an index, never by reading the
// whole message table.
TEST(StoreSchema, LookupsAtScaleUseAnIndex) {
  StoreCase s;
  using L = LiteralStore;
  namespace st = pms::store;
  const std::vector<std::pair<std::string, std::string>> statements = {
      {"duplicate check", L::format(st::kGetMsg, {"WHERE MSG_ID = '5'"})},
      {"recount", st::kSyncMsgGrpNewMsgCnt},
      {"new group count", st::kAddMsgGrp},
      {"update group", L::format(st::kUpdateMsgGrp, {"TITLE=?,", "5", "MSG_CODE", "5"})},
      {"read count", L::format(st::kUpdateReadCountMsgGrp, {"5", "5"})},
      {"page of a group", L::format(st::kGetMsgListOfGroup, {"5", "20"})},
      {"older page of a group", L::format(st::kGetMsgListOfGroupBefore, {"5", "50", "20"})},
      {"page", L::format(st::kGetMsgList, {"20"})},
      {"older page", L::format(st::kGetMsgListBefore, {"50", "20"})},
      {"read by campaign", L::format(st::kSetMsgReadYWithCommonMsgId, {"5"})},
      {"read by ids", L::format(st::kSetMsgReadY, {"?,?"})},
      {"smallest group code", st::kGetMinMsgCode},
      {"stored group", L::format(st::kGetMsgGrp, {L::format(st::kStoredGroupCondition, {"5"})})},
  };
  RawDb raw(s.db->file());
  for (const auto& [name, sql] : statements) {
    SCOPED_TRACE(name);
    const auto plan = raw.rows("EXPLAIN QUERY PLAN " + sql);
    ASSERT_FALSE(plan.empty());
    for (const Value& step : plan) {
      const std::string detail = step["detail"].get<std::string>();
      const bool readsTable = detail.rfind("SCAN ", 0) == 0 || detail.rfind("SEARCH ", 0) == 0;
      if (readsTable) {
        EXPECT_NE(detail.find(" USING "), std::string::npos) << detail;
      }
      if (name != "stored group") {  // sorts the one row of its group
        EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << detail;
      }
    }
  }
}

}  // namespace
}  // namespace norva::test
