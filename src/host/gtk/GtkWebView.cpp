#include "host/gtk/GtkWebView.h"

#include "base/Strings.h"
#include "base/Url.h"

#include <webkit/webkit.h>

#include <cmath>

namespace norva {
namespace {

// The isolated script world of the app's own page scripts: pages cannot see or
// replace what runs there.
constexpr char kWorld[] = "norva";
// How long the engine may take to ask about a load before the load counts as
// dropped (a fresh web process under load takes a few seconds to start).
constexpr auto kDecisionWait = std::chrono::seconds(10);
constexpr char kScrollHandler[] = "norvaScroll";

// Reports the scroll offset, the content height and the visible height on every
// scroll event (the engine already sends at most one per frame).
constexpr char kScrollScript[] = R"JS((function () {
  function send() {
    var d = document.documentElement, b = document.body;
    var h = Math.max(d ? d.scrollHeight : 0, b ? b.scrollHeight : 0);
    window.webkit.messageHandlers.norvaScroll.postMessage([window.scrollY, h, window.innerHeight]);
  }
  window.addEventListener('scroll', send, {passive: true});
  function drag() { window.webkit.messageHandlers.norvaScroll.postMessage('drag'); }
  window.addEventListener('touchstart', drag, {passive: true});
  window.addEventListener('wheel', drag, {passive: true});
})();)JS";

NavigationType navigationType(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

// Answers a policy decision exactly once; one never answered is refused when
// the last holder lets go (a page closed mid-decision loads nothing).
struct DecisionHolder {
  explicit DecisionHolder(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
  ~DecisionHolder() {
    if (!answered) webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  void answer(bool allow) {
    if (answered) return;
    answered = true;
    allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
  }
  WebKitPolicyDecision* decision;
  bool answered = false;
};

std::string hostOf(const std::string& uri) {
  auto u = Url::parse(uri);
  return u ? u->hostOrEmpty() : "";
}

// C trampolines.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<GtkWebView*>(self)->decidePolicy(d, type);
}
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<GtkWebView*>(self)->loadChanged(event);
}
gboolean cbLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  return static_cast<GtkWebView*>(self)->loadFailed(uri, error);
}
gboolean onTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags, gpointer self) {
  return static_cast<GtkWebView*>(self)->loadFailedWithTlsErrors(uri, cert);
}
gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return static_cast<GtkWebView*>(self)->scriptDialog(dialog);
}
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  return static_cast<GtkWebView*>(self)->createRequested(action);
}
void onScrollMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  static_cast<GtkWebView*>(self)->scrollMessage(value);
}
void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<GtkWebView*>(self)->webProcessTerminated(reason);
}
// The site's command schemes. A command URL the policy lets through (an unknown
// command is allowed, as the design says) is answered here at once with an
// error, so the engine never sits on a load it cannot make, and nothing of it
// ever reaches a network.
constexpr const char* kCommandSchemes[] = {"nvmobile", "logincheck", "talk"};

void onCommandScheme(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "%s is a command of the app, not a page",
                              webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

bool isCommandUrl(const std::string& uri) {
  auto u = Url::parse(uri);
  if (!u) return false;
  std::string scheme = asciiLower(u->scheme);
  for (const char* s : kCommandSchemes)
    if (scheme == s) return true;
  return false;
}

void onInitializeExtensions(WebKitWebContext*, gpointer self) {
  static_cast<GtkWebViewFactory*>(self)->initializeWebProcessExtensions();
}

}  // namespace

std::string settingsUserAgent(const std::string& userAgent) {
  constexpr std::string_view kBare = " talk/";
  if (userAgent.size() >= kBare.size() && userAgent.compare(userAgent.size() - kBare.size(), kBare.size(), kBare) == 0)
    return userAgent.substr(0, userAgent.size() - kBare.size());
  return userAgent;
}

// ---- GtkWebView ----

