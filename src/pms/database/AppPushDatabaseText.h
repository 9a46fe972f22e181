// The message store's statements and log lines, word for word. Statements keep the
// printf-style placeholders they were written with ("%@", "'%@'", "%d"); the store
// turns every placeholder that carries a value into a bound parameter.
#pragma once

namespace norva::pms::store {

inline constexpr char kFileName[] = "PMS_DB.db";

// --- schema ------------------------------------------------------------------
inline constexpr char kCreateMsgGrpTable[] =
    "CREATE TABLE IF NOT EXISTS  TBL_MSG_GRP (_ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
    "TITLE TEXT,MSG TEXT,MSG_CODE TEXT,MSG_ID TEXT,MSG_TYPE TEXT,NEW_MSG_CNT TEXT,REG_DATE TEXT)";
inline constexpr char kCreateMsgTable[] =
    "CREATE TABLE IF NOT EXISTS TBL_MSG (_ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
    "TITLE TEXT,MSG TEXT,MAP1 TEXT,MAP2 TEXT,MAP3 TEXT,MSG_CODE TEXT,MSG_ID TEXT,"
    "COMMON_MSG_ID TEXT,MSG_TYPE TEXT,ATTACH_INFO TEXT,READ_YN TEXT,APP_LINK TEXT,"
    "ICON_NAME TEXT,EXP_DATE TEXT,REG_DATE TEXT)";
inline constexpr char kCountMsgTable[] = "SELECT COUNT(*) FROM sqlite_master WHERE name='TBL_MSG'";
inline constexpr char kAlterMsgTable[] = "ALTER TABLE TBL_MSG ADD COLUMN %@";

// The migration list: one column text per migration, in order. The schema version
// preference holds how many have been applied.
inline constexpr const char* kMigrations[] = {"PUSH_IMG TEXT DEFAULT ''"};
// The column each migration adds, to see whether the table already has it.
inline constexpr const char* kMigrationColumns[] = {"PUSH_IMG"};

// Indexes for the lookups the app makes at scale: the duplicate check by message
// id, the unread recounts of a group, the pages of a group and of all messages,
// reads by campaign id, the smallest group code, the newest message id (asked
// after every certification and every page of newer messages), and group lookups
// by code. They
// sit beside the tables, so the tables' own statements read the file as before.
inline constexpr const char* kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_MSG_ID ON TBL_MSG(MSG_ID)",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_CODE_READ ON TBL_MSG(MSG_CODE,READ_YN,MSG_ID)",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_CODE_DATE ON TBL_MSG(MSG_CODE,REG_DATE,CAST(MSG_ID AS INTEGER))",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_DATE ON TBL_MSG(REG_DATE,CAST(MSG_ID AS INTEGER))",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_COMMON_MSG_ID ON TBL_MSG(COMMON_MSG_ID)",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_CODE_NUM ON TBL_MSG(CAST(MSG_CODE AS INTEGER))",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_MSG_NUM ON TBL_MSG(CAST(MSG_ID AS INTEGER))",
    "CREATE INDEX IF NOT EXISTS IDX_TBL_MSG_GRP_CODE ON TBL_MSG_GRP(MSG_CODE)",
};

// Write-ahead journal: readers never wait for the writer, and a commit costs no
// flush to disk. NORMAL keeps every committed batch across a crash of the app; a
// power cut may lose the last batches, never consistency (intake fetches again
// from the highest stored message id).
inline constexpr char kJournalMode[] = "PRAGMA journal_mode=WAL";
inline constexpr char kSynchronous[] = "PRAGMA synchronous=NORMAL";

// --- groups ------------------------------------------------------------------
inline constexpr char kAddMsgGrp[] =
    "INSERT INTO TBL_MSG_GRP(TITLE,MSG,MSG_CODE,MSG_ID,MSG_TYPE,REG_DATE,NEW_MSG_CNT) "
    "VALUES(?,?,?,?,?,?,(SELECT COUNT(MSG_ID) FROM TBL_MSG WHERE MSG_CODE=?))";
