// AppPushDatabase: the push client's message store — the messages and the message
// groups (conversations) of the user in the SQLite file "PMS_DB.db" in the
// documents folder. Intake writes, the facade cleans up, the message-box screens
// read.
//
// One per app instance, owned by the push client (PMS); several may live in one
// process. Main thread only, one operation at a time.
//
// Results and failures. Rows travel as dictionaries keyed by column name with text
// values (an SQL null reads as empty text); counts and sums are integers. No
// operation throws: a statement SQLite refuses (a bad condition, a missing column)
// changes nothing and the operation answers its neutral result (false, 0, none,
// an empty list or dictionary); when the database itself fails (cannot be opened,
// not a database, corrupt, I/O, still busy after SqliteConnection::kBusyRetries
// pauses of 20 µs) the operation also logs its "PMS Exception at ChatDatabase ..."
// line.
//
// Values from outside never become SQL. Operations that take an id or a code bind
// it. Operations that take a condition place the caller's fragment after the table
// name as it is, so callers build fragments with sqlQuote/sqlFill (SqlText.h), e.g.
//   db.getMsg(sqlFill("WHERE MSG_ID = '%@'", {userMsgId}));
//
// Speed. One connection stays open (write-ahead journal), indexes serve the
// lookups made at scale, and transaction() lets intake store a page of messages
// as one commit — all or nothing, also when the app is killed half way.
#pragma once

#include "base/Log.h"
#include "base/SqliteConnection.h"
#include "base/Value.h"
#include "platform/Preferences.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::pms {

class AppPushDatabase {
 public:
  // An SQL fragment placed after the table name ("WHERE ...", "ORDER BY ...");
  // none means the empty text.
  using Condition = std::optional<std::string>;

