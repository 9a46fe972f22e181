// FakeWebView: a page engine for the core's tests, so they need no host. Pages
// load through the test's HttpClient (the shop answers what the test scripts)
// with the page context's user agent and cookies; every navigation, redirect hops
// included, is put to the delegate with its scheme lower-cased, as web engines
// deliver URLs. A page is read for its <title> and the functions it defines, and
// nothing else: scripts are recorded, never run.
//
// Pages are owned by their controller; the factory owns what they share. Test
// thread only.
#pragma once

#include "base/Log.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "platform/WebViewProvider.h"

#include <memory>
#include <string>
#include <vector>

namespace norva::test {

// What the pages of one factory share.
struct FakeWebContext {
  std::string userAgent;
  std::string defaultUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  size_t cacheInstalls = 0;
  size_t cacheClears = 0;
};

class FakeWebView final : public WebViewProvider {
 public:
  FakeWebView(Engine engine, HttpClient& http, RunLoop& loop, std::shared_ptr<FakeWebContext> context);
  ~FakeWebView() override;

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
  void setScrollContentsOffset(double, double y) override { offsetY_ = y; }
  void setScrollDecelerationRate(double rate) override { decelerationRate_ = rate; }
  const std::optional<URLRequest>& request() const override { return request_; }
  void setRequest(std::optional<URLRequest> request) override { request_ = std::move(request); }
  std::optional<std::string> URL() const override;

  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  bool isLoading() const { return loading_ != nullptr; }

 private:
  struct Page {
    std::string url;
    std::string html;
  };
  void navigate(NavigationAction action, int redirects, std::optional<size_t> historyIndex);
  void fetch(const NavigationAction& action, int redirects, std::optional<size_t> historyIndex);
  void commit(const std::string& url, std::string html, std::optional<size_t> historyIndex);
  void fail(const WebError& error);

  Engine engine_;
  HttpClient& http_;
  RunLoop& loop_;
  std::shared_ptr<FakeWebContext> context_;
  WebViewDelegate* delegate_ = nullptr;
  ScrollDelegate* scrollDelegate_ = nullptr;
  std::optional<URLRequest> request_;
  std::vector<Page> history_;
  size_t index_ = 0;
  std::shared_ptr<HttpTask> loading_;
  std::vector<std::string> scripts_;
  double offsetY_ = 0;
  double decelerationRate_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakeWebViewFactory final : public WebViewFactory {
 public:
  // Built like a host's factory; the pages write no log lines of their own.
  FakeWebViewFactory(HttpClient& http, RunLoop& loop, Log&)
      : http_(http), loop_(loop), context_(std::make_shared<FakeWebContext>()) {}

  bool hasEngine(WebViewProvider::Engine engine) const override {
    return engine == WebViewProvider::Engine::UI || wkAvailable_;
  }
  // Pretends the newer engine is missing, so pages run the older engine's rules.
  void setWKAvailable(bool available) { wkAvailable_ = available; }
  std::unique_ptr<WebViewProvider> create(WebViewProvider::Engine engine) override {
    return std::make_unique<FakeWebView>(engine, http_, loop_, context_);
  }
  void setUserAgent(const std::string& userAgent) override { context_->userAgent = userAgent; }
  std::string defaultUserAgent() const override { return context_->defaultUserAgent; }
  void installURLCache(size_t, size_t, const std::string&) override { ++context_->cacheInstalls; }
  void removeAllCachedResponses() override { ++context_->cacheClears; }
  FakeWebContext& context() { return *context_; }

 private:
  HttpClient& http_;
  RunLoop& loop_;
  std::shared_ptr<FakeWebContext> context_;
  bool wkAvailable_ = true;
};

}  // namespace norva::test
