// AppPushMessageRichViewController: the newest message of a rich group, full
// screen — an HTML message ("H") in a web page of the app's shared session, a
// link message ("L") loaded from its URL — reported read when shown. Taps on
// links pass through the message box's click processing: a tracked link is
// recorded and its target loaded instead.
//
// Only http(s) pages are loaded in the view; "tel:", "mailto:" and "sms:" go to
// the system; anything else (file:, javascript:, data:, unknown schemes) is
// refused with a log line, so a message cannot reach the device's files.
//
// Owned by the message box's root view; held until the next rich message
// replaces it. Main thread only.
#pragma once

#include "platform/Value.h"
#include "platform/WebViewProvider.h"
#include "pms/box/BoxContext.h"

#include <memory>
#include <optional>
#include <string>

namespace norva::pms::box {

class AppPushMessageRichDelegate {
 public:
  using Opt = std::optional<std::string>;
  virtual ~AppPushMessageRichDelegate() = default;
  virtual void backFromMsg() = 0;
  virtual void resetMsgCnt() = 0;
  virtual void processRead(const Value& rows, const Opt& msgCode) = 0;
  // A tracked link's target to load instead; none lets the navigation go on.
  virtual std::optional<std::string> clickLink(const URLRequest& request) = 0;
};

class AppPushMessageRichViewController final : public WebViewDelegate {
 public:
  AppPushMessageRichViewController(BoxContext& context, AppPushMessageRichDelegate* delegate);
  ~AppPushMessageRichViewController() override;
  AppPushMessageRichViewController(const AppPushMessageRichViewController&) = delete;
  AppPushMessageRichViewController& operator=(const AppPushMessageRichViewController&) = delete;

  void setFrame(const Rect& frame);
  void setMsgCode(const std::string& code);
  void setNaviTitle(const std::string& title);
  void setTheme();
  void loadMsgView();
  // The group's newest message shown and its rows reported; false when the
  // group has none.
  bool loadMessage();
  void setWebView(const std::string& body, const std::string& msgType);
  void pressBack();

  void decidePolicyForNavigationAction(WebViewProvider& page, const NavigationAction& action,
                                       std::function<void(bool allow)> decide) override;
  bool shouldStartLoadWithRequest(WebViewProvider& page, const URLRequest& request, NavigationType type) override;
  void didFinishNavigation(WebViewProvider& page) override;
  void didFailNavigation(WebViewProvider& page, const WebError& error) override;

  const std::string& msgCode() const { return msgCode_; }
  const std::string& msgId() const { return msgId_; }
  // The page the host draws in the view model's webFrame; nullptr when no
  // engine could make one.
  WebViewProvider* wvRich() { return wvRich_.get(); }
  const RichScreenView& viewModel() const { return view_; }

 private:
  bool allow(const URLRequest& request);

  BoxContext& context_;
  AppPushMessageRichDelegate* delegate_;
  std::string msgCode_;
  std::string msgId_;
  RichScreenView view_;
  std::unique_ptr<WebViewProvider> wvRich_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::pms::box
