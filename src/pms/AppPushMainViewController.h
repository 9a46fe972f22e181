// AppPushMainViewController: the push client's working controller. It holds the
// certification state, starts every server call that changes the client's state,
// handles every answer (preferences, message store, callbacks to the facade), and
// publishes the unread summary. New messages go into the store through its
// intake (AppPushMessageIntake), read and click reports through its report queue
// (AppPushReportQueue); their operations are answered here as well. It is also
// the root of the message box; what the box draws is the screens' business,
// reached through AppPushMainScreen.
//
// One per PMS, owned by it and built with the parts PMS owns. Loop thread only:
// answers arrive as notifications on the loop, and the operations that callers
// may start from elsewhere (deviceCert, login, logout, the sending part
// of the flag setters, the click flush) post themselves to the loop. Destroy on
// the loop thread; tasks still posted are dropped.
#pragma once

#include "base/Value.h"
#include "platform/Env.h"
#include "platform/WebViewProvider.h"
#include "pms/AppPushMessageIntake.h"
#include "pms/AppPushReportQueue.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norva::pms {

class AppPushDatabase;
class AppPushNetworkAPI;
class PMSUdManager;

// What the controller reports to the facade. "code" is the answer's "code" (text
// or number, as text), "902" when the call brought no answer, none when the answer
// was not an object with members or had no code.
class AppPushMainDelegate {
 public:
  using Code = std::optional<std::string>;
  virtual ~AppPushMainDelegate() = default;
  virtual void authorize(const Code& code) = 0;
  virtual void login(const Code& code) = 0;
  virtual void logout(const Code& code) = 0;
  virtual void configNotiResult(const Code& code, bool notiFlag) = 0;
  virtual void configMsgResult(const Code& code, bool msgFlag) = 0;
  virtual void configMktResult(const Code& code, bool mktFlag) = 0;
  virtual void configInfoResult(const Code& code, bool infoFlag) = 0;
  virtual void configResult(const Code& code, bool notiFlag, bool msgFlag, bool mktFlag, bool infoFlag) = 0;
  virtual void getMsgPMS(const Code& code, const std::optional<Value>& message) = 0;
  virtual void msgListPMS(const Code& code, const Value& msgList) = 0;
  virtual void grpListPMS(const Code& code, const Value& grpList) = 0;
  virtual void readMsgPMS(const Code& code) = 0;
  virtual void closePMS() {}
};

// The message box's screens as the working controller drives them. Every call is
// optional; the defaults do nothing (no screen is built yet, or the host shows
// none).
class AppPushMainScreen {
 public:
  virtual ~AppPushMainScreen() = default;
  // The conversation list reloads from the store.
  virtual void loadProcess() {}
  // The open conversation view, if any, reloads (message id: none).
  virtual void loadMsgView(const std::optional<std::string>& /*msgId*/) {}
  // The open settings screen, if any, has its configuration answer.
  virtual void msgConfigDone(bool /*done*/) {}
  // The progress overlay over the list: text, with or without a spinner.
  virtual void showProgress(const std::string& /*text*/, bool /*spinner*/) {}
  virtual void removeProgress() {}
  // The navigation stack of the box goes back to its root, without animation.
  virtual void popToRoot() {}
};

class AppPushMainViewController {
 public:
  using Code = AppPushMainDelegate::Code;
  using Opt = std::optional<std::string>;

  // Certification states of isCert().
  static constexpr int kNotCertified = 0;
  static constexpr int kCertifying = 1;
  static constexpr int kCertified = 2;
  // Messages per page of the client's own fetches.
  static constexpr int kPageRows = 20;
  // Pages one fetch of either course asks for at most. A server that keeps
  // answering full pages is not asked for ever; what is left comes with the next
  // fetch (course "N" from the highest stored id, course "P" from where the
  // catch-up stopped).
  static constexpr int kMaxPagesPerFetch = 500;

  AppPushMainViewController(Env& env, AppPushNetworkAPI& network, AppPushDatabase& database,
                            PMSUdManager& identity, AppPushMainDelegate* delegate);
  ~AppPushMainViewController();
  AppPushMainViewController(const AppPushMainViewController&) = delete;
  AppPushMainViewController& operator=(const AppPushMainViewController&) = delete;

