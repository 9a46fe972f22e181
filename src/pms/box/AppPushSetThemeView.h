// AppPushSetThemeView: the theme panel (270 x 350) with the four skin colours,
// and OvelaPopUpView, the dimmed pop-up that shows one such panel with a bounce.
// Choosing a colour stores it, tells every open screen
// ("OVELA_APPPUSH_DEF_NOTI_SET_THEME") and closes the panel.
//
// The panel lives inside the pop-up; the pop-up is one per message box. Main
// thread only.
#pragma once

#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"

#include <memory>

namespace norva::pms::box {

class AppPushSetThemeViewDelegate {
 public:
  virtual ~AppPushSetThemeViewDelegate() = default;
  virtual void setThemeDone() = 0;
};

class AppPushSetThemeView {
 public:
  static constexpr double kWidth = 270;
  static constexpr double kHeight = 350;

  AppPushSetThemeView(BoxContext& context, AppPushSetThemeViewDelegate* delegate);
  // Selects the stored theme's check button ("green" for an unknown name).
  void setTheme();
  // A check button (tag 1..4): its theme is stored, announced, and the panel closes.
  void pressTheme(int tag);
  void pressClose();

  const ThemePanelView& viewModel() const { return view_; }
  ThemePanelView& viewModel() { return view_; }

 private:
  BoxContext& context_;
  AppPushSetThemeViewDelegate* delegate_;
  ThemePanelView view_;
};

class OvelaPopUpView {
 public:
  explicit OvelaPopUpView(BoxContext& context) : context_(context) {}

  // Closes a pop-up already open, then shows `content` centred over the dimmed
  // window. With backTouch a tap on the dim closes it.
  void openCustomPopViewWithView(std::unique_ptr<AppPushSetThemeView> content, bool backTouch);
  // Nothing happens when none is open.
  void closeCustomPopView();
  void tapBackground();

  bool isOpen() const { return content_ != nullptr; }
  AppPushSetThemeView* content() { return content_.get(); }
  const PopUpView& viewModel();

 private:
  BoxContext& context_;
  std::shared_ptr<AppPushSetThemeView> content_;
  PopUpView view_;
};

}  // namespace norva::pms::box
