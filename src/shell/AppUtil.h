// AppUtil: the push consent question — when to ask (once per identity, again
// after a logout by someone else or when the server's marketing flag and the
// local answer disagree), the question itself, storing the answer, telling the
// push client, and the dated confirmation toast.
//
// An answer is never lost and never confirmed as something it is not: it is
// stored with an "unsent" mark, sent when the push client is authorised and the
// network is there (the host sends it later otherwise), and the toast says either
// that the server applied it or that it is kept and will be applied later.
//
// Owned by the app delegate, created at launch. Main thread only.
#pragma once

#include "platform/Env.h"
#include "shell/CommonData.h"

#include <array>
#include <optional>
#include <string>

namespace norva::shell {

inline constexpr char kConsentMessage[] = "诺瓦网购的顾客您好，我们想要给您发送推送通知.\n接收设置可以在通知栏里修改.";
inline constexpr char kConsentAcceptedText[] = "申请的同意接受营销通知已经处理成功";
inline constexpr char kConsentRefusedText[] = "申请的拒绝接受营销通知已处理成功.";
inline constexpr char kConsentLoggedInNote[] = "※ 本设置同时反映到本台终端上.";
inline constexpr char kConsentDatePattern[] = "yyyy年 M月 d日";
// The answer is stored but the push server has not applied it yet.
inline constexpr char kConsentAcceptedKeptText[] = "申请的同意接受营销通知已保存，将在连接服务器后生效.";
inline constexpr char kConsentRefusedKeptText[] = "申请的拒绝接受营销通知已保存，将在连接服务器后生效.";
// User-info keys of "setFlagsPMSNotification" beside its boolean object.
inline constexpr char kConsentKeptKey[] = "kept";          // stored, not applied by the server yet
inline constexpr char kConsentDeferredKey[] = "deferred";  // a kept answer the server applied later

// How the server took an answer, as the confirmation reports it.
enum class ConsentOutcome {
  Applied,       // the server applied the answer just given
  Kept,          // stored; sent once the push client is authorised and online
  AppliedLater,  // the server applied an answer kept earlier
};

// What the consent prompt needs from the app delegate.
class AppUtilHost {
 public:
  virtual ~AppUtilHost() = default;
  virtual bool bLogined() const = 0;
  virtual bool checkNetwork() = 0;
  // Sends the flags when the push client is authorised; otherwise the host keeps
  // the answer for later and confirms it as kept.
  virtual void setNotiFlag(bool noti, bool msg, bool mkt, bool info) = 0;
  // The answer could not be sent now (no network): send it when possible.
  virtual void consentKept() = 0;
};

class AppUtil {
 public:
  AppUtil(Env& env, CommonData& data, AppUtilHost& host);
  ~AppUtil();
  AppUtil(const AppUtil&) = delete;
  AppUtil& operator=(const AppUtil&) = delete;

  // Shows the question (asynchronously) when `condition` holds or the decision
  // below says so.
  void showPushBannerViewAtLaunch(bool atLaunch, const std::optional<std::string>& userId, bool condition);
  // Decides whether the question is due, updating "IS_PUSH_BANNER_OPEN".
  bool needToShowPushBanner(bool atLaunch, const std::optional<std::string>& userId);

  void changePushState(bool consent);
  void setFlagsPMSNotification(bool marketingOn, ConsentOutcome outcome = ConsentOutcome::Applied);
  void alertDismissed(int tag, int buttonIndex);
  void setFlagAfterClose();

  // "PUSH_SETTING" read as on: "Y", "YES" or "true".
  static bool isOn(const std::optional<std::string>& setting);
  // The four flags (noti, msg, mkt, info) an answer stands for: consent turns all
  // on; a refusal turns all off but the information flag.
  static std::array<bool, 4> flagsFor(bool consent) { return {consent, consent, consent, true}; }

 private:
  Env& env_;
  CommonData& data_;
  AppUtilHost& host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
