/*
 * Keeps the dev push server's state in SQLite: devices keyed by uuid, one session row per device
 * with its network key and last-seen time, campaigns with one user_msgs row per addressee (a
 * device or a customer id), read and click reports, and raw intake of other services' requests.
 * Each method that works on db_ after construction takes mu_, except loadDevice, which is only
 * called with it held, and transaction() groups multi-statement writes. Public ids are offsets of
 * row ids: appUserId is kAppUserIdBase plus the device id, and a message's msgId is
 * kCampaignIdBase plus the campaign id. generation_ is bumped whenever the set of messages a
 * device sees may change, and page() drops cached cursors from an older generation.
 */
#include "devserver/PushStore.h"

#include "base/Numbers.h"
#include "devserver/PushProtocol.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

namespace norva::devserver {
namespace {

// The schema, one statement at a time (SQLite compiles one per call).
constexpr const char* kSchema[] = {
    "PRAGMA journal_mode = WAL",
    "CREATE TABLE IF NOT EXISTS devices (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  uuid TEXT NOT NULL UNIQUE,\n"
    "  os TEXT NOT NULL DEFAULT '', push_token TEXT NOT NULL DEFAULT '', os_ver TEXT NOT NULL DEFAULT '',\n"
    "  app_ver TEXT NOT NULL DEFAULT '', device TEXT NOT NULL DEFAULT '',\n"
    "  cust_id TEXT NOT NULL DEFAULT '', user_data TEXT,\n"
    "  noti_flag TEXT NOT NULL DEFAULT 'Y', msg_flag TEXT NOT NULL DEFAULT 'Y',\n"
    "  mkt_flag TEXT NOT NULL DEFAULT 'Y', info_flag TEXT NOT NULL DEFAULT 'Y',\n"
    "  login_state TEXT NOT NULL DEFAULT 'N',\n"
    "  created TEXT NOT NULL, updated TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "  device_id INTEGER PRIMARY KEY REFERENCES devices(id),\n"
    "  enc_key TEXT NOT NULL, issued_ms INTEGER NOT NULL, last_seen_ms INTEGER NOT NULL,\n"
    "  ended INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS campaigns (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  msg_type TEXT NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, grp_cd TEXT NOT NULL,\n"
    "  attach_info TEXT NOT NULL, expire_date TEXT NOT NULL, reg_date TEXT NOT NULL, app_link TEXT NOT NULL,\n"
    "  icon_name TEXT NOT NULL, push_img TEXT NOT NULL, map1 TEXT NOT NULL, map2 TEXT NOT NULL, map3 TEXT NOT NULL,\n"
    "  audience TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS user_msgs (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  campaign_id INTEGER NOT NULL REFERENCES campaigns(id),\n"
    "  cust_id TEXT, device_id INTEGER,\n"
    "  read_yn TEXT NOT NULL DEFAULT 'N', read_at TEXT)",
    "CREATE INDEX IF NOT EXISTS user_msgs_device ON user_msgs(device_id)",
    "CREATE INDEX IF NOT EXISTS user_msgs_cust ON user_msgs(cust_id)",
    "CREATE TABLE IF NOT EXISTS reads (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, device_id INTEGER NOT NULL, form TEXT NOT NULL,\n"
    "  msg_id TEXT NOT NULL, workday TEXT NOT NULL, received TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS clicks (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, device_id INTEGER NOT NULL, msg_id TEXT NOT NULL,\n"
    "  link_seq TEXT NOT NULL, push_type TEXT NOT NULL, workday TEXT NOT NULL, received TEXT NOT NULL,\n"
    "  UNIQUE(device_id, msg_id, link_seq, push_type, workday))",
    "CREATE TABLE IF NOT EXISTS intake (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, service TEXT NOT NULL, method TEXT NOT NULL, path TEXT NOT NULL,\n"
    "  headers TEXT NOT NULL, body BLOB NOT NULL, received TEXT NOT NULL)",
};

// The visible messages of a device: its own, and its customer's while bound.
constexpr char kVisible[] =
    " FROM user_msgs um JOIN campaigns c ON c.id = um.campaign_id"
    " WHERE (um.device_id = ?1 OR (um.cust_id <> '' AND um.cust_id = (SELECT cust_id FROM devices WHERE id = ?1)))";

// messageFromRow reads these columns by position (0 user message id, 1 campaign id, 2 type, and so
// on), and pageQuery's "ORDER BY 1" sorts by um.id, so reordering them means changing both.
constexpr char kMessageColumns[] =
    "SELECT um.id, c.id, c.msg_type, c.title, c.text, c.grp_cd, c.attach_info, um.read_yn, c.expire_date,"
    " c.reg_date, c.map1, c.map2, c.map3, c.app_link, c.icon_name, c.push_img";

// A page of "/newMsg.m" in two arms, the device's own messages and its customer's,
// each read in id order straight from its index and merged: the cost is the rows
// handed out (plus those skipped by an offset), never the whole mailbox, and
// nothing is sorted. ?1 device, ?2 the id the page starts after (exclusive), ?3
// group or '-1', ?4 rows, ?5 rows to skip. The customer's arm leaves out what the
// device's own arm already holds.
std::string pageQuery(bool older) {
  // The bound is exclusive in both directions; a newer page from -1 starts at the oldest id
  // because every id exceeds -1.
  const std::string after = older ? " AND um.id < ?2" : " AND um.id > ?2";
  const std::string group = " AND (?3 = '-1' OR c.grp_cd = ?3)";
  const std::string own = " FROM user_msgs um JOIN campaigns c ON c.id = um.campaign_id WHERE um.device_id = ?1";
  // A row carrying both this device and its customer id already comes from the own arm, so the
  // device_id test keeps it from appearing twice.
  const std::string customers =
      " FROM user_msgs um JOIN campaigns c ON c.id = um.campaign_id"
      " WHERE um.cust_id = (SELECT cust_id FROM devices WHERE id = ?1) AND um.cust_id <> ''"
      " AND (um.device_id IS NULL OR um.device_id <> ?1)";
  // ORDER BY and LIMIT/OFFSET apply to the merged UNION ALL, so a page mixes both arms in
  // user-message id order.
  return std::string(kMessageColumns) + own + after + group + " UNION ALL " + kMessageColumns + customers + after +
         group + " ORDER BY 1 " + (older ? "DESC" : "ASC") + " LIMIT ?4 OFFSET ?5";
}

// Ids go out as decimal text, and msgId is shifted by kCampaignIdBase, e.g. campaign 7 becomes
// kCampaignIdBase + 7; messageFor and readByMsgId subtract it back.
Value messageFromRow(const SqlRow& s) {
  using namespace push;
  Value m = Value::object();
  m[kPushTitle] = s.text(3);
  m[kMsgText] = s.text(4);
  m[kMsgGrpCd] = s.text(5);
  m[kUserMsgId] = std::to_string(s.integer(0));
  m[kMsgId] = std::to_string(PushStore::kCampaignIdBase + s.integer(1));
  m[kMsgType] = s.text(2);
  m[kAttachInfo] = s.text(6);
  m[kReadYn] = s.text(7);
  m[kExpireDate] = s.text(8);
  m[kRegDate] = s.text(9);
  m[kMap1] = s.text(10);
  m[kMap2] = s.text(11);
  m[kMap3] = s.text(12);
  m[kAppLink] = s.text(13);
  m[kIconName] = s.text(14);
  m[kPushImg] = s.text(15);
  return m;
}

// A decimal id in range, or none.
std::optional<int64_t> parseId(std::string_view text) {
  // Rejects signs, spaces and texts longer than 18 digits, so any accepted text fits in int64_t.
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return parseNumber<int64_t>(text);
}

// An absent text binds SQL NULL, which the COALESCE in certify and bindCustomer reads as "keep the
// stored user_data".
SqlArg maybe(const std::optional<std::string>& text) { return text ? SqlArg(*text) : SqlArg(nullptr); }

// Every statement of the store is its own fixed text: compiled once and kept for
// the next call, and one that SQLite refuses is a fault of the server, raised as
// an unusable database is.
void run(SqliteConnection& db, std::string_view sql, const std::vector<SqlArg>& args = {}) {
  // A failure surfaces as a DatabaseError carrying the connection's last error, so callers never
  // inspect a return value.
  if (!db.exec(sql, args, true)) throw DatabaseError(db.lastError());
}

void each(SqliteConnection& db, std::string_view sql, const std::vector<SqlArg>& args,
          const SqliteConnection::RowFn& onRow) {
  if (!db.query(sql, args, onRow, true)) throw DatabaseError(db.lastError());
}

// Reads the first row, if there is one.
bool first(SqliteConnection& db, std::string_view sql, const std::vector<SqlArg>& args,
           const std::function<void(const SqlRow&)>& read) {
  bool found = false;
  // The callback returns false after the first row, so the query stops there and later rows are
  // never read.
  each(db, sql, args, [&](const SqlRow& row) {
    read(row);
    found = true;
    return false;
  });
  return found;
}

// The first column of the first row; 0 when there is none.
int64_t firstInteger(SqliteConnection& db, std::string_view sql, const std::vector<SqlArg>& args) {
  // A query that returns no row yields 0; COUNT(*) and the id lookup after certify's upsert always
  // return one.
  int64_t n = 0;
  first(db, sql, args, [&](const SqlRow& row) { n = row.integer(0); });
  return n;
}

// Runs `work` in one transaction; whatever it throws rolls it back.
template <typename F>
void transaction(SqliteConnection& db, F&& work) {
  // Callers hold mu_, so no statement from another thread can land between BEGIN and COMMIT on
  // this shared connection.
  run(db, "BEGIN");
  try {
    work();
    run(db, "COMMIT");
  } catch (...) {
    // Every statement since BEGIN is undone before the original exception is rethrown to the
    // caller.
    run(db, "ROLLBACK");
    throw;
  }
}

}  // namespace

PushStore::PushStore(const std::string& file) try : db_(file) {
  // Another `norva serve` on the same folder makes a statement wait a little (the
  // connection retries a busy database) rather than fail at once.
  for (const char* statement : kSchema) run(db_, statement);
  // A commit is written to the journal without waiting for the disk: every answer
  // touches a session, and a flush per request would cost more than the answer.
  // State survives `norva serve` being killed; a power cut may lose its last
  // changes (sessions, reports, messages sent just before), never consistency.
  run(db_, "PRAGMA synchronous = NORMAL");
} catch (const DatabaseError& e) {
  // Any DatabaseError from opening the file or creating the schema is raised again with the file
  // name in front, e.g. "open push.db: …". The schema uses IF NOT EXISTS, so reopening an existing
  // file keeps its data.
  throw DatabaseError("open " + file + ": " + e.what());
}

// Takes no lock, because its callers already hold mu_. When no row matches, d stays
// default-constructed and appUserId is left unset.
Device PushStore::loadDevice(int64_t deviceId) {
  Device d;
  first(db_, "SELECT id, uuid, cust_id, noti_flag, msg_flag, mkt_flag, info_flag FROM devices WHERE id = ?",
        {deviceId}, [&](const SqlRow& s) {
          d.id = s.integer(0);
          d.uuid = s.text(1);
          d.appUserId = std::to_string(kAppUserIdBase + d.id);
          d.custId = s.text(2);
          d.flags = {s.text(3), s.text(4), s.text(5), s.text(6)};
        });
  return d;
}

// An upsert on uuid: a known device has every member overwritten, including cust_id (so an empty
// custId unbinds it), while user_data changes only when one was sent.
Device PushStore::certify(const CertRequest& r, const std::string& encKey, int64_t nowMs, const std::string& nowText) {
  std::lock_guard lock(mu_);
  // A certification carries the stored user id: it binds the device like a login
  // does, and an empty one leaves it unbound.
  run(db_,
      "INSERT INTO devices (uuid, os, push_token, os_ver, app_ver, device, cust_id, user_data, created, updated)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"
      " ON CONFLICT(uuid) DO UPDATE SET os = ?2, push_token = ?3, os_ver = ?4, app_ver = ?5, device = ?6,"
      " cust_id = ?7, user_data = COALESCE(?8, user_data), updated = ?9",
      {r.uuid, r.os, r.pushToken, r.osVer, r.appVer, r.device, r.custId, maybe(r.userData), nowText});
  ++generation_;  // the customer it is bound to may have changed
  // Looked up by uuid because an upsert that updates an existing row does not change SQLite's last
  // inserted rowid.
  const int64_t deviceId = firstInteger(db_, "SELECT id FROM devices WHERE uuid = ?", {r.uuid});
  // One session row per device: the new key replaces the old one and clears "ended", so the
  // previous key stops opening requests at once.
  run(db_,
      "INSERT INTO sessions (device_id, enc_key, issued_ms, last_seen_ms, ended) VALUES (?1, ?2, ?3, ?3, 0)"
      " ON CONFLICT(device_id) DO UPDATE SET enc_key = ?2, issued_ms = ?3, last_seen_ms = ?3, ended = 0",
      {deviceId, encKey, nowMs});
  return loadDevice(deviceId);
}

// Maps an appUserId to its device and checks idle time, ending the session when it is exceeded and
// otherwise sliding its last-seen time forward. Text that is not decimal, or not above
// kAppUserIdBase, leaves the state at its default, which the server answers as an unknown user.
SessionCheck PushStore::session(const std::string& appUserId, int64_t nowMs, int64_t idleMs) {
  std::lock_guard lock(mu_);
  SessionCheck out;
  auto number = parseId(appUserId);
  if (!number || *number <= kAppUserIdBase) return out;
  const int64_t deviceId = *number - kAppUserIdBase;
  std::string key;
  int64_t lastSeen = 0;
  bool ended = false;
  if (!first(db_, "SELECT enc_key, last_seen_ms, ended FROM sessions WHERE device_id = ?", {deviceId},
             [&](const SqlRow& s) {
               key = s.text(0);
               lastSeen = s.integer(1);
               ended = s.integer(2) != 0;
             }))
    return out;
  // The test is strict: with a 30-minute idle (1,800,000 ms) and lastSeen 1,000,000, a now of
  // 2,800,000 is still active and 2,800,001 ends it. The first call past the limit writes ended =
  // 1, so later calls stop at the flag.
  if (ended || nowMs - lastSeen > idleMs) {
    if (!ended) run(db_, "UPDATE sessions SET ended = 1 WHERE device_id = ?", {deviceId});
    out.state = SessionCheck::State::Expired;
    return out;
  }
  // max() keeps last_seen from moving backwards if the clock steps back, and it is written before
  // the device is loaded, under the same lock.
  run(db_, "UPDATE sessions SET last_seen_ms = ?1 WHERE device_id = ?2", {std::max(nowMs, lastSeen), deviceId});
  out.state = SessionCheck::State::Active;
  out.device = loadDevice(deviceId);
  out.encKey = key;
  return out;
}

// Without an id every open session ends; with one, only that device's. The return value is the
// number of rows changed, so an already ended or unknown session counts 0.
int PushStore::expireSessions(const std::optional<std::string>& appUserId) {
  std::lock_guard lock(mu_);
  if (!appUserId) {
    run(db_, "UPDATE sessions SET ended = 1 WHERE ended = 0");
    return db_.changes();
  }
  auto number = parseId(*appUserId);
  // A number at or below kAppUserIdBase gives a device id below 1, which no AUTOINCREMENT row has,
  // so the update changes nothing and 0 is returned.
  if (!number) return 0;
  run(db_, "UPDATE sessions SET ended = 1 WHERE ended = 0 AND device_id = ?", {*number - kAppUserIdBase});
  return db_.changes();
}

PushFlags PushStore::flags(int64_t deviceId) {
  std::lock_guard lock(mu_);
  return loadDevice(deviceId).flags;
}

// No generation bump, because flags do not change which messages are visible.
void PushStore::setFlags(int64_t deviceId, const PushFlags& f, const std::string& loginState) {
  std::lock_guard lock(mu_);
  run(db_,
      "UPDATE devices SET noti_flag = ?1, msg_flag = ?2, mkt_flag = ?3, info_flag = ?4, login_state = ?5"
      " WHERE id = ?6",
      {f.noti, f.msg, f.mkt, f.info, loginState, deviceId});
}

// Binding adds the customer's messages to the device's visible set, so cached page cursors must be
// invalidated.
void PushStore::bindCustomer(int64_t deviceId, const std::string& custId, const std::optional<std::string>& userData) {
  std::lock_guard lock(mu_);
  run(db_, "UPDATE devices SET cust_id = ?1, user_data = COALESCE(?2, user_data), login_state = 'Y' WHERE id = ?3",
      {custId, maybe(userData), deviceId});
  ++generation_;
}

// Unbinding removes the customer's messages from view, so cursors are invalidated here as well.
void PushStore::unbindCustomer(int64_t deviceId) {
  std::lock_guard lock(mu_);
  run(db_, "UPDATE devices SET cust_id = '', login_state = 'N' WHERE id = ?", {deviceId});
  ++generation_;
}

std::optional<Device> PushStore::deviceByUuid(const std::string& uuid) {
  std::lock_guard lock(mu_);
  std::optional<int64_t> id;
  first(db_, "SELECT id FROM devices WHERE uuid = ?", {uuid}, [&](const SqlRow& s) { id = s.integer(0); });
  if (!id) return std::nullopt;
  return loadDevice(*id);
}

// Counts unread messages over the same visibility rule as the pages: the device's own rows plus
// those of its bound customer.
int PushStore::unreadCount(int64_t deviceId) {
  std::lock_guard lock(mu_);
  static const std::string sql = std::string("SELECT COUNT(*)") + kVisible + " AND um.read_yn = 'N'";
  return static_cast<int>(firstInteger(db_, sql, {deviceId}));
}

std::vector<Value> PushStore::page(int64_t deviceId, bool older, int64_t fromId, const std::string& groupCode,
                                   int64_t pageNumber, int64_t rows) {
  std::lock_guard lock(mu_);
  // Older pages walk back from the newest (or from below `fromId`); newer pages
  // walk forward from just above `fromId`, oldest first, so that asking again from
  // the highest id received continues where the last page ended. Page p holds the
  // candidates (p-1)*rows+1 ... p*rows of that order.
  const int64_t start = older ? (fromId < 0 ? std::numeric_limits<int64_t>::max() : fromId) : fromId;
  // rows is part of the key, so changing the page size starts a fresh chain instead of reusing
  // boundaries from another size.
  const PageKey key{deviceId, older, fromId, groupCode, rows};
  auto cursor = cursors_.find(key);
  if (cursor != cursors_.end() && cursor->second.generation != generation_) {
    cursors_.erase(cursor);
    cursor = cursors_.end();
  }
  // A fetch asks for page after page: the page after the one answered last starts
  // right after its last id, which is the same as skipping (p-1)*rows candidates as
  // long as no message came or left in between (the generation says so).
  int64_t after = start;
  // For example, page 3 of 20 rows skips 40; a page number so large that (page − 1) × rows would
  // overflow saturates to the int64_t maximum instead.
  const int64_t skip0 =
      pageNumber - 1 > std::numeric_limits<int64_t>::max() / rows ? std::numeric_limits<int64_t>::max()
                                                                  : (pageNumber - 1) * rows;
  int64_t skip = skip0;
  if (cursor != cursors_.end()) {
    const PageCursor& c = cursor->second;
    // Asking for the same page again reuses its stored lower bound; any other page number that is
    // not the next one falls back to start plus the offset.
    if (pageNumber == c.page) {
      after = c.after;
      skip = 0;
    } else if (pageNumber == c.page + 1) {
      // Returns before cursors_ is touched, so the cursor of the empty page stays and further
      // requests keep returning empty.
      if (!c.last) return {};  // that page was empty already
      after = *c.last;
      skip = 0;
    }
  }

  // Indexed by the bool: [0] is the newer query, [1] the older one, both built once on first use.
  static const std::string kPage[2] = {pageQuery(false), pageQuery(true)};

  std::vector<Value> out;
  std::optional<int64_t> last;
  // Rows arrive in the page's own order, so the last one seen is the boundary that the next page
  // continues from.
  each(db_, kPage[older], {deviceId, after, groupCode, rows, skip}, [&](const SqlRow& s) {
    last = s.integer(0);
    out.push_back(messageFromRow(s));
    return true;
  });

  // When the map is full and this key is new, every cursor is dropped; later pages then fall back
  // to offsets until chains rebuild.
  if (cursors_.size() >= kMaxCursors && cursor == cursors_.end()) cursors_.clear();
  // Storing after rather than start is what lets page p + 1 follow on from page p, and p + 2 from
  // p + 1.
  cursors_[key] = PageCursor{pageNumber, after, last, generation_};
  return out;
}

std::optional<Value> PushStore::messageFor(int64_t deviceId, const std::string& id) {
  std::lock_guard lock(mu_);
  auto number = parseId(id);
  if (!number) return std::nullopt;
  std::optional<Value> found;
  auto read = [&](const SqlRow& s) { found = messageFromRow(s); };
  // A number above kCampaignIdBase is first tried as a campaign (its earliest visible user
  // message), e.g. kCampaignIdBase + 3 means campaign 3; on a miss it is still tried as a user
  // message id.
  if (*number > kCampaignIdBase) {
    static const std::string byCampaign =
        std::string(kMessageColumns) + kVisible + " AND c.id = ?2 ORDER BY um.id LIMIT 1";
    if (first(db_, byCampaign, {deviceId, *number - kCampaignIdBase}, read)) return found;
  }
  static const std::string byUserMsg = std::string(kMessageColumns) + kVisible + " AND um.id = ?2";
  first(db_, byUserMsg, {deviceId, *number}, read);
  return found;
}

// Every id is logged in "reads", even one that is not a number; only visible, still unread rows
// are marked, so a row read earlier keeps its first read_at. The transaction rolls back the whole
// batch, log rows included, if any statement fails.
void PushStore::readByUserMsgIds(int64_t deviceId, const std::vector<std::string>& ids, const std::string& nowText) {
  std::lock_guard lock(mu_);
  static const std::string mark = std::string(
                                      "UPDATE user_msgs SET read_yn = 'Y', read_at = ?3 WHERE read_yn = 'N'"
                                      " AND id = ?2 AND id IN (SELECT um.id") +
                                  kVisible + ")";
  transaction(db_, [&] {
    for (const auto& id : ids) {
      run(db_, "INSERT INTO reads (device_id, form, msg_id, workday, received) VALUES (?1, 'userMsgIds', ?2, '', ?3)",
          {deviceId, id, nowText});
      auto number = parseId(id);
      if (!number) continue;
      run(db_, mark, {deviceId, *number, nowText});
    }
  });
}

// The report row is always written first; only a number above kCampaignIdBase then marks the
// visible unread rows of that campaign, both the device's own and its customer's.
void PushStore::readByMsgId(int64_t deviceId, const std::string& msgId, const std::string& workday,
                            const std::string& nowText) {
  std::lock_guard lock(mu_);
  run(db_, "INSERT INTO reads (device_id, form, msg_id, workday, received) VALUES (?1, 'reads', ?2, ?3, ?4)",
      {deviceId, msgId, workday, nowText});
  auto number = parseId(msgId);
  if (!number || *number <= kCampaignIdBase) return;
  static const std::string mark = std::string(
                                      "UPDATE user_msgs SET read_yn = 'Y', read_at = ?3 WHERE read_yn = 'N'"
                                      " AND campaign_id = ?2 AND id IN (SELECT um.id") +
                                  kVisible + ")";
  run(db_, mark, {deviceId, *number - kCampaignIdBase, nowText});
}

// The UNIQUE constraint on the clicks table makes a repeated click a no-op; changes() then reports
// 0 and the caller sees false, which the server answers "550".
bool PushStore::recordClick(int64_t deviceId, const std::string& msgId, const std::string& linkSeq,
                            const std::string& pushType, const std::string& workday, const std::string& nowText) {
  std::lock_guard lock(mu_);
  run(db_,
      "INSERT OR IGNORE INTO clicks (device_id, msg_id, link_seq, push_type, workday, received)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {deviceId, msgId, linkSeq, pushType, workday, nowText});
  return db_.changes() > 0;
}

std::optional<SendResult> PushStore::send(const CampaignSpec& spec, Audience audience, const std::string& target,
                                          const std::string& nowText, std::string* error) {
  std::lock_guard lock(mu_);
  std::vector<int64_t> deviceIds;
  // The target matches a device by uuid or by appUserId (row id plus kAppUserIdBase); only the
  // first match receives the message.
  if (audience == Audience::Device) {
    if (!first(db_, "SELECT id FROM devices WHERE uuid = ?1 OR id + ?2 = CAST(?1 AS INTEGER)",
               {target, kAppUserIdBase}, [&](const SqlRow& s) { deviceIds.push_back(s.integer(0)); })) {
      if (error) *error = "no device with uuid or appUserId " + target;
      return std::nullopt;
    }
  } else if (audience == Audience::All) {
    each(db_, "SELECT id FROM devices ORDER BY id", {}, [&](const SqlRow& s) {
      deviceIds.push_back(s.integer(0));
      return true;
    });
    if (deviceIds.empty()) {
      if (error) *error = "no device has certified yet";
      return std::nullopt;
    }
  } else if (target.empty()) {
    if (error) *error = "empty customer id";
    return std::nullopt;
  }

  std::string audienceText = audience == Audience::Customer ? "custId:" + target
                             : audience == Audience::Device ? "device:" + target
                                                            : "all";
  SendResult result;
  transaction(db_, [&] {
    run(db_,
        "INSERT INTO campaigns (msg_type, title, text, grp_cd, attach_info, expire_date, reg_date, app_link,"
        " icon_name, push_img, map1, map2, map3, audience) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {spec.type, spec.title, spec.text, spec.groupCode, spec.attachInfo, spec.expireDate, nowText, spec.appLink,
         spec.iconName, spec.pushImg, spec.map1, spec.map2, spec.map3, audienceText});
    // Read right after the insert, inside the transaction and under mu_, so no other insert can
    // come in between.
    const int64_t campaign = db_.lastInsertId();
    result.msgId = campaignId(campaign);
    // Text that has to name the message's own id is filled in only after the id is known, via
    // textForMsgId.
    if (spec.text.empty() && spec.textForMsgId)
      run(db_, "UPDATE campaigns SET text = ?1 WHERE id = ?2", {spec.textForMsgId(result.msgId), campaign});
    // Each addressee gets its own user_msgs row, and the ids are returned in insertion order.
    auto addOne = [&](std::optional<std::string> custId, std::optional<int64_t> deviceId) {
      run(db_, "INSERT INTO user_msgs (campaign_id, cust_id, device_id) VALUES (?1, ?2, ?3)",
          {campaign, maybe(custId), deviceId ? SqlArg(*deviceId) : SqlArg(nullptr)});
      result.userMsgIds.push_back(std::to_string(db_.lastInsertId()));
    };
    if (audience == Audience::Customer) addOne(target, std::nullopt);
    for (int64_t d : deviceIds) addOne(std::nullopt, d);
  });
  // Bumped only after a commit; if the transaction throws, the exception propagates and the
  // generation stays unchanged.
  ++generation_;
  return result;
}

Value PushStore::devices() {
  std::lock_guard lock(mu_);
  Value out = Value::array();
  each(db_,
       "SELECT d.id, d.uuid, d.os, d.push_token, d.os_ver, d.app_ver, d.device, d.cust_id, d.user_data,"
       " d.noti_flag, d.msg_flag, d.mkt_flag, d.info_flag, d.login_state, d.created, d.updated,"
       " s.enc_key IS NOT NULL, COALESCE(s.ended, 1), COALESCE(s.last_seen_ms, 0)"
       " FROM devices d LEFT JOIN sessions s ON s.device_id = d.id ORDER BY d.id",
       {}, [&](const SqlRow& s) {
         // The LEFT JOIN keeps devices without a session: "enc_key IS NOT NULL" gives 0 for them
         // (session "none"), and COALESCE turns the missing ended flag into 1.
         Value d = Value::object();
         d["appUserId"] = std::to_string(kAppUserIdBase + s.integer(0));
         d["uuid"] = s.text(1);
         d["os"] = s.text(2);
         d["pushToken"] = s.text(3);
         d["osVer"] = s.text(4);
         d["appVer"] = s.text(5);
         d["device"] = s.text(6);
         d["custId"] = s.text(7);
         // Stored user data is handed back as JSON when it parses, otherwise as its raw text.
         d["userData"] = s.isNull(8) ? Value() : parseJson(s.text(8)).value_or(Value(s.text(8)));
         d["notiFlag"] = s.text(9);
         d["msgFlag"] = s.text(10);
         d["mktFlag"] = s.text(11);
         d["infoFlag"] = s.text(12);
         d["loginState"] = s.text(13);
         d["created"] = s.text(14);
         d["updated"] = s.text(15);
         d["session"] = s.integer(16) == 0 ? "none" : (s.integer(17) ? "ended" : "open");
         d["lastSeenMs"] = s.integer(18);
         out.push_back(std::move(d));
         return true;
       });
  return out;
}

Value PushStore::messages() {
  std::lock_guard lock(mu_);
  Value out = Value::array();
  each(db_,
       "SELECT c.id, c.msg_type, c.title, c.text, c.grp_cd, c.attach_info, c.expire_date, c.reg_date, c.app_link,"
       " c.push_img, c.audience, COUNT(um.id), SUM(um.read_yn = 'Y')"
       " FROM campaigns c LEFT JOIN user_msgs um ON um.campaign_id = c.id GROUP BY c.id ORDER BY c.id",
       {}, [&](const SqlRow& s) {
         // Campaigns with no recipients still appear because of the LEFT JOIN; COUNT(um.id) is 0
         // for them, and SUM(read_yn = 'Y') counts reads because each comparison yields 1 or 0.
         Value m = Value::object();
         m["msgId"] = campaignId(s.integer(0));
         m["msgType"] = s.text(1);
         m["pushTitle"] = s.text(2);
         m["msgText"] = s.text(3);
         m["msgGrpCd"] = s.text(4);
         m["attachInfo"] = s.text(5);
         m["expireDate"] = s.text(6);
         m["regDate"] = s.text(7);
         m["appLink"] = s.text(8);
         m["pushImg"] = s.text(9);
         m["audience"] = s.text(10);
         m["recipients"] = s.integer(11);
         m["read"] = s.integer(12);
         out.push_back(std::move(m));
         return true;
       });
  return out;
}

Value PushStore::reports(const std::string& kind) {
  std::lock_guard lock(mu_);
  Value out = Value::array();
  // An empty kind lists reads and then clicks, each in arrival order; any kind other than "read"
  // or "click" yields an empty array.
  if (kind.empty() || kind == "read") {
    each(db_,
         "SELECT r.device_id, d.uuid, r.form, r.msg_id, r.workday, r.received"
         " FROM reads r LEFT JOIN devices d ON d.id = r.device_id ORDER BY r.id",
         {}, [&](const SqlRow& s) {
           out.push_back({{"kind", "read"},
                          {"appUserId", std::to_string(kAppUserIdBase + s.integer(0))},
                          {"uuid", s.text(1)},
                          {"form", s.text(2)},
                          {"id", s.text(3)},
                          {"workday", s.text(4)},
                          {"received", s.text(5)}});
           return true;
         });
  }
  if (kind.empty() || kind == "click") {
    each(db_,
         "SELECT k.device_id, d.uuid, k.msg_id, k.link_seq, k.push_type, k.workday, k.received"
         " FROM clicks k LEFT JOIN devices d ON d.id = k.device_id ORDER BY k.id",
         {}, [&](const SqlRow& s) {
           out.push_back({{"kind", "click"},
                          {"appUserId", std::to_string(kAppUserIdBase + s.integer(0))},
                          {"uuid", s.text(1)},
                          {"msgId", s.text(2)},
                          {"linkSeq", s.text(3)},
                          {"msgPushType", s.text(4)},
                          {"workday", s.text(5)},
                          {"received", s.text(6)}});
           return true;
         });
  }
  return out;
}

void PushStore::recordIntake(const std::string& service, const std::string& method, const std::string& path,
                             const Value& headers, const std::string& body, const std::string& nowText) {
  std::lock_guard lock(mu_);
  // The body is bound as a blob, so arbitrary bytes are kept exactly; headers are stored as JSON
  // text.
  run(db_, "INSERT INTO intake (service, method, path, headers, body, received) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {service, method, path, toJson(headers), SqlBlob{body}, nowText});
}

Value PushStore::intake(const std::string& service) {
  std::lock_guard lock(mu_);
  Value out = Value::array();
  // An empty service lists every entry; only the body's length is returned, never its bytes.
  each(db_,
       "SELECT id, service, method, path, headers, length(body), received FROM intake"
       " WHERE ?1 = '' OR service = ?1 ORDER BY id",
       {service}, [&](const SqlRow& s) {
         out.push_back({{"id", s.integer(0)},
                        {"service", s.text(1)},
                        {"method", s.text(2)},
                        {"path", s.text(3)},
                        {"headers", parseJson(s.text(4)).value_or(Value::object())},
                        {"bytes", s.integer(5)},
                        {"received", s.text(6)}});
         return true;
       });
  return out;
}

}  // namespace norva::devserver