inline constexpr char kMissingGroupValue[] = "-";
inline constexpr char kUpdateMsgGrp[] =
    "UPDATE TBL_MSG_GRP SET %@ NEW_MSG_CNT=(SELECT COUNT(A.MSG_ID) FROM TBL_MSG A "
    "WHERE A.READ_YN = 'N' AND A.MSG_CODE='%@') WHERE %@='%@'";
inline constexpr char kUpdateMsgGrpItem[] = "%@=?,";
// kUpdateMsgGrp's recount taken apart: the count alone, and the update with the
// count bound. The store runs them so when it already knows the count (see
// AppPushDatabase::updateMsgGrp); the row ends up the same.
inline constexpr char kCountUnreadOfGroup[] =
    "SELECT COUNT(A.MSG_ID) FROM TBL_MSG A WHERE A.READ_YN = 'N' AND A.MSG_CODE=?";
inline constexpr char kUpdateMsgGrpCounted[] = "UPDATE TBL_MSG_GRP SET %@ NEW_MSG_CNT=? WHERE %@=?";
// Changes when another connection (another process) has committed.
inline constexpr char kDataVersion[] = "PRAGMA data_version";
inline constexpr char kUpdateReadCountMsgGrp[] =
    "UPDATE TBL_MSG_GRP SET NEW_MSG_CNT = (SELECT COUNT(*) FROM TBL_MSG "
    "WHERE MSG_CODE = '%@' "
    "AND READ_YN = 'N') WHERE MSG_CODE = '%@'";
inline constexpr char kSyncMsgGrpNewMsgCnt[] =
    "UPDATE TBL_MSG_GRP SET NEW_MSG_CNT=(SELECT COUNT(A.MSG_ID) FROM TBL_MSG A "
    "WHERE A.READ_YN='N' AND A.MSG_CODE=?) WHERE MSG_CODE=?";
inline constexpr char kGetMsgGrp[] =
    "SELECT TITLE,MSG,MSG_CODE,MSG_ID,MSG_TYPE,REG_DATE,NEW_MSG_CNT FROM TBL_MSG_GRP %@";
inline constexpr char kGetColumnMsgGrpList[] = "SELECT %@ FROM TBL_MSG_GRP %@";
inline constexpr char kGetMsgGrpList[] =
    "SELECT TITLE,MSG,MSG_CODE,MSG_ID,MSG_TYPE,NEW_MSG_CNT,REG_DATE FROM TBL_MSG_GRP %@ "
    "ORDER BY REG_DATE DESC";
inline constexpr char kGetAllNewMsgCntMsgGrp[] = "SELECT SUM(NEW_MSG_CNT) FROM TBL_MSG_GRP";
inline constexpr char kGetMsgCodeListFromMsgGrp[] = "SELECT MSG_CODE FROM TBL_MSG_GRP %@";
inline constexpr char kDeleteMsgGrp[] = "DELETE FROM TBL_MSG_GRP %@";
// The stored group the upsert compares a new summary with.
inline constexpr char kStoredGroupCondition[] = "WHERE MSG_CODE='%@' ORDER BY REG_DATE DESC LIMIT 1";
// The same with its code bound, as the upsert runs it: one compiled statement kept
// for every group of every page.
inline constexpr char kStoredGroupBound[] = "WHERE MSG_CODE=? ORDER BY REG_DATE DESC LIMIT 1";

// --- messages ----------------------------------------------------------------
inline constexpr char kAddMsg[] =
    "INSERT INTO TBL_MSG ( TITLE, MSG, MAP1, MAP2, MAP3, MSG_CODE, MSG_ID, COMMON_MSG_ID, "
    "MSG_TYPE, ATTACH_INFO, APP_LINK, ICON_NAME, READ_YN, EXP_DATE, REG_DATE, PUSH_IMG) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
inline constexpr char kGetMsgList[] =
    "SELECT _ID,TITLE,MSG,MAP1,MAP2,MAP3,MSG_CODE,MSG_ID,COMMON_MSG_ID,MSG_TYPE,ATTACH_INFO,"
    "READ_YN,APP_LINK,ICON_NAME,EXP_DATE,REG_DATE,PUSH_IMG FROM TBL_MSG "
    "ORDER BY REG_DATE DESC,CAST(MSG_ID AS INTEGER) DESC LIMIT %d";
