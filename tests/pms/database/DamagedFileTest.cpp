// A store file that is no database, or a database cut short, must never crash the
// app nor be overwritten: every operation answers its neutral result and logs.
#include "StoreFixture.h"

#include <fstream>
#include <functional>

namespace norva::test {
namespace {

// Every operation with its neutral answer.
struct Op {
  // Shown in failure messages so a mismatch names the operation.
  const char* name;
  // Runs one store operation with fixed arguments and wraps its answer in a Value, so every
  // operation's result can be compared in the same way, whatever its return type.
  std::function<Value(pms::AppPushDatabase&)> call;
  // The answer expected when the file cannot be opened: false for writes, 0 for counts, an empty
  // object or array for reads, and "none" for an absent optional.
  Value neutral;
};

// Builds a fresh list for each caller, one entry per listed operation, all aimed at code "10" and
// id "1".
std::vector<Op> allOperations() {
  using D = pms::AppPushDatabase;
  const Value msg = message("1", "10", "20240101120000");
  const Value grp = group("10", "1", "20240101120000");
  // Turns an optional answer into its value or the text "none". The group-page entry expects an
  // empty array, not "none", so an unopened store still answers that call with an engaged, empty
  // list.
  auto opt = [](const auto& v) { return v ? Value(*v) : Value("none"); };
  return {
      {"initDB", [](D& d) { return Value(d.initDB()); }, false},
      {"addMsg", [=](D& d) { return Value(d.addMsg(msg)); }, false},
      {"addMsgGrp", [=](D& d) { return Value(d.addMsgGrp(grp)); }, false},
      {"addMsgGrpList", [=](D& d) { return Value(d.addMsgGrpList(Value::array({grp}))); }, false},
      {"updateMsgGrp", [=](D& d) { return Value(d.updateMsgGrp(grp)); }, false},
      {"updateReadCountMsgGrp", [](D& d) { return Value(d.updateReadCountMsgGrp("10")); }, false},
      {"syncMsgGrpNewMsgCntFromMsg", [](D& d) { return Value(d.syncMsgGrpNewMsgCntFromMsg("10")); }, false},
      {"getMsgGrp", [](D& d) { return d.getMsgGrp(); }, Value::object()},
      {"getColumnMsgGrpList", [](D& d) { return d.getColumnMsgGrpList("MSG_CODE"); }, Value::array()},
      {"getMsgGrpList", [](D& d) { return d.getMsgGrpList(); }, Value::array()},
      {"getAllNewMsgCntMsgGrp", [](D& d) { return Value(d.getAllNewMsgCntMsgGrp()); }, 0},
      {"getMsgCodeListFromMsgGrp", [](D& d) { return d.getMsgCodeListFromMsgGrp(); }, Value::array()},
      {"deleteMsgGrp", [](D& d) { return Value(d.deleteMsgGrp("WHERE MSG_CODE='10'")); }, false},
      {"getMsgList", [](D& d) { return d.getMsgList(std::nullopt, 20); }, Value::array()},
      {"getMsgList of group", [=](D& d) { return opt(d.getMsgList("10", "5", 20)); }, Value::array()},
      {"getMsg", [=](D& d) { return opt(d.getMsg("WHERE MSG_ID = '1'")); }, "none"},
      {"isMsg", [](D& d) { return Value(d.isMsg()); }, false},
      {"getMsgId", [=](D& d) { return opt(d.getMsgId("")); }, "none"},
      {"getMsgCount", [](D& d) { return Value(d.getMsgCount()); }, 0},
      {"getAllNewMsgCntMsg", [](D& d) { return Value(d.getAllNewMsgCntMsg()); }, 0},
      {"getMsgCodeListFromMsg", [](D& d) { return d.getMsgCodeListFromMsg(); }, Value::array()},
      {"getMinMsgCode", [](D& d) { return Value(d.getMinMsgCode()); }, 0},
      {"setMsgReadY", [](D& d) { return Value(d.setMsgReadY("'1'")); }, false},
      {"setMsgReadYWithCommonMsgId", [](D& d) { return Value(d.setMsgReadYWithCommonMsgId("c1")); }, false},
      {"deleteMsg", [](D& d) { return Value(d.deleteMsg("WHERE MSG_CODE='10'")); }, false},
      {"deleteAllData", [](D& d) { return Value(d.deleteAllData()); }, false},
      {"transaction", [](D& d) { return Value(d.transaction([] { return true; })); }, false},
  };
}

// A missing file fails the stream and yields an empty string.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StoreDamagedFile, AFileThatIsNoDatabaseGivesNeutralResultsAndStaysUntouched) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* line;
  };
  // Each case makes the path unusable in its own way and carries the exact line every operation
  // must log.
  const std::vector<Case> cases = {
      {"text file",
       [](const auto& f) { std::ofstream(f) << std::string(3000, 'x') << "this is no database\n"; },
       "PMS Exception at ChatDatabase setDB : file is not a database"},
      {"folder in its place", [](const auto& f) { std::filesystem::create_directories(f / "inside"); },
       "PMS Exception at ChatDatabase setDB : unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = caseFolder();
    c.make(dir / "PMS_DB.db");
    // A folder has no bytes to read, so "before" stays empty and the unchanged-content check below
    // is skipped for it.
    const std::string before = std::filesystem::is_regular_file(dir / "PMS_DB.db") ? readAll(dir / "PMS_DB.db") : "";
    MemoryPreferences prefs;
    RecordingLog log;
    pms::AppPushDatabase db(dir, prefs, log);
    for (const Op& op : allOperations()) {
      // Cleared before each call so the log holds exactly the single line that this operation
      // wrote.
      log.clear();
      EXPECT_EQ(op.call(db), op.neutral) << op.name;
      // Each operation tries to open the file again and says why it could not.
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << op.name;
    }
    if (!before.empty()) {
      EXPECT_EQ(readAll(dir / "PMS_DB.db"), before);
    }
    // No migration ran, so the table version must never have been recorded.
    EXPECT_FALSE(prefs.contains("PMS_V2_TBL_MSG_VERSION"));
  }
}

// A store with messages, closed cleanly, then cut short at several lengths.
TEST(StoreDamagedFile, ATruncatedDatabaseNeverCrashesAndLogsWhatFailed) {
  // The source store lives in its own subfolder so its file can be copied at any length into fresh
  // case folders.
  auto source = caseFolder() / "source";
  std::filesystem::create_directories(source);
  {
    MemoryPreferences prefs;
    RecordingLog log;
    pms::AppPushDatabase db(source, prefs, log);
    ASSERT_TRUE(db.initDB());
    // 2000 messages over seven codes (i % 7) in one transaction make the file larger than 100000
    // bytes, so every cut length below falls inside real data.
    ASSERT_TRUE(db.transaction([&] {
      for (int i = 0; i < 2000; ++i)
        db.addMsg(message(std::to_string(i), std::to_string(i % 7), "20240101120000"));
      return true;
    }));
    ASSERT_TRUE(db.addMsgGrpList(Value::array({group("1", "1", "20240101120000")})));
  }  // closing checkpoints the journal into the file
  const std::string whole = readAll(source / "PMS_DB.db");
  ASSERT_GT(whole.size(), 100000u);

  // Lengths from less than one 4096-byte page up to a file that is missing only its last 4096
  // bytes.
  for (size_t length : {size_t{100}, size_t{4096}, whole.size() / 3, whole.size() - 4096}) {
    SCOPED_TRACE("length " + std::to_string(length));
    auto dir = caseFolder();
    std::ofstream(dir / "PMS_DB.db", std::ios::binary) << whole.substr(0, length);
    MemoryPreferences prefs;
    // Preset as an earlier launch would have left it, so opening the copy does not look like a
    // first launch.
    prefs.setInteger("PMS_V2_TBL_MSG_VERSION", 1);
    RecordingLog log;
    pms::AppPushDatabase db(dir, prefs, log);
    // Answers are not checked here: only that no call crashes and what gets logged.
    for (const Op& op : allOperations()) op.call(db);
    ASSERT_FALSE(log.lines().empty());
    // rfind(prefix, 0) == 0 holds only when the line starts with the prefix, so every logged line
    // must be one of the store's exception lines.
    for (const std::string& line : log.lines())
      EXPECT_EQ(line.rfind("PMS Exception at ChatDatabase ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace norva::test
