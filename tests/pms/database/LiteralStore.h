// LiteralStore: the message store exactly as first written — every operation opens
// its own connection, runs its statement in autocommit and closes again; values
// are pasted into the statement texts as they are; no index, default journal.
// It is the reference the real store is compared with (same tables after the same
// operations) and the baseline of the store benchmark.
//
// Pasting values unescaped is the very fault the real store mends: feed this one
// only well-formed ids and codes.
//
// Header-only so the benchmark can use it too. One thread.
#pragma once

#include "base/Log.h"
#include "base/Value.h"
#include "platform/Preferences.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabaseText.h"
#include "pms/database/MessageColumns.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norva::test {

// It mirrors AppPushDatabase's method names and signatures, so the generic lambdas of the
// differential test and the benchmark can call either store.
class LiteralStore {
 public:
  using Condition = std::optional<std::string>;

  // Only keeps the path; nothing is opened until the first operation.
  LiteralStore(std::filesystem::path documents, Preferences& preferences, Log& log)
      : file_(documents / pms::store::kFileName), preferences_(preferences), log_(log) {}

  const std::filesystem::path& file() const { return file_; }

  // The create statements' results are ignored, and a migration runs only if the message table
  // exists and the stored version is below the number of migrations. For example, version 1 with
  // four migrations runs entries 1 to 3 and stores 4. It returns true whenever the file opened.
  bool initDB() {
    using namespace pms::store;
    return withDb([&](sqlite3* db) {
      exec(db, kCreateMsgGrpTable, {});
      exec(db, kCreateMsgTable, {});
      std::int64_t tables = 0;
      query(db, kCountMsgTable, {}, [&](sqlite3_stmt* s) { tables = sqlite3_column_int64(s, 0); });
      const long count = static_cast<long>(std::size(kMigrations));
      const long version = static_cast<long>(preferences_.getInteger(pms::keys::kMsgTableVersion));
      if (tables >= 1 && version < count) {
        for (long i = version; i < count; ++i) exec(db, format(kAlterMsgTable, {kMigrations[i]}), {});
        preferences_.setInteger(pms::keys::kMsgTableVersion, count);
        (void)preferences_.synchronize();
        char line[128];
        // The log line is formatted into 128 bytes, and snprintf cuts off anything longer.
        std::snprintf(line, sizeof line, kLogAlterMsgGrpTable, static_cast<int>(version), count);
        log_.line(line);
      }
      return true;
    });
  }

  // No transactions here: the body's statements run one by one in autocommit.
  bool transaction(const std::function<bool()>& body) { return body(); }

  // Non-objects are refused. Six columns are bound with any missing one replaced by
  // kMissingGroupValue, then the code is bound once more, unreplaced, as the last value.
  bool addMsgGrp(const Value& row) {
    if (!row.is_object()) return false;
    std::vector<Value> args;
    for (const char* key : {pms::column::kTitle, pms::column::kMsg, pms::column::kMsgCode,
                            pms::column::kMsgId, pms::column::kMsgType, pms::column::kRegDate}) {
      Value v = row.value(key, Value());
      args.push_back(v.is_null() ? Value(pms::store::kMissingGroupValue) : v);
    }
    args.push_back(row.value(pms::column::kMsgCode, Value()));
    return withDb([&](sqlite3* db) { return exec(db, pms::store::kAddMsgGrp, args); });
  }

