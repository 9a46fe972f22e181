// Shared pieces of the message store tests: a private folder per test case, rows
// that look like intake's, and a raw look at the database file that does not go
// through the store.
#pragma once

#include "base/Value.h"
#include "platform/Preferences.h"
#include "pms/database/AppPushDatabase.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace norva::test {

// A folder of its own for the running test case (cases run as parallel processes).
inline std::filesystem::path caseFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = std::filesystem::path(::testing::TempDir()) /
             ("norva-store-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A message row as intake builds it.
inline Value message(const std::string& id, const std::string& code, const std::string& regDate,
                     const std::string& readYn = "N", const std::string& type = "T") {
  return Value{{"TITLE", "title " + id}, {"MSG", "text " + id},     {"MAP1", ""},
               {"MAP2", ""},             {"MAP3", ""},              {"MSG_CODE", code},
               {"MSG_ID", id},           {"COMMON_MSG_ID", "c" + id}, {"MSG_TYPE", type},
               {"ATTACH_INFO", ""},      {"APP_LINK", "http://x/" + id}, {"ICON_NAME", "icon"},
               {"READ_YN", readYn},      {"EXP_DATE", "20991231"},  {"REG_DATE", regDate},
               {"PUSH_IMG", ""}};
}

// A group summary as intake builds it.
inline Value group(const std::string& code, const std::string& id, const std::string& regDate,
                   const std::string& title = "") {
  return Value{{"TITLE", title.empty() ? "title " + id : title},
               {"MSG", "text " + id},
               {"MSG_CODE", code},
               {"MSG_ID", id},
               {"MSG_TYPE", "T"},
               {"REG_DATE", regDate}};
}

// Direct access to a database file, beside the store.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << file;
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Every row of the query; values as text, SQL null as null.
  std::vector<Value> rows(const std::string& sql) {
    std::vector<Value> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      Value row = Value::object();
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* t = sqlite3_column_text(s, i);
        row[sqlite3_column_name(s, i)] =
            t ? Value(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i))) : Value();
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string text(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty() || r[0].begin()->is_null()) return "";
    return r[0].begin()->get<std::string>();
  }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Both tables, whole, in row id order.
inline Value dumpTables(const std::filesystem::path& file) {
  RawDb db(file);
  Value out = Value::object();
  out["TBL_MSG_GRP"] = db.rows("SELECT * FROM TBL_MSG_GRP ORDER BY _ID");
  out["TBL_MSG"] = db.rows("SELECT * FROM TBL_MSG ORDER BY _ID");
  return out;
}

// A started store in a fresh folder, with the doubles it was built with.
struct StoreCase {
  std::filesystem::path dir = caseFolder();
  MemoryPreferences prefs;
  RecordingLog log;
  std::unique_ptr<pms::AppPushDatabase> db = open();

  std::unique_ptr<pms::AppPushDatabase> open() {
    auto store = std::make_unique<pms::AppPushDatabase>(dir, prefs, log);
    EXPECT_TRUE(store->initDB());
    return store;
  }
};

}  // namespace norva::test
