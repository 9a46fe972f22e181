#include "pms/database/AppPushDatabase.h"

#include "base/Guard.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabaseText.h"
#include "pms/database/MessageColumns.h"
#include "pms/database/SqlText.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

namespace norva::pms {
namespace {

using namespace store;

// One placeholder of a statement text: bound as a parameter, or pasted as SQL that
// this file wrote itself (a column name, a caller's condition).
struct Slot {
  enum Kind { kBind, kPaste } kind;
  std::string text;
};
Slot bind() { return {Slot::kBind, {}}; }
Slot paste(std::string text) { return {Slot::kPaste, std::move(text)}; }

// Fills the placeholders "'%@'", "%@" and "%d" of a statement in order. A bound
// placeholder becomes "?", quotes and all: the value then reaches SQLite as a
// parameter and can never end a literal.
std::string fill(std::string_view text, std::initializer_list<Slot> slots) {
  std::string out;
  out.reserve(text.size() + 64);
  auto next = slots.begin();
  size_t from = 0;
  // Every placeholder starts at a '%' (a quoted one at the quote before it).
  for (size_t at = text.find('%'); next != slots.end() && at != std::string_view::npos; at = text.find('%', at)) {
    // The quote before must not be the closing one of the placeholder before.
    const bool quoted = at > from && text.compare(at - 1, 4, "'%@'") == 0;
    const bool plain = text.compare(at, 2, "%@") == 0 || text.compare(at, 2, "%d") == 0;
    if (!quoted && !plain) {
      ++at;
      continue;
    }
    const size_t start = quoted ? at - 1 : at;
    out.append(text.substr(from, start - from));
    const Slot& s = *next++;
    if (s.kind == Slot::kBind) {
      out += '?';
    } else if (quoted) {
      out += '\'';
      out += s.text;
      out += '\'';
    } else {
      out += s.text;
    }
    from = at + (quoted ? 3 : 2);
    at = from;
  }
  out.append(text.substr(from));
  return out;
}

// Without a condition the statement reads the whole table, and it does so from the
// table itself rather than through an index, so that rows come back in the order
// they were stored, as they always have.
std::string conditionText(const AppPushDatabase::Condition& c) {
  if (c && !trim(*c).empty()) return *c;
  return "NOT INDEXED";
}

// A row value as a bound parameter: texts as texts, numbers as numbers (the
// columns' text affinity stores them as their decimal text), missing and null as
// null, anything else as its JSON text.
SqlArg argOf(const Value& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return nullptr;
  const Value& v = *it;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_number_float()) return v.get<double>();
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// A decimal number written as SQL would read it (optional sign, digits, fraction,
// exponent), as the integer or real SQLite would make of it; none for anything
// else. This is how ids that the statements compare as numbers are bound.
std::optional<SqlArg> numberArg(std::string_view text) {
  std::string_view s = trim(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool real = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    real = true;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    real = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string number(s[0] == '+' ? s.substr(1) : s);
  if (!real) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec == std::errc() && end == number.data() + number.size()) return SqlArg{v};
  }
  return SqlArg{std::strtod(number.c_str(), nullptr)};
}

// A text as sqlQuote writes one that holds a NUL: CAST(X'<hex>' AS TEXT). The text
// and the length of its literal; none for anything else.
std::optional<std::pair<std::string, size_t>> hexText(std::string_view s) {
  constexpr std::string_view kOpen = "CAST(X'", kClose = "' AS TEXT)";
  if (s.size() < kOpen.size() || !equalsIgnoreCase(s.substr(0, kOpen.size()), kOpen)) return std::nullopt;
  const size_t close = s.find('\'', kOpen.size());
  if (close == std::string_view::npos || !equalsIgnoreCase(s.substr(close, kClose.size()), kClose))
    return std::nullopt;
  const std::string_view hex = s.substr(kOpen.size(), close - kOpen.size());
  if (hex.size() % 2) return std::nullopt;
  std::string text;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    text += static_cast<char>(value);
  }
  return std::make_pair(std::move(text), close + kClose.size());
}

