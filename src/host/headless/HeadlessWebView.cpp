/*
 * Loads pages for a view that draws nothing. Each navigation goes through decide() to the
 * delegate's policy, then fetch() either commits an about: or cached page at once or starts one
 * HTTP request whose callbacks fill a Load. Only the Load held in loading_ may act: a newer load,
 * stopLoadingWebview() or destruction makes the callbacks of older loads do nothing, and alive_
 * guards every deferred callback. Redirects are followed here, with one policy decision per hop
 * and a deadline shared by the whole chain. A single timer per load enforces both that deadline
 * and the stall limit. A finished page is parsed into history_, where it either replaces the entry
 * a back navigation aimed at or is appended after the forward entries are dropped.
 */
#include "host/headless/HeadlessWebView.h"

#include "base/Numbers.h"
#include "base/Strings.h"
#include "base/Url.h"

#include <algorithm>

namespace norva {
namespace {

// The first 20 redirects in one chain are followed; the next redirect response fails with -1007.
constexpr int kMaxRedirects = 20;
constexpr size_t kMaxPageBytes = 16 * 1024 * 1024;  // a page larger than this is cut

// RFC 9111: a lifetime past what a cache can represent counts as 2^31 seconds.
constexpr std::chrono::seconds kMaxCacheLifetime{2147483648LL};

// How long a GET answer may be served from the cache, by its Cache-Control value;
// none when it must not be kept. A lifetime too large to count is capped, never
// wrapped into the past.
std::optional<std::chrono::seconds> cacheLifetime(std::string_view cacheControl) {
  std::optional<std::chrono::seconds> lifetime;
  bool seenMaxAge = false;
  while (!cacheControl.empty()) {
    size_t comma = cacheControl.find(',');
    std::string_view directive = trim(cacheControl.substr(0, comma), kHttpWhiteSpace);
    cacheControl = comma == std::string_view::npos ? std::string_view{} : cacheControl.substr(comma + 1);
    size_t eq = directive.find('=');
    std::string name = asciiLower(trim(directive.substr(0, eq), kHttpWhiteSpace));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim(directive.substr(eq + 1), kHttpWhiteSpace);
    // Either directive wins wherever it appears, even after a max-age: "max-age=60, no-cache"
    // gives none.
    if (name == "no-store" || name == "no-cache") return std::nullopt;
    // Only the first max-age counts; later ones and all other directives are skipped.
    if (name != "max-age" || seenMaxAge) continue;
    seenMaxAge = true;
    // A quoted value such as max-age="60" is read as 60.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;  // not a number of seconds: already stale
    const auto seconds = std::min<long long>(leadingInteger(value), kMaxCacheLifetime.count());
    // Zero leaves the lifetime unset, so "max-age=0" is not cached, while "public, max-age=600"
    // gives 600 s.
    if (seconds > 0) lifetime = std::chrono::seconds(seconds);
  }
  return lifetime;
}

// `from + span`, held at the clock's end instead of overflowing.
std::chrono::steady_clock::time_point later(std::chrono::steady_clock::time_point from,
                                            std::chrono::steady_clock::duration span) {
  if (span > std::chrono::steady_clock::time_point::max() - from) return std::chrono::steady_clock::time_point::max();
  return from + span;
}

// Web engines hand URLs on with the scheme lower-cased; the rest stays as written.
std::string lowerCaseScheme(std::string url) {
  if (auto u = Url::parse(url)) url.replace(0, u->scheme.size(), asciiLower(u->scheme));
  return url;
}

WebError errorFor(const HttpError& e) {
  // The listed HttpError codes map to fixed WebError codes and messages. Any other code becomes
  // -1005 with the HTTP error's own message appended.
  switch (e.code) {
    case 6: return {-1003, "A server with the specified hostname could not be found."};
    case 7: return {-1004, "Could not connect to the server."};
    case 28: return {-1001, "The request timed out."};
    case 35: case 51: case 58: case 60: return {-1202, "The certificate for this server is invalid."};
    default: return {-1005, "The network connection was lost. (" + e.message + ")"};
  }
}

}  // namespace

struct HeadlessWebView::Load {
  std::shared_ptr<HttpTask> task;
  std::string url;
  int status = 0;
  std::optional<std::string> location;
  std::optional<std::chrono::seconds> lifetime;  // how long the answer may be cached
  std::string contentType;
  std::string body;
  std::chrono::steady_clock::time_point deadline;  // of the whole navigation
  std::chrono::steady_clock::time_point lastHeard;  // the last sign of life from the server
  RunLoop::TimerId timer = 0;
};

HeadlessWebView::HeadlessWebView(Engine engine, HttpClient& http, RunLoop& loop, Log& log,
                                 std::shared_ptr<HeadlessWebContext> context)
    : engine_(engine), http_(http), loop_(loop), log_(log), context_(std::move(context)) {}

// alive_ is set to false before the load is cancelled, so posted tasks, timers and HTTP callbacks
// that captured it see a dead view and return.
HeadlessWebView::~HeadlessWebView() {
  *alive_ = false;
  stopLoadingWebview();
}

std::optional<std::string> HeadlessWebView::URL() const {
  if (history_.empty()) return std::nullopt;
  return history_[index_].url;
}

std::string HeadlessWebView::getPageTitle() { return history_.empty() ? "" : history_[index_].document.title(); }

// With no page yet, these accessors return empty statics rather than reading history_. A reference
// into history_ stays valid only until the next commit.
const std::vector<PageLink>& HeadlessWebView::links() const {
  static const std::vector<PageLink> none;
  return history_.empty() ? none : history_[index_].document.links();
}

const std::string& HeadlessWebView::html() const {
  static const std::string none;
  return history_.empty() ? none : history_[index_].html;
}

const std::vector<PageForm>& HeadlessWebView::forms() const {
  static const std::vector<PageForm> none;
  return history_.empty() ? none : history_[index_].document.forms();
}

// request_ keeps the request as given; redirects followed later do not change it.
void HeadlessWebView::loadRequest(const URLRequest& request) {
  NORVA_ASSERT_LOOP_THREAD(loop_);
  request_ = request;
  navigate(NavigationAction{request, NavigationType::Other, true}, 0, std::nullopt);
}

void HeadlessWebView::goBack() {
  NORVA_ASSERT_LOOP_THREAD(loop_);
  if (!canGoBack()) return;
  size_t target = index_ - 1;
  // Going back fetches the earlier URL again (or takes it from the cache) and, through
  // historyIndex, overwrites that entry instead of appending a new one.
  navigate(NavigationAction{URLRequest{history_[target].url}, NavigationType::BackForward, true}, 0, target);
}

bool HeadlessWebView::click(size_t index) {
  const auto& ls = links();
  if (index >= ls.size()) return false;
  // The link is copied because navigate() may commit at once (about: or a cache hit) and replace
  // the page that ls points into.
  PageLink link = ls[index];
  // Links aimed at _blank or _new are not main-frame navigations, so they reach createWebView()
  // instead of loading here.
  bool blank = link.target == "_blank" || link.target == "_new";
  navigate(NavigationAction{URLRequest{link.url}, NavigationType::LinkActivated, !blank}, 0, std::nullopt);
  return true;
}

bool HeadlessWebView::submit(size_t formIndex, const std::vector<std::pair<std::string, std::string>>& values) {
  const auto& fs = forms();
  if (formIndex >= fs.size()) return false;
  PageForm form = fs[formIndex];
  for (const auto& given : values) {
    // Given values override fields with the same name, and names the form lacks are appended, so
    // giving only q to a form with q and t still sends t.
    auto it = std::find_if(form.fields.begin(), form.fields.end(), [&](auto& f) { return f.first == given.first; });
    if (it != form.fields.end()) it->second = given.second;
    else form.fields.push_back(given);
  }
  std::string encoded;
  for (const auto& [name, value] : form.fields)
    encoded += (encoded.empty() ? "" : "&") + formEncode(name) + "=" + formEncode(value);
  URLRequest req{form.action};
  // The method must be exactly "POST"; any other value submits as a query string.
  if (form.method == "POST") {
    req.method = "POST";
    req.body = encoded;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  } else {
    // The action's own query is dropped: action /s?x=1 with a field q becomes /s?q= followed by
    // the encoded value.
    req.url = form.action.substr(0, form.action.find('?')) + "?" + encoded;
  }
  navigate(NavigationAction{req, NavigationType::FormSubmitted, true}, 0, std::nullopt);
  return true;
}

void HeadlessWebView::decide(const NavigationAction& action, std::function<void(bool)> then) {
  if (!delegate_) {
    then(true);
    return;
  }
  // The UI engine answers synchronously. The other engine hands the delegate a callback that it
  // may call later.
  if (engine_ == Engine::UI) {
    bool allow = delegate_->shouldStartLoadWithRequest(*this, action.request, action.type);
    if (context_->trace)
      context_->trace(std::string("navigation ") + (allow ? "allowed: " : "cancelled: ") + action.request.url);
    then(allow);
    return;
  }
  auto once = std::make_shared<bool>(false);
  auto alive = alive_;
  auto context = context_;
  delegate_->decidePolicyForNavigationAction(
      *this, action, [once, alive, context, url = action.request.url, then = std::move(then)](bool allow) {
        // Only the first answer counts, and an answer that arrives after the view is destroyed is
        // ignored.
        if (*once || !*alive) return;
        *once = true;
        if (context->trace) context->trace(std::string("navigation ") + (allow ? "allowed: " : "cancelled: ") + url);
        then(allow);
      });
}

void HeadlessWebView::navigate(NavigationAction action, int redirects, std::optional<size_t> historyIndex,
                               Deadline deadline) {
  // The scheme is lower-cased before the policy sees the URL, so the delegate, the cache key and
  // the history all receive the same form.
  action.request.url = lowerCaseScheme(std::move(action.request.url));
  auto alive = alive_;
  decide(action, [this, alive, action, redirects, historyIndex, deadline](bool allow) {
    if (!*alive || !allow) return;
    // A navigation whose target is outside the main frame is handed to the delegate; nothing is
    // fetched here.
    if (!action.targetIsMainFrame) {
      if (delegate_) delegate_->createWebView(*this, action);
      return;
    }
    fetch(action, redirects, historyIndex, deadline);
  });
}

void HeadlessWebView::fetch(NavigationAction action, int redirects, std::optional<size_t> historyIndex,
                            Deadline deadline) {
  // Any load in progress is cancelled first, so at most one Load is current.
  stopLoadingWebview();
  const std::string& url = action.request.url;
  auto u = Url::parse(url);
  std::string scheme = u ? asciiLower(u->scheme) : "";
  if (delegate_) delegate_->didStartProvisionalNavigation(*this);
  if (scheme == "about") {
    commit(url, "", "", historyIndex);
    return;
  }
  // A URL that does not parse also ends here, because its scheme is empty.
  if (scheme != "http" && scheme != "https") {
    fail(WebError{-1002, "unsupported URL: " + url});
    return;
  }
  if (action.request.method == "GET") {
    auto hit = context_->cache.find(url);
    // A cached answer is served only until it expires. An expired entry stays in the map until it
    // is replaced or cleared.
    if (hit != context_->cache.end() && hit->second.expires > loop_.now()) {
      ++context_->cacheHits;
      commit(url, hit->second.body, hit->second.contentType, historyIndex);
      return;
    }
  }

  auto load = std::make_shared<Load>();
  load->url = url;
  load->lastHeard = loop_.now();
  // A redirect hop passes in the first hop's deadline, so the whole chain shares one loadTimeout.
  load->deadline = deadline ? *deadline : later(load->lastHeard, context_->loadTimeout);
  loading_ = load;
  HttpRequest req;
  req.method = action.request.method;
  req.url = url;
  req.headers = action.request.headers;
  req.headers.emplace_back("User-Agent", context_->userAgent.empty() ? context_->defaultUserAgent : context_->userAgent);
  req.body = action.request.body;
  req.useCookies = true;
  // Redirects are followed by this class rather than by the HTTP client, so each hop goes back
  // through the navigation policy.
  req.followRedirects = false;

  std::weak_ptr<Load> weak = load;
  auto alive = alive_;
  // Returns the load only while it is the current load of a live view. Callbacks from a replaced
  // or stopped load get null and do nothing.
  auto current = [this, alive, weak]() -> std::shared_ptr<Load> {
    auto l = weak.lock();
    return (*alive && l && loading_ == l) ? l : nullptr;
  };
  HttpCallbacks cb;
  cb.onResponse = [this, current](const HttpResponseHead& head) {
    auto l = current();
    if (!l) return;
    l->lastHeard = loop_.now();
    l->status = head.status;
    l->location = head.header("Location");
    l->contentType = head.header("Content-Type").value_or("");
    // A new response head starts the body and the cache lifetime afresh.
    l->body.clear();
    l->lifetime.reset();
    if (auto cc = head.header("Cache-Control")) l->lifetime = cacheLifetime(*cc);
  };
  cb.onData = [this, current](std::string_view chunk) {
    auto l = current();
    if (!l) return;
    l->lastHeard = loop_.now();
    if (l->body.size() >= kMaxPageBytes) return;
    // The chunk is cut to the room left: 10 bytes below kMaxPageBytes, a 100-byte chunk adds 10
    // bytes. Later chunks add nothing but still count as signs of life.
    l->body.append(chunk.substr(0, kMaxPageBytes - l->body.size()));
  };
  cb.onFinish = [this, current, action, redirects, historyIndex] {
    auto l = current();
    if (!l) return;
    // The timer is cancelled and loading_ cleared before navigate() or commit() runs, because
    // either may start a new load.
    endLoad(l);
    // A 3xx response without a Location header is committed as a page.
    if (l->status >= 300 && l->status < 400 && l->location) {
      if (redirects >= kMaxRedirects) {
        fail(WebError{-1007, "too many HTTP redirects"});
        return;
      }
      NavigationAction next{URLRequest{resolveUrl(l->url, *l->location)}, NavigationType::Other, true};
      // Only 307 and 308 keep the method, body and headers. Other redirects continue as a fresh
      // request for the resolved URL.
      if (l->status == 307 || l->status == 308) {
        next.request.method = action.request.method;
        next.request.body = action.request.body;
        next.request.headers = action.request.headers;
      }
      // historyIndex travels with the redirect, so a back navigation that redirects still lands on
      // its own entry.
      navigate(next, redirects + 1, historyIndex, l->deadline);
      return;
    }
    // An answer is stored only for a GET that returned 200 with a positive lifetime and a body no
    // larger than the whole capacity.
    if (action.request.method == "GET" && l->status == 200 && l->lifetime && l->body.size() <= context_->cacheCapacity) {
      size_t used = 0;
      for (const auto& [u, r] : context_->cache) used += r.body.size();
      // Nothing is evicted one by one: a body that does not fit beside what is kept empties the
      // whole cache. With a 4 MiB capacity, 3 MiB held and a 2 MiB body, only the new 2 MiB
      // remain.
      if (used + l->body.size() > context_->cacheCapacity) context_->cache.clear();
      context_->cache[l->url] = {l->status, l->body, later(loop_.now(), *l->lifetime), l->contentType};
    }
    commit(l->url, std::move(l->body), l->contentType, historyIndex);
  };
  cb.onFailure = [this, current](const HttpError& e) {
    auto l = current();
    if (!l) return;
    endLoad(l);
    fail(errorFor(e));
  };
  watch(load);
  load->task = http_.start(std::move(req), std::move(cb));
}

// One timer per load, set for whichever comes first: the navigation's deadline or
// the stall limit after the server was last heard from. Data arriving only moves
// `lastHeard`; the timer re-arms itself when it finds the server was heard since.
void HeadlessWebView::watch(const std::shared_ptr<Load>& load) {
  auto stallEnd = later(load->lastHeard, context_->stallTimeout);
  // For example, with a 30 s stall limit, the server last heard 10 s ago and the deadline 100 s
  // away, the timer is due in 20 s. The delay is rounded up so it never fires early.
  auto due = std::min(load->deadline, stallEnd);
  auto now = loop_.now();
  // Far-off ends (a time-out set to "never") are checked daily rather than handed
  // to the loop as a sum it cannot hold.
  auto delay = due <= now ? RunLoop::Duration(0)
                          : std::chrono::ceil<RunLoop::Duration>(std::min<std::chrono::steady_clock::duration>(
                                due - now, std::chrono::hours(24)));
  std::weak_ptr<Load> weak = load;
  auto alive = alive_;
  // The timer belongs to the load, so the timer of a replaced or ended load does nothing when it
  // fires.
  load->timer = loop_.postDelayed(delay, [this, alive, weak] {
    auto l = weak.lock();
    if (!*alive || !l || loading_ != l) return;
    l->timer = 0;
    auto now = loop_.now();
    bool late = now >= l->deadline;
    bool stalled = now >= later(l->lastHeard, context_->stallTimeout);
    // Data arrived after the timer was armed, so the wait starts again from the new lastHeard.
    if (!late && !stalled) {
      watch(l);
      return;
    }
    // The task is cancelled so no further HTTP callbacks arrive for it. Any that did would find no
    // current load.
    if (l->task) l->task->cancel();
    endLoad(l);
    if (late)
      log_.f("page load timed out: not finished within {} ms: {}", context_->loadTimeout.count(), l->url);
    else
      log_.f("page load timed out: nothing received for {} ms: {}", context_->stallTimeout.count(), l->url);
    fail(WebError{-1001, "The request timed out."});
  });
}

void HeadlessWebView::endLoad(const std::shared_ptr<Load>& load) {
  // A second call finds the timer at 0 and loading_ already different, so it does nothing.
  if (load->timer) loop_.cancel(load->timer);
  load->timer = 0;
  if (loading_ == load) loading_.reset();
}

void HeadlessWebView::commit(const std::string& url, std::string html, std::string_view contentType,
                             std::optional<size_t> historyIndex) {
  HtmlDocument document = HtmlDocument::read(html, url, contentType, context_->reading);
  if (document.unread()) log_.f("page not read: {}: {}", *document.unread(), url);
  Entry e{url, std::move(html), std::move(document)};
  // An index past the end falls through to appending.
  if (historyIndex && *historyIndex < history_.size()) {
    history_[*historyIndex] = std::move(e);
    index_ = *historyIndex;
  } else {
    // Forward entries are dropped: history [A,B,C] at index 1 plus a new page D becomes [A,B,D] at
    // index 2.
    if (!history_.empty()) history_.resize(index_ + 1);
    history_.push_back(std::move(e));
    index_ = history_.size() - 1;
  }
  // Each committed page starts scrolled to the top.
  offsetY_ = 0;
  if (context_->trace) context_->trace("page finished: " + url + " — " + history_[index_].document.title());
  if (delegate_) delegate_->didFinishNavigation(*this);
}

void HeadlessWebView::fail(const WebError& error) {
  if (context_->trace) context_->trace("page failed: " + std::to_string(error.code) + " " + error.message);
  if (delegate_) delegate_->didFailNavigation(*this, error);
}

void HeadlessWebView::stopLoadingWebview() {
  // The delegate is not told; the load simply stops.
  auto load = loading_;
  if (!load) return;
  if (load->task) load->task->cancel();
  endLoad(load);
}

void HeadlessWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  NORVA_ASSERT_LOOP_THREAD(loop_);
  stopLoadingWebview();
  if (delegate_) delegate_->didStartProvisionalNavigation(*this);
  // The text is already decoded: whatever charset the markup claims no longer applies.
  commit(baseURL.empty() ? "about:blank" : baseURL, html, "text/html; charset=utf-8", std::nullopt);
}

