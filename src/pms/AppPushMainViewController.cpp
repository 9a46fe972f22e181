/*
 * Drives the push client's exchanges with its server: certification, login and logout, the four
 * notification flags, paged message fetches and the application's own list requests. Each request
 * is preceded by expect(), which counts open requests per API name and registers for its outcome
 * notification; onOutcome routes each outcome to the matching onResponseFor handler and drops the
 * registration after the last answer. isCert_ moves from certifying to certified or not certified
 * as answers arrive, and it decides whether flag changes are sent. The client's own "P" fetches
 * are paged through older_ and a catch-up note in the preferences, the "N" fetches through
 * lastNewerFrom_ and newerPages_. Storing pages and read and click reporting are handed to intake_
 * and reports_.
 */
#include "pms/AppPushMainViewController.h"

#include "base/Guard.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "pms/AppPushAnswer.h"
#include "platform/DateFormat.h"
#include "pms/NewUuid.h"
#include "pms/PMSUdManager.h"
#include "pms/PushNotificationNames.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/AppPushDatabaseText.h"
#include "pms/database/MessageColumns.h"
#include "pms/database/SqlText.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/network/JsonTemplate.h"
#include "pms/network/PushApi.h"
#include "pms/secure/PercentEncoding.h"
#include "pms/secure/TextEncoding.h"

#include <algorithm>
#include <climits>

