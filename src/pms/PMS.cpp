/*
 * PMS is the host-facing facade. Its Impl owns the identity store, the secure utility and the
 * database, and creates the network API and the controller once during initialize. Impl is also
 * the controller's delegate and relays each result to whichever PMSDelegate callbacks the host
 * set. Each facade call runs under guarded with its own failure line, and most calls do nothing
 * while the controller is absent. setUserId marks a change of user, and the next authorize or
 * login clears the store before going on. Foreground, status-bar and show-main notifications drive
 * startProcess, the expiry clean-up and the message box.
 */
#include "pms/PMS.h"

#include "base/Guard.h"
#include "base/Numbers.h"
#include "platform/DateFormat.h"
#include "pms/AppPushMainViewController.h"
#include "pms/NewUuid.h"
#include "pms/PMSUdManager.h"
#include "pms/PushNotificationNames.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/SqlText.h"
#include "pms/network/AppPushNetworkAPI.h"
#include "pms/secure/AppPushSecureDataUtil.h"

#include <cstdio>
#include <cstdlib>

namespace norva::pms {
namespace {

// Failure lines handed to guarded, one per step; some steps nest guarded calls, each with its own
// line.
constexpr char kFailInit[] = "PMS Exception at init : %@";
constexpr char kFailDetectStatusBarChange[] = "PMS Exception at PMS detectStatusBarChange : %@";
constexpr char kFailCheckMain[] = "PMS Exception at PMS checkMain : %@";
constexpr char kFailShowMain[] = "PMS Exception at PMS showMain : %@";
constexpr char kFailCloseMain[] = "PMS Exception at PMS closeMain : %@";
constexpr char kFailInitialization[] = "PMS Exception at PMS initalization : %@";
constexpr char kFailInitPushToken[] = "PMS Exception at PMS initPushToken : %@";
constexpr char kFailInitUserId[] = "PMS Exception at PMS initUserId : %@";
constexpr char kFailGetUserId[] = "PMS Exception at PMS getUserId : %@";
constexpr char kFailGetNotiFlag[] = "PMS Exception at PMS getNotiFlag : %@";
constexpr char kFailGetMsgFlag[] = "PMS Exception at PMS getMsgFlag : %@";
constexpr char kFailGetMktFlag[] = "PMS Exception at PMS getMktFlag : %@";
constexpr char kFailGetInfoFlag[] = "PMS Exception at PMS getInfoFlag : %@";
constexpr char kFailInitNotiFlag[] = "PMS Exception at PMS initNotiFlag : %@";
constexpr char kFailInitMsgFlag[] = "PMS Exception at PMS initMsgFlag : %@";
constexpr char kFailInitMktFlag[] = "PMS Exception at PMS initMktFlag : %@";
constexpr char kFailInitInfoFlag[] = "PMS Exception at PMS initInfoFlag : %@";
constexpr char kFailInitFlags[] = "PMS Exception at PMS initFlags : %@";
constexpr char kFailAuthorize[] = "PMS Exception at PMS authorize : %@";
constexpr char kFailAuthorizeStart[] = "PMS Exception at PMS authorizeStart : %@";
constexpr char kFailDeleteAllData[] = "PMS Exception at AppPush deleteAllData : %@";
constexpr char kFailInitAppPushDelegate[] = "PMS Exception at PMS initAppPushDelegate : %@";
constexpr char kFailCheckCertCondition[] = "PMS Exception at PMS checkCertCondition : %@";
constexpr char kFailEnterForegroundApp[] = "PMS Exception at PMS enterForegroundApp : %@";
constexpr char kFailStartProcess[] = "PMS Exception at PMS startProcess : %@";
constexpr char kFailArrangeMsgByExpDate[] = "PMS Exception at PMS arrangeMsgByExpDate : %@";
constexpr char kFailIsSessionTimeOver[] = "PMS Exception at PMS isSessionTimeOver : %@";
constexpr char kFailLogin[] = "PMS Exception at PMS login : %@";
constexpr char kFailLogout[] = "PMS Exception at PMS logout : %@";
constexpr char kFailGetMsgList[] = "PMS Exception at PMS getMsgList : %@";
constexpr char kFailGetGrpList[] = "PMS Exception at PMS getGrpList : %@";
constexpr char kFailRequestMsg[] = "PMS Exception at PMS requestMsg : %@";
constexpr char kFailRequestMsgList[] = "PMS Exception at PMS requestMsgList : %@";
constexpr char kFailRequestGrpList[] = "PMS Exception at PMS requestGrpList : %@";
constexpr char kFailReadMsgList[] = "PMS Exception at PMS readMsgList : %@";
constexpr char kFailReadMsgArr[] = "PMS Exception at PMS readMsgArr : %@";
constexpr char kFailReadMsg[] = "PMS Exception at PMS readMsg : %@";
constexpr char kFailClickMsg[] = "PMS Exception at PMS clickMsg : %@";
constexpr char kFailGetCert[] = "PMS Exception at PMS getCert : %@";
constexpr char kFailGetNewMessageCount[] = "PMS Exception at PMS getNewMessageCount : %@";
constexpr char kFailReceivePush[] = "PMS Exception at PMS receivePush : %@";
constexpr char kFailGetReceivePush[] = "PMS Exception at PMS getReceivePush : %@";
constexpr char kFailClosePMS[] = "PMS Exception at PMS closePMS : %@";
constexpr char kFailGetPmsUUID[] = "PMS Exception at PMS getPmsUUID : %@";
constexpr char kFailAuthorizePMS[] = "PMS Exception at PMS authorizePMS : %@";
constexpr char kFailLoginPMS[] = "PMS Exception at PMS loginPMS : %@";
constexpr char kFailLogoutPMS[] = "PMS Exception at PMS logoutPMS : %@";
constexpr char kFailConfigNotiResult[] = "PMS Exception at PMS configNotiResult : %@";
constexpr char kFailConfigMsgResult[] = "PMS Exception at PMS configMsgResult : %@";
constexpr char kFailConfigMktResult[] = "PMS Exception at PMS configMktResult : %@";
constexpr char kFailConfigInfoResult[] = "PMS Exception at PMS configInfoResult : %@";
constexpr char kFailConfigResult[] = "PMS Exception at PMS configResult : %@";
constexpr char kFailGetMsgPMS[] = "PMS Exception at PMS getMsgPMS : %@";
constexpr char kFailMsgListPMS[] = "PMS Exception at PMS msgListPMS : %@";
constexpr char kFailGrpListPMS[] = "PMS Exception at PMS grpListPMS : %@";
constexpr char kFailReadMsgPMS[] = "PMS Exception at PMS readMsgPMS : %@";

// Log lines for the setters; kNullText is printed when no user id is stored.
constexpr char kLogSetPushToken[] = "PMS setPushToken : %@";
constexpr char kLogSetUserId[] = "PMS setUserId : %@";
constexpr char kLogSetDelegate[] = "PMS setPMSDelegate";
constexpr char kLogLoginNoUser[] = "PMS Exception login : No userID";
constexpr char kLogLogoutNoUser[] = "PMS Exception logout : No userID";
constexpr char kNullText[] = "(null)";

constexpr char kDateFormat[] = "yyyyMMdd";
constexpr char kTimeFormat[] = "yyyyMMddHHmmss";
constexpr char kPosixLocale[] = "en_US_POSIX";
// Conditions filled by sqlFill, where each %@ takes the next argument. kExpiredCondition compares
// the date part of EXP_DATE with today's yyyyMMdd as text, so the comparison works only because
// both are fixed-width digits.
constexpr char kExpiredCondition[] = "WHERE SUBSTR(EXP_DATE,0,9) < '%@'";
constexpr char kYear9000Condition[] = "WHERE EXP_DATE LIKE '9000%%'";
// Matches a group row only when TBL_MSG holds no message with that code, so only groups left empty
// are deleted; the code is passed twice.
constexpr char kEmptyGroupCondition[] =
    "WHERE 0>=(SELECT COUNT(MSG_ID) FROM TBL_MSG WHERE MSG_CODE = '%@') AND MSG_CODE='%@'";
// GROUP BY yields each code that has unread messages once.
constexpr char kUnreadCodesCondition[] = "WHERE READ_YN='N' GROUP BY MSG_CODE";
// From this year on, by the clock's date, rows whose EXP_DATE starts with 9000 are deleted as
// well; before it, they are kept.
constexpr int kYearOf9000Rule = 2015;
// A session is over 30 minutes after the last successful answer.
constexpr std::int64_t kSessionSeconds = 1800;

// Two lower-case hex digits per byte, so bytes 0x0A 0xFF give "0aff" and no bytes give the empty
// text; the three-byte buffer holds two digits and the terminator.
std::string hexOf(const Bytes& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}


// The delegate's code: an absent code reaches the host as the empty text.
std::string codeText(const AppPushMainDelegate::Code& code) { return code.value_or(""); }

}  // namespace

// Holds the services for one PMS and receives the controller's callbacks. Members are destroyed in
// reverse order, so the controller goes before the network and the database it refers to.
struct PMS::Impl final : AppPushMainDelegate {
  explicit Impl(Env& e)
      : env(e), identity(e.preferences, e.log), secure(e.log), database(e.paths.documents, e.preferences, e.log) {}