GtkWebView::GtkWebView(GtkWebViewFactory& factory, Engine engine) : factory_(factory), engine_(engine) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kScrollScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kScrollHandler, kWorld);
  g_signal_connect(content, "script-message-received::norvaScroll", G_CALLBACK(onScrollMessage), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", factory_.context(), "network-session",
                                       factory_.session(), "settings", factory_.settings(), "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(view_);
  cancellable_ = g_cancellable_new();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(cbLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect_swapped(view_, "notify::title", G_CALLBACK(+[](gpointer self) {
                             auto* page = static_cast<GtkWebView*>(self);
                             if (page->onTitleChanged) page->onTitleChanged();
                           }),
                           this);
}

GtkWebView::~GtkWebView() {
  *alive_ = false;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  webkit_web_view_stop_loading(view_);
  g_object_unref(view_);
}

GtkWidget* GtkWebView::widget() const { return GTK_WIDGET(view_); }

void GtkWebView::trace(const std::string& line) const {
  if (factory_.trace) factory_.trace(line);
}

void GtkWebView::loadRequest(const URLRequest& request) {
  request_ = request;
  // A load asked for while the previous one still waits for its decision
  // waits for that decision: the engine, told to start a navigation and then
  // to replace it at once, can leave the page sitting in a load that never
  // reaches the network (seen on the very first loads of a fresh web
  // process). The older one is refused once decided, then this one starts.
  if (loadAwaitingDecision_ || decidingLoad_) {
    heldLoad_ = request;
    return;
  }
  startLoad(request);
}

void GtkWebView::startLoad(const URLRequest& request) {
  loadAwaitingDecision_ = true;
  const int load = ++loadsStarted_;
  // An engine that never asks about it (it dropped the load) does not leave
  // the page counted as loading, nor a newer load waiting.
  factory_.loop().postDelayed(kDecisionWait, [this, alive = std::weak_ptr<bool>(alive_), load] {
    auto live = alive.lock();
    if (!live || !*live || load != loadsStarted_ || !loadAwaitingDecision_) return;
    loadAwaitingDecision_ = false;
    if (heldLoad_) startLoad(*std::exchange(heldLoad_, std::nullopt));
  });
  WebKitURIRequest* r = webkit_uri_request_new(request.url.c_str());
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r))
    for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (request.method != "GET") factory_.log().f("page requests are sent as GET: {} {}", request.method, request.url);
  webkit_web_view_load_request(view_, r);
  g_object_unref(r);
}

bool GtkWebView::canGoBack() const { return webkit_web_view_can_go_back(view_); }
void GtkWebView::goBack() { webkit_web_view_go_back(view_); }
void GtkWebView::stopLoadingWebview() {
  heldLoad_.reset();
  loadAwaitingDecision_ = false;
  webkit_web_view_stop_loading(view_);
}
void GtkWebView::reload() { webkit_web_view_reload(view_); }
bool GtkWebView::isLoading() const {
  // A load asked for counts from the moment it is asked for, also while it
  // waits for its decision or for the one before it.
  return webkit_web_view_is_loading(view_) || loadAwaitingDecision_ || decidingLoad_ || heldLoad_;
}

void GtkWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

std::string GtkWebView::getPageTitle() {
  const char* title = webkit_web_view_get_title(view_);
  return title ? title : "";
}

std::optional<std::string> GtkWebView::URL() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

void GtkWebView::setScrollContentsOffset(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  evaluateJavaScript(fmt::format("window.scrollTo({}, {})", x, y), nullptr);
}

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCallback callback) {
  struct Call {
    std::weak_ptr<bool> alive;
    ScriptCallback callback;
  };
  auto* call = new Call{alive_, std::move(callback)};
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto alive = call->alive.lock();
        bool live = alive && *alive && call->callback;
        if (value) {
          if (live) {
            std::optional<std::string> text;
            if (jsc_value_is_string(value) || jsc_value_is_number(value) || jsc_value_is_boolean(value)) {
              char* s = jsc_value_to_string(value);
              text = s ? s : "";
              g_free(s);
            } else if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
              char* s = jsc_value_to_json(value, 0);
              if (s) text = s;
              g_free(s);
            }
            call->callback(text, std::nullopt);
          }
          g_object_unref(value);
        } else {
          if (live) call->callback(std::nullopt, std::string(error ? error->message : "script failed"));
          if (error) g_error_free(error);
        }
      },
      call);
}

void GtkWebView::afterNextFrame(std::function<void()> done) {
  struct Call {
    std::weak_ptr<bool> alive;
    std::function<void()> done;
  };
  auto* call = new Call{alive_, std::move(done)};
  constexpr char kBody[] =
      "return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(function () { r(1); "
      "}); }); });";
  webkit_web_view_call_async_javascript_function(
      view_, kBody, -1, nullptr, kWorld, nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        auto alive = call->alive.lock();
        if (alive && *alive && call->done) call->done();
      },
      call);
}