namespace norva::pms {
namespace {

// Failure lines, one per operation.
constexpr char kFailDeviceCert[] = "PMS Exception at AppPushMainViewController deviceCert : %@";
constexpr char kFailStartCert[] = "PMS Exception at AppPushMainViewController startCert : %@";
constexpr char kFailReDeviceCert[] = "PMS Exception at AppPushMainViewController reDeviceCert : %@";
constexpr char kFailLogin[] = "PMS Exception at AppPushMainViewController login : %@";
constexpr char kFailStartLogin[] = "PMS Exception at AppPushMainViewController startLogin : %@";
constexpr char kFailLogout[] = "PMS Exception at AppPushMainViewController logout : %@";
constexpr char kFailStartLogout[] = "PMS Exception at AppPushMainViewController startLogout : %@";
constexpr char kFailSetNotiFlag[] = "PMS Exception at AppPushMainViewController setNotiFlag : %@";
constexpr char kFailSetMsgFlag[] = "PMS Exception at AppPushMainViewController setMsgFlag : %@";
constexpr char kFailSetMktFlag[] = "PMS Exception at AppPushMainViewController setMktFlag : %@";
constexpr char kFailSetInfoFlag[] = "PMS Exception at AppPushMainViewController setInfoFlag : %@";
constexpr char kFailSetFlags[] = "PMS Exception at AppPushMainViewController setNotiFlagMsgFlagMktFlagInfoFlag : %@";
constexpr char kFailSetMsgStatusByApp[] = "PMS Exception at AppPushMainViewController setMsgStatusByApp : %@";
constexpr char kFailSetMsgStatus[] = "PMS Exception at AppPushMainViewController setMsgStatus : %@";
constexpr char kFailLoadNewMsg[] = "PMS Exception at AppPushMainViewController loadNewMsg : %@";
constexpr char kFailLoadNewMsgFromView[] = "PMS Exception at AppPushMainViewController loadNewMsgFromView : %@";
constexpr char kFailGetNewMsg[] = "PMS Exception at AppPushMainViewController getNewMsg : %@";
constexpr char kFailNewMsg[] = "PMS Exception at AppPushMainViewController newMsg : %@";
constexpr char kFailRequestMsg[] = "PMS Exception at AppPushMainViewController requestMsg : %@";
constexpr char kFailRequestMsgList[] = "PMS Exception at AppPushMainViewController requestMsgList : %@";
constexpr char kFailRequestGrpList[] = "PMS Exception at AppPushMainViewController requestGrpList : %@";
constexpr char kFailNewMsgByApp[] = "PMS Exception at AppPushMainViewController newMsgByApp : %@";
constexpr char kFailGetMsgList[] = "PMS Exception at AppPushMainViewController getMsgList : %@";
constexpr char kFailGetGrpList[] = "PMS Exception at AppPushMainViewController getGrpList : %@";
constexpr char kFailNotiUnReadMessage[] = "PMS Exception at AppPushMainViewController notiUnReadMessage : %@";
constexpr char kFailFindUnReadMessage[] = "PMS Exception at AppPushMainViewController findUnReadMessage : %@";
constexpr char kFailGetDeviceInfo[] = "PMS Exception at AppPushMainViewController getDeviceInfo : %@";
constexpr char kFailOnDeviceCert[] = "PMS Exception at AppPushMainViewController onResponseForDeviceCert : %@";
constexpr char kFailOnNewMsg[] = "PMS Exception at AppPushMainViewController onResponseForNewMsg : %@";
constexpr char kFailOnNewMsgByApp[] = "PMS Exception at AppPushMainViewController onResponseForNewMsgByApp : %@";
constexpr char kFailOnGetMsg[] = "PMS Exception at AppPushMainViewController onResponseForGetMsg : %@";
constexpr char kFailOnConfig[] = "PMS Exception at AppPushMainViewController onResponseForConfig : %@";
constexpr char kFailOnLogin[] = "PMS Exception at AppPushMainViewController onResponseForLogin : %@";
constexpr char kFailOnLogout[] = "PMS Exception at AppPushMainViewController onResponseForLogout : %@";
constexpr char kFailSetClickMsgByApp[] = "PMS Exception at AppPushMainViewController setClickMsgByApp : %@";
constexpr char kFailShowMainView[] = "PMS Exception at AppPushMainViewController showMainView : %@";
constexpr char kFailPressShow[] = "PMS Exception at AppPushMainViewController pressShow : %@";
constexpr char kFailCertProcess[] = "PMS Exception at AppPushMainViewController certProcess : %@";
constexpr char kFailPressClose[] = "PMS Exception at AppPushMainViewController pressClose : %@";

// Codes and texts of the protocol.
constexpr char kCourseOlder[] = "P";
// The course newMsg uses when it is given none; "P" pages toward older messages.
constexpr char kCourseNewer[] = "N";
// newMsgByApp accepts this as another spelling of the older way and sends it as "P".
constexpr char kWayOlderNumber[] = "2";
// Stands for "no id" in the application's request objects and, in the catch-up note, for "from the
// newest message".
constexpr char kNoId[] = "-1";
constexpr char kReqMsg[] = "REQ_MSG";
constexpr char kReqGrp[] = "REQ_GRP";
constexpr char kMsgsKey[] = "msgs";
constexpr char kOsFormat[] = "%@ %@";
constexpr char kAppKeyInfo[] = "PMSAppKey";
// Body of a single-message request; the id is JSON-escaped before it is filled in, so a quote in
// it cannot end the text early.
constexpr char kGetMsgBody[] = "{\"msgId\":\"%@\"}";
// Progress text certProcess shows while a certification is under way; the next one is shown when
// no UUID is stored yet.
constexpr char kProgressCertifying[] = "인증 중...";
constexpr char kProgressNotReady[] = "인증 준비가 되어있지 않습니다.";

// Our own lines: where a fetch stops before the server said it is done, and input
// the client will not pass on.
constexpr char kLogOlderNoProgress[] = "PMS newMsg P : page %@ brought nothing older, the fetch stops";
constexpr char kLogNewerNoProgress[] = "PMS newMsg N : a full page brought nothing newer, the fetch stops";
// Filled with the course and then the number of pages asked for.
constexpr char kLogPageCap[] = "PMS newMsg %@ : %@ pages asked, the rest comes with the next fetch";
constexpr char kLogFetchStops[] = "PMS newMsg %@ : the fetch stops, the store did not take the page";
// Filled with the id the note names, "-1" included.
constexpr char kLogResume[] = "PMS newMsg P : going on with the older messages below %@";
constexpr char kLogOlderBusy[] = "PMS newMsg P : older messages are on their way already";
// The catch-up's note in the preferences is flushed after this many pages, but
// not more often than every kCatchUpFlushInterval: a fast catch-up (hundreds of
// pages a second) then pays for a few flushes instead of one every ten pages, and
// a crash costs at most that much of fetching again.
constexpr int kCatchUpFlushPages = 10;
// Both limits must be met: ten progressing pages within 100 ms do not flush, and the first
// progressing page once 250 ms have passed since the last flush does.
constexpr auto kCatchUpFlushInterval = std::chrono::milliseconds(250);

// Members of the answers and of the request objects.
constexpr char kNotiFlag[] = "notiFlag";
constexpr char kMsgFlag[] = "msgFlag";
constexpr char kMktFlag[] = "mktFlag";
constexpr char kInfoFlag[] = "infoFlag";
constexpr char kEncKey[] = "encKey";
constexpr char kAppUserId[] = "appUserId";
constexpr char kNewMsgCnt[] = "newMsgCnt";
constexpr char kObjGrpCode[] = "grpCode";
constexpr char kObjMsgId[] = "msgId";
constexpr char kObjFirstMsgId[] = "argFirstMsgId";
constexpr char kObjPageToken[] = "pageToken";
constexpr char kObjMaxResult[] = "maxResult";
constexpr char kObjWay[] = "msgListWay";
constexpr char kObjReqType[] = "reqType";
// The number of members newMsgByApp writes; an answer's object of any other size is not treated as
// one of its requests.
constexpr std::size_t kRequestObjectEntries = 7;

// Configuration types of changeFlagStatus.
constexpr char kTypeNoti[] = "N";
constexpr char kTypeMsg[] = "M";
constexpr char kTypeMkt[] = "K";
constexpr char kTypeInfo[] = "I";
constexpr char kTypeAll[] = "A";

// Pairs a member of a server answer with the preference it is stored under.
struct FlagKey {
  const char* member;
  const char* preference;
};
constexpr FlagKey kFlags[] = {{kNotiFlag, keys::kNotiFlag},
                              {kMsgFlag, keys::kMsgFlag},
                              {kMktFlag, keys::kMktFlag},
                              {kInfoFlag, keys::kInfoFlag}};

// The integer value of a stored value: a number, or a text read as intValue.
long long integerOf(const std::optional<Value>& v) {
  // A missing value reads 0.
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<long long>();
  // Unsigned values above LLONG_MAX are held at LLONG_MAX instead of wrapping to a negative count.
  if (v->is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(v->get<std::uint64_t>(), LLONG_MAX));
  // Floats are cut toward zero, so 4.9 reads 4.
  if (v->is_number_float()) return static_cast<long long>(v->get<double>());
  // Texts go through int32Value, so "12abc" reads 12 and a huge text is held to the 32-bit limits.
  if (v->is_string()) return int32Value(v->get<std::string>());
  // Anything else (null, a list, an object, a boolean) reads 0.
  return 0;
}

// A user message id as the integer it names: decimal digits with an optional
// minus sign and nothing else; none for any other text (and for "-1", which names
// no message).
std::optional<std::int64_t> decimalId(std::string_view text) {
  // "-1" is the protocol's "no id", so it never becomes a message id of its own.
  if (text == "-1") return std::nullopt;
  return parseNumber<std::int64_t>(text);
}

// The lowest user message id of a page; none when it names none.
std::optional<std::int64_t> lowestIdOf(const std::optional<Value>& msgs) {
  // Stays none for a missing page, a page that is not a list, or one where no entry carries a
  // decimal id.
  std::optional<std::int64_t> lowest;
  if (!msgs || !msgs->is_array()) return lowest;
  for (const auto& m : *msgs) {
    // Entries that are not objects, or lack the member, are skipped rather than ending the scan.
    const auto id = m.is_object() ? memberText(m, kMemberUserMsgId) : std::nullopt;
    // Example: ids "105", "abc" and "98" give 98; "abc" and "-1" alone give none.
    if (auto v = id ? decimalId(*id) : std::nullopt; v && (!lowest || *v < *lowest)) lowest = v;
  }
  return lowest;
}

}  // namespace

// intake_ and reports_ share the controller's store; reports_ gets callbacks so it can register
// its own outcomes, post work to the loop, refresh the unread summary and pass read answers on.
AppPushMainViewController::AppPushMainViewController(Env& env, AppPushNetworkAPI& network,
                                                     AppPushDatabase& database, PMSUdManager& identity,
                                                     AppPushMainDelegate* delegate)
    : env_(env),
      network_(network),
      database_(database),
      identity_(identity),
      delegate_(delegate),
      intake_(database, env.clock, env.log),
      reports_(env.preferences, env.clock, env.log, network, database,
               {.expect = [this](const char* api) { expect(api); },
                .onLoop = [this](std::function<void()> task) { onLoop(std::move(task)); },
                .unreadChanged = [this] { resetMsgCnt(); },
                .readAnswered = [this](const Opt& code) {
                  // The delegate is optional here as everywhere; without one the read answer is
                  // dropped.
                  if (delegate_) delegate_->readMsgPMS(code);
                }}) {
  // Observed from the start, not only once the box was shown: a session that ends
  // before anyone opened the box must still be certified again, or the transport
  // would hold its queue for good.
  env_.notifications.addObserver(
      api::kReDeviceCertNotification, [this](const Notification&) { reDeviceCert(); }, this);
}

// The alive flag is cleared first, so tasks already posted through onLoop find it false and return
// without touching this object.
AppPushMainViewController::~AppPushMainViewController() {
  *alive_ = false;
  env_.notifications.removeObserver(this);
}

void AppPushMainViewController::onLoop(std::function<void()> task) {
  // The task holds only a weak reference, so it cannot keep the flag alive past the controller.
  std::weak_ptr<bool> alive = alive_;
  // Counted until the task runs, so busy() reports work still waiting on the loop.
  ++postedTasks_;
  env_.loop.post([this, alive, task = std::move(task)] {
    auto a = alive.lock();
    // A task whose controller is gone returns before touching postedTasks_ or any member.
    if (!a || !*a) return;
    --postedTasks_;
    task();
  });
}

// True while any posted task has not yet run or any API still has a request without its outcome.
bool AppPushMainViewController::busy() const {
  if (postedTasks_ > 0) return true;
  for (const auto& [name, count] : outstanding_)
    if (count > 0) return true;
  return false;
}

// --- pairing requests and answers ------------------------------------------------------

void AppPushMainViewController::expect(const char* apiName) {
  // operator[] starts a new name at zero; the observer is added only on the step from 0 to 1, so
  // one registration serves every open request of that name.
  int& count = outstanding_[apiName];
  if (count++ == 0) {
    env_.notifications.addObserver(apiName, [this](const Notification& n) { onOutcome(n); }, this);
  }
}

void AppPushMainViewController::onOutcome(const Notification& n) {
  // Each request ends in exactly one outcome; the registration goes when the last
  // request of the identifier has had its answer.
  auto it = outstanding_.find(n.name);
  // An outcome for a name with no open request is ignored, so a stray or repeated notification
  // reaches no handler.
  if (it == outstanding_.end() || it->second <= 0) return;
  // The registration ends with the last open request; a later request of that name registers again
  // through expect().
  if (--it->second == 0) env_.notifications.removeObserver(this, n.name);

  // Requests of one identifier may be answered out of order (a held request is
  // sent again after re-certification), so the answer's own object says which
  // handler it belongs to.
  if (n.name == api::kDeviceCert) {
    onResponseForDeviceCert(n.userInfo);
  } else if (n.name == api::kNewMessage) {
    // The client's own fetches send the course text as their object and the application's send a
    // request object, which is how the two kinds of answer are told apart.
    if (n.object && n.object->is_object()) {
      onResponseForNewMsgByApp(n.object, n.userInfo);
    } else {
      onResponseForNewMsg(n.object, n.userInfo);
    }
  } else if (n.name == api::kGetMessage) {
    onResponseForGetMsg(n.userInfo);
  } else if (n.name == api::kSetConfig) {
    onResponseForConfig(n.object, n.userInfo);
  } else if (n.name == api::kLogin) {
    onResponseForLogin(n.userInfo);
  } else if (n.name == api::kLogout) {
    onResponseForLogout(n.userInfo);
  } else if (n.name == api::kReadMessage) {
    reports_.onResponseForReadMsg(n.object, n.userInfo);
  } else if (n.name == api::kClickMessage) {
    reports_.onResponseForClickMsg(n.userInfo);
  }
}

// --- certification ---------------------------------------------------------------------

void AppPushMainViewController::deviceCert(const std::optional<Value>& userData) {
  // Certification is only posted here; startCert runs on the loop with its own copy of userData.
  guarded(env_.log, kFailDeviceCert, [&] { onLoop([this, userData] { startCert(userData); }); });
}

void AppPushMainViewController::startCert(const std::optional<Value>& userData) {
  guarded(env_.log, kFailStartCert, [&] {
    // The message box goes back to its first screen before certification starts.
    if (screen_) screen_->popToRoot();
    auto uuid = identity_.getUUID();
    // A UUID is made and saved only when none is stored; it is read back so the request carries
    // what the identity store holds.
    if (!uuid) {
      identity_.saveUUID(newUuidText());
      uuid = identity_.getUUID();
    }
    const std::string appVersion = env_.info.shortVersion();
    const std::string appKey = env_.info.string(kAppKeyInfo);
    const std::string os = fillFormat(kOsFormat, {env_.device.systemName(), env_.device.systemVersion()});
    const std::string model = getDeviceInfo();
    const std::string token = identity_.getPushToken();
    const auto userId = env_.preferences.getString(keys::kUserId);

    // The old network key goes before the request; a successful answer writes the new one from its
    // encKey member.
    env_.preferences.remove(keys::kNetworkKey);
    isCert_ = kCertifying;
    // Registered before the request is sent, so its outcome cannot arrive unobserved.
    expect(api::kDeviceCert);
    // userData goes along only when a user id is stored; with none, an empty id and no user data
    // are sent.
    network_.deviceCert(userId.value_or(""), token, os, appVersion, model, uuid.value_or(""), appKey,
                        userId ? userData : std::nullopt);
    (void)env_.preferences.synchronize();
  });
}

void AppPushMainViewController::reDeviceCert() {
  guarded(env_.log, kFailReDeviceCert, [&] {
    // Only a certified client starts again; while certifying or not certified the notification
    // changes nothing.
    if (isCert_ != kCertified) return;
    isCert_ = kNotCertified;
    startCert(std::nullopt);
  });
}

void AppPushMainViewController::onResponseForDeviceCert(const std::optional<Value>& userInfo) {
  AppPushAnswer a = readAnswer(userInfo);
  // On a failed answer the delegate gets the answer's own code, which may be none when the answer
  // had no code.
  if (!a.success) {
    isCert_ = kNotCertified;
    if (delegate_) delegate_->authorize(a.code);
    return;
  }
  // When guarded yields its default false, the answer counts as not taken in, and the client stays
  // not certified and reports "902" below.
  const bool ok = guarded(env_.log, kFailOnDeviceCert, false, [&] {
    const Value& answer = *a.json;
    auto asValue = [](const std::optional<std::string>& s) { return s ? std::optional<Value>(*s) : std::nullopt; };
    env_.preferences.setOptional(keys::kNetworkKey, asValue(memberText(answer, kEncKey)));
    env_.preferences.setOptional(keys::kAppUserId, asValue(memberText(answer, kAppUserId)));
    // newMsgCnt is kept as whatever value the server sent; integerOf reads it later as a number or
    // as text, and a missing or null member leaves none.
    auto count = answer.find(kNewMsgCnt);
    env_.preferences.setOptional(keys::kNewMsgCount,
                                 count == answer.end() || count->is_null() ? std::nullopt : std::optional<Value>(*count));
    // Only explicit on or off values change a flag here; anything else leaves the stored flag as
    // it was.
    storeFlags(answer, true);
    (void)env_.preferences.synchronize();
    // Certified only once the answer is taken in whole: a failure on the way is
    // reported as "902", and the client must not act certified behind that.
    isCert_ = kCertified;
    // With true, the server's newMsgCnt is added to the local unread count for this one summary.
    notiUnReadMessage(true);
    isReset_ = false;
    return true;
  });
  if (!ok) {
    isCert_ = kNotCertified;
    // The server's own code is replaced, so the host sees "902" whenever the answer was not taken
    // in.
    if (delegate_) delegate_->authorize(kCodeNoAnswer);
    return;
  }
  if (delegate_) delegate_->authorize(a.code);
  guarded(env_.log, kFailOnDeviceCert, [&] {
    if (screen_) {
      screen_->loadProcess();
      screen_->removeProgress();
    }
    // The fetch below counts its pages from 1 again.
    currentPageNum_ = 1;
    // Whether any message is stored: the first row answers it, where the sum of
    // every row id would read the whole table.
    if (database_.isMsg()) {
      // With messages stored, newer ones are fetched after the highest stored id (course none
      // means "N"); with none stored, an older fetch from the newest message begins, which newMsg
      // treats as a catch-up.
      getNewMsg(highestStoredMsgId(), std::nullopt, std::nullopt);
    } else {
      getNewMsg(std::nullopt, std::nullopt, kCourseOlder);
    }
  });
  // Reached only when certification was taken in; the early returns above skip these checks.
  checkReadMsg();
  checkClickMsg();
}

// With onlyYesOrNo false, any member that is not on, missing included, stores off; with true, only
// explicit on or off values are written.
void AppPushMainViewController::storeFlags(const Value& answer, bool onlyYesOrNo) {
  for (const auto& f : kFlags) {
    const auto value = memberText(answer, f.member);
    // Compared as text, so a flag sent as a number or boolean never counts as on.
    if (value == std::string(kFlagOn)) {
      env_.preferences.setString(f.preference, kFlagOn);
    } else if (!onlyYesOrNo || value == std::string(kFlagOff)) {
      env_.preferences.setString(f.preference, kFlagOff);
    }
  }
}

// --- login and logout ------------------------------------------------------------------

void AppPushMainViewController::login(const std::optional<Value>& userData) {
  // Posted to the loop like certification; startLogin sends with whatever user id is stored when
  // it runs.
  guarded(env_.log, kFailLogin, [&] { onLoop([this, userData] { startLogin(userData); }); });
}

void AppPushMainViewController::startLogin(const std::optional<Value>& userData) {
  guarded(env_.log, kFailStartLogin, [&] {
    expect(api::kLogin);
    // An empty id is sent when none is stored.
    network_.login(env_.preferences.getString(keys::kUserId).value_or(""), userData);
  });
}

void AppPushMainViewController::logout() {
  guarded(env_.log, kFailLogout, [&] { onLoop([this] { startLogout(); }); });
}

void AppPushMainViewController::startLogout() {
  guarded(env_.log, kFailStartLogout, [&] {
    expect(api::kLogout);
    network_.logout(env_.preferences.getString(keys::kUserId).value_or(""));
  });
}

void AppPushMainViewController::onResponseForLogin(const std::optional<Value>& userInfo) {
  AppPushAnswer a = readAnswer(userInfo);
  if (a.success) {
    // As with the certification answer: the state changes only when the whole
    // answer was taken in, so the host's "902" leaves it as it was.
    const int before = isCert_;
    const bool ok = guarded(env_.log, kFailOnLogin, false, [&] {
      storeFlags(*a.json, true);
      (void)env_.preferences.synchronize();
      isCert_ = kCertified;
      return true;
    });
    if (ok) {
      // A fresh "N" fetch from no id follows the login; isFirstNewMsg_ lets its first stored page
      // vibrate.
      isFirstNewMsg_ = true;
      currentPageNum_ = 1;
      newMsg(std::nullopt, std::nullopt, std::nullopt);
    } else {
      isCert_ = before;
      // The host is told "902" even though the server answered with success.
      a.code = kCodeNoAnswer;
    }
  }
  // Called whether the login succeeded or not, with whatever code applies.
  if (delegate_) delegate_->login(a.code);
}

void AppPushMainViewController::onResponseForLogout(const std::optional<Value>& userInfo) {
  AppPushAnswer a = readAnswer(userInfo);
  if (a.success) {
    const bool ok = guarded(env_.log, kFailOnLogout, false, [&] {
      // The user id is cleared and every stored message deleted, so the catch-up note, which
      // speaks of stored messages, is dropped as well.
      env_.preferences.setString(keys::kUserId, "");
      storeFlags(*a.json, true);
      database_.deleteAllData();
      forgetOlderCatchUp();
      (void)env_.preferences.synchronize();
      return true;
    });
    // As with login, a success that was not taken in is reported as "902".
    if (!ok) a.code = kCodeNoAnswer;
  }
  if (delegate_) delegate_->logout(a.code);
}

// --- flags -----------------------------------------------------------------------------

namespace {
// Flags are kept as the on or off texts, never as booleans.
void storeFlag(Preferences& p, const char* key, bool on) { p.setString(key, on ? kFlagOn : kFlagOff); }
}  // namespace

// Each single-flag setter stores and flushes its flag first; when certified the send is posted,
// otherwise onResponseForConfig runs at once with no answer and no object, which makes no delegate
// callback and only runs the report checks.
#define NORVA_FLAG_SETTER(NAME, LINE, KEY, TYPE)                  \
  void AppPushMainViewController::NAME(bool on) {                 \
    guarded(env_.log, LINE, [&] {                                 \
      storeFlag(env_.preferences, KEY, on);                       \
      (void)env_.preferences.synchronize();                       \
      changeFlagStatus_ = TYPE;                                   \
      if (isCert_ == kCertified) {                                \
        sendFlagsLater();                                         \
      } else {                                                    \
        onResponseForConfig(std::nullopt, std::nullopt);          \
      }                                                           \
    });                                                           \
  }
NORVA_FLAG_SETTER(setNotiFlag, kFailSetNotiFlag, keys::kNotiFlag, kTypeNoti)
NORVA_FLAG_SETTER(setMsgFlag, kFailSetMsgFlag, keys::kMsgFlag, kTypeMsg)
NORVA_FLAG_SETTER(setMktFlag, kFailSetMktFlag, keys::kMktFlag, kTypeMkt)
NORVA_FLAG_SETTER(setInfoFlag, kFailSetInfoFlag, keys::kInfoFlag, kTypeInfo)
#undef NORVA_FLAG_SETTER

void AppPushMainViewController::setNotiFlag(bool noti, bool msg, bool mkt, bool info) {
  // All four flags are stored before any request, and the type "A" asks for the callback that
  // carries all of them.
  guarded(env_.log, kFailSetFlags, [&] {
    storeFlag(env_.preferences, keys::kNotiFlag, noti);
    storeFlag(env_.preferences, keys::kMsgFlag, msg);
    storeFlag(env_.preferences, keys::kMktFlag, mkt);
    storeFlag(env_.preferences, keys::kInfoFlag, info);
    (void)env_.preferences.synchronize();
    changeFlagStatus_ = kTypeAll;
    if (isCert_ == kCertified) {
      sendFlagsLater();
    } else {
      onResponseForConfig(std::nullopt, std::nullopt);
    }
  });
}

// Sends through the loop rather than at once, so the setter returns before the request goes out.
void AppPushMainViewController::sendFlagsLater() {
  // The type travels with the task: two changes in a row each get the callback of
  // their own kind, not both the kind of the later one.
  onLoop([this, type = changeFlagStatus_] {
    // setMsgStatus reads the flags when the task runs, so two quick changes both send the later
    // state of all four flags.
    guarded(env_.log, kFailSetMsgStatusByApp, [&] { setMsgStatus(type); });
  });
}

void AppPushMainViewController::setMsgStatusByApp() {
  // Sends at once with the type of the most recent flag change.
  guarded(env_.log, kFailSetMsgStatusByApp, [&] { setMsgStatus(changeFlagStatus_); });
}

void AppPushMainViewController::setMsgStatus(const Opt& type) {
  guarded(env_.log, kFailSetMsgStatus, [&] {
    // The type goes as the request's object, so the answer's object names which callback to make.
    expect(api::kSetConfig);
    const Preferences& p = env_.preferences;
    network_.setConfig(isFlagOn(p, keys::kNotiFlag), isFlagOn(p, keys::kMsgFlag), isFlagOn(p, keys::kMktFlag),
                       isFlagOn(p, keys::kInfoFlag), type ? std::optional<Value>(*type) : std::nullopt);
  });
}

void AppPushMainViewController::onResponseForConfig(const std::optional<Value>& object,
                                                    const std::optional<Value>& userInfo) {
  // No user info reads as "902" with no success, as when the flag setters call this directly.
  AppPushAnswer a = readAnswer(userInfo);
  if (a.success) {
    const bool ok = guarded(env_.log, kFailOnConfig, false, [&] {
      // Unlike certification, every flag not sent as on is stored as off.
      storeFlags(*a.json, false);
      (void)env_.preferences.synchronize();
      if (screen_) screen_->msgConfigDone(true);
      return true;
    });
    if (!ok) a.code = kCodeNoAnswer;
  }
  guarded(env_.log, kFailOnConfig, [&] {
    // Without a delegate or a type text no callback is made; the direct calls from the setters
    // pass none.
    if (!delegate_ || !object || !object->is_string()) return;
    const std::string type = object->get<std::string>();
    const Preferences& p = env_.preferences;
    // Read after the answer's flags were stored, so a success reports the server's values and a
    // failure the local ones.
    const bool noti = isFlagOn(p, keys::kNotiFlag), msg = isFlagOn(p, keys::kMsgFlag),
               mkt = isFlagOn(p, keys::kMktFlag), info = isFlagOn(p, keys::kInfoFlag);
    if (type == kTypeNoti) delegate_->configNotiResult(a.code, noti);
    else if (type == kTypeMsg) delegate_->configMsgResult(a.code, msg);
    else if (type == kTypeMkt) delegate_->configMktResult(a.code, mkt);
    else if (type == kTypeInfo) delegate_->configInfoResult(a.code, info);
    else if (type == kTypeAll) delegate_->configResult(a.code, noti, msg, mkt, info);
  });
  checkReadMsg();
  checkClickMsg();
}

// --- the client's own fetches ------------------------------------------------------------

void AppPushMainViewController::loadNewMsg(const Opt& msgId, const Opt& msgCode, const Opt& courseType) {
  // Page numbering starts from 1 for each load.
  guarded(env_.log, kFailLoadNewMsg, [&] {
    currentPageNum_ = 1;
    if (msgId) {
      newMsg(msgId, msgCode, courseType);
    } else {
      // Without an id, the given code and course are dropped and a newer fetch after the highest
      // stored id is made.
      newMsg(highestStoredMsgId(), std::nullopt, std::nullopt);
    }
  });
}

void AppPushMainViewController::loadNewMsgFromView(const Opt& msgId, const Opt& msgCode, const Opt& courseType) {
  guarded(env_.log, kFailLoadNewMsgFromView, [&] { loadNewMsg(msgId, msgCode, courseType); });
}

// Unlike loadNewMsg, this marks the fetch so its first stored page may vibrate.
void AppPushMainViewController::getNewMsg(const Opt& msgId, const Opt& msgCode, const Opt& courseType) {
  guarded(env_.log, kFailGetNewMsg, [&] {
    isFirstNewMsg_ = true;
    currentPageNum_ = 1;
    newMsg(msgId, msgCode, courseType);
  });
}

void AppPushMainViewController::newMsg(const Opt& msgId, const Opt& msgCode, const Opt& courseType) {
  guarded(env_.log, kFailNewMsg, [&] {
    // Any course other than "P" takes the else branch; only "P" and "N" are paged further when
    // their answers arrive.
    const std::string course = courseType.value_or(kCourseNewer);
    if (course == kCourseOlder) {
      // One own "P" fetch at a time: its pages are counted by page number from
      // where it started, and a second one beside it would only bring the same
      // messages twice (a new certification starts one while the held page of
      // the first is sent again).
      if (older_) {
        // A second "P" fetch is refused while one runs and nothing is sent.
        env_.log.line(kLogOlderBusy);
        return;
      }
      // Read before older_ is set, to tell whether this fetch resumes an unfinished catch-up.
      const auto unfinished = olderCatchUp();
      OlderFetch o;
      o.from = msgId;
      o.group = msgCode;
      // Callers set currentPageNum_ before calling, usually to 1.
      o.page = currentPageNum_;
      // A start id that is not decimal leaves no lowest, so the first page with any decimal id
      // counts as progress.
      if (msgId) o.lowest = decimalId(*msgId);
      // From the newest message back, over all groups: the catch-up. Its start is
      // on disk before the first page is asked for, so a process that dies after
      // storing a page still knows the older messages are missing.
      o.catchUp = !msgCode && (!msgId || msgId == unfinished);
      o.flushedAt = env_.loop.now();
      // "-1" records a catch-up started from the newest message.
      if (o.catchUp && !msgId) storeOlderCatchUp(std::string(kNoId));
      older_ = o;
    } else {
      // The floor nextNewerPage compares against: the start id's leading number, or -1 when there
      // is none.
      if (course == kCourseNewer) lastNewerFrom_ = msgId ? leadingDouble(*msgId) : -1.0;
      // Reset for every non-"P" fetch, so the page cap counts from this fetch.
      newerPages_ = 1;
    }
    sendNewMsg(msgId, msgCode, course, currentPageNum_);
  });
}

void AppPushMainViewController::sendNewMsg(const Opt& msgId, const Opt& msgCode, const std::string& course, int page) {
  // Kept so later fetches and loadNewMsg see the page last asked for.
  currentPageNum_ = page;
  expect(api::kNewMessage);
  // The course text goes as the request's object; onOutcome sends its answer to
  // onResponseForNewMsg, which reads the course from it.
  network_.getNewMsg(msgId, msgCode, course, page, kPageRows, Value(course));
}

std::optional<std::string> AppPushMainViewController::olderCatchUp() const {
  auto below = env_.preferences.getString(keys::kOlderCatchUp);
  // None means no catch-up is unfinished.
  if (!below) return std::nullopt;
  // Anything but an id we wrote ourselves means: from the newest again.
  if (*below != kNoId && !decimalId(*below)) return std::string(kNoId);
  return below;
}

void AppPushMainViewController::storeOlderCatchUp(const std::optional<std::string>& below, bool flush) {
  // None stands for "no catch-up".
  env_.preferences.setOptional(keys::kOlderCatchUp, below ? std::optional<Value>(*below) : std::nullopt);
  // "From the newest" claims nothing is stored, so it needs no journal on disk.
  if (flush) flushOlderCatchUp(!below || *below != kNoId);
}

void AppPushMainViewController::flushOlderCatchUp(bool claimsStored) {
  // The note says which messages are stored; it must never reach the disk ahead
  // of them. A commit is written without waiting for the disk (a power cut may
  // take the last pages back), so the store's journal goes to disk first: after a
  // power cut the note then names only pages that survived it.
  if (claimsStored) (void)database_.sync();
  (void)env_.preferences.synchronize();  // a lost flush only means asking for pages again
  // Both flush counters restart, so the next flush again needs ten pages and 250 ms.
  if (older_) {
    older_->unflushedPages = 0;
    older_->flushedAt = env_.loop.now();
  }
}

void AppPushMainViewController::forgetOlderCatchUp() {
  guarded(env_.log, kFailNewMsg, [&] {
    // Clearing catchUp keeps nextOlderPage from writing the note back after logout removed it.
    if (older_) older_->catchUp = false;  // a page still on its way no longer counts
    if (env_.preferences.contains(keys::kOlderCatchUp)) storeOlderCatchUp(std::nullopt);
  });
}

void AppPushMainViewController::resumeOlderCatchUp() {
  // Nothing resumes while a "P" fetch is running; its own end decides what comes next.
  if (older_) return;
  const auto below = olderCatchUp();
  if (!below) return;
  env_.log.line(fillFormat(kLogResume, {*below}));
  currentPageNum_ = 1;
  // "-1" becomes no start id, which newMsg again treats as a catch-up from the newest.
  newMsg(*below == kNoId ? std::nullopt : below, std::nullopt, std::string(kCourseOlder));
}

AppPushMainViewController::Opt AppPushMainViewController::highestStoredMsgId() {
  // The store picks the row through its own newest-id condition; none comes back when nothing
  // matches.
  return database_.getMsgId(std::string(store::kNewestMsgIdCondition));
}

namespace {
// The next "N" page starts after the newest message known: the newest stored, or
// the newest of the page when that one was not stored (expired, say), so a page
// that stored nothing still moves the fetch on. None when nothing moves past
// `from`: the server has nothing newer for us.
std::optional<std::string> nextNewerFrom(const std::optional<std::string>& stored, const Value& msgs, double from) {
  // Stays none unless some id beats `from`.
  std::optional<std::string> best;
  double bestValue = from;
  auto consider = [&](const std::string& id) {
    const double v = leadingDouble(id);
    // Compared by leading number, so an id that does not start with a number reads no higher than
    // its leading value.
    if (v > bestValue) {
      bestValue = v;
      best = id;
    }
  };
  // Example: from 100, stored "120", page ids "110" and "130" give "130"; with stored "140" the
  // stored id wins; with every id at or below 100 the result is none.
  if (stored) consider(*stored);
  if (msgs.is_array())
    for (const auto& m : msgs)
      if (auto id = memberText(m, kMemberUserMsgId)) consider(*id);
  if (!best) return std::nullopt;
  // Keep the stored id's own text when it is the highest, as the protocol sends it.
  if (stored && leadingDouble(*stored) >= bestValue) return stored;
  return best;
}
}  // namespace

void AppPushMainViewController::onResponseForNewMsg(const std::optional<Value>& object,
                                                    const std::optional<Value>& userInfo) {
  AppPushAnswer a = readAnswer(userInfo);
  // Any object other than a text leaves the course empty, and no further page follows.
  const std::string course = object && object->is_string() ? object->get<std::string>() : "";
  bool olderGoesOn = false;
  if (a.success) {
    guarded(env_.log, kFailOnNewMsg, [&] {
      const Value& answer = *a.json;
      auto it = answer.find(kMsgsKey);
      const std::optional<Value> msgs =
          it == answer.end() || it->is_null() ? std::nullopt : std::optional<Value>(*it);
      bool whole = true;
      // intake reports through whole whether the page was taken in whole; the page steps below
      // stop when it was not.
      const bool stored = intake_.intake(msgs, whole);
      if (stored) {
        if (screen_) screen_->loadProcess();
        // Vibration happens at most once per marked fetch, on its first stored page, and only with
        // the vibration preference on.
        if (isFirstNewMsg_) {
          isFirstNewMsg_ = false;
          if (env_.preferences.getString(keys::kVibrationFlag) == std::string(kFlagOn)) env_.ui.vibrate();
        }
      } else {
        // A page that stored nothing also ends the chance to vibrate for this fetch.
        isFirstNewMsg_ = false;
      }
      if (course == kCourseOlder) {
        olderGoesOn = nextOlderPage(msgs, whole);
      } else if (course == kCourseNewer) {
        nextNewerPage(msgs, whole);
      }
      // Refreshed after every successful page, without the server's count.
      notiUnReadMessage(false);
    });
  }
  // A failed page ends the "P" fetch; an unfinished catch-up goes on with the
  // next fetch from where it stopped.
  if (course == kCourseOlder && !olderGoesOn) {
    if (older_ && older_->catchUp && older_->unflushedPages > 0) flushOlderCatchUp();
    older_.reset();
  }
  guarded(env_.log, kFailOnNewMsg, [&] {
    // The message view reloads after every answer, failed or not.
    if (screen_) screen_->loadMsgView(std::nullopt);
  });
  checkReadMsg();
  checkClickMsg();
}

bool AppPushMainViewController::nextOlderPage(const std::optional<Value>& msgs, bool whole) {
  // An answer with no running "P" fetch is not paged further.
  if (!older_) return false;
  OlderFetch& o = *older_;
  if (!whole) {
    // Not past messages that are not stored: the catch-up stays where it was.
    env_.log.line(fillFormat(kLogFetchStops, {kCourseOlder}));
    return false;
  }
  const auto lowest = lowestIdOf(msgs);
  // Example: with the lowest seen 500, a page down to 480 is progress; a page whose ids are all
  // 500 or higher is not.
  const bool progress = lowest && (!o.lowest || *lowest < *o.lowest);
  if (progress) {
    o.lowest = lowest;
    // Flushed now and then only: a note that lags behind costs those pages once
    // more after a crash (duplicates, skipped), never a message.
    if (o.catchUp) {
      // The note is updated in the preferences on every progressing page and reaches disk only
      // when both limits are met.
      const bool flush =
          ++o.unflushedPages >= kCatchUpFlushPages && env_.loop.now() - o.flushedAt >= kCatchUpFlushInterval;
      storeOlderCatchUp(std::to_string(*lowest), flush);
    }
  }
  const size_t count = msgs && msgs->is_array() ? msgs->size() : 0;
  // A page shorter than kPageRows ends the fetch, and a catch-up's note is cleared because nothing
  // older remains.
  if (count < static_cast<size_t>(kPageRows)) {
    if (o.catchUp) storeOlderCatchUp(std::nullopt);  // the server has nothing older
    return false;
  }
  // A full page that brought no lower id stops the fetch, so the same page is not asked for
  // without end.
  if (!progress) {
    env_.log.line(fillFormat(kLogOlderNoProgress, {std::to_string(o.page)}));
    return false;
  }
  // Capped at kMaxPagesPerFetch; an unfinished catch-up keeps its note and goes on with a later
  // fetch.
  if (o.pages >= kMaxPagesPerFetch) {
    env_.log.line(fillFormat(kLogPageCap, {kCourseOlder, std::to_string(o.pages)}));
    return false;
  }
  ++o.pages;
  ++o.page;
  // The next page keeps the fetch's first start id and group and only moves the page number.
  sendNewMsg(o.from, o.group, kCourseOlder, o.page);
  return true;
}

bool AppPushMainViewController::nextNewerPage(const std::optional<Value>& msgs, bool whole) {
  // A page not taken in whole stops here and does not resume the older catch-up either.
  if (!whole) {
    env_.log.line(fillFormat(kLogFetchStops, {kCourseNewer}));
    return false;
  }
  const size_t count = msgs && msgs->is_array() ? msgs->size() : 0;
  // Only a full page can have more behind it.
  if (count >= static_cast<size_t>(kPageRows)) {
    // Compared against the floor of the previous page, -1 when none was set.
    auto next = nextNewerFrom(highestStoredMsgId(), *msgs, lastNewerFrom_.value_or(-1.0));
    if (!next) {
      env_.log.line(kLogNewerNoProgress);
    } else if (newerPages_ >= kMaxPagesPerFetch) {
      env_.log.line(fillFormat(kLogPageCap, {kCourseNewer, std::to_string(newerPages_)}));
    } else {
      ++newerPages_;
      // The next page starts after that id at page 1, so its value becomes the new floor.
      lastNewerFrom_ = leadingDouble(*next);
      sendNewMsg(next, std::nullopt, kCourseNewer, 1);
      return true;
    }
  }
  // The newer messages are in; older ones a catch-up left behind come next.
  resumeOlderCatchUp();
  return false;
}

// --- the application's fetches ----------------------------------------------------------

void AppPushMainViewController::requestMsg(const std::string& msgId) {
  guarded(env_.log, kFailRequestMsg, [&] {
    expect(api::kGetMessage);
    // The escaped id is what keeps the JSON body well formed.
    network_.getMsg(fillFormat(kGetMsgBody, {jsonEscape(msgId)}));
  });
}

void AppPushMainViewController::requestMsgList(const Opt& groupCode, const Opt& msgId, int maxResult,
                                               const std::string& msgListWay) {
  guarded(env_.log, kFailRequestMsgList, [&] {
    // The asked id doubles as the first id, which later picks the side of the stored list the
    // delegate gets.
    newMsgByApp(groupCode, msgId, msgId, 1, maxResult, msgListWay, kReqMsg);
  });
}

void AppPushMainViewController::requestGrpList() {
  guarded(env_.log, kFailRequestGrpList, [&] {
    // Page 0 and size 0 turn into 1 and kPageRows in newMsgByApp, and the empty way into "N".
    newMsgByApp(std::nullopt, std::nullopt, std::nullopt, 0, 0, "", kReqGrp);
  });
}

void AppPushMainViewController::newMsgByApp(const Opt& groupCode, const Opt& msgId, const Opt& firstMsgId,
                                            int pageToken, int maxResult, const std::string& msgListWay,
                                            const std::string& type) {
  guarded(env_.log, kFailNewMsgByApp, [&] {
    // Zero page or size falls back to the defaults; a negative value is sent as it is.
    const int page = pageToken == 0 ? 1 : pageToken;
    const int size = maxResult == 0 ? kPageRows : maxResult;
    // "P" or "2" ask for older messages; any other way, empty included, asks for newer ones.
    const std::string way = msgListWay == kCourseOlder || msgListWay == kWayOlderNumber ? kCourseOlder : kCourseNewer;
    Value object = Value::object();
    // All seven members are texts with "-1" for none, which is how the answer's handler recognises
    // and reads them.
    object[kObjGrpCode] = groupCode.value_or(kNoId);
    object[kObjMsgId] = msgId.value_or(kNoId);
    object[kObjFirstMsgId] = firstMsgId.value_or(kNoId);
    object[kObjPageToken] = std::to_string(page);
    object[kObjMaxResult] = std::to_string(size);
    object[kObjWay] = way;
    object[kObjReqType] = type;
    expect(api::kNewMessage);
    // The request object is passed along so the outcome is routed to onResponseForNewMsgByApp.
    network_.getNewMsg(msgId.value_or(kNoId), groupCode.value_or(kNoId), way, page, size, std::move(object));
  });
}

void AppPushMainViewController::onResponseForNewMsgByApp(const std::optional<Value>& object,
                                                         const std::optional<Value>& userInfo) {
  AppPushAnswer a = readAnswer(userInfo);
  if (a.success) {
    guarded(env_.log, kFailOnNewMsgByApp, [&] {
      const Value& answer = *a.json;
      auto it = answer.find(kMsgsKey);
      const std::optional<Value> msgs =
          it == answer.end() || it->is_null() ? std::nullopt : std::optional<Value>(*it);
      // The page is stored whether or not it stores anything; the result is not used.
      saveNewMsg(msgs);
      isFirstNewMsg_ = false;

      // Only an object of exactly seven members is read as a request made by newMsgByApp.
      const bool wellFormed = object && object->is_object() && object->size() == kRequestObjectEntries;
      bool complete = true;
      if (wellFormed) {
        const Value& o = *object;
        const std::string way = textOf(o, kObjWay), type = textOf(o, kObjReqType);
        const std::string group = textOf(o, kObjGrpCode), first = textOf(o, kObjFirstMsgId);
        const Opt groupOpt = group == kNoId ? std::nullopt : Opt(group);
        const Opt firstOpt = first == kNoId ? std::nullopt : Opt(first);
        const long long size = int32Value(textOf(o, kObjMaxResult));
        // A page with at least as many rows as asked may have more behind it.
        const bool fullPage = msgs && msgs->is_array() && size > 0 && msgs->size() >= static_cast<size_t>(size);
        if (fullPage && way == kCourseOlder) {
          // The next page token is one past the asked one, held to INT_MAX; later pages send no
          // msgId but keep the first id.
          const long long page = int32Value(textOf(o, kObjPageToken)) + 1;
          newMsgByApp(groupOpt, std::nullopt, firstOpt, static_cast<int>(std::min<long long>(page, INT_MAX)),
                      static_cast<int>(size), kCourseOlder, type);
          complete = false;
        } else if (fullPage && way == kCourseNewer) {
          // A newer chain moves past the newest id it knows; when nothing is newer the chain is
          // complete.
          const std::string asked = textOf(o, kObjMsgId);
          if (auto next = nextNewerFrom(highestStoredMsgId(), *msgs, asked == kNoId ? -1.0 : leadingDouble(asked))) {
            newMsgByApp(groupOpt, next, firstOpt, 1, static_cast<int>(size), kCourseNewer, type);
            complete = false;
          }
        }
      }
      notiUnReadMessage(false);
      // While a chain goes on, complete stays false and the delegate waits for its last page; a
      // malformed object gets no callback at all.
      if (complete && wellFormed && delegate_) {
        const Value& o = *object;
        if (textOf(o, kObjReqType) == kReqMsg) {
          // What was asked for: that group only (when one was named), and the
          // messages on the asked side of the first id — older for "P", newer for
          // "N" (those right after it, as the server pages them).
          const std::string first = textOf(o, kObjFirstMsgId), group = textOf(o, kObjGrpCode);
          const Opt firstOpt = first == kNoId ? std::nullopt : Opt(first);
          const Opt groupOpt = group == kNoId ? std::nullopt : Opt(group);
          // A negative or unreadable size reads as 0 rows.
          const int size = static_cast<int>(std::clamp<long long>(int32Value(textOf(o, kObjMaxResult)), 0, INT_MAX));
          Value list = Value::array();
          // Newer messages after the first id are read only for the "N" way with a first id;
          // otherwise older reads by group or over all groups.
          if (textOf(o, kObjWay) == kCourseNewer && firstOpt) {
            list = database_.getNewerMsgList(groupOpt, *firstOpt, size);
          } else if (groupOpt) {
            list = database_.getMsgList(groupOpt, firstOpt, size).value_or(Value::array());
          } else {
            list = database_.getMsgList(firstOpt, size);
          }
          delegate_->msgListPMS(a.code, list);
        } else {
          // Any request type other than the message list answers with the group list.
          delegate_->grpListPMS(a.code, database_.getMsgGrpList());
        }
      }
    });
  }
  // The report checks run after every answer, successful or not.
  checkReadMsg();
  checkClickMsg();
}

void AppPushMainViewController::onResponseForGetMsg(const std::optional<Value>& userInfo) {
  AppPushAnswer a = readAnswer(userInfo);
  std::optional<Value> result;
  if (a.success) {
    const bool ok = guarded(env_.log, kFailOnGetMsg, false, [&] {
      auto it = a.json->find(kMsgsKey);
      // Only the first entry of a non-empty msgs list is passed on; otherwise the delegate gets
      // none with the code.
      if (it != a.json->end() && it->is_array() && !it->empty()) result = it->front();
      return true;
    });
    // A success that was not taken in is reported as "902" with no message.
    if (!ok) a.code = kCodeNoAnswer;
  }
  if (delegate_) delegate_->getMsgPMS(a.code, result);
}

// --- local reads -----------------------------------------------------------------------

Value AppPushMainViewController::getMsgList(const Opt& groupCode, const Opt& msgId, int maxResult) {
  return guarded(env_.log, kFailGetMsgList, Value::array(), [&] {
    // A grouped read that finds nothing gives an empty list.
    if (groupCode) return database_.getMsgList(groupCode, msgId, maxResult).value_or(Value::array());
    return database_.getMsgList(msgId, maxResult);
  });
}

Value AppPushMainViewController::getGrpList() {
  return guarded(env_.log, kFailGetGrpList, Value::array(), [&] { return database_.getMsgGrpList(); });
}

// --- intake ----------------------------------------------------------------------------

bool AppPushMainViewController::saveNewMsg(const std::optional<Value>& msgs) { return intake_.saveNewMsg(msgs); }


// --- unread summary --------------------------------------------------------------------

void AppPushMainViewController::notiUnReadMessage(bool withServerCount) {
  guarded(env_.log, kFailNotiUnReadMessage, [&] {
    // Example: 3 unread stored and a server count of "5" give 8 when withServerCount is true, and
    // 3 otherwise.
    long long count = database_.getAllNewMsgCntMsgGrp();
    if (withServerCount) count += integerOf(env_.preferences.get(keys::kNewMsgCount));
    Value summary = Value::object();
    // Any count below 1, negative included, picks the no-notification text; the count travels as
    // text.
    summary[names::kSummaryMessageKey] = count < 1 ? names::kSummaryNoNotification : names::kSummaryNewNotification;
    summary[names::kSummaryCountKey] = std::to_string(count);
    // Stored before the notification goes out, so observers read the new summary.
    env_.preferences.set(keys::kNewReceiveMessage, std::move(summary));
    env_.notifications.post(names::kNotiReceiveMessage);
  });
}

void AppPushMainViewController::resetMsgCnt() { notiUnReadMessage(false); }
void AppPushMainViewController::resetMsgCntfromMain() { notiUnReadMessage(false); }

// The flag is not used; the count always comes from the store, 0 when the read fails.
std::int64_t AppPushMainViewController::findUnReadMessage(bool) {
  return guarded(env_.log, kFailFindUnReadMessage, std::int64_t{0}, [&] { return database_.getAllNewMsgCntMsg(); });
}

std::string AppPushMainViewController::getDeviceInfo() const {
  // An empty model string is sent when the device read fails.
  return guarded(env_.log, kFailGetDeviceInfo, std::string(), [&] { return env_.device.machineModel(); });
}

// --- read and click reporting ------------------------------------------------------------

void AppPushMainViewController::setReadMsgByApp(const Opt& msgId) { reports_.setReadMsgByApp(msgId); }

void AppPushMainViewController::setReadMsgArrByApp(const std::optional<Value>& msgIds) {
  reports_.setReadMsgArrByApp(msgIds);
}

void AppPushMainViewController::setReadMsgListByApp(const std::optional<Value>& messageRows) {
  reports_.setReadMsgListByApp(messageRows);
}

void AppPushMainViewController::setReadMsgByPushMsgId(const Opt& pushMsgId) {
  reports_.setReadMsgByPushMsgId(pushMsgId);
}

void AppPushMainViewController::processRead(const std::optional<Value>& messageRows, const Opt& msgCode) {
  reports_.processRead(messageRows, msgCode);
}

bool AppPushMainViewController::isTrackedLink(const std::string& url) { return AppPushReportQueue::isTrackedLink(url); }

// Unlike clickLink and clickMsgProcess, this wraps the call so a failure yields none and a log
// line.
std::optional<std::string> AppPushMainViewController::setClickMsgByApp(const URLRequest& request) {
  return guarded(env_.log, kFailSetClickMsgByApp, std::optional<std::string>(),
                 [&] { return reports_.clickMsgProcess(request); });
}

std::optional<std::string> AppPushMainViewController::clickLink(const URLRequest& request) {
  return reports_.clickMsgProcess(request);
}

std::optional<std::string> AppPushMainViewController::clickMsgProcess(const URLRequest& request) {
  return reports_.clickMsgProcess(request);
}

void AppPushMainViewController::checkReadMsg() { reports_.checkReadMsg(); }
void AppPushMainViewController::checkClickMsg() { reports_.checkClickMsg(); }
std::size_t AppPushMainViewController::readQueueLength() const { return reports_.readQueueLength(); }
std::size_t AppPushMainViewController::clickQueueLength() const { return reports_.clickQueueLength(); }

// --- message box -----------------------------------------------------------------------

void AppPushMainViewController::showMainView() {
  guarded(env_.log, kFailShowMainView, [&] {
    if (screen_) screen_->loadProcess();
  });
}

void AppPushMainViewController::pressShow() {
  guarded(env_.log, kFailPressShow, [&] {
    // certProcess may only post a certification; messages are fetched here only if the client is
    // already certified.
    certProcess();
    if (isCert_ == kCertified) {
      if (screen_) screen_->loadProcess();
      getNewMsg(highestStoredMsgId(), std::nullopt, std::nullopt);
    }
  });
}

void AppPushMainViewController::certProcess() {
  guarded(env_.log, kFailCertProcess, [&] {
    // Certification starts only once a UUID exists and the client is not certified; while
    // certifying, progress is shown when isShowPGS_ asks for it.
    if (identity_.getUUID()) {
      if (isCert_ == kCertifying) {
        if (isShowPGS_ && screen_) screen_->showProgress(kProgressCertifying, true);
      } else if (isCert_ == kNotCertified) {
        deviceCert(std::nullopt);
      }
    } else if (isShowPGS_ && screen_) {
      screen_->showProgress(kProgressNotReady, false);
    }
  });
}

void AppPushMainViewController::removeActivityView() {
  // Shares the close action's failure line.
  guarded(env_.log, kFailPressClose, [&] {
    if (screen_) screen_->removeProgress();
  });
}

void AppPushMainViewController::pressClose() {
  guarded(env_.log, kFailPressClose, [&] {
    // Closing is left wholly to the delegate; nothing happens without one.
    if (delegate_) delegate_->closePMS();
  });
}

}  // namespace norva::pms
