// AppPushSettingViewController: the message box's settings — receiving messages
// (sent to the push server), vibrating on new messages (local), and the skin
// theme chosen in the theme panel.
//
// Owned by the message box's root view between its settings button and
// "Back". Main thread only.
#pragma once

#include "pms/box/AppPushSetThemeView.h"
#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"

namespace norva::pms::box {

class AppPushSettingViewDelegate {
 public:
  virtual ~AppPushSettingViewDelegate() = default;
  virtual void setReceiveMsg() = 0;
  virtual void backFromSetting() = 0;
};

class AppPushSettingViewController final : public AppPushSetThemeViewDelegate {
 public:
  AppPushSettingViewController(BoxContext& context, OvelaPopUpView& popUp, AppPushSettingViewDelegate* delegate);
  ~AppPushSettingViewController() override;
  AppPushSettingViewController(const AppPushSettingViewController&) = delete;
  AppPushSettingViewController& operator=(const AppPushSettingViewController&) = delete;

  // Row 1: the check turns over and stays disabled until the server's answer
  // (msgConfigDone); the new notification flag is stored first, so the
  // configuration sent carries it.
  void pressMsg();
  // Row 2: the vibration flag turns over, locally.
  void pressVibration();
  // Row 3: the theme panel in the pop-up, which only a choice closes.
  void pressTheme();
  void pressBack();
  // The configuration answer was a success: the check is usable again and
  // shows the stored flag.
  void msgConfigDone(bool done);
  void setThemeDone() override;
  void setTheme();

  const SettingScreenView& viewModel() const { return view_; }

 private:
  BoxContext& context_;
  OvelaPopUpView& popUp_;
  AppPushSettingViewDelegate* delegate_;
  SettingScreenView view_;
};

}  // namespace norva::pms::box
