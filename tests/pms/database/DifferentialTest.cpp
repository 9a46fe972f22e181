// The real store against the original pattern (own connection per statement,
// autocommit, no index): the same operations in the same order must give the same
// answers and leave the same tables behind.
#include "LiteralStore.h"
#include "PageIntake.h"
#include "StoreFixture.h"

#include <random>
#include <sstream>

namespace norva::test {
namespace {

// Keeps a LiteralStore and an AppPushDatabase in sibling folders of one case folder, each with its
// own preferences and log, so neither store sees the other's state.
class Twin {
 public:
  // dir_ is declared before the stores, so it is set when they are built. The folders are created
  // only in the body, which works for LiteralStore because its constructor just keeps the path.
  Twin() : literal_(dir_ / "literal", literalPrefs_, literalLog_), real_(dir_ / "real", realPrefs_, realLog_) {
    std::filesystem::create_directories(dir_ / "literal");
    std::filesystem::create_directories(dir_ / "real");
    // Both must agree on whether creation succeeded and on every line it logged.
    EXPECT_EQ(literal_.initDB(), real_.initDB());
    EXPECT_EQ(literalLog_.lines(), realLog_.lines());
  }

  // Runs the same call on both stores and expects the same answer.
  template <typename F>
  void both(const std::string& what, F&& call) {
    // The same generic lambda runs on each store, the literal one first, and both answers are
    // wrapped as Values for comparison.
    EXPECT_EQ(Value(call(literal_)), Value(call(real_))) << what;
  }

  void expectSameTables() {
    // Compares the full contents of both tables, not only what the reads return.
    EXPECT_EQ(dumpTables(literal_.file()), dumpTables(real_.file()));
    EXPECT_TRUE(realLog_.lines() == literalLog_.lines());
  }

