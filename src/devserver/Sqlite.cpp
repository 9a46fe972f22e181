/*
 * Wraps SQLite's C API so that every failing call throws a SqliteError carrying SQLite's own
 * message. A Database owns one connection and hands out Statements through prepare(). A Statement
 * is bound by 1-based index, then either stepped row by row or run to completion, and its columns
 * are read between steps. Each object closes or finalizes its handle in its destructor.
 */
#include "devserver/Sqlite.h"

namespace norva::devserver {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The byte count is passed, so the view need not be null-terminated.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw SqliteError(std::string("prepare: ") + sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the caller's view may end as soon as bind
  // returns.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    throw SqliteError(std::string("bind: ") + sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind(int index, int64_t number) {
  if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK)
    throw SqliteError(std::string("bind: ") + sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    throw SqliteError(std::string("bind: ") + sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bindMaybe(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError(std::string("step: ") + sqlite3_errmsg(db_));
}

void Statement::run() {
  while (step()) {
  }
}

std::string Statement::text(int column) const {
  auto p = sqlite3_column_text(stmt_, column);
  if (!p) return "";
  // sqlite3_column_text comes before sqlite3_column_bytes, as SQLite requires, and the explicit
  // length keeps text with embedded zero bytes whole.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::Database(const std::string& file) {
  // FULLMUTEX opens the connection in SQLite's serialized mode, and CREATE makes the file when it
  // is absent.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // On failure SQLite may still return a handle that holds the message and must be closed; a
    // null handle means allocation failed.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError("open " + file + ": " + message);
  }
  // Another `norva serve` on the same folder would wait a little rather than fail at once.
  sqlite3_busy_timeout(db_, 2000);
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(std::string_view sql) {
  char* error = nullptr;
  // Copied because sqlite3_exec needs a null-terminated string.
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw SqliteError("exec: " + message);
  }
}

}  // namespace norva::devserver