// The items of an "IN (...)" list as the statement would read them: quoted texts
// ('' inside for a quote; double quotes are read as texts too; sqlQuote's form
// for texts holding a NUL) and bare numbers.
// None when an item is anything else, as such a list would not compile.
std::optional<std::vector<SqlArg>> parseIdList(std::string_view list) {
  std::vector<SqlArg> out;
  if (trim(list).empty()) return out;
  size_t i = 0;
  for (;;) {
    while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    if (i >= list.size()) return std::nullopt;  // empty item
    if (auto hex = hexText(list.substr(i))) {
      out.emplace_back(std::move(hex->first));
      i += hex->second;
      while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    } else if (list[i] == '\'' || list[i] == '"') {
      const char q = list[i++];
      std::string item;
      for (;;) {
        if (i >= list.size()) return std::nullopt;  // unterminated
        if (list[i] == q) {
          if (i + 1 < list.size() && list[i + 1] == q) {
            item += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += list[i++];
      }
      out.emplace_back(std::move(item));
      while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    } else {
      size_t end = list.find(',', i);
      auto number = numberArg(list.substr(i, end == std::string_view::npos ? end : end - i));
      if (!number) return std::nullopt;
      out.push_back(*number);
      i = end == std::string_view::npos ? list.size() : end;
    }
    if (i >= list.size()) return out;
    if (list[i] != ',') return std::nullopt;
    ++i;
  }
}

// The leading number of a text, 0 without one — how the upsert reads stored and
// new "REG_DATE" and "MSG_ID" values.
double numberOf(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return 0;
  return leadingDouble(v.get_ref<const std::string&>());
}

std::optional<std::string> textOf(const Value& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Column names of the group table: the only names ever pasted into its statements.
constexpr std::array<const char*, 8> kGroupColumns = {
    column::kId,    column::kTitle,   column::kMsg,       column::kMsgCode,
    column::kMsgId, column::kMsgType, column::kNewMsgCnt, column::kRegDate};

const char* groupColumn(std::string_view name) {
  for (const char* c : kGroupColumns)
    if (equalsIgnoreCase(name, c)) return c;
  return nullptr;
}

constexpr std::array<const char*, 16> kMsgInsertKeys = {
    column::kTitle,   column::kMsg,        column::kMap1,    column::kMap2,
    column::kMap3,    column::kMsgCode,    column::kMsgId,   column::kCommonMsgId,
    column::kMsgType, column::kAttachInfo, column::kAppLink, column::kIconName,
    column::kReadYn,  column::kExpDate,    column::kRegDate, column::kPushImg};

// noteInserted() reads the insert's values by these places.
static_assert(std::string_view(kMsgInsertKeys[5]) == column::kMsgCode);
static_assert(std::string_view(kMsgInsertKeys[6]) == column::kMsgId);
static_assert(std::string_view(kMsgInsertKeys[12]) == column::kReadYn);

constexpr std::array<const char*, 6> kGroupInsertKeys = {column::kTitle, column::kMsg,
                                                         column::kMsgCode, column::kMsgId,
                                                         column::kMsgType, column::kRegDate};

// Read ids are bound in chunks that stay well under SQLite's parameter limit.
constexpr size_t kIdsPerStatement = 500;

Value rowOf(const SqlRow& r) {
  Value row = Value::object();
  for (int i = 0; i < r.columns(); ++i) row[r.name(i)] = r.text(i);
  return row;
}

}  // namespace

AppPushDatabase::AppPushDatabase(std::filesystem::path documents, Preferences& preferences, Log& log)
    : preferences_(preferences), log_(log) {
  guarded(log_, kFailInit, [&] { file_ = std::move(documents) / kFileName; });
}

AppPushDatabase::~AppPushDatabase() = default;

namespace {

// A brand-new store is built without a single sync: there is nothing in it to
// keep yet, and its five syncs (the rollback journal, its folder and the file
// while the file turns into a write-ahead one, then the journal and its folder)
// were most of the push client's start-up. initDB() turns NORMAL on before the
// first message can be stored, so from then on every commit keeps what NORMAL
// keeps: a crash of the app (SIGKILL) never loses one; a power cut may lose the
// batches since the last copy-back, and the intake fetches those again.
//
// What a power cut while the store is being created leaves, and how the next
// launch copes:
// - no file, an empty one, or the first page without the tables (the journal
//   never reached the disk): SQLite drops a journal beside an empty file, and
//   initDB's CREATE ... IF NOT EXISTS builds whatever is missing;
// - the first page as zeros (the file's length reached the disk, its content
//   did not): no SQLite can read that file, so nothing in it could be kept; it
//   is set aside (renamed, not removed) with its journal, and a new store made.
constexpr char kSynchronousWhileCreating[] = "PRAGMA synchronous=OFF";
constexpr char kSetAsideSuffix[] = ".unreadable";
constexpr int kMaxSetAside = 100;
// The size of SQLite's file header: every file it has written begins with
// "SQLite format 3" there.
constexpr size_t kHeaderBytes = 100;

enum class StoreFile { Missing, Written, NeverWritten };

StoreFile storeFileState(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? StoreFile::Missing : StoreFile::Written;
  if (size == 0) return StoreFile::Missing;
  if (size < kHeaderBytes) return StoreFile::Written;  // not ours to judge: SQLite reports it
  std::ifstream in(file, std::ios::binary);
  char header[kHeaderBytes] = {};
  if (!in.read(header, sizeof header)) return StoreFile::Written;
  const bool zeros = std::all_of(std::begin(header), std::end(header), [](char b) { return b == 0; });
  return zeros ? StoreFile::NeverWritten : StoreFile::Written;
}

// Renames the store and its journal to a name no earlier set-aside file has, so
// none is ever replaced; the new name. Throws DatabaseError.
std::string setAside(const std::filesystem::path& file) {
  std::string aside = file.string() + kSetAsideSuffix;
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(aside, ec) || std::filesystem::exists(aside + "-wal", ec); ++n) {
    if (n > kMaxSetAside) throw DatabaseError("too many unreadable stores set aside already");
    aside = file.string() + kSetAsideSuffix + "-" + std::to_string(n);
  }
  std::filesystem::rename(file, aside, ec);
  if (ec) throw DatabaseError("cannot set aside the unreadable store: " + ec.message());
  std::filesystem::rename(file.string() + "-wal", aside + "-wal", ec);
  std::filesystem::remove(file.string() + "-shm", ec);  // an index of the journal, rebuilt from it
  return aside;
}

}  // namespace

SqliteConnection* AppPushDatabase::connection() {
  if (connection_) return connection_.get();
  return guarded(log_, kFailSetDB, static_cast<SqliteConnection*>(nullptr), [&] {
    StoreFile state = storeFileState(file_);
    if (state == StoreFile::NeverWritten) {
      log_.line("push store unreadable (its first page is blank, as a creation cut short leaves it), set aside as " +
                setAside(file_));
      state = StoreFile::Missing;
    }
    auto c = std::make_unique<SqliteConnection>(file_);
    // The sync level first: a new file is turned into a write-ahead one under it.
    c->exec(state == StoreFile::Missing ? kSynchronousWhileCreating : kSynchronous);
    // The journal mode answers with a row; a file that is no database fails here.
    c->query(kJournalMode, {}, [](const SqlRow&) { return true; });
    connection_ = std::move(c);
    return connection_.get();
  });
}

template <typename R, typename F>
R AppPushDatabase::run(const char* failLine, R neutral, F&& body) {
  SqliteConnection* c = connection();
  if (!c) return neutral;
  return guarded(log_, failLine, std::move(neutral), [&]() -> R { return body(*c); });
}

// The transaction itself; throws DatabaseError, and whatever `body` throws after
// rolling back.
bool AppPushDatabase::inTransaction(SqliteConnection& c, const std::function<bool()>& body) {
  const bool outer = depth_ == 0;
  const std::string savepoint = "norva_batch_" + std::to_string(depth_);
  // Kept compiled, as every page opens and commits one.
  if (!c.exec(outer ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + savepoint, {}, true)) return false;
  auto rollback = [&]() noexcept {
    forgetUnreadCounts();  // they may count inserts that are undone now
    try {
      if (!c.inTransaction()) return;  // SQLite already rolled it back
      if (outer) {
        c.exec("ROLLBACK");
      } else {
        c.exec("ROLLBACK TO " + savepoint);
        c.exec("RELEASE " + savepoint);
      }
    } catch (...) {
    }
  };
  bool keep = false;
  ++depth_;
  try {
    keep = body();
  } catch (...) {
    --depth_;
    rollback();
    throw;
  }
  --depth_;
  // A failure inside (disk full, I/O) may have ended the transaction already.
  if (!c.inTransaction()) {
    forgetUnreadCounts();
    return false;
  }
  if (!keep) {
    rollback();
    return false;
  }
  try {
    if (c.exec(outer ? std::string("COMMIT") : "RELEASE " + savepoint, {}, true)) return true;
  } catch (...) {
    rollback();
    throw;
  }
  rollback();
  return false;
}

bool AppPushDatabase::sync() {
  return run(kFailTransaction, false, [&](SqliteConnection& c) {
    // The write-ahead journal holds every commit not yet copied back into the
    // file, and the file itself is synced whenever pages are copied back; so the
    // journal is what a sync needs. SQLite hands out its open journal file, and
    // syncing it through SQLite's own file layer keeps any wrapper in the way (a
    // test's power-cut simulation) informed. Outside write-ahead mode every commit
    // is synced already.
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
        !journal || !journal->pMethods)
      return true;
    const int rc = journal->pMethods->xSync(journal, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) throw DatabaseError(std::string("journal not synced: ") + sqlite3_errstr(rc));
    return true;
  });
}

