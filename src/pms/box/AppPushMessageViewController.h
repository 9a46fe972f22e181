// AppPushMessageViewController: the conversation screen of one message group —
// title bar with the group's title and "Back", and the table of its messages
// read from the store twenty at a time. What it shows is reported read through
// the message box; pulls at the ends fetch newer messages from the server or
// older ones from the store (then the server, course "P"); a tapped image opens
// the image viewer.
//
// Owned by the message box's root view (AppPushMainView) while it is open; it
// owns the image viewer opened from it. Main thread only.
#pragma once

#include "platform/Value.h"
#include "pms/box/AppPushImageViewController.h"
#include "pms/box/AppPushMessageTableView.h"
#include "pms/box/BoxContext.h"

#include <memory>
#include <optional>
#include <string>

namespace norva::pms::box {

class AppPushMessageDelegate {
 public:
  using Opt = std::optional<std::string>;
  virtual ~AppPushMessageDelegate() = default;
  virtual void backFromMsg() = 0;
  virtual void loadNewMsgFromView(const Opt& msgId, const Opt& msgCode, const Opt& courseType) = 0;
  virtual void resetMsgCnt() = 0;
  virtual void processRead(const Value& rows, const Opt& msgCode) = 0;
};

class AppPushMessageViewController final : public AppPushMessageTableViewDelegate {
 public:
  using Opt = std::optional<std::string>;
  static constexpr int kPageRows = 20;

  AppPushMessageViewController(BoxContext& context, AppPushMessageDelegate* delegate);
  ~AppPushMessageViewController() override;
  AppPushMessageViewController(const AppPushMessageViewController&) = delete;
  AppPushMessageViewController& operator=(const AppPushMessageViewController&) = delete;

  // The view's frame, as the opener sizes it.
  void setFrame(const Rect& frame) { view_.frame = frame; }
  void viewInitalization();
  // Lays out the title bar and the table below it, then reloads the table.
  void setViewFrame();
  // Ignored when empty.
  void setMsgCode(const std::string& code);
  void setNaviTitle(const std::string& title);
  void setTheme();

  // Without an id: from the newest message again.
  void loadMsgView(const Opt& msgId);
  // Up to 20 messages of the group below `msgId` (all when none), appended or
  // set, and reported to the delegate; false when the store had none.
  bool loadMessage(const Opt& msgId);

  void refreshPage() override;
  void morePage() override;
  void pressBubbleImageview(const std::string& attachId, const std::string& imagePath) override;
  void pressBack();

  const std::string& msgCode() const { return msgCode_; }
  AppPushMessageTableView& table() { return *msgTableView_; }
  const MessageScreenView& viewModel();
  // The image viewer opened from here; nullptr when none is.
  AppPushImageViewController* imageViewer() { return vcImage_.get(); }
  bool downloading() const;

 private:
  BoxContext& context_;
  AppPushMessageDelegate* delegate_;
  std::string msgCode_;
  MessageScreenView view_;
  std::unique_ptr<AppPushMessageTableView> msgTableView_;
  std::unique_ptr<AppPushImageViewController> vcImage_;
};

}  // namespace norva::pms::box
