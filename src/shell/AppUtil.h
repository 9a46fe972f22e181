// AppUtil: the push consent question — when to ask (once per identity, again
// after a logout by someone else or when the server's marketing flag and the
// local answer disagree), the question itself, storing the answer, telling the
// push client, and the dated confirmation toast.
//
// Owned by the app delegate, created at launch. Main thread only.
#pragma once

#include "platform/Env.h"
#include "shell/CommonData.h"

#include <optional>
#include <string>

namespace norva::shell {

inline constexpr char kConsentMessage[] = "诺瓦网购的顾客您好，我们想要给您发送推送通知.\n接收设置可以在通知栏里修改.";
inline constexpr char kConsentAcceptedText[] = "申请的同意接受营销通知已经处理成功";
inline constexpr char kConsentRefusedText[] = "申请的拒绝接受营销通知已处理成功.";
inline constexpr char kConsentLoggedInNote[] = "※ 本设置同时反映到本台终端上.";
inline constexpr char kConsentDatePattern[] = "yyyy年 M月 d日";

// What the consent prompt needs from the app delegate.
class AppUtilHost {
 public:
  virtual ~AppUtilHost() = default;
  virtual bool bLogined() const = 0;
  virtual bool checkNetwork() = 0;
  virtual void setNotiFlag(bool noti, bool msg, bool mkt, bool info) = 0;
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
  void setFlagsPMSNotification(bool marketingOn);
  void alertDismissed(int tag, int buttonIndex);
  void setFlagAfterClose();

  // "PUSH_SETTING" read as on: "Y", "YES" or "true".
  static bool isOn(const std::optional<std::string>& setting);

 private:
  Env& env_;
  CommonData& data_;
  AppUtilHost& host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
