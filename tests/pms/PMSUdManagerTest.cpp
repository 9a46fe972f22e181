/*
 * Tests PMSUdManager, which keeps the push token and the UUID in preferences, and the isFlagOn
 * reading of the push flags. A FaultyPreferences counts flushes and can drop writes that were
 * never flushed, so each test can show whether a save reached it at once. A RecordingLog catches
 * the lines the manager writes.
 */
#include "pms/PMSUdManager.h"

#include "pms/PushPreferenceKeys.h"
#include "support/FaultyPreferences.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

namespace norva::pms {
namespace {

class PMSUdManagerTest : public ::testing::Test {
 protected:
  // Counts flushes and can lose what was not flushed, so "flushed at once" shows.
  test::FaultyPreferences prefs;
  test::RecordingLog log;
  // Members are built in declaration order, so prefs and log exist before they are handed to the
  // manager.
  PMSUdManager manager{prefs, log};
};

TEST_F(PMSUdManagerTest, TokenReadsNoTokenUntilAUsableOneIsSaved) {
  EXPECT_EQ(manager.getPushToken(), "noToken");
  manager.savePushToken("");
  EXPECT_EQ(manager.getPushToken(), "noToken");
  // A value that is not text under the token key reads back the same as an absent one.
  prefs.setInteger(keys::kPushToken, 12);  // not a text
  EXPECT_EQ(manager.getPushToken(), "noToken");
  manager.savePushToken("0a1b2c");
  EXPECT_EQ(manager.getPushToken(), "0a1b2c");
}

TEST_F(PMSUdManagerTest, FirstTokenDoublesAsTheUuidButNeverReplacesOne) {
  manager.savePushToken("aa11");
  EXPECT_EQ(prefs.getString(keys::kPushToken), "aa11");
  EXPECT_EQ(manager.getUUID(), "aa11");
  EXPECT_GE(prefs.syncs(), 1u);
  // Dropping the unflushed writes right after the first save shows that savePushToken flushed both
  // the token and the UUID it derived from it.
  prefs.dropUnsyncedWrites();  // a crash right after loses nothing
  EXPECT_EQ(prefs.getString(keys::kPushToken), "aa11");
  EXPECT_EQ(manager.getUUID(), "aa11");

  manager.savePushToken("bb22");
  EXPECT_EQ(manager.getPushToken(), "bb22");
  EXPECT_EQ(manager.getUUID(), "aa11");

  // A second manager on the same preferences: the UUID key is cleared, a UUID is saved first, and
  // a later token must leave it as it is.
  PMSUdManager other(prefs, log);  // a UUID made first is kept as well
  prefs.remove(keys::kUuid);
  other.saveUUID("5F1C2E3A-0000-4000-8000-000000000001");
  other.savePushToken("cc33");
  EXPECT_EQ(other.getUUID(), "5F1C2E3A-0000-4000-8000-000000000001");
  // None of the paths above writes a log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PMSUdManagerTest, MissingTokenIsRefusedWithTheFatalLine) {
  // A missing token logs the fatal line and stops there: neither key is written and nothing is
  // flushed.
  manager.savePushToken(std::nullopt);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"FATAL ERROR!!! PushToken can't be NULL!!"});
  EXPECT_FALSE(prefs.contains(keys::kPushToken));
  EXPECT_FALSE(prefs.contains(keys::kUuid));
  EXPECT_EQ(prefs.syncs(), 0u);
}

TEST_F(PMSUdManagerTest, UuidReadsNoneWhenAbsentEmptyOrNotText) {
  EXPECT_EQ(manager.getUUID(), std::nullopt);
  // saveUUID(nullopt) writes nothing, and an empty text saved as a UUID reads back as none.
  manager.saveUUID(std::nullopt);
  EXPECT_FALSE(prefs.contains(keys::kUuid));
  manager.saveUUID("");
  EXPECT_EQ(manager.getUUID(), std::nullopt);
  prefs.set(keys::kUuid, Value::array());
  EXPECT_EQ(manager.getUUID(), std::nullopt);
  // A usable UUID costs exactly one flush, and the dropped writes that follow prove the flush
  // covered it.
  const size_t before = prefs.syncs();
  manager.saveUUID("u-1");
  EXPECT_EQ(manager.getUUID(), "u-1");
  EXPECT_EQ(prefs.syncs(), before + 1);
  prefs.dropUnsyncedWrites();
  EXPECT_EQ(manager.getUUID(), "u-1");
}

TEST(PushFlags, OnlyYIsOn) {
  MemoryPreferences prefs;
  EXPECT_FALSE(isFlagOn(prefs, keys::kNotiFlag));
  // Only the exact string "Y" is on; lower case, a longer word, empty text, boolean true and the
  // integer 1 all read off, as does an absent key.
  const std::pair<Value, bool> cases[] = {{"Y", true}, {"N", false}, {"y", false}, {"YES", false},
                                           {"", false}, {true, false}, {1, false}};
  for (const auto& [value, on] : cases) {
    prefs.set(keys::kMktFlag, value);
    EXPECT_EQ(isFlagOn(prefs, keys::kMktFlag), on) << value.dump();
  }
}

}  // namespace
}  // namespace norva::pms