bool AppPushDatabase::transaction(const std::function<bool()>& body) {
  return run(kFailTransaction, false, [&](SqliteConnection& c) { return inTransaction(c, body); });
}

Value AppPushDatabase::rows(SqliteConnection& c, const std::string& sql,
                            const std::vector<SqlArg>& args, bool keep) {
  Value list = Value::array();
  c.query(sql, args, [&](const SqlRow& r) {
    list.push_back(rowOf(r));
    return true;
  }, keep);
  return list;
}

Value AppPushDatabase::column(SqliteConnection& c, const std::string& sql, bool keep) {
  Value list = Value::array();
  c.query(sql, {}, [&](const SqlRow& r) {
    list.push_back(r.text(0));
    return true;
  }, keep);
  return list;
}

// --- schema --------------------------------------------------------------------

bool AppPushDatabase::initDB() {
  constexpr long kMigrationCount = static_cast<long>(std::size(kMigrations));
  return run(kFailInitDB, false, [&](SqliteConnection& c) {
    // A store being created (see connection()) syncs again from here on, however
    // its set-up ends.
    std::int64_t syncLevel = -1;
    c.query("PRAGMA synchronous", {}, [&](const SqlRow& r) {
      syncLevel = r.integer(0);
      return false;
    });
    struct NormalSyncAfter {
      SqliteConnection& c;
      bool creating;
      ~NormalSyncAfter() {
        if (!creating) return;
        try {
          c.exec(kSynchronous);
        } catch (...) {
        }
      }
    } normalAfter{c, syncLevel == 0};
    std::optional<std::pair<long, long>> migrated;
    const bool created = inTransaction(c, [&] {
      c.exec(kCreateMsgGrpTable);
      c.exec(kCreateMsgTable);
      std::int64_t tables = 0;
      c.query(kCountMsgTable, {}, [&](const SqlRow& r) {
        tables = r.integer(0);
        return false;
      });
      if (tables < 1) return true;

      // The table's own columns say which migrations it has had: the version
      // preference alone may disagree with the file (one restored or removed
      // without the other), and a table without a migrated column would refuse
      // every message from then on.
      std::set<std::string> columns;
      c.query("PRAGMA table_info(TBL_MSG)", {}, [&](const SqlRow& r) {
        for (int i = 0; i < r.columns(); ++i)
          if (r.name(i) == "name") columns.insert(r.text(i));
        return true;
      });
      long applied = 0;
      while (applied < kMigrationCount && columns.count(kMigrationColumns[applied])) ++applied;
      const long stored = static_cast<long>(preferences_.getInteger(keys::kMsgTableVersion));
      if (stored >= kMigrationCount && applied >= kMigrationCount) return true;

      for (long i = applied; i < kMigrationCount; ++i) {
        if (!c.exec(fill(kAlterMsgTable, {paste(kMigrations[i])})))
          throw DatabaseError(std::string("cannot add column ") + kMigrations[i]);
      }
      migrated = std::make_pair(std::min(stored, applied), std::max(stored, kMigrationCount));
      return true;
    });
    if (!created) return false;

    if (migrated) {
      preferences_.setInteger(keys::kMsgTableVersion, migrated->second);
      // A lost flush only means the next start finds the columns in place and
      // records the version again.
      (void)preferences_.synchronize();
      char line[128];
      std::snprintf(line, sizeof line, kLogAlterMsgGrpTable, static_cast<int>(migrated->first),
                    migrated->second);
      log_.line(line);
    }

    // Indexes after the migration has been committed: a file that cannot take one
    // still stores messages, only slower.
    std::string refused;
    for (const char* index : kCreateIndexes)
      if (!c.exec(index)) refused += refused.empty() ? index : std::string(", ") + index;
    if (!refused.empty()) throw DatabaseError("index not created: " + refused);
    return true;
  });
}