  // Observers were registered with this as their token, so none can reach a destroyed Impl.
  ~Impl() override { env.notifications.removeObserver(this); }

  Env& env;
  PMSUdManager identity;
  AppPushSecureDataUtil secure;
  AppPushDatabase database;
  std::unique_ptr<AppPushNetworkAPI> network;
  // Null until initialize succeeds; the facade steps check it and do nothing without it.
  std::unique_ptr<AppPushMainViewController> controller;
  // Not owned; null until setPMSDelegate, and relay skips every callback while it is null.
  PMSDelegate* delegate = nullptr;
  // Whether the message-box screen is open; show opens it only on the change from false.
  bool shown = false;
  // Set when a new user id replaces a stored one; authorize and login consume it and clear the
  // store first.
  bool userChanged = false;
  // The result of initDB. A false value does not stop initialization.
  bool storeReady = false;
  // Posted tasks hold a weak copy; once Impl is destroyed the lock fails and the task skips it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // --- AppPushMainDelegate: relayed only to the callbacks the host implements ---
  template <typename F>
  void relay(const char* line, F&& call) {
    // Two checks apply: the delegate must be set, and each lambda then calls its callback only if
    // the host assigned it.
    guarded(env.log, line, [&] {
      if (delegate) call(*delegate);
    });
  }
  void authorize(const Code& code) override {
    relay(kFailAuthorizePMS, [&](PMSDelegate& d) {
      if (d.authorizePMS) d.authorizePMS(codeText(code));
    });
  }
  void login(const Code& code) override {
    relay(kFailLoginPMS, [&](PMSDelegate& d) {
      if (d.loginPMS) d.loginPMS(codeText(code));
    });
  }
  void logout(const Code& code) override {
    relay(kFailLogoutPMS, [&](PMSDelegate& d) {
      if (d.logoutPMS) d.logoutPMS(codeText(code));
    });
  }
  void configNotiResult(const Code& code, bool flag) override {
    relay(kFailConfigNotiResult, [&](PMSDelegate& d) {
      if (d.notiFlagPMS) d.notiFlagPMS(codeText(code), flag);
    });
  }
  void configMsgResult(const Code& code, bool flag) override {
    relay(kFailConfigMsgResult, [&](PMSDelegate& d) {
      if (d.msgFlagPMS) d.msgFlagPMS(codeText(code), flag);
    });
  }
  void configMktResult(const Code& code, bool flag) override {
    relay(kFailConfigMktResult, [&](PMSDelegate& d) {
      if (d.mktFlagPMS) d.mktFlagPMS(codeText(code), flag);
    });
  }
  void configInfoResult(const Code& code, bool flag) override {
    relay(kFailConfigInfoResult, [&](PMSDelegate& d) {
      if (d.infoFlagPMS) d.infoFlagPMS(codeText(code), flag);
    });
  }
  void configResult(const Code& code, bool noti, bool msg, bool mkt, bool info) override {
    relay(kFailConfigResult, [&](PMSDelegate& d) {
      if (d.setFlagsPMS) d.setFlagsPMS(codeText(code), noti, msg, mkt, info);
    });
  }
  void getMsgPMS(const Code& code, const std::optional<Value>& message) override {
    relay(kFailGetMsgPMS, [&](PMSDelegate& d) {
      // An absent message reaches the host as a null Value.
      if (d.getMsgPMS) d.getMsgPMS(codeText(code), message.value_or(Value()));
    });
  }
  void msgListPMS(const Code& code, const Value& list) override {
    relay(kFailMsgListPMS, [&](PMSDelegate& d) {
      if (d.msgListPMS) d.msgListPMS(codeText(code), list);
    });
  }
  void grpListPMS(const Code& code, const Value& list) override {
    relay(kFailGrpListPMS, [&](PMSDelegate& d) {
      if (d.grpListPMS) d.grpListPMS(codeText(code), list);
    });
  }
  void readMsgPMS(const Code& code) override {
    relay(kFailReadMsgPMS, [&](PMSDelegate& d) {
      if (d.readPMS) d.readPMS(codeText(code));
    });
  }
  void closePMS() override;