NavigationAction GtkWebView::toAction(WebKitNavigationAction* action, bool newWindow) const {
  NavigationAction out;
  WebKitURIRequest* r = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(r);
  out.request.url = uri ? uri : "";
  const char* method = webkit_uri_request_get_http_method(r);
  if (method) out.request.method = method;
  out.type = navigationType(webkit_navigation_action_get_navigation_type(action));
  out.targetIsMainFrame = !newWindow;
  return out;
}

bool GtkWebView::decidePolicy(WebKitPolicyDecision* decision, int type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Whatever the page cannot show would become a download; the app keeps none.
    if (webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_use(decision);
    } else {
      WebKitURIRequest* r = webkit_response_policy_decision_get_request(response);
      trace(std::string("download refused: ") + (webkit_uri_request_get_uri(r) ? webkit_uri_request_get_uri(r) : ""));
      webkit_policy_decision_ignore(decision);
    }
    return true;
  }
  bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!newWindow) ++navigationsSinceCommit_;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  NavigationAction action = toAction(webkit_navigation_policy_decision_get_navigation_action(navigation), newWindow);
  auto holder = std::make_shared<DecisionHolder>(decision);
  // The first navigation the engine asks about after loadRequest is that load's.
  const bool forLoad = !newWindow && std::exchange(loadAwaitingDecision_, false);
  if (forLoad) decidingLoad_ = true;
  // The shell's cookie changes reach the engine before the page's request does.
  factory_.cookies().pushToEngine([this, alive = std::weak_ptr<bool>(alive_), holder, action, forLoad] {
    auto live = alive.lock();
    if (!live || !*live) return;
    auto answer = [this, holder, action, forLoad](bool allow) {
      if (holder->answered) return;
      // A command URL the policy let through has nothing to load (the phone's
      // engine fails it at once). Starting that load would only cost a web
      // process (the engine swaps processes across sites), so the engine is
      // told no; the page stays as it is, exactly as after the failed load.
      bool loadable = !allow || !isCommandUrl(action.request.url);
      // A newer load came while this one was being decided: this one would be
      // replaced at once, so it never starts and the newer one goes instead.
      std::optional<URLRequest> next;
      if (forLoad) {
        decidingLoad_ = false;
        next = std::exchange(heldLoad_, std::nullopt);
      }
      holder->answer(allow && loadable && !next);
      trace(std::string("navigation ") + (allow ? "allowed: " : "cancelled: ") + action.request.url +
            (loadable ? "" : " (a command: nothing to load)") + (allow && next ? " (replaced by a newer load)" : ""));
      if (next) startLoad(*next);
    };
    if (!delegate_) {
      answer(true);
      return;
    }
    if (engine_ == Engine::WK)
      delegate_->decidePolicyForNavigationAction(*this, action, answer);
    else
      answer(delegate_->shouldStartLoadWithRequest(*this, action.request, action.type));
    // A delegate that kept the handler without answering refuses the load
    // when the handler is dropped (DecisionHolder).
  });
  return true;
}

GtkWidget* GtkWebView::createRequested(WebKitNavigationAction* action) {
  // The app never opens a second window: the delegate decides (a blank-target
  // link loads in this page).
  NavigationAction a = toAction(action, true);
  if (delegate_) delegate_->createWebView(*this, a);
  return nullptr;
}

void GtkWebView::loadChanged(int event) {
  if (event == WEBKIT_LOAD_STARTED) {
    failed_ = false;
    if (onLoadStarted) onLoadStarted();
    if (delegate_) delegate_->didStartProvisionalNavigation(*this);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    committedUri_ = URL().value_or("");
    navigationsSinceCommit_ = 0;
    if (onLoadCommitted) onLoadCommitted();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (failed_) return;
    // The end of a page that a newer navigation already replaced: the engine
    // shows the new address by now, and the new page reports its own end.
    if (navigationsSinceCommit_ > 0 && URL().value_or("") != committedUri_) {
      trace("page replaced: " + committedUri_);
      return;
    }
    trace("page finished: " + URL().value_or("") + " — " + getPageTitle());
    if (delegate_) delegate_->didFinishNavigation(*this);
    if (onLoadFinished) onLoadFinished();
  }
}