 private:
  std::filesystem::path dir_ = caseFolder();
  MemoryPreferences literalPrefs_, realPrefs_;
  RecordingLog literalLog_, realLog_;
  LiteralStore literal_;
  pms::AppPushDatabase real_;
};

// These overloads make optional answers comparable, with "none" standing for an absent answer.
Value toValue(const std::optional<Value>& v) { return v ? *v : Value("none"); }
Value toValue(const std::optional<std::string>& v) { return v ? Value(*v) : Value("none"); }

TEST(StoreDifferential, RandomSessionsGiveTheSameAnswersAndTables) {
  // Fixed seeds make every run replay the same three sessions.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Ids 1–400 and codes 1–6 are few enough that pages often repeat stored ids and share codes.
    auto someId = [&] { return std::to_string(pick(1, 400)); };
    auto someCode = [&] { return std::to_string(pick(1, 6)); };
    Twin t;

    for (int step = 0; step < 100; ++step) {
      const std::string id = someId(), code = someCode(), other = someId();
      // Three of the twelve outcomes store a page; 10 and 11 fall to default and change nothing,
      // so some steps only read.
      switch (pick(0, 11)) {
        case 0:
        case 1:
        case 2: {  // a page of new messages, some already stored, some rich
          std::vector<Value> page;
          for (int i = pick(1, 25); i > 0; --i) {
            const int type = pick(0, 9);
            // The date is "202401", then a day of 10–19, then "1200", then 10–59, e.g. day 12 and
            // 37 give "20240112120037". The fourth argument is "N" three times in four, and the
            // fifth is "H", "L" or "T".
            Value m = message(someId(), someCode(), "202401" + std::to_string(10 + pick(0, 9)) + "1200" + std::to_string(10 + pick(0, 49)),
                              pick(0, 3) ? "N" : "Y", type == 0 ? "H" : type == 1 ? "L" : "T");
            page.push_back(m);
          }
          t.both("page", [&](auto& db) { return storePage(db, page); });
          break;
        }
        case 3:
          // The ids are quoted here, because setMsgReadY takes a ready-made list.
          t.both("read ids", [&](auto& db) { return db.setMsgReadY("'" + id + "','" + other + "'"); });
          break;
        case 4:
          t.both("read campaign", [&](auto& db) { return db.setMsgReadYWithCommonMsgId("c" + id); });
          break;
        case 5:
          t.both("recount", [&](auto& db) { return db.updateReadCountMsgGrp(code); });
          t.both("sync", [&](auto& db) { return db.syncMsgGrpNewMsgCntFromMsg(code); });
          break;
        case 6:
          t.both("delete group", [&](auto& db) {
            // With &&, the group is deleted only when the message delete succeeded, and both
            // stores short-circuit alike.
            return db.deleteMsg("WHERE MSG_CODE = '" + code + "'") && db.deleteMsgGrp("WHERE MSG_CODE = '" + code + "'");
          });
          break;
        case 7:
          t.both("expiry cleanup", [&](auto& db) {
            // SQLite's SUBSTR from position 0 with length 9 yields the first 8 characters, the
            // date, so messages dated before 12 January are removed.
            bool ok = db.deleteMsg("WHERE SUBSTR(REG_DATE,0,9) < '20240112'");
            for (const Value& c : db.getColumnMsgGrpList("MSG_CODE"))
              ok = db.deleteMsgGrp("WHERE 0>=(SELECT COUNT(MSG_ID) FROM TBL_MSG WHERE MSG_CODE = '" +
                                   c.get<std::string>() + "') AND MSG_CODE='" + c.get<std::string>() + "'") && ok;
            return ok;
          });
          break;
        case 8:
          t.both("update group", [&](auto& db) {
            return db.updateMsgGrp(Value{{"MSG_CODE", code}, {"TITLE", "renamed " + id}, {"MSG_ID", id}});
          });
          break;
        case 9:
          // Only one in ten of these steps empties everything, so the tables rarely start over.
          if (pick(0, 9) == 0) t.both("delete all", [&](auto& db) { return db.deleteAllData(); });
          break;
        default:
          break;
      }
      // Every read after every step.
      t.both("page", [&](auto& db) { return db.getMsgList(std::nullopt, 20); });
      t.both("older page", [&](auto& db) { return db.getMsgList(id, 15); });
      t.both("group page", [&](auto& db) { return toValue(db.getMsgList(code, std::nullopt, 10)); });
      t.both("older group page", [&](auto& db) { return toValue(db.getMsgList(code, id, 10)); });
      t.both("groups", [&](auto& db) { return db.getMsgGrpList(); });
      t.both("group", [&](auto& db) { return db.getMsgGrp("WHERE MSG_CODE='" + code + "'"); });
      t.both("group unread", [&](auto& db) { return db.getAllNewMsgCntMsgGrp(); });
      t.both("unread", [&](auto& db) { return db.getAllNewMsgCntMsg(); });
      t.both("count", [&](auto& db) { return db.getMsgCount(); });
      t.both("min code", [&](auto& db) { return db.getMinMsgCode(); });
      t.both("newest id", [&](auto& db) { return toValue(db.getMsgId("ORDER BY CAST(MSG_ID AS INTEGER) DESC LIMIT 1")); });
      t.both("message", [&](auto& db) { return toValue(db.getMsg("WHERE MSG_ID = '" + id + "'")); });
      t.both("is message", [&](auto& db) { return db.isMsg("WHERE MSG_ID = '" + id + "'"); });
      t.both("unread codes", [&](auto& db) { return db.getMsgCodeListFromMsg("WHERE READ_YN='N' GROUP BY MSG_CODE"); });
      t.both("group codes", [&](auto& db) { return db.getMsgCodeListFromMsgGrp(); });
      // Leaves the whole test at the first differing step, skipping the remaining seeds and the
      // table comparison, so the report points at that step.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "first difference at step " << step;
        return;
      }
    }
    // Tables are compared once per seed, after all 100 steps.
    t.expectSameTables();
  }
}

}  // namespace
}  // namespace norva::test
