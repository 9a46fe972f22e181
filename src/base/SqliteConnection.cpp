/*
 * Each call to exec or query goes through run. run gets a compiled statement from prepare, either
 * a newly compiled one or one already held in kept_, then binds the arguments and steps the
 * statement with busy retries. A scope guard resets or finalizes the statement afterwards. Every
 * SQLite code is sorted three ways: busy codes are retried, refusal codes make the call answer
 * false, and any other code goes to fail, which throws DatabaseError.
 */
#include "base/SqliteConnection.h"

#include <sqlite3.h>

#include <thread>

namespace norva {
namespace {

bool isBusy(int rc) {
  // Extended result codes are switched on when the connection opens, so the low byte is masked out
  // to get the primary code. For example, SQLITE_BUSY_SNAPSHOT counts as busy.
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Codes that say the statement was wrong, not the database: the store answers
// its neutral result for these without raising anything.
bool isRefusal(int rc) {
  switch (rc & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

void pause() { std::this_thread::sleep_for(SqliteConnection::kBusyPause); }

}  // namespace

int SqlRow::columns() const { return sqlite3_column_count(stmt_); }

std::string SqlRow::name(int column) const {
  const char* n = sqlite3_column_name(stmt_, column);
  return n ? n : "";
}

bool SqlRow::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string SqlRow::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t SqlRow::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

SqliteConnection::SqliteConnection(const std::filesystem::path& file) {
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // The handle may exist even when opening fails. Its message is read first, and the handle is
    // closed before the throw so it is not leaked.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message);
  }
  // Without extended codes, the masking in isBusy and isRefusal would have nothing to strip.
  sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() {
  // Kept statements are finalized first, so that closing has no statements left open.
  for (auto& [text, stmt] : kept_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void SqliteConnection::fail(int rc) const {
  // Busy codes reach here only after every retry has been used up, so the message says that.
  if (isBusy(rc)) throw DatabaseError(std::string("still busy after retries: ") + sqlite3_errstr(rc));
  const char* message = sqlite3_errmsg(db_);
  throw DatabaseError(message && *message ? message : sqlite3_errstr(rc));
}

bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t SqliteConnection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int SqliteConnection::changes() const { return sqlite3_changes(db_); }

std::string SqliteConnection::lastError() const {
  const char* message = sqlite3_errmsg(db_);
  return message ? message : "";
}

sqlite3_stmt* SqliteConnection::prepare(std::string_view sql, bool& keep, bool& refused) {
  refused = false;
  if (keep) {
    auto it = kept_.find(std::string(sql));
    if (it != kept_.end()) return it->second;
    // Once the cache is full, a new text is compiled as a one-off. keep is passed by reference so
    // that run finalizes that statement instead of resetting it.
    if (kept_.size() >= kMaxKept) keep = false;
  }
  // SQLite would stop reading at a NUL, silently compiling a shorter statement.
  if (sql.find('\0') != std::string_view::npos) {
    refused = true;
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = SQLITE_OK;
  for (int tries = 0;; ++tries) {
    rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                            keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
    // The loop makes up to kBusyRetries+1 attempts with kBusyRetries pauses between them. With
    // 10000 retries that is 10001 prepares.
    if (!isBusy(rc) || tries >= kBusyRetries) break;
    pause();
  }
  if (rc != SQLITE_OK) {
    if (isRefusal(rc)) {
      refused = true;
      return nullptr;
    }
    fail(rc);
  }
  // SQLITE_OK with no statement means the text held nothing to run.
  if (!stmt) {  // only white space or comments
    refused = true;
    return nullptr;
  }
  // Anything but white space, comments or semicolons after the first statement
  // refuses the whole text: a fragment must not carry a statement of its own.
  const char* end = sql.data() + sql.size();
  // Each remaining piece is compiled only to see whether it forms a statement. "SELECT 1; ;"
  // passes, but "SELECT 1; DELETE FROM t" is refused. The check next == tail stops the loop when
  // no progress is made.
  while (tail && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    int extraRc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, &next);
    if (extraRc != SQLITE_OK || extra) {
      sqlite3_finalize(extra);
      sqlite3_finalize(stmt);
      refused = true;
      return nullptr;
    }
    if (next == tail) break;
    tail = next;
  }
  // The map owns the statement until the destructor finalizes it.
  if (keep) kept_.emplace(std::string(sql), stmt);
  return stmt;
}

bool SqliteConnection::exec(std::string_view sql, std::initializer_list<SqlArg> args, bool keep) {
  return run(sql, std::vector<SqlArg>(args), nullptr, keep);
}

bool SqliteConnection::exec(std::string_view sql, const std::vector<SqlArg>& args, bool keep) {
  return run(sql, args, nullptr, keep);
}

bool SqliteConnection::query(std::string_view sql, const std::vector<SqlArg>& args,
                             const RowFn& onRow, bool keep) {
  return run(sql, args, &onRow, keep);
}

bool SqliteConnection::run(std::string_view sql, const std::vector<SqlArg>& args,
                           const RowFn* onRow, bool keep) {
  bool refused = false;
  sqlite3_stmt* stmt = prepare(sql, keep, refused);  // may decide not to keep it after all
  if (!stmt) return false;

  // Kept statements are reset for their next use; others are finalized. Also on
  // the way out of a throwing row callback.
  struct Release {
    sqlite3_stmt* stmt;
    bool keep;
    // The destructor runs on every return and also when fail or the row callback throws. A kept
    // statement is therefore never left mid-step or holding old bindings.
    ~Release() {
      if (keep) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      } else {
        sqlite3_finalize(stmt);
      }
    }
  } release{stmt, keep};

  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers its parameters from 1, so args[0] binds to the first "?".
    const int index = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // With SQLITE_TRANSIENT, SQLite copies the bytes while binding, so the statement does
            // not depend on the storage behind args.
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, v);
          } else {
            return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
          }
        },
        args[i]);
    if (rc != SQLITE_OK) {
      // A bind refusal, such as SQLITE_RANGE when there are more arguments than "?" marks, makes
      // the call answer false.
      if (isRefusal(rc)) return false;
      fail(rc);
    }
  }

  bool delivered = false;
  int tries = 0;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      delivered = true;
      // When the callback answers false, the call stops early and still counts as success; Release
      // then resets the statement.
      if (onRow && !(*onRow)(SqlRow(stmt))) return true;
      continue;
    }
    if (rc == SQLITE_DONE) return true;
    // One retry counter is shared by all the steps of this run.
    if (isBusy(rc) && tries++ < kBusyRetries) {
      pause();
      // Start over only while no row has been handed out, so none is seen twice.
      if (!delivered) sqlite3_reset(stmt);
      continue;
    }
    if (isRefusal(rc)) return false;
    fail(rc);
  }
}

}  // namespace norva