// --- groups ----------------------------------------------------------------------

bool AppPushDatabase::addMsgGrp(const Value& row) {
  if (!row.is_object()) return false;
  return run(kFailAddMsgGrp, false, [&](SqliteConnection& c) {
    std::vector<SqlArg> args;
    for (const char* key : kGroupInsertKeys) {
      SqlArg v = argOf(row, key);
      if (std::holds_alternative<std::nullptr_t>(v)) v = std::string(kMissingGroupValue);
      args.push_back(std::move(v));
    }
    args.push_back(argOf(row, column::kMsgCode));
    const std::int64_t before = sqlite3_total_changes64(c.handle());
    if (!c.exec(kAddMsgGrp, args, true)) return false;
    // The groups' table holds no count the kept ones come from.
    if (before == countsChanges_) countsChanges_ = sqlite3_total_changes64(c.handle());
    return true;
  });
}

bool AppPushDatabase::updateMsgGrp(const Value& row) {
  if (!row.is_object()) return false;
  return run(kFailUpdateMsgGrp, false, [&](SqliteConnection& c) {
    std::string set;
    std::vector<SqlArg> args;
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (it.key() == column::kMsgCode) continue;
      const char* name = groupColumn(it.key());
      // An unknown name is no column: the statement could not run, so nothing
      // changes — and no key ever reaches the statement as written.
      if (!name) return false;
      set += fill(kUpdateMsgGrpItem, {paste(name)});
      args.push_back(argOf(row, it.key().c_str()));
    }
    const SqlArg code = argOf(row, column::kMsgCode);
    if (const auto* text = std::get_if<std::string>(&code)) {
      // The recount from the counts kept (or counted once and kept): the same
      // row as the statement's own subquery leaves, without reading the group.
      args.push_back(unreadOfGroup(c, *text));
      args.push_back(code);
      const bool done = c.exec(fill(kUpdateMsgGrpCounted, {paste(set), paste(column::kMsgCode)}), args, true);
      // A change of the groups' table, which holds no count of its own.
      if (done && countsChanges_ >= 0) countsChanges_ = sqlite3_total_changes64(c.handle());
      return done;
    }
    args.push_back(code);
    args.push_back(code);
    return c.exec(fill(kUpdateMsgGrp, {paste(set), bind(), paste(column::kMsgCode), bind()}), args,
                  true);
  });
}

