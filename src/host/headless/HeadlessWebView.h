// HeadlessWebView: a web engine that is real as far as it goes without drawing —
// it fetches pages over HTTP(S) through the shared cookie store with the app's
// user agent, asks the delegate about every navigation (redirect hops included),
// keeps a back-forward list, reads the title, links and forms of the HTML
// (HtmlDocument), and answers the few scripts the shell evaluates. It runs no
// page scripts: other scripts are recorded, and answered as a browser would for
// the functions the page defines. Every URL it hands to the navigation policy has
// its scheme lower-cased, as web engines deliver them. A load that stalls or
// runs too long fails with -1001 (timed out) through didFailNavigation.
//
// Pages are owned by their controller; the factory owns the shared context
// (user agent, response cache, time-outs). Main thread only.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "host/headless/HtmlDocument.h"
#include "platform/RunLoop.h"
#include "platform/WebViewProvider.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norva {

// What the pages of one app instance share.
struct HeadlessWebContext {
  std::string userAgent;
  std::string defaultUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  struct CachedResponse {
    int status;
    std::string body;
    std::chrono::steady_clock::time_point expires;
    std::string contentType;
  };
  std::map<std::string, CachedResponse> cache;  // GET answers that allowed caching
  size_t cacheHits = 0;
  size_t cacheClears = 0;
  size_t cacheCapacity = 4 * 1024 * 1024;  // bytes of bodies kept
  // One line per navigation decision, finished page and failure, for tools.
  std::function<void(const std::string&)> trace;
  // A navigation (its redirects included) that has not finished by then fails.
  std::chrono::milliseconds loadTimeout{std::chrono::seconds(120)};
  // A server that sends nothing for this long fails the load.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
  HtmlReadLimits reading;
};

class HeadlessWebView final : public WebViewProvider {
 public:
  HeadlessWebView(Engine engine, HttpClient& http, RunLoop& loop, Log& log,
                  std::shared_ptr<HeadlessWebContext> context);
  ~HeadlessWebView() override;

  Engine engine() const override { return engine_; }
  void setDelegateViews(WebViewDelegate* delegate) override { delegate_ = delegate; }
  void loadRequest(const URLRequest& request) override;
  bool canGoBack() const override { return index_ > 0; }
  void goBack() override;
  void evaluateJavaScript(const std::string& script, ScriptCallback callback) override;
  void stopLoadingWebview() override;
  void loadHTMLString(const std::string& html, const std::string& baseURL) override;
  std::string getPageTitle() override;
  void setScrollDelegate(ScrollDelegate* delegate) override { scrollDelegate_ = delegate; }
  void setScrollContentsOffset(double x, double y) override;
  void setScrollDecelerationRate(double rate) override { decelerationRate_ = rate; }
  const std::optional<URLRequest>& request() const override { return request_; }
  void setRequest(std::optional<URLRequest> request) override { request_ = std::move(request); }
  std::optional<std::string> URL() const override;

  // What a person (or script) can do with the page.
  const std::vector<PageLink>& links() const;
  // The HTML of the page shown ("" before the first page).
  const std::string& html() const;
  const std::vector<PageForm>& forms() const;
  // Follows the link as a tap would: false when there is no such link.
  bool click(size_t index);
  bool submit(size_t formIndex, const std::vector<std::pair<std::string, std::string>>& values);
  // Scrolls to y and tells the scroll delegate, as a drag would.
  void scrollTo(double y);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  bool isLoading() const { return loading_ != nullptr; }
  double contentHeight() const;
  static constexpr double kViewHeight = 640;

 private:
  struct Entry {
    std::string url;
    std::string html;
    HtmlDocument document;
  };
  struct Load;
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  void navigate(NavigationAction action, int redirects, std::optional<size_t> historyIndex, Deadline deadline = {});
  void decide(const NavigationAction& action, std::function<void(bool)> then);
  void fetch(NavigationAction action, int redirects, std::optional<size_t> historyIndex, Deadline deadline);
  void watch(const std::shared_ptr<Load>& load);
  void endLoad(const std::shared_ptr<Load>& load);
  void commit(const std::string& url, std::string html, std::string_view contentType,
              std::optional<size_t> historyIndex);
  void fail(const WebError& error);

  Engine engine_;
  HttpClient& http_;
  RunLoop& loop_;
  Log& log_;
  std::shared_ptr<HeadlessWebContext> context_;
  WebViewDelegate* delegate_ = nullptr;
  ScrollDelegate* scrollDelegate_ = nullptr;
  std::optional<URLRequest> request_;
  std::vector<Entry> history_;
  size_t index_ = 0;
  std::shared_ptr<Load> loading_;
  std::vector<std::string> scripts_;
  double offsetY_ = 0;
  double decelerationRate_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HeadlessWebViewFactory final : public WebViewFactory {
 public:
  HeadlessWebViewFactory(HttpClient& http, RunLoop& loop, Log& log)
      : http_(http), loop_(loop), log_(log), context_(std::make_shared<HeadlessWebContext>()) {}

  bool hasEngine(WebViewProvider::Engine engine) const override {
    return engine == WebViewProvider::Engine::UI || wkAvailable_;
  }
  // Pretends the newer engine is missing, so pages run the older engine's rules.
  void setWKAvailable(bool available) { wkAvailable_ = available; }
  std::unique_ptr<WebViewProvider> create(WebViewProvider::Engine engine) override;
  void setUserAgent(const std::string& userAgent) override { context_->userAgent = userAgent; }
  std::string defaultUserAgent() const override { return context_->defaultUserAgent; }
  void installURLCache(size_t memoryCapacity, size_t, const std::string&) override {
    context_->cache.clear();
    context_->cacheCapacity = memoryCapacity;
  }
  void removeAllCachedResponses() override {
    context_->cache.clear();
    ++context_->cacheClears;
  }
  HeadlessWebContext& context() { return *context_; }

 private:
  HttpClient& http_;
  RunLoop& loop_;
  Log& log_;
  std::shared_ptr<HeadlessWebContext> context_;
  bool wkAvailable_ = true;
};

}  // namespace norva