void HeadlessWebView::evaluateJavaScript(const std::string& script, ScriptCallback callback) {
  NORVA_ASSERT_LOOP_THREAD(loop_);
  scripts_.push_back(script);
  std::optional<std::string> result, error;
  // Only three script forms get an answer; any other script gets neither a result nor an error.
  // Every script is recorded in scripts_.
  if (script == "navigator.userAgent") {
    result = context_->userAgent.empty() ? context_->defaultUserAgent : context_->userAgent;
  } else if (script == "document.title") {
    result = getPageTitle();
  } else if (script.size() > 2 && script.compare(script.size() - 2, 2, "()") == 0) {
    std::string fn = script.substr(0, script.size() - 2);
    bool defined = !history_.empty() && history_[index_].document.definesFunction(fn);
    // A call to a function that the page defines gives no result and no error.
    if (!defined) error = "ReferenceError: Can't find variable: " + fn;
  }
  if (!callback) return;
  auto alive = alive_;
  // The callback always runs later on the loop, never inside this call, and not at all once the
  // view is gone.
  loop_.post([alive, callback = std::move(callback), result, error] {
    if (*alive) callback(result, error);
  });
}

double HeadlessWebView::contentHeight() const {
  if (history_.empty()) return kViewHeight;
  // The height is half the HTML size in bytes, never less than the view: a 2000-byte page gives
  // 1000.
  return std::max(kViewHeight, static_cast<double>(history_[index_].html.size()) / 2);
}

void HeadlessWebView::setScrollContentsOffset(double, double y) { offsetY_ = y; }

void HeadlessWebView::scrollTo(double y) {
  // The delegate sees a drag begin, then the new offset together with the content and view
  // heights.
  if (scrollDelegate_) scrollDelegate_->scrollViewWillBeginDragging();
  offsetY_ = y;
  if (scrollDelegate_) scrollDelegate_->scrollViewDidScroll(y, contentHeight(), kViewHeight);
}

std::unique_ptr<WebViewProvider> HeadlessWebViewFactory::create(WebViewProvider::Engine engine) {
  // Every view shares the factory's context, so the user agent, the cache and the time-outs apply
  // to all of them.
  return std::make_unique<HeadlessWebView>(engine, http_, loop_, log_, context_);
}

}  // namespace norva