std::int64_t AppPushDatabase::unreadOfGroup(SqliteConnection& c, const std::string& code) {
  std::int64_t version = -1;
  c.query(kDataVersion, {}, [&](const SqlRow& r) {
    version = r.integer(0);
    return false;
  }, true);
  const std::int64_t changes = sqlite3_total_changes64(c.handle());
  if (version < 0 || version != countsVersion_ || changes != countsChanges_) {
    unreadCounts_.clear();
    countsVersion_ = version;
    countsChanges_ = version < 0 ? -1 : changes;
  }
  if (auto known = unreadCounts_.find(code); known != unreadCounts_.end()) return known->second;
  std::int64_t count = 0;
  if (!c.query(kCountUnreadOfGroup, {code}, [&](const SqlRow& r) {
        count = r.integer(0);
        return false;
      }, true))
    throw DatabaseError("unread messages of a group not counted");
  if (countsChanges_ >= 0) unreadCounts_[code] = count;
  return count;
}

void AppPushDatabase::forgetUnreadCounts() {
  unreadCounts_.clear();
  countsChanges_ = -1;
  countsVersion_ = -1;
}

void AppPushDatabase::noteInserted(SqliteConnection& c, const std::vector<SqlArg>& args, std::int64_t changesBefore) {
  // Outside a transaction another connection may commit between two of ours
  // unseen; and counts of another moment are no base to add to.
  if (depth_ == 0 || changesBefore != countsChanges_) {
    forgetUnreadCounts();
    return;
  }
  countsChanges_ = sqlite3_total_changes64(c.handle());
  // The insert's values in kMsgInsertKeys order: MSG_CODE 5, MSG_ID 6, READ_YN 12.
  const SqlArg& code = args[5];
  const SqlArg& id = args[6];
  const SqlArg& read = args[12];
  const auto* readText = std::get_if<std::string>(&read);
  if (!readText || *readText != "N" || std::holds_alternative<std::nullptr_t>(id)) return;  // not counted
  if (std::holds_alternative<std::nullptr_t>(code)) return;  // no group matches a null code
  const auto* codeText = std::get_if<std::string>(&code);
  if (!codeText) {
    forgetUnreadCounts();  // a number is stored as its text: whichever group that is
    return;
  }
  if (auto known = unreadCounts_.find(*codeText); known != unreadCounts_.end()) ++known->second;
}

