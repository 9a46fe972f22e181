// GtkWebView: the WebViewProvider on a real WebKitWebView (WebKitGTK 6.0), and
// the factory that owns what every page shares — one persistent network session
// under the data folder (cookies, login, cache), one web context whose web
// processes load the app's extension (the User-Agent on every request), one
// settings object, and the bridge that keeps the shell's cookie store and the
// engine's cookies in step.
//
// Every navigation and new-window action is decided by the page's delegate (the
// core's policy) before anything reaches the network; custom schemes therefore
// never leave the app. Script dialogs go to the delegate; scroll offsets reach
// the scroll delegate through a script message handler in an isolated world.
//
// Pages are owned by their controller (or the window that shows them); the
// factory outlives every page. Main thread only.
#pragma once

#include "base/Log.h"
#include "host/gtk/WebKitCookieBridge.h"
#include "platform/RunLoop.h"
#include "platform/WebViewProvider.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _JSCValue JSCValue;
typedef struct _GCancellable GCancellable;
typedef struct _GError GError;

namespace norva {

class GtkWebViewFactory;

struct GtkWebContextOptions {
  std::filesystem::path dataDir;   // the network session's persistent data (cookies, storage)
  std::filesystem::path cacheDir;  // its HTTP cache
  std::filesystem::path extensionsDir;  // where the web process extension lives
  // Dev server routing: every page goes through its proxy, and its certificate
  // is trusted for its own host names only, after checking it against its CA.
  std::optional<std::string> proxyUrl;
  std::vector<std::string> devHosts;
  std::string devCaFile;
};

class GtkWebView final : public WebViewProvider {
 public:
  GtkWebView(GtkWebViewFactory& factory, Engine engine);
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  Engine engine() const override { return engine_; }
  void setDelegateViews(WebViewDelegate* delegate) override { delegate_ = delegate; }
  void loadRequest(const URLRequest& request) override;
  bool canGoBack() const override;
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

  GtkWidget* widget() const;
  WebKitWebView* view() const { return view_; }
  bool isLoading() const;
  void reload();
  // Runs `done` once the page's web process has drawn a frame after this call
  // (two animation frames), or right away when the page cannot tell.
  void afterNextFrame(std::function<void()> done);

  // Host hooks (the window decides what a failure or a crash shows).
  // A main-frame load that failed for a reason other than being replaced.
  std::function<void(const std::string& uri, int code, const std::string& message)> onLoadFailed;
  std::function<void(const std::string& reason)> onWebProcessTerminated;
  std::function<void()> onLoadFinished;
  std::function<void()> onLoadStarted;
  std::function<void()> onLoadCommitted;  // the first answer of the page arrived
  // The page's title changed (the engine can tell it after the load's end).
  std::function<void()> onTitleChanged;
  // Every scroll report, before the scroll delegate hears it.
  std::function<void(double y, double contentHeight, double viewHeight)> onScroll;

  // Signal handlers (public for the C trampolines).
  bool decidePolicy(WebKitPolicyDecision* decision, int type);
  void loadChanged(int event);
  bool loadFailed(const char* uri, const GError* error);
  bool loadFailedWithTlsErrors(const char* uri, GTlsCertificate* certificate);
  bool scriptDialog(WebKitScriptDialog* dialog);
  GtkWidget* createRequested(WebKitNavigationAction* action);
  void scrollMessage(JSCValue* value);
  void webProcessTerminated(int reason);

 private:
  void trace(const std::string& line) const;
  void startLoad(const URLRequest& request);
  NavigationAction toAction(WebKitNavigationAction* action, bool newWindow) const;

  GtkWebViewFactory& factory_;
  Engine engine_;
  WebKitWebView* view_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  WebViewDelegate* delegate_ = nullptr;
  ScrollDelegate* scrollDelegate_ = nullptr;
  std::optional<URLRequest> request_;
  std::optional<NavigationAction> lastNewWindow_;
  double decelerationRate_ = 0;
  // loadRequest's navigation the engine has not asked about yet (the number
  // of the last one started), and the load asked for meanwhile (it starts
  // once the older one is decided).
  bool loadAwaitingDecision_ = false;
  bool decidingLoad_ = false;
  std::optional<URLRequest> heldLoad_;
  int loadsStarted_ = 0;
  bool failed_ = false;
  std::string committedUri_;
  int navigationsSinceCommit_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class GtkWebViewFactory final : public WebViewFactory {
 public:
  GtkWebViewFactory(RunLoop& loop, CookieStore& cookies, Log& log, GtkWebContextOptions options);
  ~GtkWebViewFactory() override;
  GtkWebViewFactory(const GtkWebViewFactory&) = delete;
  GtkWebViewFactory& operator=(const GtkWebViewFactory&) = delete;

  bool hasEngine(WebViewProvider::Engine) const override { return true; }
  std::unique_ptr<WebViewProvider> create(WebViewProvider::Engine engine) override;
  void setUserAgent(const std::string& userAgent) override;
  std::string defaultUserAgent() const override;
  void installURLCache(size_t memoryCapacity, size_t diskCapacity, const std::string& diskPath) override;
  void removeAllCachedResponses() override;

  // The exact text every request carries (empty until the shell made it).
  const std::string& userAgent() const { return userAgent_; }
  // True when `host` is a dev server host and `certificate` chains to its CA for
  // that name; the certificate is then allowed for that host only.
  bool trustDevCertificate(const std::string& host, GTlsCertificate* certificate);

  WebKitNetworkSession* session() const { return session_; }
  WebKitWebContext* context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }
  WebKitCookieBridge& cookies() { return *cookies_; }
  RunLoop& loop() { return loop_; }
  Log& log() { return log_; }
  size_t cacheClears() const { return cacheClears_; }
  // One line per navigation decision, finished page and failure.
  std::function<void(const std::string&)> trace;

  // For the extension's start-up (public for the C trampoline).
  void initializeWebProcessExtensions();

 private:
  void trustDevServer();

  RunLoop& loop_;
  Log& log_;
  GtkWebContextOptions options_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GTlsDatabase* devCa_ = nullptr;
  std::unique_ptr<WebKitCookieBridge> cookies_;
  std::string userAgent_;
  size_t cacheClears_ = 0;
};

// The user agent the engine's settings accept: WebKit refuses a last product
// token without a version (the bare "talk/"), so the settings get the text up to
// it and the extension puts the whole text on every request and in
// navigator.userAgent.
std::string settingsUserAgent(const std::string& userAgent);

}  // namespace norva
