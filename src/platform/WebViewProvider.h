// WebViewProvider: the one interface through which the page controllers drive a
// web page, whichever engine draws it. Two engine flavours exist because the
// navigation policy differs between them: `Engine::WK` asks its delegate with a
// decision handler (called exactly once), `Engine::UI` asks for a yes/no answer.
// All pages of an app instance share one cookie/session context (the Env's
// CookieStore), so the main page and talk pages share the site's login.
//
// Pages are owned by their controller. Main thread only.
#pragma once

#include "platform/HttpClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva {

struct URLRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationAction {
  URLRequest request;
  NavigationType type = NavigationType::Other;
  bool targetIsMainFrame = true;  // false for links with a blank target
};

struct WebError {
  int code = 0;  // -1009 = no internet connection, as the platform numbers it
  std::string message;
};
inline constexpr int kWebErrorNotConnectedToInternet = -1009;

class WebViewProvider;

// The controller's side: navigation decisions, page events, script dialogs.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Engine::WK: call `decide` exactly once (true = allow).
  virtual void decidePolicyForNavigationAction(WebViewProvider& page, const NavigationAction& action,
                                               std::function<void(bool allow)> decide) = 0;
  // Engine::UI: true = load.
  virtual bool shouldStartLoadWithRequest(WebViewProvider& page, const URLRequest& request, NavigationType type) = 0;
  virtual void didStartProvisionalNavigation(WebViewProvider&) {}
  virtual void didFinishNavigation(WebViewProvider&) {}
  virtual void didFailNavigation(WebViewProvider&, const WebError&) {}
  // A request for a new window; answering none keeps everything in this page.
  virtual void createWebView(WebViewProvider&, const NavigationAction&) {}
  virtual void runJavaScriptAlertPanel(WebViewProvider&, const std::string& /*message*/, std::function<void()> done) {
    done();
  }
  virtual void runJavaScriptConfirmPanel(WebViewProvider&, const std::string& /*message*/,
                                         std::function<void(bool)> done) {
    done(false);
  }
  virtual void runJavaScriptTextInputPanel(WebViewProvider&, const std::string& /*prompt*/, const std::string& /*defaultText*/,
                                           std::function<void(std::optional<std::string>)> done) {
    done(std::nullopt);
  }
};

class ScrollDelegate {
 public:
  virtual ~ScrollDelegate() = default;
  // y = vertical content offset; the page's content and visible heights.
  virtual void scrollViewDidScroll(double y, double contentHeight, double viewHeight) = 0;
  virtual void scrollViewWillBeginDragging() {}
};

class WebViewProvider {
 public:
  enum class Engine { WK, UI };
  using ScriptCallback = std::function<void(const std::optional<std::string>& result,
                                            const std::optional<std::string>& error)>;

  virtual ~WebViewProvider() = default;
  virtual Engine engine() const = 0;

  virtual void setDelegateViews(WebViewDelegate* delegate) = 0;
  virtual void loadRequest(const URLRequest& request) = 0;
  void loadRequestFromString(const std::string& url) { loadRequest(URLRequest{url}); }
  virtual bool canGoBack() const = 0;
  virtual void goBack() = 0;
  virtual void evaluateJavaScript(const std::string& script, ScriptCallback callback) = 0;
  virtual void stopLoadingWebview() = 0;
  virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
  virtual std::string getPageTitle() = 0;

  virtual void setScrollDelegate(ScrollDelegate* delegate) = 0;
  virtual void setScrollContentsOffset(double x, double y) = 0;
  virtual void setScrollDecelerationRate(double rate) = 0;

  // The last request asked to load, and the URL of the page shown.
  virtual const std::optional<URLRequest>& request() const = 0;
  virtual void setRequest(std::optional<URLRequest> request) = 0;
  virtual std::optional<std::string> URL() const = 0;
};

// Creates pages; hosts decide which engines exist.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  virtual bool hasEngine(WebViewProvider::Engine engine) const = 0;
  virtual std::unique_ptr<WebViewProvider> create(WebViewProvider::Engine engine) = 0;
  // Applies to every page created from now on.
  virtual void setUserAgent(const std::string& userAgent) = 0;
  // The engine's own user agent, before the app's suffix.
  virtual std::string defaultUserAgent() const = 0;
  // Installs a new shared URL cache of these capacities (the disk part under
  // `diskPath` in the caches folder); empties the old one.
  virtual void installURLCache(size_t memoryCapacity, size_t diskCapacity, const std::string& diskPath) = 0;
  // Empties the shared URL cache.
  virtual void removeAllCachedResponses() = 0;
};

}  // namespace norva