bool AppPushDatabase::updateReadCountMsgGrp(const std::string& groupCode) {
  return run(kFailUpdateToZeroMsgGrp, false, [&](SqliteConnection& c) {
    return c.exec(fill(kUpdateReadCountMsgGrp, {bind(), bind()}), {groupCode, groupCode}, true);
  });
}

bool AppPushDatabase::syncMsgGrpNewMsgCntFromMsg(const std::string& groupCode) {
  return run(kFailSyncMsgGrpNewMsgCntFromMsg, false, [&](SqliteConnection& c) {
    return c.exec(kSyncMsgGrpNewMsgCnt, {groupCode, groupCode}, true);
  });
}

bool AppPushDatabase::addMsgGrpList(const Value& list) {
  if (!list.is_array() || list.empty()) return false;
  return run(kFailAddMsgGrpList, false, [&](SqliteConnection& c) {
    return inTransaction(c, [&] {
      for (const Value& row : list) {
        if (!row.is_object()) continue;
        const auto code = textOf(row, column::kMsgCode);
        // The group of that code, looked up by its code rather than by reading
        // every group's code first: a page touches a few groups of many.
        const Value group = code ? storedGroup(c, *code) : Value::object();
        if (group.empty()) {
          addMsgGrp(row);
          continue;
        }
        const double storedDate = numberOf(group.value(column::kRegDate, Value()));
        const double storedId = numberOf(group.value(column::kMsgId, Value()));
        const double date = numberOf(row.value(column::kRegDate, Value()));
        const double id = numberOf(row.value(column::kMsgId, Value()));
        if (storedDate <= date && storedId < id) {
          updateMsgGrp(row);
        } else {
          updateMsgGrp(Value::object({{column::kMsgCode, *code}}));
        }
      }
      return true;
    });
  });
}

// getMsgGrp(kStoredGroupCondition) with the code bound.
Value AppPushDatabase::storedGroup(SqliteConnection& c, const std::string& code) {
  Value group = Value::object();
  c.query(fill(kGetMsgGrp, {paste(kStoredGroupBound)}), {code}, [&](const SqlRow& r) {
    group = rowOf(r);
    return true;
  }, true);
  return group;
}

Value AppPushDatabase::getMsgGrp(const Condition& condition) {
  return run(kFailGetMsgGrp, Value::object(), [&](SqliteConnection& c) {
    Value group = Value::object();
    c.query(fill(kGetMsgGrp, {paste(conditionText(condition))}), {}, [&](const SqlRow& r) {
      group = rowOf(r);
      return true;
    });
    return group;
  });
}

Value AppPushDatabase::getColumnMsgGrpList(std::string_view name, const Condition& condition) {
  return run(kFailGetColumnMsgGrpList, Value::array(), [&](SqliteConnection& c) {
    const char* col = groupColumn(trim(name));
    if (!col) return Value::array();
    // Without a condition the text is one of a few fixed ones: kept compiled.
    const bool fixed = !condition || trim(*condition).empty();
    return column(c, fill(kGetColumnMsgGrpList, {paste(col), paste(conditionText(condition))}), fixed);
  });
}

Value AppPushDatabase::getMsgGrpList(const Condition& condition) {
  return run(kFailGetMsgGrpList, Value::array(), [&](SqliteConnection& c) {
    return rows(c, fill(kGetMsgGrpList, {paste(conditionText(condition))}), {}, false);
  });
}