bool GtkWebView::loadFailed(const char* uri, const GError* error) {
  std::string u = uri ? uri : "";
  int code = error ? error->code : 0;
  std::string message = error && error->message ? error->message : "";
  // A load replaced by another one, or refused by the policy, is not a failure
  // anyone needs to see.
  bool quiet = isCommandUrl(u) ||
               (error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                          (error->domain == WEBKIT_POLICY_ERROR &&
                           error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)));
  // A replaced load's failure can arrive after its successor started: only a
  // real failure keeps the current load from counting as finished.
  if (!quiet) failed_ = true;
  trace("page failed: " + u + " (" + message + ")");
  WebError e{code, message};
  if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT)
    e.code = kWebErrorNotConnectedToInternet;
  if (delegate_) delegate_->didFailNavigation(*this, e);
  if (!quiet && onLoadFailed) onLoadFailed(u, code, message);
  return true;  // the app shows its own error page, never the engine's
}

bool GtkWebView::loadFailedWithTlsErrors(const char* uri, GTlsCertificate* certificate) {
  std::string u = uri ? uri : "";
  std::string host = hostOf(u);
  if (!host.empty() && factory_.trustDevCertificate(host, certificate)) {
    trace("dev server certificate accepted for " + host);
    webkit_web_view_load_uri(view_, u.c_str());
    return true;
  }
  trace("certificate refused for " + (host.empty() ? u : host));
  return false;  // load-failed follows: the error page
}

bool GtkWebView::scriptDialog(WebKitScriptDialog* dialog) {
  if (!delegate_) return false;
  auto* held = webkit_script_dialog_ref(dialog);
  auto finish = [held](std::function<void(WebKitScriptDialog*)> set) {
    if (set) set(held);
    webkit_script_dialog_close(held);
    webkit_script_dialog_unref(held);
  };
  std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      delegate_->runJavaScriptAlertPanel(*this, message, [finish] { finish(nullptr); });
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      delegate_->runJavaScriptConfirmPanel(*this, message, [finish](bool ok) {
        finish([ok](WebKitScriptDialog* d) { webkit_script_dialog_confirm_set_confirmed(d, ok); });
      });
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      const char* def = webkit_script_dialog_prompt_get_default_text(dialog);
      delegate_->runJavaScriptTextInputPanel(*this, message, def ? def : "",
                                             [finish](std::optional<std::string> text) {
                                               finish([text](WebKitScriptDialog* d) {
                                                 // No text set means the prompt was cancelled.
                                                 if (text) webkit_script_dialog_prompt_set_text(d, text->c_str());
                                               });
                                             });
      break;
    }
    default:
      // Leaving a page is never held up by the page.
      finish([](WebKitScriptDialog* d) { webkit_script_dialog_confirm_set_confirmed(d, true); });
      break;
  }
  return true;
}

void GtkWebView::scrollMessage(JSCValue* value) {
  if (!value) return;
  if (jsc_value_is_string(value)) {
    if (scrollDelegate_) scrollDelegate_->scrollViewWillBeginDragging();
    return;
  }
  if (!jsc_value_is_array(value)) return;
  double v[3] = {0, 0, 0};
  for (unsigned i = 0; i < 3; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, i);
    v[i] = item && jsc_value_is_number(item) ? jsc_value_to_double(item) : NAN;
    if (item) g_object_unref(item);
    // The page's own script could post anything here; only plain numbers count.
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > 1e9) return;
  }
  if (onScroll) onScroll(v[0], v[1], v[2]);
  if (scrollDelegate_) scrollDelegate_->scrollViewDidScroll(v[0], v[1], v[2]);
}

void GtkWebView::webProcessTerminated(int reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
  trace(std::string("web process ") + why);
  if (onWebProcessTerminated) onWebProcessTerminated(why);
}

// ---- GtkWebViewFactory ----