  // `documents` is the folder of "PMS_DB.db"; nothing is opened yet.
  AppPushDatabase(std::filesystem::path documents, Preferences& preferences, Log& log);
  ~AppPushDatabase();
  AppPushDatabase(const AppPushDatabase&) = delete;
  AppPushDatabase& operator=(const AppPushDatabase&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Creates both tables, applies the migrations the schema version preference has
  // not seen ("Database alterMsgGrpTable %d -> %ld") and creates the indexes.
  // False when a step failed (logged).
  bool initDB();

  // Runs `body` as one transaction: committed when it answers true, rolled back
  // when it answers false or throws. Nested calls are savepoints inside the outer
  // transaction (an inner rollback undoes only the inner part). False when the
  // work was not committed — including when the transaction could not begin, in
  // which case `body` is not run.
  bool transaction(const std::function<bool()>& body);

  // Commits are written to the journal without waiting for the disk: they survive
  // the app being killed at any moment, but a power cut may take the last ones
  // back. sync() waits until everything committed so far is on the disk, for
  // callers that are about to record elsewhere that it is stored. False when the
  // disk refused (logged).
  bool sync();

  // --- groups ----------------------------------------------------------------
  // Inserts a group; missing values are stored as "-"; its unread count starts as
  // the number of all its messages. Nothing happens for a row that is no object.
  bool addMsgGrp(const Value& row);
  // Sets every column of the row but "MSG_CODE" and recounts the unread messages
  // of the row's group. A key that is no column of the table changes nothing.
  bool updateMsgGrp(const Value& row);
  bool updateReadCountMsgGrp(const std::string& groupCode);
  bool syncMsgGrpNewMsgCntFromMsg(const std::string& groupCode);
  // Upserts the group summaries of a list, as one transaction.
  bool addMsgGrpList(const Value& rows);
  // The last matching group; an empty dictionary when none matches.
  Value getMsgGrp(const Condition& condition = std::nullopt);
  // The named column of every matching group; empty for a name that is no column.
  Value getColumnMsgGrpList(std::string_view column, const Condition& condition = std::nullopt);
  // Newest "REG_DATE" first.
  Value getMsgGrpList(const Condition& condition = std::nullopt);
  std::int64_t getAllNewMsgCntMsgGrp();
  Value getMsgCodeListFromMsgGrp(const Condition& condition = std::nullopt);
  // Without a condition every group is deleted.
  bool deleteMsgGrp(const Condition& condition = std::nullopt);

  // --- messages --------------------------------------------------------------
  // A missing value is stored as null.
  bool addMsg(const Value& row);
  // Newest "REG_DATE" first, ties by the higher numeric "MSG_ID"; with a message
  // id only the messages whose numeric id is below it (the page of older ones).
  // An id that is no number gives an empty list.
  Value getMsgList(const std::optional<std::string>& msgId, int rowCount);
  // The same restricted to one group; none for a missing group code.
  std::optional<Value> getMsgList(const std::optional<std::string>& groupCode,
                                  const std::optional<std::string>& msgId, int rowCount);
  // The other way: at most `rowCount` messages whose numeric id is above `msgId`,
  // the ones right after it, of one group or (none) of all; newest first. An id
  // that is no number gives an empty list.
  Value getNewerMsgList(const std::optional<std::string>& groupCode, const std::string& msgId, int rowCount);
  // The last matching message (without "ICON_NAME" and "_ID"); none when nothing
  // matches or the condition is missing.
  std::optional<Value> getMsg(const Condition& condition);
  // getMsg with "WHERE MSG_ID = '<id>'", the id bound: intake's duplicate check,
  // made for every message of every page, compiled once.
  std::optional<Value> getMsgWithMsgId(const std::string& msgId);
  bool isMsg(const Condition& condition = std::nullopt);
  // The first matching "MSG_ID"; none when nothing matches or the condition is
  // missing. store::kNewestMsgIdCondition asks for the newest id (an index serves it).
  std::optional<std::string> getMsgId(const Condition& condition);
  // The sum of the matching row ids: non-zero exactly when something matches.
  std::int64_t getMsgCount(const Condition& condition = std::nullopt);
  std::int64_t getAllNewMsgCntMsg();
  Value getMsgCodeListFromMsg(const Condition& condition = std::nullopt);
  // The smallest group code of any message, as an integer; 0 when none is stored.
  std::int64_t getMinMsgCode();
  // Marks read the messages of a comma-separated id list ("'1','2'" or 1,2 — as
  // sqlQuoteList writes it). Each item is bound; a list with an item that is
  // neither a quoted text nor a number changes nothing and answers false.
  bool setMsgReadY(const std::string& idList);
  bool setMsgReadYForIds(const std::vector<std::string>& msgIds);
  bool setMsgReadYWithCommonMsgId(const std::string& commonMsgId);
  // Without a condition every message is deleted.
  bool deleteMsg(const Condition& condition = std::nullopt);
  // Every group, then every message, as one transaction.
  bool deleteAllData();

 private:
  SqliteConnection* connection();
  template <typename R, typename F>
  R run(const char* failLine, R neutral, F&& body);
  bool inTransaction(SqliteConnection& c, const std::function<bool()>& body);
  bool markRead(SqliteConnection& c, const std::vector<SqlArg>& ids);
  Value rows(SqliteConnection& c, const std::string& sql, const std::vector<SqlArg>& args,
             bool keep);
  Value column(SqliteConnection& c, const std::string& sql, bool keep);
  Value storedGroup(SqliteConnection& c, const std::string& code);
  // The unread count of a group as kUpdateMsgGrp's recount would find it.
  std::int64_t unreadOfGroup(SqliteConnection& c, const std::string& code);
  void forgetUnreadCounts();
  // After an insert into TBL_MSG by addMsg; `changesBefore` as counted before it.
  void noteInserted(SqliteConnection& c, const std::vector<SqlArg>& args, std::int64_t changesBefore);

  std::filesystem::path file_;
  Preferences& preferences_;
  Log& log_;
  std::unique_ptr<SqliteConnection> connection_;
  int depth_ = 0;  // open transaction() calls
  // Unread counts per group code, exact as of this connection's total changes
  // `countsChanges_` and the file's data version `countsVersion_`. Every page's
  // group upsert recounts the unread messages of each of its groups, which reads
  // the whole group (thousands of index entries in a big store); intake's own
  // inserts are the only change in between, so counts kept and moved by those
  // inserts answer the same. Any other change (a write of another kind, another
  // connection's commit, a rollback) forgets them all.
  std::map<std::string, std::int64_t> unreadCounts_;
  std::int64_t countsChanges_ = -1;
  std::int64_t countsVersion_ = -1;
};

}  // namespace norva::pms