std::int64_t AppPushDatabase::getAllNewMsgCntMsgGrp() {
  return run(kFailGetAllNewMsgCntMsgGrp, std::int64_t{0}, [&](SqliteConnection& c) {
    std::int64_t sum = 0;
    c.query(kGetAllNewMsgCntMsgGrp, {}, [&](const SqlRow& r) {
      sum = r.integer(0);
      return false;
    }, true);
    return sum;
  });
}

Value AppPushDatabase::getMsgCodeListFromMsgGrp(const Condition& condition) {
  return run(kFailGetMsgCodeListFromMsgGrp, Value::array(), [&](SqliteConnection& c) {
    return column(c, fill(kGetMsgCodeListFromMsgGrp, {paste(conditionText(condition))}), false);
  });
}

bool AppPushDatabase::deleteMsgGrp(const Condition& condition) {
  return run(kFailDeleteChat, false, [&](SqliteConnection& c) {
    return c.exec(fill(kDeleteMsgGrp, {paste(conditionText(condition))}));
  });
}

// --- messages --------------------------------------------------------------------

bool AppPushDatabase::addMsg(const Value& row) {
  if (!row.is_object()) return false;
  return run(kFailAddMsg, false, [&](SqliteConnection& c) {
    std::vector<SqlArg> args;
    for (const char* key : kMsgInsertKeys) args.push_back(argOf(row, key));
    const std::int64_t before = sqlite3_total_changes64(c.handle());
    if (!c.exec(kAddMsg, args, true)) return false;
    noteInserted(c, args, before);
    return true;
  });
}

Value AppPushDatabase::getMsgList(const std::optional<std::string>& msgId, int rowCount) {
  return run(kFailGetMsgList, Value::array(), [&](SqliteConnection& c) {
    const SqlArg limit = std::int64_t{rowCount};
    if (!msgId) return rows(c, fill(kGetMsgList, {bind()}), {limit}, true);
    auto before = numberArg(*msgId);
    if (!before) return Value::array();
    return rows(c, fill(kGetMsgListBefore, {bind(), bind()}), {*before, limit}, true);
  });
}

Value AppPushDatabase::getNewerMsgList(const std::optional<std::string>& groupCode, const std::string& msgId,
                                       int rowCount) {
  return run(kFailGetMsgList, Value::array(), [&](SqliteConnection& c) {
    auto after = numberArg(msgId);
    if (!after) return Value::array();
    const SqlArg group = groupCode ? SqlArg{*groupCode} : SqlArg{nullptr};
    return rows(c, kGetMsgListAfter, {group, group, *after, std::int64_t{rowCount}}, true);
  });
}

std::optional<Value> AppPushDatabase::getMsgList(const std::optional<std::string>& groupCode,
                                                 const std::optional<std::string>& msgId,
                                                 int rowCount) {
  if (!groupCode) return std::nullopt;
  return run(kFailGetMsgList, std::optional<Value>(Value::array()),
             [&](SqliteConnection& c) -> std::optional<Value> {
               const SqlArg limit = std::int64_t{rowCount};
               if (!msgId)
                 return rows(c, fill(kGetMsgListOfGroup, {bind(), bind()}), {*groupCode, limit}, true);
               auto before = numberArg(*msgId);
               if (!before) return Value::array();
               return rows(c, fill(kGetMsgListOfGroupBefore, {bind(), bind(), bind()}),
                           {*groupCode, *before, limit}, true);
             });
}

std::optional<Value> AppPushDatabase::getMsg(const Condition& condition) {
  if (!condition) return std::nullopt;
  return run(kFailGetMsg, std::optional<Value>(), [&](SqliteConnection& c) {
    std::optional<Value> found;
    c.query(fill(kGetMsg, {paste(conditionText(condition))}), {}, [&](const SqlRow& r) {
      found = rowOf(r);
      return true;
    });
    return found;
  });
}

std::optional<Value> AppPushDatabase::getMsgWithMsgId(const std::string& msgId) {
  return run(kFailGetMsg, std::optional<Value>(), [&](SqliteConnection& c) {
    std::optional<Value> found;
    c.query(fill(kGetMsg, {paste(kMsgIdBound)}), {msgId}, [&](const SqlRow& r) {
      found = rowOf(r);
      return true;
    }, true);
    return found;
  });
}

