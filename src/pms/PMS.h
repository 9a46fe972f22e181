// PMS: the push client as the host application sees it. One per app instance,
// built at start from the Env; it owns the push client's working parts (the
// message-box controller, the transport, the store, the identity preferences)
// and relays the outcome of every server call to the host through PMSDelegate.
//
// Main thread only. Every operation catches unexpected errors, logs its
// "PMS Exception at PMS ..." line and answers its neutral value.
#pragma once

#include "base/Value.h"
#include "platform/Env.h"
#include "platform/WebViewProvider.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norva::pms {

class AppPushMainViewController;
class AppPushNetworkAPI;
class AppPushDatabase;
class PMSUdManager;
class AppPushSecureDataUtil;

// The host's callbacks. Each is optional: an empty one means "not implemented",
// and the push client then does not call it. The first argument is the result
// code of the server call ("000" success, "902" no usable answer).
struct PMSDelegate {
  std::function<void(const std::string& result)> authorizePMS;
  std::function<void(const std::string& result)> loginPMS;
  std::function<void(const std::string& result)> logoutPMS;
  std::function<void(const std::string& result, bool flag)> notiFlagPMS;
  std::function<void(const std::string& result, bool flag)> msgFlagPMS;
  std::function<void(const std::string& result, bool flag)> mktFlagPMS;
  std::function<void(const std::string& result, bool flag)> infoFlagPMS;
  std::function<void(const std::string& result, bool noti, bool msg, bool mkt, bool info)> setFlagsPMS;
  std::function<void(const std::string& result, const Value& message)> getMsgPMS;
  std::function<void(const std::string& result, const Value& msgList)> msgListPMS;
  std::function<void(const std::string& result, const Value& grpList)> grpListPMS;
  std::function<void(const std::string& result)> readPMS;
};

class PMS {
 public:
  // Runs the initialisation once: opens the store, observes the foreground and
  // "OVELA_APPPUSH_DEF_NOTI_SHOW_MAIN", creates the controller, cleans up expired
  // messages and announces the unread count.
  explicit PMS(Env& env);
  ~PMS();
  PMS(const PMS&) = delete;
  PMS& operator=(const PMS&) = delete;

  bool setPushToken(const std::optional<Bytes>& token);
  bool setUserId(const std::optional<std::string>& userId);
  std::optional<std::string> getUserId();

  bool authorize();
  bool authorizeWithUserData(const std::optional<Value>& userData);
  void login();
  void loginWithUserData(const std::optional<Value>& userData);
  void logout();

  void setNotiFlag(bool on);
  void setMsgFlag(bool on);
  void setMktFlag(bool on);
  void setInfoFlag(bool on);
  void setNotiFlag(bool noti, bool msg, bool mkt, bool info);
  bool getNotiFlag();
  bool getMsgFlag();
  bool getMktFlag();
  bool getInfoFlag();

  std::int64_t getNewMessageCount();
  bool getCert();
  std::string getPmsUUID();
  bool setPMSDelegate(PMSDelegate* delegate);

  // A remote notification arrived (payload none: nothing happens).
  void receivePush(const std::optional<Value>& payload);
  void showMessageBox();
  void closeMessageBox();

  Value loadMsgList(const std::optional<std::string>& groupCode, const std::optional<std::string>& msgId,
                    int maxResult);
  Value loadGrpList();
  void requestMsg(const std::string& msgId);
  void requestMsgList(const std::optional<std::string>& groupCode, const std::optional<std::string>& msgId,
                      int maxResult, const std::string& msgListWay);
  void requestGrpList();
  void readMsgList(const Value& messageRows);
  void readMsgArr(const Value& messageIds);
  void readMsgId(const std::string& messageId);
  void readMsgByPushMsgId(const Value& pushMessageId);
  // A tracked push-message link: records the click and answers the link's target;
  // none for any other request.
  std::optional<std::string> clickMsgProcess(const URLRequest& request);

  // The host's application-will-enter-foreground event.
  void enterForeground();
  bool isSessionTimeOver();

  // False when the message store could not be opened at start (not a database,
  // cut short, locked by another process, a folder in its place): the client then
  // runs on, but stores nothing.
  bool storeReady() const;

  // True while the client has work in hand: a request queued or on its way to
  // the push server, or an answer the controller has not finished handling.
  // Hosts and tools wait on it before their next step.
  bool busy() const;

  // The working parts, for tools and tests. The controller and the transport are
  // none when start-up failed before they were made.
  AppPushMainViewController* controller();
  AppPushNetworkAPI* network();
  AppPushDatabase& database();
  PMSUdManager& identity();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norva::pms