GtkWebViewFactory::GtkWebViewFactory(RunLoop& loop, CookieStore& cookies, Log& log, GtkWebContextOptions options)
    : loop_(loop), log_(log), options_(std::move(options)) {
  session_ = webkit_network_session_new(options_.dataDir.c_str(), options_.cacheDir.c_str());
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session_);
  webkit_cookie_manager_set_persistent_storage(manager, (options_.dataDir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(manager, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  cookies_ = std::make_unique<WebKitCookieBridge>(manager, cookies, log_);
  // The engine keeps checking certificates; nothing here ever ignores an error.
  webkit_network_session_set_tls_errors_policy(session_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  if (options_.proxyUrl) {
    const char* direct[] = {"localhost", "127.0.0.1", "::1", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(options_.proxyUrl->c_str(), direct);
    webkit_network_session_set_proxy_settings(session_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    trustDevServer();
  }

  context_ = webkit_web_context_new();
  g_signal_connect(context_, "initialize-web-process-extensions", G_CALLBACK(onInitializeExtensions), this);
  for (const char* scheme : kCommandSchemes)
    webkit_web_context_register_uri_scheme(context_, scheme, onCommandScheme, nullptr, nullptr);

  settings_ = webkit_settings_new();
  g_object_ref_sink(settings_);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
}

GtkWebViewFactory::~GtkWebViewFactory() {
  cookies_.reset();
  if (devCa_) g_object_unref(devCa_);
  g_object_unref(settings_);
  g_object_unref(context_);
  g_object_unref(session_);
}

void GtkWebViewFactory::initializeWebProcessExtensions() {
  webkit_web_context_set_web_process_extensions_directory(context_, options_.extensionsDir.c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(context_,
                                                                        g_variant_new_string(userAgent_.c_str()));
  if (userAgent_.empty()) log_.line("web process started before the user agent was made");
}

std::unique_ptr<WebViewProvider> GtkWebViewFactory::create(WebViewProvider::Engine engine) {
  return std::make_unique<GtkWebView>(*this, engine);
}

void GtkWebViewFactory::setUserAgent(const std::string& userAgent) {
  userAgent_ = userAgent;
  webkit_settings_set_user_agent(settings_, settingsUserAgent(userAgent).c_str());
}

std::string GtkWebViewFactory::defaultUserAgent() const {
  // A fresh settings object answers the engine's own text without starting a
  // web process.
  WebKitSettings* fresh = webkit_settings_new();
  g_object_ref_sink(fresh);
  std::string agent = webkit_settings_get_user_agent(fresh);
  g_object_unref(fresh);
  return agent;
}

void GtkWebViewFactory::installURLCache(size_t, size_t, const std::string&) {
  // The engine's cache lives in the session's cache folder and sizes itself;
  // installing a new cache empties the old one, as the shell expects.
  removeAllCachedResponses();
}

void GtkWebViewFactory::removeAllCachedResponses() {
  ++cacheClears_;
  WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session_);
  webkit_website_data_manager_clear(
      data, static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE), 0,
      nullptr, nullptr, nullptr);
}

void GtkWebViewFactory::trustDevServer() {
  if (options_.devCaFile.empty()) {
    log_.line("no dev server CA given: https pages of the dev server will fail");
    return;
  }
  GError* error = nullptr;
  devCa_ = g_tls_file_database_new(options_.devCaFile.c_str(), &error);
  if (!devCa_) {
    log_.f("dev server CA unreadable: {}", error ? error->message : options_.devCaFile);
    if (error) g_error_free(error);
    return;
  }
  // The certificate the dev server presents sits beside its CA; allowing it up
  // front spares every first https page a failed load.
  auto serverPem = std::filesystem::path(options_.devCaFile).parent_path() / "server.pem";
  GTlsCertificate* server = g_tls_certificate_new_from_file(serverPem.c_str(), nullptr);
  if (!server) return;
  int trusted = 0;
  for (const auto& host : options_.devHosts)
    if (trustDevCertificate(host, server)) ++trusted;
  g_object_unref(server);
  log_.f("dev server certificate trusted for {} of {} hosts", trusted, options_.devHosts.size());
}

bool GtkWebViewFactory::trustDevCertificate(const std::string& host, GTlsCertificate* certificate) {
  if (!devCa_ || !certificate || !options_.proxyUrl) return false;
  if (std::find(options_.devHosts.begin(), options_.devHosts.end(), host) == options_.devHosts.end()) return false;
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
  GError* error = nullptr;
  GTlsCertificateFlags flags =
      g_tls_database_verify_chain(devCa_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  if (error) {
    log_.f("dev server certificate check failed for {}: {}", host, error->message);
    g_error_free(error);
    return false;
  }
  if (flags != 0) {
    log_.f("dev server certificate not valid for {} (flags {})", host, static_cast<int>(flags));
    return false;
  }
  webkit_network_session_allow_tls_certificate_for_host(session_, certificate, host.c_str());
  return true;
}

}  // namespace norva