inline constexpr char kGetMsgListBefore[] =
    "SELECT _ID,TITLE,MSG,MAP1,MAP2,MAP3,MSG_CODE,MSG_ID,COMMON_MSG_ID,MSG_TYPE,ATTACH_INFO,"
    "READ_YN,APP_LINK,ICON_NAME,EXP_DATE,REG_DATE,PUSH_IMG FROM TBL_MSG "
    "WHERE CAST(MSG_ID AS INTEGER) < %@ "
    "ORDER BY REG_DATE DESC,CAST(MSG_ID AS INTEGER) DESC LIMIT %d";
// Ours: the messages right after an id (the page a forward fetch brings), shown
// newest first like every list. The group is bound twice; a null one means all.
inline constexpr char kGetMsgListAfter[] =
    "SELECT _ID,TITLE,MSG,MAP1,MAP2,MAP3,MSG_CODE,MSG_ID,COMMON_MSG_ID,MSG_TYPE,ATTACH_INFO,"
    "READ_YN,APP_LINK,ICON_NAME,EXP_DATE,REG_DATE,PUSH_IMG FROM ("
    "SELECT * FROM TBL_MSG WHERE (? IS NULL OR MSG_CODE = ?) AND CAST(MSG_ID AS INTEGER) > ? "
    "ORDER BY CAST(MSG_ID AS INTEGER) LIMIT ?) "
    "ORDER BY REG_DATE DESC,CAST(MSG_ID AS INTEGER) DESC";
inline constexpr char kGetMsgListOfGroup[] =
    "SELECT _ID,TITLE,MSG,MAP1,MAP2,MAP3,MSG_CODE,MSG_ID,COMMON_MSG_ID,MSG_TYPE,ATTACH_INFO,"
    "READ_YN,APP_LINK,ICON_NAME,EXP_DATE,REG_DATE,PUSH_IMG FROM TBL_MSG "
    "WHERE MSG_CODE = '%@' "
    "ORDER BY REG_DATE DESC,CAST(MSG_ID AS INTEGER) DESC LIMIT %d";
inline constexpr char kGetMsgListOfGroupBefore[] =
    "SELECT _ID,TITLE,MSG,MAP1,MAP2,MAP3,MSG_CODE,MSG_ID,COMMON_MSG_ID,MSG_TYPE,ATTACH_INFO,"
    "READ_YN,APP_LINK,ICON_NAME,EXP_DATE,REG_DATE,PUSH_IMG FROM TBL_MSG "
    "WHERE MSG_CODE = '%@' AND CAST(MSG_ID AS INTEGER) < %@ "
    "ORDER BY REG_DATE DESC,CAST(MSG_ID AS INTEGER) DESC LIMIT %d";
inline constexpr char kGetMsg[] =
    "SELECT TITLE,MSG,MAP1,MAP2,MAP3,MSG_CODE,MSG_ID,COMMON_MSG_ID,MSG_TYPE,ATTACH_INFO,READ_YN,"
    "EXP_DATE,REG_DATE,APP_LINK,PUSH_IMG FROM TBL_MSG %@";
inline constexpr char kIsMsg[] = "SELECT _ID FROM TBL_MSG %@";
// Intake's duplicate check ("WHERE MSG_ID = '%@'") with the id bound, kept compiled.
inline constexpr char kMsgIdBound[] = "WHERE MSG_ID = ?";
// How callers ask for the newest message id. A fixed text: its statement is kept.
inline constexpr char kNewestMsgIdCondition[] = "ORDER BY CAST(MSG_ID AS INTEGER) DESC LIMIT 1";
inline constexpr char kGetMsgId[] = "SELECT MSG_ID FROM TBL_MSG %@";
inline constexpr char kGetMsgCount[] = "SELECT SUM(_ID) FROM TBL_MSG %@";
inline constexpr char kGetAllNewMsgCntMsg[] = "SELECT COUNT(_ID) FROM TBL_MSG WHERE READ_YN = 'N'";
inline constexpr char kGetMsgCodeListFromMsg[] = "SELECT MSG_CODE FROM TBL_MSG %@";
inline constexpr char kGetMinMsgCode[] =
    "SELECT MSG_CODE FROM TBL_MSG ORDER BY CAST(MSG_CODE AS INTEGER) LIMIT 1";