bool AppPushDatabase::isMsg(const Condition& condition) {
  return run(kFailGetMsg, false, [&](SqliteConnection& c) {
    bool found = false;
    c.query(fill(kIsMsg, {paste(conditionText(condition))}), {}, [&](const SqlRow&) {
      found = true;
      return false;
    });
    return found;
  });
}

std::optional<std::string> AppPushDatabase::getMsgId(const Condition& condition) {
  if (!condition) return std::nullopt;
  return run(kFailGetMsg, std::optional<std::string>(), [&](SqliteConnection& c) {
    std::optional<std::string> id;
    c.query(fill(kGetMsgId, {paste(conditionText(condition))}), {}, [&](const SqlRow& r) {
      id = r.text(0);
      return false;
    }, *condition == kNewestMsgIdCondition);
    return id;
  });
}

std::int64_t AppPushDatabase::getMsgCount(const Condition& condition) {
  return run(kFailGetMsgCount, std::int64_t{0}, [&](SqliteConnection& c) {
    std::int64_t sum = 0;
    c.query(fill(kGetMsgCount, {paste(conditionText(condition))}), {}, [&](const SqlRow& r) {
      sum = r.integer(0);
      return false;
    });
    return sum;
  });
}

std::int64_t AppPushDatabase::getAllNewMsgCntMsg() {
  return run(kFailGetMsgCount, std::int64_t{0}, [&](SqliteConnection& c) {
    std::int64_t count = 0;
    c.query(kGetAllNewMsgCntMsg, {}, [&](const SqlRow& r) {
      count = r.integer(0);
      return false;
    }, true);
    return count;
  });
}

Value AppPushDatabase::getMsgCodeListFromMsg(const Condition& condition) {
  return run(kFailGetMsgList, Value::array(), [&](SqliteConnection& c) {
    return column(c, fill(kGetMsgCodeListFromMsg, {paste(conditionText(condition))}), false);
  });
}

std::int64_t AppPushDatabase::getMinMsgCode() {
  return run(kFailGetMinMsgCode, std::int64_t{0}, [&](SqliteConnection& c) {
    std::int64_t code = 0;
    c.query(kGetMinMsgCode, {}, [&](const SqlRow& r) {
      code = r.integer(0);
      return false;
    }, true);
    return code;
  });
}

bool AppPushDatabase::markRead(SqliteConnection& c, const std::vector<SqlArg>& ids) {
  if (ids.size() <= kIdsPerStatement) {
    std::string marks;
    for (size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
    return c.exec(fill(kSetMsgReadY, {paste(marks)}), ids, ids.size() <= 8);
  }
  return inTransaction(c, [&] {
    for (size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
      std::vector<SqlArg> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kIdsPerStatement)));
      if (!markRead(c, chunk)) return false;
    }
    return true;
  });
}

bool AppPushDatabase::setMsgReadY(const std::string& idList) {
  return run(kFailSetMsgReadY, false, [&](SqliteConnection& c) {
    auto ids = parseIdList(idList);
    return ids && markRead(c, *ids);
  });
}

bool AppPushDatabase::setMsgReadYForIds(const std::vector<std::string>& msgIds) {
  return run(kFailSetMsgReadY, false, [&](SqliteConnection& c) {
    return markRead(c, std::vector<SqlArg>(msgIds.begin(), msgIds.end()));
  });
}

bool AppPushDatabase::setMsgReadYWithCommonMsgId(const std::string& commonMsgId) {
  return run(kFailSetMsgReadYWithCommonMsgId, false, [&](SqliteConnection& c) {
    return c.exec(fill(kSetMsgReadYWithCommonMsgId, {bind()}), {commonMsgId}, true);
  });
}

bool AppPushDatabase::deleteMsg(const Condition& condition) {
  return run(kFailDeleteMsg, false, [&](SqliteConnection& c) {
    return c.exec(fill(kDeleteMsg, {paste(conditionText(condition))}));
  });
}

bool AppPushDatabase::deleteAllData() {
  return run(kFailDeleteChat, false, [&](SqliteConnection& c) {
    return inTransaction(c, [&] {
      return c.exec(fill(kDeleteMsgGrp, {paste("")})) && c.exec(fill(kDeleteMsg, {paste("")}));
    });
  });
}

}  // namespace norva::pms