  // --- facade steps ---
  void initialize();
  void deleteAllData();
  void startProcess();
  bool isSessionTimeOver();
  void arrangeMsgByExpDate();
  void enterForegroundApp();
  void show();
  void close();
};

void PMS::Impl::closePMS() {
  // Runs close under its own failure line, so a failure is logged as closePMS.
  guarded(env.log, kFailClosePMS, [&] { close(); });
}

void PMS::Impl::initialize() {
  guarded(env.log, kFailInitialization, [&] {
    // A failed initDB is only recorded; the observers and the controller are still set up.
    storeReady = database.initDB();
    // Every host here can be sent to the background, so the foreground work is
    // always observed.
    env.notifications.addObserver(
        names::kApplicationWillEnterForeground, [this](const Notification&) { enterForegroundApp(); }, this);
    env.notifications.addObserver(
        names::kNotiShowMain,
        [this](const Notification& n) {
          guarded(env.log, kFailCheckMain, [&] {
            // Only a number equal to 1 opens the box, and only while it is closed; 0 or the text
            // "1" are ignored.
            if (n.object && n.object->is_number() && n.object->get<double>() == 1 && !shown) show();
          });
        },
        this);
    env.notifications.addObserver(
        names::kApplicationDidChangeStatusBarFrame,
        [this](const Notification&) {
          guarded(env.log, kFailDetectStatusBarChange, [&] {
            // A status-bar change re-runs show only while the box is open; show then skips
            // openScreen and only calls the controller again.
            if (shown) show();
          });
        },
        this);
    // The network and the controller are created once, network first because the controller takes
    // it; the expiry clean-up follows right away.
    if (!controller) {
      network = std::make_unique<AppPushNetworkAPI>(env, secure);
      controller = std::make_unique<AppPushMainViewController>(env, *network, database, identity, this);
      arrangeMsgByExpDate();
    }
    controller->notiUnReadMessage(false);
  });
}

void PMS::Impl::deleteAllData() {
  guarded(env.log, kFailDeleteAllData, [&] {
    if (controller) {
      // The controller is marked uncertified and reset before the store is emptied; without a
      // controller, only the store is cleared.
      controller->setIsCert(AppPushMainViewController::kNotCertified);
      controller->setIsReset(true);
    }
    database.deleteAllData();
    // The next user's catch-up starts from the newest message, not where the last
    // one's stopped.
    if (controller) controller->forgetOlderCatchUp();
  });
}

bool PMS::Impl::isSessionTimeOver() {
  // Any missing piece counts as over: no network, no last success, a time that does not parse, or
  // a failure caught by guarded.
  return guarded(env.log, kFailIsSessionTimeOver, true, [&] {
    const auto last = network ? network->getLastSuccessTime() : std::nullopt;
    if (!last) return true;
    const auto at = parseDate(*last, kTimeFormat, kPosixLocale, env.clock.timeZone());
    if (!at) return true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(env.clock.now() - *at).count();
    // Example: a last success at 12:00:00 and now at 12:30:01 give 1801 seconds, which is over; at
    // 12:30:00 exactly, 1800 is not over.
    return seconds > kSessionSeconds;
  });
}

void PMS::Impl::startProcess() {
  guarded(env.log, kFailStartProcess, [&] {
    if (!controller) return;
    // With a UUID, a controller that is not certified within a live session is certified again,
    // and no load is made, unless a certification is already running. A certifying state then
    // falls through and loads nothing.
    if (identity.getUUID()) {
      const int state = controller->isCert();
      const bool current = state == AppPushMainViewController::kCertified && !isSessionTimeOver();
      if (!current && state != AppPushMainViewController::kCertifying) {
        controller->deviceCert(std::nullopt);
        return;
      }
    }
    // Certified and still in session, or no UUID yet but certified: new messages are loaded.
    if (controller->isCert() == AppPushMainViewController::kCertified)
      controller->loadNewMsg(std::nullopt, std::nullopt, std::nullopt);
  });
}

void PMS::Impl::arrangeMsgByExpDate() {
  guarded(env.log, kFailArrangeMsgByExpDate, [&] {
    const std::string today = formatNow(env.clock, kDateFormat);
    // One transaction: the clean-up of a large store is one commit, not hundreds.
    database.transaction([&] {
      // Order matters: expired messages go first, so the empty-group check and the unread recount
      // see the store after the deletion.
      database.deleteMsg(sqlFill(kExpiredCondition, {today}));
      // The year is the leading integer of today's first four characters.
      if (leadingInteger(today.substr(0, 4)) >= kYearOf9000Rule) database.deleteMsg(sqlFill(kYear9000Condition, {}));
      for (const auto& code : database.getColumnMsgGrpList("MSG_CODE")) {
        if (!code.is_string()) continue;
        const std::string c = code.get<std::string>();
        database.deleteMsgGrp(sqlFill(kEmptyGroupCondition, {c, c}));
      }
      // Only groups that still have unread messages have their new-message count synced from
      // TBL_MSG.
      for (const auto& code : database.getMsgCodeListFromMsg(std::string(kUnreadCodesCondition))) {
        if (code.is_string()) database.syncMsgGrpNewMsgCntFromMsg(code.get<std::string>());
      }
      return true;
    });
  });
}

void PMS::Impl::enterForegroundApp() {
  guarded(env.log, kFailEnterForegroundApp, [&] {
    // Certification may start here. The queued read and click reports are flushed only if the
    // controller is already certified at the end, and otherwise wait for a later flush.
    startProcess();
    arrangeMsgByExpDate();
    if (!controller) return;
    controller->notiUnReadMessage(false);
    if (controller->isCert() == AppPushMainViewController::kCertified) {
      controller->checkReadMsg();
      controller->checkClickMsg();
    }
  });
}

void PMS::Impl::show() {
  guarded(env.log, kFailShowMain, [&] {
    if (!controller) return;
    // The badge is cleared on every show, including a repeat show while the box is open.
    env.ui.setBadgeNumber(0);
    // The box's container and its slide are the screen's; here it is opened once
    // per showing, and a second show only brings it to the front.
    if (!shown) {
      Value params = Value::object();
      // The screen opens with the number of groups and the unread count.
      params["groups"] = database.getMsgGrpList().size();
      params["unread"] = controller->findUnReadMessage(false);
      env.ui.openScreen(names::kMessageBoxScreen, params);
    }
    shown = true;
    // The controller is told the box is shown, and its view shown and pressed, on each call.
    controller->setIsShowPGS(true);
    controller->showMainView();
    controller->pressShow();
  });
}

void PMS::Impl::close() {
  guarded(env.log, kFailCloseMain, [&] {
    if (!controller) return;
    // The activity indicator goes whether or not the box is on screen: a
    // certification shown over the list may outlive the box itself.
    controller->removeActivityView();
    // closeScreen runs only when the box is open, so a repeated close is harmless.
    if (!shown) return;
    shown = false;
    controller->setIsShowPGS(false);
    env.ui.closeScreen(names::kMessageBoxScreen);
  });
}

// --- PMS ---------------------------------------------------------------------------------

PMS::PMS(Env& env) : impl_(std::make_unique<Impl>(env)) {
  // If initialize fails, the controller may stay null, and most later facade calls then do
  // nothing.
  guarded(env.log, kFailInit, [&] { impl_->initialize(); });
}

PMS::~PMS() = default;

bool PMS::setPushToken(const std::optional<Bytes>& token) {
  return guarded(impl_->env.log, kFailInitPushToken, false, [&] {
    // A token is stored as lower-case hex. An absent token with no UUID yet creates a UUID and
    // stores kNoPushToken. An absent token when a UUID exists changes nothing.
    if (token) {
      impl_->identity.savePushToken(hexOf(*token));
    } else if (!impl_->identity.getUUID()) {
      impl_->identity.saveUUID(newUuidText());
      impl_->identity.savePushToken(kNoPushToken);
    }
    impl_->env.log.line(formatFailure(kLogSetPushToken, impl_->identity.getPushToken()));
    return true;
  });
}

bool PMS::setUserId(const std::optional<std::string>& userId) {
  return guarded(impl_->env.log, kFailInitUserId, false, [&] {
    Preferences& p = impl_->env.preferences;
    const auto stored = p.getString(keys::kUserId);
    // Example: stored "a" and new "b" save "a" as the old id, store "b" and mark a user change.
    // Stored "a" and none save "a" and remove the id without marking a change. Nothing stored and
    // "b" store "b" with no change. An equal id does nothing.
    if (stored && stored != userId) {
      p.setString(keys::kUserOldId, *stored);
      p.setOptional(keys::kUserId, userId ? std::optional<Value>(*userId) : std::nullopt);
      // Only a new user, not the absence of one, makes the next session start clean.
      if (userId) impl_->userChanged = true;
    } else if (!stored && userId) {
      p.setString(keys::kUserId, *userId);
    }
    (void)p.synchronize();
    // Logs the id that is stored after the change, or "(null)".
    impl_->env.log.line(formatFailure(kLogSetUserId, p.getString(keys::kUserId).value_or(kNullText)));
    return true;
  });
}

std::optional<std::string> PMS::getUserId() {
  return guarded(impl_->env.log, kFailGetUserId, std::optional<std::string>(),
                 [&] { return impl_->env.preferences.getString(keys::kUserId); });
}

bool PMS::authorize() { return authorizeWithUserData(std::nullopt); }

bool PMS::authorizeWithUserData(const std::optional<Value>& userData) {
  return guarded(impl_->env.log, kFailAuthorize, false, [&] {
    // Certification needs a UUID, which setPushToken creates when there is no token; without a
    // UUID or a controller, authorize answers false.
    const bool ready = guarded(impl_->env.log, kFailCheckCertCondition, false,
                               [&] { return impl_->identity.getUUID().has_value(); });
    if (!ready || !impl_->controller) return false;
    if (impl_->userChanged) {
      // The flag is cleared before the store is, so a failure while deleting does not clear the
      // store again on the next call.
      impl_->userChanged = false;
      impl_->deleteAllData();
    }
    // A failure in deviceCert is logged under its own line, and authorize still answers true.
    guarded(impl_->env.log, kFailAuthorizeStart, [&] { impl_->controller->deviceCert(userData); });
    return true;
  });
}

void PMS::login() { loginWithUserData(std::nullopt); }

void PMS::loginWithUserData(const std::optional<Value>& userData) {
  guarded(impl_->env.log, kFailLogin, [&] {
    if (!impl_->controller) return;
    const auto userId = impl_->env.preferences.getString(keys::kUserId);
    // Login needs a stored, non-empty user id; otherwise one line is logged and nothing is sent.
    if (!userId || userId->empty()) {
      impl_->env.log.line(kLogLoginNoUser);
      return;
    }
    if (impl_->userChanged) {
      impl_->userChanged = false;
      impl_->deleteAllData();
    }
    impl_->controller->login(userData);
  });
}

void PMS::logout() {
  guarded(impl_->env.log, kFailLogout, [&] {
    // Logout checks the same, but leaves the user-change flag alone.
    if (!impl_->controller) return;
    const auto userId = impl_->env.preferences.getString(keys::kUserId);
    if (!userId || userId->empty()) {
      impl_->env.log.line(kLogLogoutNoUser);
      return;
    }
    impl_->controller->logout();
  });
}

void PMS::setNotiFlag(bool on) {
  guarded(impl_->env.log, kFailInitNotiFlag, [&] {
    // The flag setters are forwarded only while the controller exists.
    if (impl_->controller) impl_->controller->setNotiFlag(on);
  });
}
void PMS::setMsgFlag(bool on) {
  guarded(impl_->env.log, kFailInitMsgFlag, [&] {
    if (impl_->controller) impl_->controller->setMsgFlag(on);
  });
}
void PMS::setMktFlag(bool on) {
  guarded(impl_->env.log, kFailInitMktFlag, [&] {
    if (impl_->controller) impl_->controller->setMktFlag(on);
  });
}
void PMS::setInfoFlag(bool on) {
  guarded(impl_->env.log, kFailInitInfoFlag, [&] {
    if (impl_->controller) impl_->controller->setInfoFlag(on);
  });
}
void PMS::setNotiFlag(bool noti, bool msg, bool mkt, bool info) {
  guarded(impl_->env.log, kFailInitFlags, [&] {
    if (impl_->controller) impl_->controller->setNotiFlag(noti, msg, mkt, info);
  });
}

bool PMS::getNotiFlag() {
  // Without a controller every getter answers false, whatever the preference holds.
  return guarded(impl_->env.log, kFailGetNotiFlag, false,
                 [&] { return impl_->controller && isFlagOn(impl_->env.preferences, keys::kNotiFlag); });
}
bool PMS::getMsgFlag() {
  return guarded(impl_->env.log, kFailGetMsgFlag, false,
                 [&] { return impl_->controller && isFlagOn(impl_->env.preferences, keys::kMsgFlag); });
}
bool PMS::getMktFlag() {
  return guarded(impl_->env.log, kFailGetMktFlag, false,
                 [&] { return impl_->controller && isFlagOn(impl_->env.preferences, keys::kMktFlag); });
}
bool PMS::getInfoFlag() {
  return guarded(impl_->env.log, kFailGetInfoFlag, false,
                 [&] { return impl_->controller && isFlagOn(impl_->env.preferences, keys::kInfoFlag); });
}

std::int64_t PMS::getNewMessageCount() {
  return guarded(impl_->env.log, kFailGetNewMessageCount, std::int64_t{0}, [&]() -> std::int64_t {
    // 0 without a controller or on failure.
    return impl_->controller ? impl_->controller->findUnReadMessage(false) : 0;
  });
}

bool PMS::getCert() {
  return guarded(impl_->env.log, kFailGetCert, false, [&] {
    return impl_->controller && impl_->controller->isCert() == AppPushMainViewController::kCertified;
  });
}

std::string PMS::getPmsUUID() {
  return guarded(impl_->env.log, kFailGetPmsUUID, std::string(),
                 [&] { return impl_->identity.getUUID().value_or(impl_->identity.getPushToken()); });
}

bool PMS::setPMSDelegate(PMSDelegate* delegate) {
  return guarded(impl_->env.log, kFailInitAppPushDelegate, false, [&] {
    // The pointer is stored, not owned, so the host's delegate must stay alive while set; null
    // stops every relay.
    impl_->delegate = delegate;
    impl_->env.log.line(kLogSetDelegate);
    return true;
  });
}

void PMS::receivePush(const std::optional<Value>& payload) {
  guarded(impl_->env.log, kFailReceivePush, [&] {
    // The payload's content is not read: any present payload schedules startProcess on the loop.
    if (!payload) return;
    std::weak_ptr<bool> alive = impl_->alive;
    Impl* impl = impl_.get();
    impl_->env.loop.post([alive, impl] {
      // The lock fails once Impl is destroyed, so a task posted earlier does nothing.
      if (auto a = alive.lock(); a && *a) {
        guarded(impl->env.log, kFailGetReceivePush, [&] { impl->startProcess(); });
      }
    });
  });
}

void PMS::showMessageBox() { impl_->show(); }

void PMS::closeMessageBox() { impl_->close(); }

Value PMS::loadMsgList(const std::optional<std::string>& groupCode, const std::optional<std::string>& msgId,
                       int maxResult) {
  return guarded(impl_->env.log, kFailGetMsgList, Value::array(), [&] {
    // Without a controller, both loads answer an empty array.
    return impl_->controller ? impl_->controller->getMsgList(groupCode, msgId, maxResult) : Value::array();
  });
}

Value PMS::loadGrpList() {
  return guarded(impl_->env.log, kFailGetGrpList, Value::array(),
                 [&] { return impl_->controller ? impl_->controller->getGrpList() : Value::array(); });
}

void PMS::requestMsg(const std::string& msgId) {
  guarded(impl_->env.log, kFailRequestMsg, [&] {
    if (impl_->controller) impl_->controller->requestMsg(msgId);
  });
}

void PMS::requestMsgList(const std::optional<std::string>& groupCode, const std::optional<std::string>& msgId,
                         int maxResult, const std::string& msgListWay) {
  guarded(impl_->env.log, kFailRequestMsgList, [&] {
    if (impl_->controller) impl_->controller->requestMsgList(groupCode, msgId, maxResult, msgListWay);
  });
}

void PMS::requestGrpList() {
  guarded(impl_->env.log, kFailRequestGrpList, [&] {
    if (impl_->controller) impl_->controller->requestGrpList();
  });
}

void PMS::readMsgList(const Value& messageRows) {
  guarded(impl_->env.log, kFailReadMsgList, [&] {
    if (impl_->controller) impl_->controller->setReadMsgListByApp(messageRows);
  });
}

void PMS::readMsgArr(const Value& messageIds) {
  guarded(impl_->env.log, kFailReadMsgArr, [&] {
    if (impl_->controller) impl_->controller->setReadMsgArrByApp(messageIds);
  });
}

void PMS::readMsgId(const std::string& messageId) {
  guarded(impl_->env.log, kFailReadMsg, [&] {
    if (impl_->controller) impl_->controller->setReadMsgByApp(messageId);
  });
}

void PMS::readMsgByPushMsgId(const Value& pushMessageId) {
  guarded(impl_->env.log, kFailReadMsg, [&] {
    if (!impl_->controller || pushMessageId.is_null()) return;
    // Any value, as its text: a number is sent as its digits.
    const std::string id = pushMessageId.is_string() ? pushMessageId.get<std::string>()
                                                     : pushMessageId.dump(-1, ' ', false, Value::error_handler_t::replace);
    impl_->controller->setReadMsgByPushMsgId(id);
  });
}

std::optional<std::string> PMS::clickMsgProcess(const URLRequest& request) {
  return guarded(impl_->env.log, kFailClickMsg, std::optional<std::string>(), [&]() -> std::optional<std::string> {
    // Answers none without a controller; otherwise the controller decides whether the request is a
    // tracked link.
    if (!impl_->controller) return std::nullopt;
    return impl_->controller->setClickMsgByApp(request);
  });
}

void PMS::enterForeground() { impl_->enterForegroundApp(); }

bool PMS::isSessionTimeOver() { return impl_->isSessionTimeOver(); }

bool PMS::storeReady() const { return impl_->storeReady; }

bool PMS::busy() const {
  const auto* c = impl_->controller.get();
  const auto* n = impl_->network.get();
  if (!c || !n) return false;  // start-up failed: nothing will ever run
  // Busy while the controller reports work, or the network has queued requests or open
  // connections.
  return c->busy() || n->queueCount() > 0 || n->connectionCount() > 0;
}
// Raw accessors: the two pointers are null when start-up failed, and all stay valid only while PMS
// lives.
AppPushMainViewController* PMS::controller() { return impl_->controller.get(); }
AppPushNetworkAPI* PMS::network() { return impl_->network.get(); }
AppPushDatabase& PMS::database() { return impl_->database; }
PMSUdManager& PMS::identity() { return impl_->identity; }

}  // namespace norva::pms