  void setScreen(AppPushMainScreen* screen) { screen_ = screen; }

  // --- state --------------------------------------------------------------
  int isCert() const { return isCert_; }
  void setIsCert(int state) { isCert_ = state; }
  bool isReset() const { return isReset_; }
  void setIsReset(bool reset) { isReset_ = reset; }
  int currentPageNum() const { return currentPageNum_; }
  bool isFirstNewMsg() const { return isFirstNewMsg_; }
  const std::string& changeFlagStatus() const { return changeFlagStatus_; }
  const std::string& curGroupCode() const { return curGroupCode_; }
  void setCurGroupCode(std::string code) { curGroupCode_ = std::move(code); }
  bool isShowPGS() const { return isShowPGS_; }
  void setIsShowPGS(bool shown) { isShowPGS_ = shown; }

  // --- certification, login, logout ---------------------------------------
  // Posts startCert with the user data to the loop.
  void deviceCert(const std::optional<Value>& userData);
  void startCert(const std::optional<Value>& userData);
  // The session is over: a certified controller certifies again.
  void reDeviceCert();
  void login(const std::optional<Value>& userData);
  void startLogin(const std::optional<Value>& userData);
  void logout();
  void startLogout();

  // --- flags ----------------------------------------------------------------
  void setNotiFlag(bool on);
  void setMsgFlag(bool on);
  void setMktFlag(bool on);
  void setInfoFlag(bool on);
  void setNotiFlag(bool noti, bool msg, bool mkt, bool info);
  void setMsgStatusByApp();
  void setMsgStatus(const Opt& type);

  // --- fetches --------------------------------------------------------------
  void loadNewMsg(const Opt& msgId, const Opt& msgCode, const Opt& courseType);
  void loadNewMsgFromView(const Opt& msgId, const Opt& msgCode, const Opt& courseType);
  void getNewMsg(const Opt& msgId, const Opt& msgCode, const Opt& courseType);
  void newMsg(const Opt& msgId, const Opt& msgCode, const Opt& courseType);
  void requestMsg(const std::string& msgId);
  // "P" (or "2") pages back through older messages; anything else asks for newer.
  void requestMsgList(const Opt& groupCode, const Opt& msgId, int maxResult, const std::string& msgListWay);
  void requestGrpList();
  void newMsgByApp(const Opt& groupCode, const Opt& msgId, const Opt& firstMsgId, int pageToken, int maxResult,
                   const std::string& msgListWay, const std::string& type);

  // --- local reads ----------------------------------------------------------
  Value getMsgList(const Opt& groupCode, const Opt& msgId, int maxResult);
  Value getGrpList();

  // The backward catch-up (course "P" from the newest message back) that has not
  // reached its end yet: the user message id it goes on below ("-1": from the
  // newest), none when there is none. It survives restarts; the next fetch
  // finishes it once its course "N" part has ended.
  std::optional<std::string> olderCatchUp() const;
  // Forgets an unfinished catch-up (the store was emptied).
  void forgetOlderCatchUp();

  // --- intake ---------------------------------------------------------------
  // Stores the new messages of a "msgs" list; true when at least one was stored.
  bool saveNewMsg(const std::optional<Value>& msgs);
  // Pages (of any fetch) that could not be stored whole since this controller was
  // made: the store refused a message or could not commit.
  int intakeFailures() const { return intake_.failures(); }

  // --- unread summary ---------------------------------------------------------
  void notiUnReadMessage(bool withServerCount);
  void resetMsgCnt();
  void resetMsgCntfromMain();
  std::int64_t findUnReadMessage(bool withServerCount);
  std::string getDeviceInfo() const;

