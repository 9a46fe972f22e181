/*
 * Runs the conversation screen for one message group: a title bar with a back button above an
 * AppPushMessageTableView that it owns and acts as delegate for. Pages are read from the database
 * by the group's msgCode, handed to the table (set on the first load, appended after that) and
 * reported read through the delegate. A pull at the top asks the delegate for the "N" course; a
 * pull at the bottom loads older stored rows, or asks the delegate for the "P" course when none
 * load. An image tap opens one image viewer at a time. setMsgCode must run before loading, or
 * nothing loads.
 */
#include "pms/box/AppPushMessageViewController.h"

#include "platform/Guard.h"
#include "pms/PushNotificationNames.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/TitleBarLayout.h"
#include "pms/database/AppPushDatabase.h"

namespace norva::pms::box {
namespace {

constexpr char kFailViewDidLoad[] = "PMS Exception at AppPushMessageViewController viewDidLoad : %@";
constexpr char kFailSetViewFrame[] = "PMS Exception at AppPushMessageViewController setViewFrame : %@";
constexpr char kFailSetTheme[] = "PMS Exception at AppPushMessageViewController setTheme : %@";
constexpr char kFailLoadMsgView[] = "PMS Exception at AppPushMessageViewController loadMsgView : %@";
constexpr char kFailLoadMessage[] = "PMS Exception at AppPushMessageViewController loadMessage : %@";
constexpr char kFailRefreshPage[] = "PMS Exception at AppPushMessageViewController refreshPage : %@";
constexpr char kFailMorePage[] = "PMS Exception at AppPushMessageViewController morePage : %@";
constexpr char kFailPressImage[] = "PMS Exception at AppPushMessageViewController pressBubbleImageview : %@";
constexpr char kFailPressBack[] = "PMS Exception at AppPushMessageViewController pressBack : %@";

constexpr char kCourseNewer[] = "N";
constexpr char kCourseOlder[] = "P";

}  // namespace

AppPushMessageViewController::AppPushMessageViewController(BoxContext& context, AppPushMessageDelegate* delegate)
    : context_(context), delegate_(delegate), msgTableView_(std::make_unique<AppPushMessageTableView>(context, this)) {
  guarded(context_.env.log, kFailViewDidLoad, [&] {
    context_.env.notifications.addObserver(
        names::kNotiSetTheme, [this](const Notification&) { setTheme(); }, this);
    // The screen starts at the context's full size; setViewFrame places the table below the title
    // bar.
    view_.frame = {0, 0, context_.width, context_.height};
    viewInitalization();
  });
}

AppPushMessageViewController::~AppPushMessageViewController() {
  context_.env.notifications.removeObserver(this);
  vcImage_.reset();
  msgTableView_.reset();
}

void AppPushMessageViewController::viewInitalization() {
  view_.titleBar = titleBarLayout(view_.frame.width, 21);
  view_.titleBar.left = ButtonView{{8, 6, 62, 33}, text::kBack};
  setTheme();
}

void AppPushMessageViewController::setViewFrame() {
  guarded(context_.env.log, kFailSetViewFrame, [&] {
    const double w = view_.frame.width, h = view_.frame.height;
    // The title text is saved and put back, because rebuilding the title bar's layout for the new
    // width would drop it.
    const std::string title = view_.titleBar.lblTitle.text;
    view_.titleBar = titleBarLayout(w, 21);
    view_.titleBar.lblTitle.text = title;
    view_.titleBar.left = ButtonView{{8, 6, 62, 33}, text::kBack};
    setTheme();
    // The table sits under the title bar; a frame shorter than the bar gives it a height of 0, not
    // a negative one.
    msgTableView_->setViewSize({0, kTitleBarHeight, w, std::max(0.0, h - kTitleBarHeight)});
    msgTableView_->repositionRefreshHeaderView();
  });
}

void AppPushMessageViewController::setMsgCode(const std::string& code) {
  // An empty code is ignored, and the previous group stays.
  if (!code.empty()) msgCode_ = code;
}

void AppPushMessageViewController::setNaviTitle(const std::string& title) {
  if (title.empty()) return;
  view_.titleBar.lblTitle.text = title;
  context_.changed(BoxScreen::Message, "titleBar");
}

void AppPushMessageViewController::setTheme() {
  guarded(context_.env.log, kFailSetTheme, [&] {
    view_.titleBar.ivTitle.image = context_.themed(text::kHeader);
    view_.titleBar.left.background = context_.themed(text::kBtnBackOff);
    view_.titleBar.left.backgroundHighlighted = context_.themed(text::kBtnBackOn);
    context_.changed(BoxScreen::Message, "titleBar");
  });
}

void AppPushMessageViewController::loadMsgView(const Opt& msgId) {
  guarded(context_.env.log, kFailLoadMsgView, [&] {
    // No id means starting over: the old rows are cleared before the first page is read.
    if (!msgId) msgTableView_->removeTableList();
    // When nothing loads, the refresh views are still repositioned and any running pull is ended
    // here. A successful load ends it through the table's own change of rows.
    if (!loadMessage(msgId)) {
      msgTableView_->repositionRefreshHeaderView();
      msgTableView_->dataSourceDidFinishLoadingNewData();
    }
  });
}

bool AppPushMessageViewController::loadMessage(const Opt& msgId) {
  return guarded(context_.env.log, kFailLoadMessage, false, [&] {
    if (msgCode_.empty()) return false;
    // Reads at most kPageRows rows, from msgId when one is given.
    auto rows = context_.database.getMsgList(msgCode_, msgId, kPageRows);
    if (!rows || !rows->is_array() || rows->empty()) return false;
    // The first page replaces the list; later pages are appended, and date lines are rebuilt over
    // the whole list.
    if (msgTableView_->haveList())
      msgTableView_->addTableList(rows);
    else
      msgTableView_->setTableList(rows);
    if (delegate_) delegate_->processRead(*rows, msgCode_);
    return true;
  });
}

void AppPushMessageViewController::refreshPage() {
  guarded(context_.env.log, kFailRefreshPage, [&] {
    if (delegate_) delegate_->loadNewMsgFromView(std::nullopt, msgCode_, std::string(kCourseNewer));
  });
}

void AppPushMessageViewController::morePage() {
  guarded(context_.env.log, kFailMorePage, [&] {
    const Opt minId = msgTableView_->getMinID();
    // When older rows are stored, they load at once and end the pull before the table's drag
    // handling returns.
    if (loadMessage(minId)) return;
    // Nothing older is stored: the server is asked, and its answer reloads the
    // view from the newest message (the older ones come with the next pull).
    if (delegate_) delegate_->loadNewMsgFromView(minId, msgCode_, std::string(kCourseOlder));
  });
}

void AppPushMessageViewController::pressBubbleImageview(const std::string& attachId, const std::string& imagePath) {
  guarded(context_.env.log, kFailPressImage, [&] {
    // Only one viewer exists at a time: an open one is popped and retired before the new one is
    // made.
    if (vcImage_) {
      context_.pop(BoxScreen::Image);
      context_.retire(std::shared_ptr<AppPushImageViewController>(std::move(vcImage_)));
    }
    vcImage_ = std::make_unique<AppPushImageViewController>(context_);
    vcImage_->setAttachId(attachId);
    vcImage_->setImagePath(imagePath);
    vcImage_->setProfileTitle(text::kImageViewTitle);
    // When the viewer is popped it retires itself, so vcImage_ is empty again afterwards.
    vcImage_->setOnPopped([this] {
      if (vcImage_) context_.retire(std::shared_ptr<AppPushImageViewController>(std::move(vcImage_)));
    });
    context_.push(BoxScreen::Image);
    vcImage_->viewDidAppear();
  });
}

void AppPushMessageViewController::pressBack() {
  guarded(context_.env.log, kFailPressBack, [&] {
    // The delegate hears of the back press before the screen is popped.
    if (delegate_) delegate_->backFromMsg();
    context_.pop(BoxScreen::Message);
  });
}

const MessageScreenView& AppPushMessageViewController::viewModel() {
  // The table's model is copied in on each call, so thumbnails that have arrived since are picked
  // up.
  view_.table = msgTableView_->viewModel();
  return view_;
}

bool AppPushMessageViewController::downloading() const {
  // Covers the image downloads of the table's on-screen cells and of an open image viewer.
  return msgTableView_->downloading() || (vcImage_ && vcImage_->downloading());
}

}  // namespace norva::pms::box