inline constexpr char kSetMsgReadY[] = "UPDATE TBL_MSG SET READ_YN = 'Y' WHERE MSG_ID IN (%@)";
inline constexpr char kSetMsgReadYWithCommonMsgId[] =
    "UPDATE TBL_MSG SET READ_YN = 'Y' WHERE COMMON_MSG_ID = '%@'";
inline constexpr char kDeleteMsg[] = "DELETE FROM TBL_MSG %@";

// --- log lines ---------------------------------------------------------------
inline constexpr char kLogAlterMsgGrpTable[] = "Database alterMsgGrpTable %d -> %ld";
inline constexpr char kFailInit[] = "PMS Exception at ChatDatabase init : %@";
inline constexpr char kFailSetDB[] = "PMS Exception at ChatDatabase setDB : %@";
inline constexpr char kFailInitDB[] = "PMS Exception at ChatDatabase initDB : %@";
inline constexpr char kFailGetAllNewMsgCntMsgGrp[] =
    "PMS Exception at ChatDatabase getAllNewMsgCntMsgGrp : %@";
inline constexpr char kFailSyncMsgGrpNewMsgCntFromMsg[] =
    "PMS Exception at ChatDatabase syncMsgGrpNewMsgCntFromMsg : %@";
inline constexpr char kFailAddMsgGrp[] = "PMS Exception at ChatDatabase addMsgGrp : %@";
inline constexpr char kFailUpdateMsgGrp[] = "PMS Exception at ChatDatabase updateMsgGrp : %@";
inline constexpr char kFailUpdateToZeroMsgGrp[] = "PMS Exception at ChatDatabase updateToZeroMsgGrp : %@";
inline constexpr char kFailGetMsgGrp[] = "PMS Exception at ChatDatabase getMsgGrp : %@";
inline constexpr char kFailGetColumnMsgGrpList[] = "PMS Exception at ChatDatabase getColumnMsgGrpList : %@";
inline constexpr char kFailAddMsgGrpList[] = "PMS Exception at ChatDatabase addMsgGrpList : %@";
inline constexpr char kFailGetMsgGrpList[] = "PMS Exception at ChatDatabase getMsgGrpList : %@";
inline constexpr char kFailGetMsgCodeListFromMsgGrp[] =
    "PMS Exception at ChatDatabase getMsgCodeListFromMsgGrp : %@";
inline constexpr char kFailDeleteChat[] = "PMS Exception at ChatDatabase deleteChat : %@";
inline constexpr char kFailAddMsg[] = "PMS Exception at ChatDatabase addMsg : %@";
inline constexpr char kFailGetMsgList[] = "PMS Exception at ChatDatabase getMsgList : %@";
inline constexpr char kFailGetMsgListHaveNewMsgCnt[] =
    "PMS Exception at ChatDatabase getMsgListHaveNewMsgCnt : %@";
inline constexpr char kFailGetMsg[] = "PMS Exception at ChatDatabase getMsg : %@";
inline constexpr char kFailGetMsgCount[] = "PMS Exception at ChatDatabase getMsgCount : %@";
inline constexpr char kFailSetMsgReadY[] = "PMS Exception at ChatDatabase setMsgReadY : %@";
inline constexpr char kFailSetMsgReadYWithCommonMsgId[] =
    "PMS Exception at ChatDatabase setMsgReadYWithCommonMsgId : %@";
inline constexpr char kFailDeleteMsg[] = "PMS Exception at ChatDatabase deleteMsg : %@";
inline constexpr char kFailGetMinMsgCode[] = "PMS Exception at ChatDatabase getMinMsgCode : %@";
// The batch operation is this store's own; its line follows the same pattern.
inline constexpr char kFailTransaction[] = "PMS Exception at ChatDatabase transaction : %@";

}  // namespace norva::pms::store
