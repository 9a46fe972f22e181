/*
 * Builds the settings screen's view model and turns taps on its three rows into stored
 * preferences. The message flag goes to preferences and then to the delegate, which sends it to
 * the server; the check stays disabled until msgConfigDone reports success. The vibration flag is
 * only stored. The theme row opens the theme panel in the shared pop-up, with this screen as the
 * panel's delegate. A theme choice reaches this screen twice: through the theme notification it
 * observes, and through setThemeDone, which re-themes the screen and closes the pop-up. The
 * destructor undoes the observer and closes any panel still open.
 */
#include "pms/box/AppPushSettingViewController.h"

#include "platform/Guard.h"
#include "pms/PushNotificationNames.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/TitleBarLayout.h"

namespace norva::pms::box {
namespace {

constexpr char kFailViewDidLoad[] = "PMS Exception at AppPushSettingViewController viewDidLoad : %@";
constexpr char kFailSetTheme[] = "PMS Exception at AppPushSettingViewController setTheme : %@";
constexpr char kFailPressMsg[] = "PMS Exception at AppPushSettingViewController pressMsg : %@";
constexpr char kFailPressVibration[] = "PMS Exception at AppPushSettingViewController pressVibration : %@";
constexpr char kFailPressTheme[] = "PMS Exception at AppPushSettingViewController pressTheme : %@";
constexpr char kFailPressBack[] = "PMS Exception at AppPushSettingViewController pressBack : %@";
constexpr char kFailMsgConfigDone[] = "PMS Exception at AppPushSettingViewController msgConfigDone : %@";
constexpr char kFailSetThemeDone[] = "PMS Exception at AppPushSettingViewController setThemeDone : %@";

// Row i starts at kRowTop + i * 80. The checks sit (70 - 30) / 2 = 20 points down inside rows 1
// and 2.
constexpr double kRowTop = kTitleBarHeight + 15, kRowHeight = 70, kRowGap = 10;
constexpr double kCheckSide = 30;

}  // namespace

AppPushSettingViewController::AppPushSettingViewController(BoxContext& context, OvelaPopUpView& popUp,
                                                           AppPushSettingViewDelegate* delegate)
    : context_(context), popUp_(popUp), delegate_(delegate) {
  guarded(context_.env.log, kFailViewDidLoad, [&] {
    const double w = context_.width;
    view_.frame = {0, 0, w, context_.height};
    view_.background = colors::kPanelGrey;
    view_.titleBar = titleBarLayout(w, 22);
    view_.titleBar.ivTitle.frame = {0, 0, w, kTitleBarHeight};
    view_.titleBar.lblTitle.text = text::kSettingTitle;
    view_.titleBar.left = ButtonView{{5, 5, 62, 33}, text::kBack};
    const char* captions[3] = {text::kRowMsgCaption, text::kRowVibrationCaption, text::kRowThemeCaption};
    const char* descriptions[3] = {text::kRowMsgText, text::kRowVibrationText, text::kRowThemeText};
    for (int i = 0; i < 3; ++i) {
      const double y = kRowTop + i * (kRowHeight + kRowGap);
      auto& row = view_.rows[i];
      row.panel = ImageView{{10, y, w - 20, kRowHeight}, text::kSettingBg};
      row.caption = LabelView{{25, y + 12, w - 90, 22}, captions[i], 17, false, colors::kBlack};
      row.description = LabelView{{25, y + 38, w - 90, 20}, descriptions[i], 15, false, colors::kGrey};
    }
    // With a width of 320 the check column starts at x = 265 and ends 25 points from the right
    // edge.
    const double checkX = w - 25 - kCheckSide;
    view_.btnMsg = ButtonView{{checkX, kRowTop + (kRowHeight - kCheckSide) / 2, kCheckSide, kCheckSide}};
    view_.btnVibration = ButtonView{
        {checkX, kRowTop + kRowHeight + kRowGap + (kRowHeight - kCheckSide) / 2, kCheckSide, kCheckSide}};
    const double themeY = kRowTop + 2 * (kRowHeight + kRowGap);
    // The whole third row is one button; its arrow is a separate image at the right.
    view_.btnTheme = ButtonView{{10, themeY, w - 20, kRowHeight}};
    view_.themeArrow = ImageView{{w - 25 - 11, themeY + (kRowHeight - 17) / 2, 11, 17}, text::kArrowOff};
    // Registered with this as the token the destructor removes. Every theme notification,
    // including the one from this screen's own panel, re-themes the bars.
    context_.env.notifications.addObserver(
        names::kNotiSetTheme, [this](const Notification&) { setTheme(); }, this);
    setTheme();
    // A missing flag compares unequal to "Y", so the check starts clear.
    view_.btnMsg.selected = context_.env.preferences.getString(keys::kNotiFlag) == "Y";
    view_.btnVibration.selected = context_.env.preferences.getString(keys::kVibrationFlag) == "Y";
  });
}

AppPushSettingViewController::~AppPushSettingViewController() {
  context_.env.notifications.removeObserver(this);
  // A panel left open would answer to a screen that is gone.
  popUp_.closeCustomPopView();
}

void AppPushSettingViewController::setTheme() {
  guarded(context_.env.log, kFailSetTheme, [&] {
    // Recomputed on each call, so the header, back button and checked images follow the drawn
    // theme; unchecked images are not themed.
    view_.titleBar.ivTitle.image = context_.themed(text::kHeader);
    view_.titleBar.left.background = context_.themed(text::kBtnBackOff);
    view_.titleBar.left.backgroundHighlighted = context_.themed(text::kBtnBackOn);
    for (auto* b : {&view_.btnMsg, &view_.btnVibration}) {
      b->image = text::kCheckOff;
      b->imageSelected = context_.themed(text::kCheckOn);
    }
    context_.changed(BoxScreen::Setting, "titleBar");
  });
}

void AppPushSettingViewController::pressMsg() {
  guarded(context_.env.log, kFailPressMsg, [&] {
    // Taps are ignored while disabled; only msgConfigDone(true) enables the check again.
    if (!view_.btnMsg.enabled) return;
    view_.btnMsg.enabled = false;
    view_.btnMsg.selected = !view_.btnMsg.selected;
    context_.env.preferences.setString(keys::kNotiFlag, view_.btnMsg.selected ? "Y" : "N");
    (void)context_.env.preferences.synchronize();
    context_.changed(BoxScreen::Setting, "checks");
    if (delegate_) delegate_->setReceiveMsg();
  });
}

void AppPushSettingViewController::msgConfigDone(bool done) {
  guarded(context_.env.log, kFailMsgConfigDone, [&] {
    if (!done) return;
    view_.btnMsg.enabled = true;
    // Read back from preferences rather than from the view, so the check shows what was stored.
    view_.btnMsg.selected = context_.env.preferences.getString(keys::kNotiFlag) == "Y";
    context_.changed(BoxScreen::Setting, "checks");
  });
}

void AppPushSettingViewController::pressVibration() {
  guarded(context_.env.log, kFailPressVibration, [&] {
    const bool on = !view_.btnVibration.selected;
    // There is no server round trip here, so the check never becomes disabled.
    context_.env.preferences.setString(keys::kVibrationFlag, on ? "Y" : "N");
    view_.btnVibration.selected = on;
    (void)context_.env.preferences.synchronize();
    context_.changed(BoxScreen::Setting, "checks");
  });
}

void AppPushSettingViewController::pressTheme() {
  guarded(context_.env.log, kFailPressTheme, [&] {
    // backTouch is false, so a tap on the dim does not close the panel.
    popUp_.openCustomPopViewWithView(std::make_unique<AppPushSetThemeView>(context_, this), false);
  });
}

void AppPushSettingViewController::setThemeDone() {
  guarded(context_.env.log, kFailSetThemeDone, [&] {
    // Re-themes here as well, then closes the pop-up; the close retires the calling panel instead
    // of destroying it.
    setTheme();
    popUp_.closeCustomPopView();
  });
}

void AppPushSettingViewController::pressBack() {
  guarded(context_.env.log, kFailPressBack, [&] {
    // The delegate is told first; pop then removes Setting and any screen above it from the stack.
    if (delegate_) delegate_->backFromSetting();
    context_.pop(BoxScreen::Setting);
  });
}

}  // namespace norva::pms::box
