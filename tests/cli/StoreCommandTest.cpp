// The `norva store` tool, run as a support engineer would, on a data folder.
#include "TestPaths.h"
#include "base/Value.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "pms/database/AppPushDatabase.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace norva {
namespace {

namespace fs = std::filesystem;

// Exit status, stdout as one parsed JSON value per line, and stderr.
struct Outcome {
  int status = -1;
  std::vector<Value> lines;  // stdout, one JSON object a line
  std::string err;
};

class StoreCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id make the folder unique; it is removed first so a leftover from
    // an earlier run cannot affect the test.
    dir_ = fs::path(::testing::TempDir()) /
           ("norva-store-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path data() const { return dir_ / "data"; }

  // --data-dir always comes after the arguments. A stdout line that is not JSON fails the test and
  // is left out of lines.
  Outcome run(const std::string& args) {
    const std::string command = std::string(NORVA_BINARY) + " store " + args + " --data-dir '" +
                                data().string() + "' > '" + (dir_ / "out").string() + "' 2> '" +
                                (dir_ / "err").string() + "'";
    Outcome r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream out(read("out"));
    for (std::string line; std::getline(out, line);) {
      auto v = parseJson(line);
      EXPECT_TRUE(v) << line;
      if (v) r.lines.push_back(*v);
    }
    r.err = read("err");
    return r;
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Messages and groups put in place the way the push client stores them.
  void fill() {
    // Messages 1–3 go in group "10" and 4–5 in group "20". Only message 1 is read, and REG_DATE
    // grows with the id, so a higher id is newer. Group "10"'s new-message count is recomputed
    // from its messages: 3 messages, 1 read, count 2.
    MemoryPreferences prefs;
    NullLog log;
    ASSERT_TRUE(Paths::resolve(data()).create());
    pms::AppPushDatabase db(Paths::resolve(data()).documents, prefs, log);
    ASSERT_TRUE(db.initDB());
    for (int id = 1; id <= 5; ++id) {
      const std::string s = std::to_string(id), code = id <= 3 ? "10" : "20";
      ASSERT_TRUE(db.addMsg(Value{{"MSG_ID", s}, {"MSG_CODE", code}, {"TITLE", "标题 " + s},
                                  {"READ_YN", id == 1 ? "Y" : "N"}, {"REG_DATE", "2024010" + s + "120000"}}));
    }
    ASSERT_TRUE(db.addMsgGrpList(Value::array(
        {Value{{"MSG_CODE", "10"}, {"MSG_ID", "3"}, {"REG_DATE", "20240103120000"}, {"TITLE", "a"}},
         Value{{"MSG_CODE", "20"}, {"MSG_ID", "5"}, {"REG_DATE", "20240105120000"}, {"TITLE", "b"}}})));
    ASSERT_TRUE(db.syncMsgGrpNewMsgCntFromMsg("10"));
  }

 private:
  fs::path dir_;
};

TEST_F(StoreCommandTest, AMissingStoreIsCreatedAndMigratedOnce) {
  Outcome first = run("groups");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.lines.empty());
  // The first run creates the file and migrates its schema, and says so on stderr.
  EXPECT_NE(first.err.find("Database alterMsgGrpTable 0 -> 1"), std::string::npos) << first.err;
  EXPECT_TRUE(fs::exists(Paths::resolve(data()).documents / "PMS_DB.db"));

  Outcome second = run("messages");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");  // the version was kept in the app's preferences
}

TEST_F(StoreCommandTest, PrintsGroupsNewestFirstAndMessagesOfAGroup) {
  fill();
  Outcome groups = run("groups");
  ASSERT_EQ(groups.status, 0) << groups.err;
  ASSERT_EQ(groups.lines.size(), 2u);
  // Newest first: group "20"'s date, 20240105, is later than group "10"'s.
  EXPECT_EQ(groups.lines[0]["MSG_CODE"], "20");
  EXPECT_EQ(groups.lines[0]["NEW_MSG_CNT"], "2");
  EXPECT_EQ(groups.lines[1]["MSG_CODE"], "10");
  EXPECT_EQ(groups.lines[1]["NEW_MSG_CNT"], "2");
  EXPECT_EQ(run("groups --limit 1").lines.size(), 1u);

  Outcome all = run("messages");
  ASSERT_EQ(all.lines.size(), 5u);
  // Message 5 has the latest REG_DATE, so it comes first.
  EXPECT_EQ(all.lines[0]["MSG_ID"], "5");

  Outcome some = run("messages --group 10 --limit 2");
  ASSERT_EQ(some.status, 0) << some.err;
  ASSERT_EQ(some.lines.size(), 2u);
  // Group "10" holds messages 1–3; newest first with limit 2 gives 3, then 2.
  EXPECT_EQ(some.lines[0]["MSG_ID"], "3");
  EXPECT_EQ(some.lines[0]["TITLE"], "标题 3");
  EXPECT_EQ(some.lines[1]["MSG_ID"], "2");

  // The quoted text is taken as one literal group code, which matches no group, so nothing is
  // printed.
  EXPECT_TRUE(run("messages --group \"10' OR '1'='1\"").lines.empty());
}

TEST_F(StoreCommandTest, AFileThatIsNoDatabaseFailsWithTheReason) {
  fs::create_directories(Paths::resolve(data()).documents);
  // 2000 bytes of 'x' are no SQLite file, so opening the store fails with the driver's message.
  std::ofstream(Paths::resolve(data()).documents / "PMS_DB.db") << std::string(2000, 'x');
  Outcome r = run("groups");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("PMS Exception at ChatDatabase setDB : file is not a database"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot be used"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace norva
