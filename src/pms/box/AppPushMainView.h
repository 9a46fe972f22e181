// AppPushMainView: the screen half of AppPushMainViewController — the message
// box's root view (themed title bar, "Close", settings, the conversation list)
// and the navigation to the screens opened from it: a conversation, a rich
// message, the settings. It is the screen the working controller drives
// (AppPushMainScreen) and the delegate of every screen it opens, passing their
// requests to the controller (fetches, read and click reports, configuration).
//
// Owned by MessageBox. Main thread only.
#pragma once

#include "pms/AppPushMainViewController.h"
#include "pms/box/AppPushConversationViewController.h"
#include "pms/box/AppPushMessageRichViewController.h"
#include "pms/box/AppPushMessageViewController.h"
#include "pms/box/AppPushSetThemeView.h"
#include "pms/box/AppPushSettingViewController.h"
#include "pms/box/BoxContext.h"

#include <memory>
#include <optional>
#include <string>

namespace norva::pms::box {

class AppPushMainView final : public AppPushMainScreen,
                              public AppPushConversationViewDelegate,
                              public AppPushMessageDelegate,
                              public AppPushMessageRichDelegate,
                              public AppPushSettingViewDelegate {
 public:
  using Opt = std::optional<std::string>;

  explicit AppPushMainView(BoxContext& context);
  ~AppPushMainView() override;
  AppPushMainView(const AppPushMainView&) = delete;
  AppPushMainView& operator=(const AppPushMainView&) = delete;

  // --- AppPushMainScreen: what the working controller asks of the screens ----
  void loadProcess() override;
  void loadMsgView(const Opt& msgId) override;
  void msgConfigDone(bool done) override;
  void showProgress(const std::string& text, bool spinner) override;
  void removeProgress() override;
  // Back to the list; the conversation and settings screens are let go as if
  // their "Back" had been pressed, so no hidden screen reports messages read.
  void popToRoot() override;

  // --- the root view ------------------------------------------------------------
  void initMainView();
  // Lays out the title bar and the list, reloads the list, lays out an open
  // conversation again.
  void showMainView();
  void pressClose();
  void pressSetting();
  void setTheme();
  void startChatFromConversation(const std::string& groupCode, const std::string& title,
                                 const std::string& msgType) override;
  void backFromMsg() override;
  void backFromSetting() override;

  // --- what the opened screens ask --------------------------------------------------
  void resetMsgCnt() override;
  void loadNewMsgFromView(const Opt& msgId, const Opt& msgCode, const Opt& courseType) override;
  void processRead(const Value& rows, const Opt& msgCode) override;
  std::optional<std::string> clickLink(const URLRequest& request) override;
  void setReceiveMsg() override;

  AppPushConversationViewController& vcConv() { return *vcConv_; }
  AppPushMessageViewController* vcMsg() { return vcMsg_.get(); }
  AppPushMessageRichViewController* vcMsgRich() { return vcMsgRich_.get(); }
  AppPushSettingViewController* vcSetting() { return vcSetting_.get(); }
  OvelaPopUpView& popUp() { return popUp_; }
  const MainScreenView& viewModel();

 private:
  template <typename T>
  void drop(std::unique_ptr<T>& screen) {
    if (screen) context_.retire(std::shared_ptr<T>(std::move(screen)));
  }

  BoxContext& context_;
  MainScreenView view_;
  OvelaPopUpView popUp_;
  std::unique_ptr<AppPushConversationViewController> vcConv_;
  std::unique_ptr<AppPushMessageViewController> vcMsg_;
  std::unique_ptr<AppPushMessageRichViewController> vcMsgRich_;
  std::unique_ptr<AppPushSettingViewController> vcSetting_;
  bool built_ = false;
};

}  // namespace norva::pms::box
