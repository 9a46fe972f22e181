/*
 * Builds and lays out the message box's root screen and owns the screens opened from it. The
 * conversation list lives as long as the view, while at most one message, rich message and
 * settings screen each is made on demand. Calls from the working controller go to whichever of
 * those screens exists, and requests from the opened screens go to context_.controller. A screen
 * is let go through drop, which hands it to context_.retire as a shared pointer instead of
 * destroying it on the spot. Construction builds the title bar once, subscribes to theme changes,
 * then lays everything out.
 */
#include "pms/box/AppPushMainView.h"

#include "platform/Guard.h"
#include "pms/PushNotificationNames.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/TitleBarLayout.h"

namespace norva::pms::box {
namespace {

// Failure texts passed to guarded, one for each step.
constexpr char kFailViewDidLoad[] = "PMS Exception at AppPushMainViewController viewDidLoad : %@";
constexpr char kFailViewDidUnload[] = "PMS Exception at AppPushMainViewController viewDidUnload : %@";
constexpr char kFailInitMainView[] = "PMS Exception at AppPushMainViewController initMainView : %@";
constexpr char kFailShowMainView[] = "PMS Exception at AppPushMainViewController showMainView : %@";
constexpr char kFailPressClose[] = "PMS Exception at AppPushMainViewController pressClose : %@";
constexpr char kFailPressSetting[] = "PMS Exception at AppPushMainViewController pressSetting : %@";
constexpr char kFailSetTheme[] = "PMS Exception at AppPushMainViewController setTheme : %@";
constexpr char kFailStartChat[] = "PMS Exception at AppPushMainViewController startChatFromConversation : %@";
constexpr char kFailBackToMain[] = "PMS Exception at AppPushMainViewController backToMain : %@";
constexpr char kFailBackFromSetting[] = "PMS Exception at AppPushMainViewController backFromSetting : %@";

// Title-bar button geometry shared by initMainView and showMainView. On a 320-wide screen the
// settings button starts at 280 and ends at 315.
constexpr double kCloseX = 5, kButtonY = 5, kCloseWidth = 62, kButtonHeight = 33;
constexpr double kSettingWidth = 35, kSettingFromRight = 40;

// H and L are the rich message types; any other type opens the plain message screen.
bool isRich(const std::string& type) { return type == "H" || type == "L"; }

}  // namespace

// vcConv_ is made in the initializer with this as its delegate, so it exists before initMainView
// and showMainView use it.
AppPushMainView::AppPushMainView(BoxContext& context)
    : context_(context),
      popUp_(context),
      vcConv_(std::make_unique<AppPushConversationViewController>(context, this)) {
  initMainView();
  guarded(context_.env.log, kFailViewDidLoad, [&] {
    context_.env.notifications.addObserver(
        names::kNotiSetTheme, [this](const Notification&) { setTheme(); }, this);
  });
  showMainView();
}

// The observer is removed first; then the opened screens are destroyed, with the conversation list
// last.
AppPushMainView::~AppPushMainView() {
  guarded(context_.env.log, kFailViewDidUnload, [&] { context_.env.notifications.removeObserver(this); });
  vcSetting_.reset();
  vcMsgRich_.reset();
  vcMsg_.reset();
  vcConv_.reset();
}

void AppPushMainView::initMainView() {
  guarded(context_.env.log, kFailInitMainView, [&] {
    // built_ keeps a second call from rebuilding the title bar.
    if (built_) return;
    built_ = true;
    const double w = context_.width;
    view_.titleBar = titleBarLayout(w, 22);
    view_.titleBar.lblTitle.text = text::kInBox;
    view_.titleBar.left = ButtonView{{kCloseX, kButtonY, kCloseWidth, kButtonHeight}, text::kClose};
    // The settings button gets only a frame here; its look comes from setTheme.
    view_.titleBar.right = ButtonView{{w - kSettingFromRight, kButtonY, kSettingWidth, kButtonHeight}};
    setTheme();
  });
}

void AppPushMainView::showMainView() {
  guarded(context_.env.log, kFailShowMainView, [&] {
    const double w = context_.width, h = context_.height;
    view_.frame = {0, 0, w, h};
    view_.titleBar.ivTitle.frame = {0, 0, w, kTitleBarHeight};
    // The title label is 22 high, centred across the width and within the title bar.
    view_.titleBar.lblTitle.frame = {(w - kTitleWidth) / 2, (kTitleBarHeight - 22) / 2, kTitleWidth, 22};
    view_.titleBar.left.frame = {kCloseX, kButtonY, kCloseWidth, kButtonHeight};
    view_.titleBar.right->frame = {w - kSettingFromRight, kButtonY, kSettingWidth, kButtonHeight};
    // The list fills the space below the title bar, with its height floored at 0.
    vcConv_->setFrame({0, kTitleBarHeight, w, std::max(0.0, h - kTitleBarHeight)});
    if (vcMsg_) vcMsg_->setViewFrame();
    context_.changed(BoxScreen::Main, "titleBar");
  });
}

void AppPushMainView::setTheme() {
  guarded(context_.env.log, kFailSetTheme, [&] {
    view_.titleBar.ivTitle.image = context_.themed(text::kHeader);
    view_.titleBar.left.background = context_.themed(text::kBtnCloseOff);
    view_.titleBar.left.backgroundHighlighted = context_.themed(text::kBtnCloseOn);
    view_.titleBar.right->background = context_.themed(text::kBtnSettingOff);
    view_.titleBar.right->backgroundHighlighted = context_.themed(text::kBtnSettingOn);
    context_.changed(BoxScreen::Main, "titleBar");
  });
}

// --- AppPushMainScreen ------------------------------------------------------------------

void AppPushMainView::loadProcess() { vcConv_->loadProcess(); }

void AppPushMainView::loadMsgView(const Opt& msgId) {
  // Calls meant for a screen that is not open are dropped.
  if (vcMsg_) vcMsg_->loadMsgView(msgId);
}

void AppPushMainView::msgConfigDone(bool done) {
  if (vcSetting_) vcSetting_->msgConfigDone(done);
}

void AppPushMainView::showProgress(const std::string& text, bool spinner) { vcConv_->showProgress(text, spinner); }

void AppPushMainView::removeProgress() { vcConv_->removeProgress(); }

void AppPushMainView::popToRoot() {
  context_.popToRoot();
  // The group code is cleared only when a message screen was open; the message and settings
  // screens are then released.
  if (vcMsg_) {
    context_.controller.setCurGroupCode("");
    drop(vcMsg_);
  }
  drop(vcSetting_);
}

// --- the root view's buttons and rows ----------------------------------------------------

void AppPushMainView::pressClose() {
  guarded(context_.env.log, kFailPressClose, [&] { context_.controller.pressClose(); });
}

void AppPushMainView::pressSetting() {
  guarded(context_.env.log, kFailPressSetting, [&] {
    // Any previous settings screen is released before a new one is made, so only one exists.
    drop(vcSetting_);
    vcSetting_ = std::make_unique<AppPushSettingViewController>(context_, popUp_, this);
    context_.push(BoxScreen::Setting);
  });
}

void AppPushMainView::startChatFromConversation(const std::string& groupCode, const std::string& title,
                                                const std::string& msgType) {
  guarded(context_.env.log, kFailStartChat, [&] {
    // The new screen gets the list's width and the root view's full height.
    const Rect frame{0, 0, vcConv_->viewModel().frame.width, view_.frame.height};
    // The current group code is set before either screen is created and loads.
    context_.controller.setCurGroupCode(groupCode);
    if (isRich(msgType)) {
      drop(vcMsgRich_);
      vcMsgRich_ = std::make_unique<AppPushMessageRichViewController>(context_, this);
      vcMsgRich_->setFrame(frame);
      vcMsgRich_->setMsgCode(groupCode);
      vcMsgRich_->setNaviTitle(title);
      context_.push(BoxScreen::Rich);
      // Both branches push the screen before loading its messages; the plain screen is also laid
      // out before the push.
      vcMsgRich_->loadMsgView();
    } else {
      drop(vcMsg_);
      vcMsg_ = std::make_unique<AppPushMessageViewController>(context_, this);
      vcMsg_->setFrame(frame);
      vcMsg_->setViewFrame();
      vcMsg_->setMsgCode(groupCode);
      vcMsg_->setNaviTitle(title);
      context_.push(BoxScreen::Message);
      vcMsg_->loadMsgView(std::nullopt);
    }
  });
}

void AppPushMainView::backFromMsg() {
  guarded(context_.env.log, kFailBackToMain, [&] {
    context_.controller.setCurGroupCode("");
    // The list is reloaded before the message screen is released.
    vcConv_->loadProcess();
    drop(vcMsg_);
  });
}

void AppPushMainView::backFromSetting() {
  guarded(context_.env.log, kFailBackFromSetting, [&] { drop(vcSetting_); });
}

// --- requests of the opened screens -------------------------------------------------------

void AppPushMainView::resetMsgCnt() { context_.controller.resetMsgCnt(); }

void AppPushMainView::loadNewMsgFromView(const Opt& msgId, const Opt& msgCode, const Opt& courseType) {
  context_.controller.loadNewMsgFromView(msgId, msgCode, courseType);
}

void AppPushMainView::processRead(const Value& rows, const Opt& msgCode) {
  context_.controller.processRead(rows, msgCode);
}

std::optional<std::string> AppPushMainView::clickLink(const URLRequest& request) {
  // The controller's answer is returned unchanged; the rich screen loads a returned value in place
  // of the clicked link.
  return context_.controller.clickLink(request);
}

void AppPushMainView::setReceiveMsg() { context_.controller.setMsgStatus(std::nullopt); }

const MainScreenView& AppPushMainView::viewModel() {
  // The list is copied from the conversation screen on each read, so the returned snapshot is
  // current.
  view_.list = vcConv_->viewModel();
  return view_;
}

}  // namespace norva::pms::box
