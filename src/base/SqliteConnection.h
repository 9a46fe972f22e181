// SqliteConnection: the one thin SQLite wrapper, under the message store and the
// dev server's push store. One open database file, statements with bound values
// (values never become SQL text), and the two ways a statement can fail kept
// apart:
//  - SQLite refused the statement itself (bad SQL, a missing column, a constraint):
//    exec/query answer false and nothing is thrown — the message store turns that
//    into its neutral result, as a failed statement changes nothing; the dev
//    server, whose statements are all its own, treats it as a fault;
//  - the database is unusable (cannot open, not a database, corrupt, I/O error,
//    disk full, still busy after every retry): DatabaseError is thrown so that the
//    operation's own failure line is logged.
//
// Busy or locked: a statement that finds the database busy or locked is retried
// after a pause of kBusyPause, at most kBusyRetries times (0.2 s of pauses; about
// a second in all with the scheduler's wake-up delays), then DatabaseError. Only
// another process writing the same file (a support tool) makes it wait at all.
//
// Only one statement text is ever compiled per call: text after the first
// statement makes the call refused, so a fragment cannot smuggle in a second one.
//
// Owned by its store. Not thread-safe: one thread at a time (the message store's
// is the main thread; the push store serialises every use under its lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace norva {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes bound as a BLOB rather than as text.
struct SqlBlob {
  std::string bytes;
};

// A value bound to one "?" of a statement.
using SqlArg = std::variant<std::nullptr_t, std::string, std::int64_t, double, SqlBlob>;

// The current row of a query, valid only inside the row callback.
class SqlRow {
 public:
  explicit SqlRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int columns() const;
  std::string name(int column) const;
  bool isNull(int column) const;
  // Text form of the value; an SQL null reads as empty text.
  std::string text(int column) const;
  // SQLite's integer conversion (texts by their leading number, null as 0).
  std::int64_t integer(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class SqliteConnection {
 public:
  static constexpr int kBusyRetries = 10000;
  static constexpr std::chrono::microseconds kBusyPause{20};

  // Opens (creating when missing) the file. Throws DatabaseError.
  explicit SqliteConnection(const std::filesystem::path& file);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs one statement. False when SQLite refused it; throws DatabaseError when
  // the database is unusable. `keep` keeps the compiled statement for the next
  // call with the same text: only for fixed texts, never for caller fragments.
  bool exec(std::string_view sql, std::initializer_list<SqlArg> args = {}, bool keep = false);
  bool exec(std::string_view sql, const std::vector<SqlArg>& args, bool keep = false);

  // Runs one query and calls `onRow` for each row until it answers false. False
  // when SQLite refused the statement (rows already delivered stay delivered).
  using RowFn = std::function<bool(const SqlRow&)>;
  bool query(std::string_view sql, const std::vector<SqlArg>& args, const RowFn& onRow,
             bool keep = false);

  // True while an explicit transaction is open.
  bool inTransaction() const;
  // The row id of the last row inserted, and the rows the last statement changed.
  std::int64_t lastInsertId() const;
  int changes() const;
  // SQLite's description of the last failure, for the log.
  std::string lastError() const;
  sqlite3* handle() { return db_; }

 private:
  sqlite3_stmt* prepare(std::string_view sql, bool& keep, bool& refused);
  bool run(std::string_view sql, const std::vector<SqlArg>& args, const RowFn* onRow, bool keep);
  [[noreturn]] void fail(int rc) const;

  // The store's fixed statements are a few dozen; the cap only guards the texts
  // that vary with a row's keys.
  static constexpr size_t kMaxKept = 64;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

}  // namespace norva