  // --- read and click reporting -------------------------------------------------
  void setReadMsgByApp(const Opt& msgId);
  void setReadMsgArrByApp(const std::optional<Value>& msgIds);
  void setReadMsgListByApp(const std::optional<Value>& messageRows);
  void setReadMsgByPushMsgId(const Opt& pushMsgId);
  void processRead(const std::optional<Value>& messageRows, const Opt& msgCode);
  // True when the URL is a tracked push-message link (nothing is recorded).
  static bool isTrackedLink(const std::string& url);
  // A tracked link: the click is queued and the link's target answered.
  std::optional<std::string> setClickMsgByApp(const URLRequest& request);
  std::optional<std::string> clickLink(const URLRequest& request);
  std::optional<std::string> clickMsgProcess(const URLRequest& request);
  void checkReadMsg();
  void checkClickMsg();
  // Queue lengths, for tools.
  std::size_t readQueueLength() const;
  std::size_t clickQueueLength() const;
  // True while a request of this controller awaits its answer or one of its
  // tasks waits on the loop; tools run the loop until it is false.
  bool busy() const;

  // --- message box ------------------------------------------------------------
  void showMainView();
  void pressShow();
  void certProcess();
  void pressClose();
  // Removes the progress overlay of the box, shown or not.
  void removeActivityView();

 private:
  // Runs `task` on the loop later, unless this controller is gone by then.
  void onLoop(std::function<void()> task);
  // The one registration for an API identifier while any of its requests is out.
  void expect(const char* api);
  void onOutcome(const Notification& n);
  // Sends the stored flags from the loop with the configuration type of now.
  void sendFlagsLater();

  void onResponseForDeviceCert(const std::optional<Value>& userInfo);
  void onResponseForNewMsg(const std::optional<Value>& object, const std::optional<Value>& userInfo);
  void onResponseForNewMsgByApp(const std::optional<Value>& object, const std::optional<Value>& userInfo);
  void onResponseForGetMsg(const std::optional<Value>& userInfo);
  void onResponseForConfig(const std::optional<Value>& object, const std::optional<Value>& userInfo);
  void onResponseForLogin(const std::optional<Value>& userInfo);
  void onResponseForLogout(const std::optional<Value>& userInfo);

  // The own "P" fetch on its way: where it started, which page comes next, the
  // lowest id it has brought, and whether it is the backward catch-up whose
  // progress is kept in the preferences.
  struct OlderFetch {
    Opt from;
    Opt group;
    int page = 1;
    int pages = 1;
    std::optional<std::int64_t> lowest;
    bool catchUp = false;
    int unflushedPages = 0;
    std::chrono::steady_clock::time_point flushedAt{};
  };

  void sendNewMsg(const Opt& msgId, const Opt& msgCode, const std::string& course, int page);
  // After a successful own page: asks for the next one or ends the fetch. True
  // when a request went out.
  bool nextOlderPage(const std::optional<Value>& msgs, bool whole);
  bool nextNewerPage(const std::optional<Value>& msgs, bool whole);
  void resumeOlderCatchUp();
  void storeOlderCatchUp(const std::optional<std::string>& below, bool flush = true);
  // Makes the store durable, then the note.
  void flushOlderCatchUp(bool claimsStored = true);
  // The highest stored user message id; none when the store is empty.
  Opt highestStoredMsgId();
  void storeFlags(const Value& answer, bool onlyYesOrNo);

  Env& env_;
  AppPushNetworkAPI& network_;
  AppPushDatabase& database_;
  PMSUdManager& identity_;
  AppPushMainDelegate* delegate_;
  AppPushMainScreen* screen_ = nullptr;
  AppPushMessageIntake intake_;
  AppPushReportQueue reports_;

  int isCert_ = kNotCertified;
  int currentPageNum_ = 1;
  bool isFirstNewMsg_ = false;
  bool isReset_ = false;
  std::string changeFlagStatus_;
  std::string curGroupCode_;
  bool isShowPGS_ = false;

  // Requests out per API identifier; the identifier is observed while non-zero.
  std::map<std::string, int> outstanding_;
  // The id the last own "N" page was asked from: paging stops when it would not
  // move past it; and the pages of the current "N" fetch.
  std::optional<double> lastNewerFrom_;
  int newerPages_ = 0;
  std::optional<OlderFetch> older_;

  int postedTasks_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::pms
