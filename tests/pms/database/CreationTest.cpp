// A brand-new store is made without syncs; what a power cut during its creation
// leaves must never keep the next launch from storing messages, and from the
// first message on the store keeps what it always kept.
#include "PowerCutVfs.h"
#include "StoreFixture.h"

#include <fstream>

namespace norva::test {
namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t storedMessages(pms::AppPushDatabase& db) { return db.getMsgList(std::nullopt, 10000).size(); }

TEST(StoreCreation, ANewStoreSyncsNothingWhileMadeAndKeepsCommitsAsBeforeOnceMade) {
  auto dir = caseFolder();
  PowerCutVfs vfs;
  MemoryPreferences prefs;
  RecordingLog log;
  PowerCutVfs::DiskState cutWhileNew;
  {
    pms::AppPushDatabase db(dir, prefs, log);
    ASSERT_TRUE(db.initDB());
    EXPECT_EQ(vfs.syncs(), 0);
    cutWhileNew = vfs.cut();
    ASSERT_TRUE(db.transaction([&] {
      for (int i = 0; i < 300; ++i) db.addMsg(message(std::to_string(i), "7", "20240101120000"));
      return true;
    }));
  }  // closing copies the journal back into the file, synced as NORMAL syncs it
  EXPECT_GT(vfs.syncs(), 0) << "the store still runs without syncs after its creation";

  // A cut once the store holds messages keeps them.
  PowerCutVfs::restore(vfs.cut());
  {
    pms::AppPushDatabase db(dir, prefs, log);
    ASSERT_TRUE(db.initDB());
    EXPECT_EQ(storedMessages(db), 300u);
  }

  // A cut while it was being made: the next launch makes it again and stores.
  PowerCutVfs::restore(cutWhileNew);
  pms::AppPushDatabase db(dir, prefs, log);
  ASSERT_TRUE(db.initDB());
  ASSERT_TRUE(db.addMsg(message("1", "7", "20240101120000")));
  EXPECT_EQ(storedMessages(db), 1u);
}

TEST(StoreCreation, AFirstPageThatNeverReachedTheDiskIsSetAsideAndANewStoreMade) {
  struct Case {
    const char* name;
    size_t zeros;
    bool journal;
  };
  const std::vector<Case> cases = {
      {"one page of zeros", 4096, false},
      {"zeros and the journal written after them", 4096, true},
      {"two pages of zeros", 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = caseFolder();
    std::ofstream(dir / "PMS_DB.db", std::ios::binary) << std::string(c.zeros, '\0');
    if (c.journal) std::ofstream(dir / "PMS_DB.db-wal", std::ios::binary) << "frames that came later";
    MemoryPreferences prefs;
    RecordingLog log;
    pms::AppPushDatabase db(dir, prefs, log);
    ASSERT_TRUE(db.initDB());
    ASSERT_TRUE(db.addMsg(message("1", "7", "20240101120000")));
    EXPECT_EQ(storedMessages(db), 1u);
    // Nothing is removed: the old file and its journal are kept beside the new store.
    EXPECT_EQ(readAll(dir / "PMS_DB.db.unreadable"), std::string(c.zeros, '\0'));
    if (c.journal) {
      EXPECT_EQ(readAll(dir / "PMS_DB.db.unreadable-wal"), "frames that came later");
    }
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "push store unreadable (its first page is blank, as a creation cut short leaves it), "
                              "set aside as " + (dir / "PMS_DB.db.unreadable").string());
  }
}

// A second blank file later never replaces the first one set aside.
TEST(StoreCreation, EachUnreadableFileSetAsideKeepsItsOwnName) {
  auto dir = caseFolder();
  for (int round = 0; round < 3; ++round) {
    std::ofstream(dir / "PMS_DB.db", std::ios::binary) << std::string(4096 + round, '\0');
    MemoryPreferences prefs;
    RecordingLog log;
    pms::AppPushDatabase db(dir, prefs, log);
    ASSERT_TRUE(db.initDB());
  }
  EXPECT_EQ(readAll(dir / "PMS_DB.db.unreadable").size(), 4096u);
  EXPECT_EQ(readAll(dir / "PMS_DB.db.unreadable-1").size(), 4097u);
  EXPECT_EQ(readAll(dir / "PMS_DB.db.unreadable-2").size(), 4098u);
}

}  // namespace
}  // namespace norva::test