  // Each key except the code adds one SET item and one bound value, in the row's iteration order.
  // The code is pasted into the text twice, and a missing code becomes "(null)". A row holding
  // only the code gives an empty SET part.
  bool updateMsgGrp(const Value& row) {
    std::string set;
    std::vector<Value> args;
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (it.key() == pms::column::kMsgCode) continue;
      set += format(pms::store::kUpdateMsgGrpItem, {it.key()});
      args.push_back(*it);
    }
    const std::string code = row.value(pms::column::kMsgCode, std::string("(null)"));
    return withDb([&](sqlite3* db) {
      return exec(db, format(pms::store::kUpdateMsgGrp, {set, code, pms::column::kMsgCode, code}), args);
    });
  }

  // The code is pasted unescaped twice, unlike the sync below, which binds it.
  bool updateReadCountMsgGrp(const std::string& code) {
    return update(format(pms::store::kUpdateReadCountMsgGrp, {code, code}));
  }

  bool syncMsgGrpNewMsgCntFromMsg(const std::string& code) {
    return withDb([&](sqlite3* db) {
      return exec(db, pms::store::kSyncMsgGrpNewMsgCnt, {Value(code), Value(code)});
    });
  }

  // Stored codes are read once before the loop, so a code that appears twice in the list and was
  // not stored before goes to addMsgGrp twice. Per-row results are ignored, so a non-empty array
  // always returns true.
  bool addMsgGrpList(const Value& list) {
    if (!list.is_array() || list.empty()) return false;
    const Value stored = getColumnMsgGrpList(pms::column::kMsgCode);
    for (const Value& row : list) {
      const Value code = row.value(pms::column::kMsgCode, Value());
      // This compares whole Values: the stored codes come back as text, so a numeric code in the
      // list never matches one.
      if (std::find(stored.begin(), stored.end(), code) == stored.end()) {
        addMsgGrp(row);
        continue;
      }
      const std::string c = code.get<std::string>();
      const Value group = getMsgGrp(format(pms::store::kStoredGroupCondition, {c}));
      // Replaces the group when the stored date is not later and the stored id is smaller, both
      // read by strtod, and a missing or non-text value counts as 0. For example, stored
      // (20240101120000, 5) against new (20240102120000, 7) updates, but equal ids do not.
      if (number(group.value(pms::column::kRegDate, "")) <= number(row.value(pms::column::kRegDate, "")) &&
          number(group.value(pms::column::kMsgId, "")) < number(row.value(pms::column::kMsgId, ""))) {
        updateMsgGrp(row);
      } else {
        // Otherwise it runs the update with the code alone, that is, an empty SET part.
        updateMsgGrp(Value::object({{pms::column::kMsgCode, c}}));
      }
    }
    return true;
  }

  Value getMsgGrp(const Condition& condition = std::nullopt) {
    Value group = Value::object();
    // If several rows match, the last one read wins. None leaves an empty object.
    read(format(pms::store::kGetMsgGrp, {condition.value_or("")}), [&](sqlite3_stmt* s) { group = row(s); });
    return group;
  }

  Value getColumnMsgGrpList(const std::string& name, const Condition& condition = std::nullopt) {
    return texts(format(pms::store::kGetColumnMsgGrpList, {name, condition.value_or("")}));
  }

  Value getMsgGrpList(const Condition& condition = std::nullopt) {
    return rows(format(pms::store::kGetMsgGrpList, {condition.value_or("")}));
  }

  std::int64_t getAllNewMsgCntMsgGrp() { return integer(pms::store::kGetAllNewMsgCntMsgGrp); }

  Value getMsgCodeListFromMsgGrp(const Condition& condition = std::nullopt) {
    return texts(format(pms::store::kGetMsgCodeListFromMsgGrp, {condition.value_or("")}));
  }

  bool deleteMsgGrp(const Condition& condition = std::nullopt) {
    return update(format(pms::store::kDeleteMsgGrp, {condition.value_or("")}));
  }

  bool addMsg(const Value& row) {
    std::vector<Value> args;
    for (const char* key : {pms::column::kTitle, pms::column::kMsg, pms::column::kMap1,
                            pms::column::kMap2, pms::column::kMap3, pms::column::kMsgCode,
                            pms::column::kMsgId, pms::column::kCommonMsgId, pms::column::kMsgType,
                            pms::column::kAttachInfo, pms::column::kAppLink, pms::column::kIconName,
                            pms::column::kReadYn, pms::column::kExpDate, pms::column::kRegDate,
                            pms::column::kPushImg})
      args.push_back(row.value(key, Value()));
    return withDb([&](sqlite3* db) { return exec(db, pms::store::kAddMsg, args); });
  }

  Value getMsgList(const std::optional<std::string>& msgId, int rowCount) {
    const std::string n = std::to_string(rowCount);
    return rows(msgId ? format(pms::store::kGetMsgListBefore, {*msgId, n})
                      : format(pms::store::kGetMsgList, {n}));
  }

  // No code gives nullopt. Otherwise an array comes back, which may be empty, even when the read
  // fails.
  std::optional<Value> getMsgList(const std::optional<std::string>& code,
                                  const std::optional<std::string>& msgId, int rowCount) {
    if (!code) return std::nullopt;
    const std::string n = std::to_string(rowCount);
    return rows(msgId ? format(pms::store::kGetMsgListOfGroupBefore, {*code, *msgId, n})
                      : format(pms::store::kGetMsgListOfGroup, {*code, n}));
  }

  // A missing condition, no matching row and a failed read all give nullopt. With several rows,
  // the last one wins.
  std::optional<Value> getMsg(const Condition& condition) {
    if (!condition) return std::nullopt;
    std::optional<Value> found;
    read(format(pms::store::kGetMsg, {*condition}), [&](sqlite3_stmt* s) { found = row(s); });
    return found;
  }

  bool isMsg(const Condition& condition = std::nullopt) {
    bool found = false;
    read(format(pms::store::kIsMsg, {condition.value_or("")}), [&](sqlite3_stmt*) { found = true; });
    return found;
  }

  std::optional<std::string> getMsgId(const Condition& condition) {
    if (!condition) return std::nullopt;
    std::optional<std::string> id;
    read(format(pms::store::kGetMsgId, {*condition}), [&](sqlite3_stmt* s) {
      // Only the first row's id is kept.
      if (!id) id = text(s, 0);
    });
    return id;
  }

  std::int64_t getMsgCount(const Condition& condition = std::nullopt) {
    return integer(format(pms::store::kGetMsgCount, {condition.value_or("")}));
  }

  std::int64_t getAllNewMsgCntMsg() { return integer(pms::store::kGetAllNewMsgCntMsg); }

  Value getMsgCodeListFromMsg(const Condition& condition = std::nullopt) {
    return texts(format(pms::store::kGetMsgCodeListFromMsg, {condition.value_or("")}));
  }

  std::int64_t getMinMsgCode() { return integer(pms::store::kGetMinMsgCode); }

  bool setMsgReadY(const std::string& idList) {
    return update(format(pms::store::kSetMsgReadY, {idList}));
  }

  bool setMsgReadYWithCommonMsgId(const std::string& id) {
    return update(format(pms::store::kSetMsgReadYWithCommonMsgId, {id}));
  }

  bool deleteMsg(const Condition& condition = std::nullopt) {
    return update(format(pms::store::kDeleteMsg, {condition.value_or("")}));
  }

  // Groups are deleted first, and a failed group delete skips the message delete.
  bool deleteAllData() { return deleteMsgGrp() && deleteMsg(); }

  // stringWithFormat as the statements were written for: each "%@" or "%d" takes
  // the next text as it is.
  static std::string format(std::string_view text, std::initializer_list<std::string> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < text.size(); ++i) {
      if (next != values.end() && text[i] == '%' && i + 1 < text.size() &&
          (text[i + 1] == '@' || text[i + 1] == 'd')) {
        out += *next++;
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

 private:
  template <typename F>
  bool withDb(F&& body) {
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so that handle is closed before
    // returning false.
    if (sqlite3_open(file_.c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      return false;
    }
    bool ok = body(db);
    sqlite3_close(db);
    return ok;
  }

  // Null binds NULL; text binds with its length, so embedded NULs survive; integers bind as int64;
  // anything else binds its JSON dump as text, e.g. true as "true". Bind results are not checked.
  static bool bindAll(sqlite3_stmt* s, const std::vector<Value>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const Value& v = args[i];
      if (v.is_null()) {
        sqlite3_bind_null(s, at);
      } else if (v.is_string()) {
        const auto& t = v.get_ref<const std::string&>();
        sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      } else if (v.is_number_integer()) {
        sqlite3_bind_int64(s, at, v.get<std::int64_t>());
      } else {
        const std::string t = v.dump();
        sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      }
    }
    return true;
  }

  static bool exec(sqlite3* db, const std::string& sql, const std::vector<Value>& args) {
    return query(db, sql, args, [](sqlite3_stmt*) {});
  }

  template <typename F>
  static bool query(sqlite3* db, const std::string& sql, const std::vector<Value>& args, F&& onRow) {
    sqlite3_stmt* s = nullptr;
    // Only the first statement in the text is prepared and the tail is dropped. A failed prepare,
    // or text with no statement (s null), returns false.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK || !s) {
      sqlite3_finalize(s);
      return false;
    }
    bindAll(s, args);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) onRow(s);
    sqlite3_finalize(s);
    // Rows already handed to onRow stay delivered even if a later step fails. Success means
    // stepping ended in SQLITE_DONE.
    return rc == SQLITE_DONE;
  }

  template <typename F>
  bool read(const std::string& sql, F&& onRow) {
    // Each read opens and closes its own connection.
    return withDb([&](sqlite3* db) { return query(db, sql, {}, onRow); });
  }

  bool update(const std::string& sql) {
    return withDb([&](sqlite3* db) { return exec(db, sql, {}); });
  }

  static std::string text(sqlite3_stmt* s, int i) {
    const auto* p = sqlite3_column_text(s, i);
    // The length is taken after sqlite3_column_text, as SQLite requires. A NULL column gives an
    // empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
  }

  static Value row(sqlite3_stmt* s) {
    Value r = Value::object();
    // Every column is stored as text under its name, so numbers come back as strings.
    for (int i = 0; i < sqlite3_column_count(s); ++i) r[sqlite3_column_name(s, i)] = text(s, i);
    return r;
  }

  Value rows(const std::string& sql) {
    Value list = Value::array();
    read(sql, [&](sqlite3_stmt* s) { list.push_back(row(s)); });
    return list;
  }

  Value texts(const std::string& sql) {
    Value list = Value::array();
    read(sql, [&](sqlite3_stmt* s) { list.push_back(text(s, 0)); });
    return list;
  }

  std::int64_t integer(const std::string& sql) {
    std::int64_t v = 0;
    // Keeps the last row's first column. No row, or a failed read, gives 0.
    read(sql, [&](sqlite3_stmt* s) { v = sqlite3_column_int64(s, 0); });
    return v;
  }

  static double number(const Value& v) {
    return v.is_string() ? std::strtod(v.get_ref<const std::string&>().c_str(), nullptr) : 0;
  }

  std::filesystem::path file_;
  // The preferences and log are held by reference and must outlive the store.
  Preferences& preferences_;
  Log& log_;
};

}  // namespace norva::test
