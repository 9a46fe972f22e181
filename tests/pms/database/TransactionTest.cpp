// Batches: one commit for many operations, all or nothing, nested safely; and
// waiting out another writer.
#include "StoreFixture.h"

#include <chrono>
#include <thread>

namespace norva::test {
namespace {

// Reads through a separate connection, so it sees only committed rows; ordering by `_ID` gives
// insertion order.
Value storedIds(const std::filesystem::path& file) {
  Value ids = Value::array();
  for (const Value& r : RawDb(file).rows("SELECT MSG_ID FROM TBL_MSG ORDER BY _ID")) ids.push_back(r["MSG_ID"]);
  return ids;
}

// Inside the body the store's own connection sees its uncommitted row, while a second connection
// sees none until the commit.
TEST(StoreTransaction, CommitsWholeAndIsInvisibleUntilThen) {
  StoreCase s;
  bool sawOwnWrite = false;
  Value seenOutside;
  ASSERT_TRUE(s.db->transaction([&] {
    s.db->addMsg(message("1", "10", "20240101120000"));
    sawOwnWrite = s.db->getMsg("WHERE MSG_ID = '1'").has_value();
    s.db->addMsg(message("2", "10", "20240101120000"));
    seenOutside = storedIds(s.db->file());
    return true;
  }));
  EXPECT_TRUE(sawOwnWrite);
  EXPECT_EQ(seenOutside, Value::array());
  EXPECT_EQ(storedIds(s.db->file()), Value::array({"1", "2"}));
}

// A nested `transaction` acts as a savepoint: an inner false or throw undoes only the inner work,
// while an outer false also discards inner work that already reported success.
TEST(StoreTransaction, RollsBackOnFalseOrThrowAndNestsAsSavepoints) {
  struct Case {
    const char* name;
    std::function<bool(pms::AppPushDatabase&)> body;
    bool committed;
    Value ids;
  };
  // Ignores `addMsg`'s result; each case's outcome is judged by the rows left on disk.
  auto add = [](pms::AppPushDatabase& db, const char* id) { db.addMsg(message(id, "10", "20240101120000")); };
  const std::vector<Case> cases = {
      {"false", [&](auto& db) { add(db, "1"); return false; }, false, Value::array()},
      {"throws", [&](auto& db) -> bool { add(db, "1"); throw std::runtime_error("boom"); }, false, Value::array()},
      {"inner false", [&](auto& db) {
         add(db, "1");
         EXPECT_FALSE(db.transaction([&] { add(db, "2"); return false; }));
         add(db, "3");
         return true;
       }, true, Value::array({"1", "3"})},
      {"inner throws", [&](auto& db) {
         add(db, "1");
         EXPECT_FALSE(db.transaction([&]() -> bool { add(db, "2"); throw std::runtime_error("inner"); }));
         return true;
       }, true, Value::array({"1"})},
      {"outer false after inner commit", [&](auto& db) {
         EXPECT_TRUE(db.transaction([&] { add(db, "2"); return true; }));
         return false;
       }, false, Value::array()},
      {"three deep", [&](auto& db) {
         return db.transaction([&] {
           add(db, "1");
           return db.transaction([&] { add(db, "2"); return true; });
         });
       }, true, Value::array({"1", "2"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each iteration builds a new store; `caseFolder` empties the per-case folder first, so no
    // rows carry over between cases.
    StoreCase s;
    // Drops the migration line written by the store's first start.
    s.log.clear();
    EXPECT_EQ(s.db->transaction([&] { return c.body(*s.db); }), c.committed);
    EXPECT_EQ(storedIds(s.db->file()), c.ids);
    // Usable afterwards, outside any transaction.
    EXPECT_TRUE(s.db->addMsg(message("9", "10", "20240101120000")));
    EXPECT_FALSE(RawDb(s.db->file()).rows("SELECT 1 FROM TBL_MSG WHERE MSG_ID='9'").empty());
  }
}

TEST(StoreTransaction, AThrowingBodyIsLogged) {
  StoreCase s;
  s.log.clear();
  EXPECT_FALSE(s.db->transaction([]() -> bool { throw std::runtime_error("boom"); }));
  EXPECT_EQ(s.log.lines(), std::vector<std::string>{"PMS Exception at ChatDatabase transaction : boom"});
}

// Another process (here: another connection) holding the write lock. The store
// retries; once the lock is gone the write goes through.
TEST(StoreBusy, AWriteWaitsForAnotherWriter) {
  // `BEGIN IMMEDIATE` on the second connection takes the write lock and holds it for 50 ms until
  // the helper thread commits.
  StoreCase s;
  ASSERT_TRUE(s.db->addMsg(message("1", "10", "20240101120000")));
  RawDb other(s.db->file());
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other.exec("INSERT INTO TBL_MSG(MSG_ID) VALUES('2')"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.exec("COMMIT");
  });
  // This insert must wait out the lock rather than fail; the final order 1, 2, 3 shows row 2 was
  // committed before row 3.
  EXPECT_TRUE(s.db->addMsg(message("3", "10", "20240101120000")));
  release.join();
  EXPECT_EQ(storedIds(s.db->file()), Value::array({"1", "2", "3"}));
  // No exception was logged while waiting.
  EXPECT_TRUE(s.log.lines().size() == 1);  // only the migration line of the start
}

// The lock is never released here, so both the single write and an empty transaction give up,
// returning false and logging one line each with their own method name.
TEST(StoreBusy, AWriterThatNeverLetsGoEndsInTheNeutralResult) {
  StoreCase s;
  RawDb other(s.db->file());
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  s.log.clear();
  EXPECT_FALSE(s.db->addMsg(message("1", "10", "20240101120000")));
  EXPECT_FALSE(s.db->transaction([] { return true; }));
  ASSERT_EQ(s.log.lines().size(), 2u);
  EXPECT_EQ(s.log.lines()[0].rfind("PMS Exception at ChatDatabase addMsg : ", 0), 0u) << s.log.lines()[0];
  EXPECT_EQ(s.log.lines()[1].rfind("PMS Exception at ChatDatabase transaction : ", 0), 0u) << s.log.lines()[1];
  // Readers are not held up by the writer.
  EXPECT_EQ(s.db->getMsgCount(), 0);
  // Once the lock is gone the same id can be stored, since the failed attempt left nothing behind.
  ASSERT_TRUE(other.exec("ROLLBACK"));
  EXPECT_TRUE(s.db->addMsg(message("1", "10", "20240101120000")));
}

}  // namespace
}  // namespace norva::test
