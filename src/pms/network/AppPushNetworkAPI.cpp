/*
 * Turns each push-server operation into a request for the inherited addNetworkQueue: endpoint,
 * JSON body, API identifier, cipher mode and the caller's object. The endpoint is a path template
 * filled with the base URL read at construction. The body is a fixed template filled by fillFormat
 * in argument order. Caller texts are passed through jsonEscape, while user data is serialised by
 * objectToJSON and pasted in unquoted. Every method runs inside guarded(), so an exception while
 * building or queueing is logged under that operation's line and is not rethrown.
 */
#include "pms/network/AppPushNetworkAPI.h"

#include "base/Guard.h"
#include "platform/DateFormat.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/network/JsonTemplate.h"
#include "pms/network/PushApi.h"

namespace norva::pms {
namespace {
// The Info key that holds the API base URL; it is read once, in the constructor.
constexpr char kApiUrlKey[] = "PMSApiUrl";

// Log formats for exceptions caught by guarded(), one per operation; setClickMsg reuses the
// read-message line.
constexpr char kInitFailure[] = "PMS Exception at AppPushNetworkUtility init : %@";
constexpr char kDeviceCertFailure[] = "PMS Exception at AppPushNetworkUtility deviceCert : %@";
constexpr char kGetMsgFailure[] = "PMS Exception at AppPushNetworkUtility getMsg : %@";
constexpr char kGetNewMessageFailure[] = "PMS Exception at AppPushNetworkUtility getNewMessage : %@";
constexpr char kSetReadMsgFailure[] = "PMS Exception at AppPushNetworkUtility setReadMsg : %@";
constexpr char kSetConfigFailure[] = "PMS Exception at AppPushNetworkUtility setConfig : %@";
constexpr char kGetConfigFailure[] = "PMS Exception at AppPushNetworkUtility getConfig : %@";
constexpr char kLoginFailure[] = "PMS Exception at AppPushNetworkUtility login : %@";
constexpr char kLogoutFailure[] = "PMS Exception at AppPushNetworkUtility logout : %@";

// Path templates; url() fills the single placeholder with apiUrl_, so an empty base leaves only
// the path.
constexpr char kDeviceCertPath[] = "%@/deviceCert.m";
constexpr char kGetMsgPath[] = "%@/getMsg.m";
constexpr char kNewMsgPath[] = "%@/newMsg.m";
constexpr char kReadMsgPath[] = "%@/readMsg.m";
constexpr char kClickMsgPath[] = "%@/clickMsg.m";
constexpr char kSetConfigPath[] = "%@/setConfig.m";
constexpr char kGetConfigPath[] = "%@/getConfig.m";
constexpr char kLoginPath[] = "%@/loginPms.m";
constexpr char kLogoutPath[] = "%@/logoutPms.m";

// Body templates. String values sit inside quotes and are escaped first; the userData placeholder
// takes raw JSON text without quotes.
constexpr char kDeviceCertBody[] =
    "{\"os\":\"I\",\"custId\":\"%@\",\"pushToken\":\"%@\",\"osVer\":\"%@\",\"appVer\":\"%@\",\"device\":\"%@\","
    "\"uuid\":\"%@\",\"appKey\":\"%@\"}";
constexpr char kDeviceCertUserDataBody[] =
    "{\"os\":\"I\",\"custId\":\"%@\",\"pushToken\":\"%@\",\"osVer\":\"%@\",\"appVer\":\"%@\",\"device\":\"%@\","
    "\"uuid\":\"%@\",\"appKey\":\"%@\",\"userData\":%@}";
constexpr char kNewMsgBody[] =
    "{\"type\":\"%@\",\"reqUserMsgId\":\"%@\",\"msgGrpCd\":\"%@\",\"pageInfo\":{\"page\":\"%d\",\"row\":\"%d\"}}";
// Item templates end with a comma that withoutLastComma trims. For example, ids a and b give the
// items "a","b", which becomes {"userMsgIds":["a","b"]}.
constexpr char kReadMsgBody[] = "{\"userMsgIds\":[%@]}";
constexpr char kReadMsgItem[] = "\"%@\",";
constexpr char kReadPushMsgBody[] = "{\"reads\":[{\"msgId\":\"%@\",\"workday\":\"%@\"}]}";
constexpr char kClickMsgBody[] = "{\"clicks\":[%@]}";
constexpr char kClickMsgItem[] = "{\"msgId\":\"%@\",\"linkSeq\":\"%@\",\"msgPushType\":\"%@\",\"workday\":\"%@\"},";
constexpr char kSetConfigBody[] =
    "{\"msgFlag\":\"%@\",\"notiFlag\":\"%@\",\"mktFlag\":\"%@\",\"infoFlag\":\"%@\",\"loginState\":\"%@\"}";
constexpr char kGetConfigBody[] = "{}";
constexpr char kCustIdBody[] = "{\"custId\":\"%@\"}";
constexpr char kCustIdUserDataBody[] = "{\"custId\":\"%@\",\"userData\":%@}";

// Fallbacks used by getNewMsg when the caller passes no value.
constexpr char kDefaultCourse[] = "N";
constexpr char kNoId[] = "-1";
constexpr char kFlagYes[] = "Y";
constexpr char kFlagNo[] = "N";
constexpr char kWorkdayFormat[] = "yyyyMMddHHmmss";

// Maps a flag to the protocol's Y/N text.
std::string_view flag(bool on) { return on ? kFlagYes : kFlagNo; }

// The list items joined, without the comma that ends the last one.
std::string withoutLastComma(std::string items) {
  // Only one trailing comma is removed; empty text stays empty, which yields an empty JSON array.
  if (!items.empty() && items.back() == ',') items.pop_back();
  return items;
}
}  // namespace

AppPushNetworkAPI::AppPushNetworkAPI(Env& env, const AppPushSecureDataUtil& secure, TransportOptions options)
    : AppPushNetworkUtility(env, secure, options) {
  // If reading throws, guarded logs it and apiUrl_ stays empty; construction still succeeds.
  guarded(env_.log, kInitFailure, [&] { apiUrl_ = env_.info.string(kApiUrlKey); });
}

// With apiUrl_ "B", kGetMsgPath gives "B/getMsg.m".
std::string AppPushNetworkAPI::url(std::string_view pathFormat) const { return fillFormat(pathFormat, {apiUrl_}); }

std::optional<std::string> AppPushNetworkAPI::userDataJson(const std::optional<Value>& userData) {
  // No user data means no member. objectToJSON returns empty text when serialising throws, so that
  // case is treated the same way.
  if (!userData) return std::nullopt;
  std::string text = objectToJSON(*userData);
  // Pasting empty text after "userData": would break the body; leave the member out.
  if (text.empty()) return std::nullopt;
  return text;
}

void AppPushNetworkAPI::deviceCert(std::string_view custId, std::string_view pushToken, std::string_view osVersion,
                                   std::string_view appVersion, std::string_view device, std::string_view uuid,
                                   std::string_view appKey, const std::optional<Value>& userData) {
  guarded(env_.log, kDeviceCertFailure, [&] {
    // Chooses the template with or without the userData member; the seven escaped fields are the
    // same in both. The request has no object, and the certification tag makes addNetworkQueue
    // send it past the queue.
    const auto data = userDataJson(userData);
    const std::string body =
        data ? fillFormat(kDeviceCertUserDataBody, {jsonEscape(custId), jsonEscape(pushToken), jsonEscape(osVersion),
                                                    jsonEscape(appVersion), jsonEscape(device), jsonEscape(uuid),
                                                    jsonEscape(appKey), *data})
             : fillFormat(kDeviceCertBody, {jsonEscape(custId), jsonEscape(pushToken), jsonEscape(osVersion),
                                            jsonEscape(appVersion), jsonEscape(device), jsonEscape(uuid),
                                            jsonEscape(appKey)});
    addNetworkQueue(url(kDeviceCertPath), body, api::kMethodPost, api::kDeviceCert, kUncipherMode, std::nullopt);
  });
}

void AppPushNetworkAPI::getMsg(std::string_view body) {
  guarded(env_.log, kGetMsgFailure, [&] {
    // The body is sent exactly as given; nothing is escaped here.
    addNetworkQueue(url(kGetMsgPath), body, api::kMethodPost, api::kGetMessage, kCipherMode, std::nullopt);
  });
}

void AppPushNetworkAPI::getNewMsg(std::optional<std::string_view> msgId, std::optional<std::string_view> groupCode,
                                  std::optional<std::string_view> courseType, int pageNum, int rowNum,
                                  std::optional<Value> object) {
  guarded(env_.log, kGetNewMessageFailure, [&] {
    // For example, no course, id or group with page 2 and row 20 gives type "N", reqUserMsgId
    // "-1", msgGrpCd "-1", page "2" and row "20".
    const std::string body =
        fillFormat(kNewMsgBody, {jsonEscape(courseType.value_or(kDefaultCourse)), jsonEscape(msgId.value_or(kNoId)),
                                 jsonEscape(groupCode.value_or(kNoId)), std::to_string(pageNum),
                                 std::to_string(rowNum)});
    addNetworkQueue(url(kNewMsgPath), body, api::kMethodPost, api::kNewMessage, kCipherMode, std::move(object));
  });
}

void AppPushNetworkAPI::setReadMsg(const std::optional<std::vector<std::string>>& userMsgIds,
                                   std::optional<Value> object) {
  guarded(env_.log, kSetReadMsgFailure, [&] {
    // No list means no request. An empty list still sends a request with an empty id array, unlike
    // setClickMsg.
    if (!userMsgIds) return;
    std::string items;
    for (const auto& id : *userMsgIds) items += fillFormat(kReadMsgItem, {jsonEscape(id)});
    const std::string body = fillFormat(kReadMsgBody, {withoutLastComma(std::move(items))});
    addNetworkQueue(url(kReadMsgPath), body, api::kMethodPost, api::kReadMessage, kCipherMode, std::move(object));
  });
}

void AppPushNetworkAPI::setReadMsgForPushMsgId(std::optional<std::string_view> pushMsgId,
                                               std::optional<Value> object) {
  guarded(env_.log, kSetReadMsgFailure, [&] {
    if (!pushMsgId) return;
    // The workday is the clock's current time in kWorkdayFormat.
    const std::string body =
        fillFormat(kReadPushMsgBody, {jsonEscape(*pushMsgId), jsonEscape(formatNow(env_.clock, kWorkdayFormat))});
    addNetworkQueue(url(kReadMsgPath), body, api::kMethodPost, api::kReadMessage, kCipherMode, std::move(object));
  });
}

void AppPushNetworkAPI::setClickMsg(const std::optional<std::vector<ClickReport>>& clicks,
                                    std::optional<Value> object) {
  // The protocol names no failure line of its own for clicks; it shares the read report's.
  guarded(env_.log, kSetReadMsgFailure, [&] {
    // Both a missing list and an empty list send nothing.
    if (!clicks || clicks->empty()) return;
    std::string items;
    for (const auto& click : *clicks) {
      // Each click becomes one object item, with all four fields escaped.
      items += fillFormat(kClickMsgItem, {jsonEscape(click.msgId), jsonEscape(click.linkSeq),
                                          jsonEscape(click.msgPushType), jsonEscape(click.workday)});
    }
    const std::string body = fillFormat(kClickMsgBody, {withoutLastComma(std::move(items))});
    addNetworkQueue(url(kClickMsgPath), body, api::kMethodPost, api::kClickMessage, kCipherMode, std::move(object));
  });
}

void AppPushNetworkAPI::setConfig(bool notiFlag, bool msgFlag, bool mktFlag, bool infoFlag,
                                  std::optional<Value> object) {
  guarded(env_.log, kSetConfigFailure, [&] {
    // The login state is "Y" only when a user id is stored and non-empty. The arguments follow the
    // template's order (msg, noti, mkt, info), which differs from the parameter order.
    const auto userId = env_.preferences.getString(keys::kUserId);
    const bool loggedIn = userId && !userId->empty();
    const std::string body =
        fillFormat(kSetConfigBody, {flag(msgFlag), flag(notiFlag), flag(mktFlag), flag(infoFlag), flag(loggedIn)});
    addNetworkQueue(url(kSetConfigPath), body, api::kMethodPost, api::kSetConfig, kCipherMode, std::move(object));
  });
}

void AppPushNetworkAPI::getConfig() {
  guarded(env_.log, kGetConfigFailure, [&] {
    // Always the empty-object body, sent without a caller object.
    addNetworkQueue(url(kGetConfigPath), kGetConfigBody, api::kMethodPost, api::kGetConfig, kCipherMode,
                    std::nullopt);
  });
}

void AppPushNetworkAPI::login(std::string_view custId, const std::optional<Value>& userData) {
  guarded(env_.log, kLoginFailure, [&] {
    const auto data = userDataJson(userData);
    // The same user-data rule as deviceCert: the member is present only when the JSON text is
    // non-empty.
    const std::string body = data ? fillFormat(kCustIdUserDataBody, {jsonEscape(custId), *data})
                                  : fillFormat(kCustIdBody, {jsonEscape(custId)});
    addNetworkQueue(url(kLoginPath), body, api::kMethodPost, api::kLogin, kCipherMode, std::nullopt);
  });
}

void AppPushNetworkAPI::logout(std::string_view custId) {
  guarded(env_.log, kLogoutFailure, [&] {
    // The same custId body as login, never with user data.
    addNetworkQueue(url(kLogoutPath), fillFormat(kCustIdBody, {jsonEscape(custId)}), api::kMethodPost, api::kLogout,
                    kCipherMode, std::nullopt);
  });
}

}  // namespace norva::pms
