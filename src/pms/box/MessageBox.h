// MessageBox: the push client's message box as one piece a host builds once the
// push client exists. It becomes the working controller's screen, so showing
// the box (PMS::showMessageBox), certification answers and new messages reach
// its screens; the host draws the view models it finds here and feeds gestures
// to the screens' operations.
//
//   pms::box::MessageBox box({env, pms.controller(), pms.database(), webViews,
//                             textMeasure, photoAlbum});
//   box.setObserver(&printer);   // one call per view-model change
//
// Owned by the host; outlives nothing of the push client (it detaches itself
// from the controller when it goes). Main (loop) thread only.
#pragma once

#include "pms/box/AppPushMainView.h"
#include "pms/box/BoxContext.h"
#include "pms/box/BoxServices.h"
#include "pms/image/OvelaImageCache.h"

#include <memory>
#include <vector>

namespace norva::pms::box {

class MessageBox {
 public:
  explicit MessageBox(const BoxServices& services);
  ~MessageBox();
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;

  void setObserver(BoxObserver* observer) { context_->setObserver(observer); }

  // The navigation stack, root first; the screen on top is the one shown.
  const std::vector<BoxScreen>& stack() const { return context_->stack(); }
  BoxScreen top() const { return context_->stack().back(); }
  // True while the push client has the box on screen.
  bool shown() const;

  AppPushMainView& main() { return *main_; }
  AppPushConversationViewController& vcConv() { return main_->vcConv(); }
  AppPushMessageViewController* vcMsg() { return main_->vcMsg(); }
  AppPushMessageRichViewController* vcMsgRich() { return main_->vcMsgRich(); }
  AppPushSettingViewController* vcSetting() { return main_->vcSetting(); }
  AppPushImageViewController* vcImage() { return vcMsg() ? vcMsg()->imageViewer() : nullptr; }
  OvelaPopUpView& popUp() { return main_->popUp(); }

  OvelaImageCache& imageCache() { return context_->cache; }
  BoxContext& context() { return *context_; }
  // Image downloads of the box's screens in flight.
  bool busy() const;

 private:
  std::unique_ptr<OvelaImageCache> ownCache_;
  std::unique_ptr<BoxContext> context_;
  std::unique_ptr<AppPushMainView> main_;
};

}  // namespace norva::pms::box
