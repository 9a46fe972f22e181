/*
 * Shows one rich message of a conversation in a web view. The first row of the conversation's
 * message list is either HTML loaded as a string (type H) or a web address loaded as a request
 * (type L). Every navigation passes through allow, which both engines' delegate callbacks use. The
 * delegate may swap a link for a target that is loaded after the decision; http, https and
 * about:blank load in place, tel, mailto and sms open outside the view, and other schemes are
 * refused and logged. setMsgCode must come before loadMsgView, and the fetched rows are reported
 * read through the delegate.
 */
#include "pms/box/AppPushMessageRichViewController.h"

#include "platform/Guard.h"
#include "platform/Url.h"
#include "pms/PushNotificationNames.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxText.h"
#include "pms/box/TitleBarLayout.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/MessageColumns.h"

namespace norva::pms::box {
namespace {

constexpr char kFailViewDidLoad[] = "PMS Exception at AppPushMessageRichViewController viewDidLoad : %@";
constexpr char kFailViewDidUnload[] = "PMS Exception at AppPushMessageRichViewController viewDidUnload : %@";
constexpr char kFailSetTheme[] = "PMS Exception at AppPushMessageRichViewController setTheme : %@";
constexpr char kFailLoadMsgView[] = "PMS Exception at AppPushMessageRichViewController loadMsgView : %@";
constexpr char kFailLoadMessage[] = "PMS Exception at AppPushMessageRichViewController loadMessage : %@";
constexpr char kFailSetWebView[] = "PMS Exception at AppPushMessageRichViewController setWebView : %@";
constexpr char kFailPressBack[] = "PMS Exception at AppPushMessageRichViewController pressBack : %@";
constexpr char kFailShouldStart[] =
    "PMS Exception at AppPushMessageRichViewController shouldStartLoadWithRequest : %@";

// Rows asked for in each load; only the first is shown, but every fetched row goes to processRead.
constexpr int kPageRows = 20;

// The scheme is lowercased so HTTP and http match; an unparsable URL yields an empty scheme, which
// callers refuse.
std::string schemeOf(const std::string& url) {
  auto u = Url::parse(url);
  return u ? asciiLower(u->scheme) : "";
}

std::string printable(std::string_view text) {
  std::string out;
  // The first 512 bytes are kept, and control bytes and DEL become '?' so a logged URL stays on
  // one line.
  for (unsigned char c : text.substr(0, 512)) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return out;
}

}  // namespace

AppPushMessageRichViewController::AppPushMessageRichViewController(BoxContext& context,
                                                                   AppPushMessageRichDelegate* delegate)
    : context_(context), delegate_(delegate) {
  guarded(context_.env.log, kFailViewDidLoad, [&] {
    context_.env.notifications.addObserver(
        names::kNotiSetTheme, [this](const Notification&) { setTheme(); }, this);
    // The UI engine is used when the provider has it, otherwise WK.
    const auto engine = context_.webViews.hasEngine(WebViewProvider::Engine::UI) ? WebViewProvider::Engine::UI
                                                                                : WebViewProvider::Engine::WK;
    wvRich_ = context_.webViews.create(engine);
    // The web view may be absent, and every later use checks wvRich_.
    if (wvRich_) wvRich_->setDelegateViews(this);
    // The frame is the full screen until the opener sets its own.
    setFrame({0, 0, context_.width, context_.height});
  });
}

AppPushMessageRichViewController::~AppPushMessageRichViewController() {
  guarded(context_.env.log, kFailViewDidUnload, [&] {
    *alive_ = false;
    context_.env.notifications.removeObserver(this);
    if (wvRich_) {
      // The delegate is detached before the load is stopped.
      wvRich_->setDelegateViews(nullptr);
      wvRich_->stopLoadingWebview();
    }
  });
}

void AppPushMessageRichViewController::setFrame(const Rect& frame) {
  view_.frame = frame;
  // The title text is saved because titleBarLayout builds a fresh bar.
  const std::string title = view_.titleBar.lblTitle.text;
  view_.titleBar = titleBarLayout(frame.width, 22);
  view_.titleBar.lblTitle.text = title;
  view_.titleBar.left = ButtonView{{5, 5, 62, 33}, text::kBack};
  view_.webFrame = {0, kTitleBarHeight, frame.width, std::max(0.0, frame.height - kTitleBarHeight)};
  view_.scalesPageToFit = true;
  // setTheme puts back the images lost when the bar was rebuilt.
  setTheme();
}

void AppPushMessageRichViewController::setMsgCode(const std::string& code) {
  // An empty code is ignored and the previous one stays.
  if (!code.empty()) msgCode_ = code;
}

void AppPushMessageRichViewController::setNaviTitle(const std::string& title) {
  if (title.empty()) return;
  view_.titleBar.lblTitle.text = title;
  context_.changed(BoxScreen::Rich, "titleBar");
}

void AppPushMessageRichViewController::setTheme() {
  guarded(context_.env.log, kFailSetTheme, [&] {
    view_.titleBar.ivTitle.image = context_.themed(text::kHeader);
    view_.titleBar.left.background = context_.themed(text::kBtnBackOff);
    view_.titleBar.left.backgroundHighlighted = context_.themed(text::kBtnBackOn);
    context_.changed(BoxScreen::Rich, "titleBar");
  });
}

void AppPushMessageRichViewController::loadMsgView() {
  guarded(context_.env.log, kFailLoadMsgView, [&] { (void)loadMessage(); });
}

bool AppPushMessageRichViewController::loadMessage() {
  return guarded(context_.env.log, kFailLoadMessage, false, [&] {
    // No code, no rows, a non-array result or an empty list leaves the page unchanged and returns
    // false.
    if (msgCode_.empty()) return false;
    auto rows = context_.database.getMsgList(msgCode_, std::nullopt, kPageRows);
    if (!rows || !rows->is_array() || rows->empty()) return false;
    const Value& first = (*rows)[0];
    // Missing columns become empty strings, and an empty type loads nothing.
    msgId_ = memberText(first, column::kMsgId).value_or("");
    view_.msgId = msgId_;
    setWebView(memberText(first, column::kMsg).value_or(""), memberText(first, column::kMsgType).value_or(""));
    // All fetched rows, not just the shown one, are reported read.
    if (delegate_) delegate_->processRead(*rows, msgCode_);
    return true;
  });
}

void AppPushMessageRichViewController::setWebView(const std::string& body, const std::string& msgType) {
  guarded(context_.env.log, kFailSetWebView, [&] {
    if (!wvRich_) return;
    if (msgType == "H") {
      view_.msgType = msgType;
      // The body is passed through validUtf8 and loaded with an empty base URL.
      wvRich_->loadHTMLString(validUtf8(body), "");
    } else if (msgType == "L") {
      view_.msgType = msgType;
      const std::string scheme = schemeOf(body);
      // Only http and https addresses load. A javascript: or file: body is logged and refused, and
      // no page-change notice is sent.
      if (scheme != "http" && scheme != "https") {
        context_.env.log.f(text::kLogRichRefused, printable(body), "not a web address");
        return;
      }
      wvRich_->loadRequest(URLRequest{body});
    }
    context_.changed(BoxScreen::Rich, "page");
  });
}

void AppPushMessageRichViewController::pressBack() {
  guarded(context_.env.log, kFailPressBack, [&] {
    // The delegate is told before the screen leaves the stack.
    if (delegate_) delegate_->backFromMsg();
    context_.pop(BoxScreen::Rich);
  });
}

bool AppPushMessageRichViewController::allow(const URLRequest& request) {
  return guarded(context_.env.log, kFailShouldStart, false, [&] {
    if (delegate_) {
      // A value from clickLink means the delegate took the link: this navigation is refused and
      // the target is loaded in its place.
      if (auto target = delegate_->clickLink(request)) {
        context_.env.log.line(fillFirst(text::kLogStrRequestUrl, *target));
        // Loaded once this decision is over, in place of the tracked link.
        context_.env.loop.post([this, alive = alive_, target = *target] {
          // alive is a copy of the shared flag, so the check still works after this controller is
          // gone.
          if (*alive && wvRich_) wvRich_->loadRequest(URLRequest{target});
        });
        return false;
      }
    }
    const std::string scheme = schemeOf(request.url);
    if (scheme == "http" || scheme == "https" || request.url == "about:blank") return true;
    if (scheme == "tel" || scheme == "mailto" || scheme == "sms") {
      (void)context_.env.ui.openExternally(request.url);
      return false;
    }
    context_.env.log.f(text::kLogRichRefused, printable(request.url), "scheme not allowed");
    return false;
  });
}

void AppPushMessageRichViewController::decidePolicyForNavigationAction(WebViewProvider&,
                                                                       const NavigationAction& action,
                                                                       std::function<void(bool)> decide) {
  // The answer is handed to decide at once, within the same call.
  decide(allow(action.request));
}

bool AppPushMessageRichViewController::shouldStartLoadWithRequest(WebViewProvider&, const URLRequest& request,
                                                                  NavigationType) {
  return allow(request);
}

void AppPushMessageRichViewController::didFinishNavigation(WebViewProvider&) {
  context_.changed(BoxScreen::Rich, "loaded");
}

void AppPushMessageRichViewController::didFailNavigation(WebViewProvider&, const WebError&) {
  context_.changed(BoxScreen::Rich, "failed");
}

}  // namespace norva::pms::box
