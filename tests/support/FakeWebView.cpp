/*
 * Each load or back step goes through navigate, which lower-cases the scheme and asks the delegate
 * for permission. fetch then sends it through the HttpClient with redirects off, and follows 3xx
 * answers by navigating again. commit stores the page in history_ and notifies the delegate, and
 * fail reports errors. The shared alive_ flag, cleared in the destructor, turns every callback
 * still held by the loop or the HTTP client into a no-op.
 */
#include "support/FakeWebView.h"

#include "base/Strings.h"
#include "base/Url.h"

namespace norva::test {
namespace {

// A 3xx arriving after 20 hops have already been taken fails instead of navigating.
constexpr int kMaxRedirects = 20;

std::string lowerCaseScheme(std::string url) {
  if (auto u = Url::parse(url)) url.replace(0, u->scheme.size(), asciiLower(u->scheme));
  return url;
}

}  // namespace

FakeWebView::FakeWebView(Engine engine, HttpClient& http, RunLoop& loop, std::shared_ptr<FakeWebContext> context)
    : engine_(engine), http_(http), loop_(loop), context_(std::move(context)) {}

// alive_ is cleared first so that callbacks holding their own copy of the pointer skip this
// object.
FakeWebView::~FakeWebView() {
  *alive_ = false;
  stopLoadingWebview();
}

std::optional<std::string> FakeWebView::URL() const {
  if (history_.empty()) return std::nullopt;
  return history_[index_].url;
}

std::string FakeWebView::getPageTitle() {
  if (history_.empty()) return "";
  const std::string& html = history_[index_].html;
  // Searched in a lower-cased copy so <TITLE> matches too; the length is unchanged, so the offsets
  // apply to the original html, and 7 skips past "<title>".
  const std::string lower = asciiLower(html);
  auto open = lower.find("<title>");
  if (open == std::string::npos) return "";
  open += 7;
  auto close = lower.find("</title>", open);
  return html.substr(open, close == std::string::npos ? std::string::npos : close - open);
}

void FakeWebView::loadRequest(const URLRequest& request) {
  request_ = request;
  navigate(NavigationAction{request, NavigationType::Other, true}, 0, std::nullopt);
}

void FakeWebView::goBack() {
  if (!canGoBack()) return;
  size_t target = index_ - 1;
  // Passing the target index makes commit overwrite that entry instead of dropping the forward
  // history.
  navigate(NavigationAction{URLRequest{history_[target].url}, NavigationType::BackForward, true}, 0, target);
}

void FakeWebView::navigate(NavigationAction action, int redirects, std::optional<size_t> historyIndex) {
  action.request.url = lowerCaseScheme(std::move(action.request.url));
  auto go = [this, alive = alive_, action, redirects, historyIndex](bool allow) {
    if (!*alive || !allow) return;
    if (!action.targetIsMainFrame) {
      if (delegate_) delegate_->createWebView(*this, action);
      return;
    }
    fetch(action, redirects, historyIndex);
  };
  if (!delegate_) {
    go(true);
  } else if (engine_ == Engine::UI) {
    go(delegate_->shouldStartLoadWithRequest(*this, action.request, action.type));
  } else {
    // Only the first call of the decision handler counts; any later call does nothing.
    auto once = std::make_shared<bool>(false);
    delegate_->decidePolicyForNavigationAction(*this, action, [once, go](bool allow) {
      if (*once) return;
      *once = true;
      go(allow);
    });
  }
}

void FakeWebView::fetch(const NavigationAction& action, int redirects, std::optional<size_t> historyIndex) {
  // A new fetch cancels the one in flight, so only the latest navigation can commit.
  stopLoadingWebview();
  const std::string url = action.request.url;
  auto u = Url::parse(url);
  std::string scheme = u ? asciiLower(u->scheme) : "";
  if (delegate_) delegate_->didStartProvisionalNavigation(*this);
  if (scheme == "about") {
    commit(url, "", historyIndex);
    return;
  }
  if (scheme != "http" && scheme != "https") {
    fail(WebError{-1002, "unsupported URL: " + url});
    return;
  }
  HttpRequest req;
  req.method = action.request.method;
  req.url = url;
  req.headers = action.request.headers;
  req.headers.emplace_back("User-Agent", context_->userAgent.empty() ? context_->defaultUserAgent : context_->userAgent);
  req.body = action.request.body;
  req.useCookies = true;
  // Redirects come back to onFinish, so each hop passes through navigate and the delegate.
  req.followRedirects = false;

  struct Answer {
    int status = 0;
    std::optional<std::string> location;
    std::string body;
  };
  auto answer = std::make_shared<Answer>();
  auto alive = alive_;
  HttpCallbacks cb;
  cb.onResponse = [answer](const HttpResponseHead& head) {
    answer->status = head.status;
    answer->location = head.header("Location");
    // Reset so that a later response head does not append to the earlier body.
    answer->body.clear();
  };
  cb.onData = [answer](std::string_view chunk) { answer->body.append(chunk); };
  cb.onFinish = [this, alive, answer, action, redirects, historyIndex, url] {
    if (!*alive) return;
    loading_.reset();
    // A 3xx without Location commits as a page. The hop keeps historyIndex, so a redirected back
    // step still lands in its slot.
    if (answer->status >= 300 && answer->status < 400 && answer->location) {
      if (redirects >= kMaxRedirects) {
        fail(WebError{-1007, "too many HTTP redirects"});
        return;
      }
      navigate(NavigationAction{URLRequest{resolveUrl(url, *answer->location)}, NavigationType::Other, true},
               redirects + 1, historyIndex);
      return;
    }
    commit(url, std::move(answer->body), historyIndex);
  };
  cb.onFailure = [this, alive](const HttpError& e) {
    if (!*alive) return;
    loading_.reset();
    fail(WebError{-1005, "The network connection was lost. (" + e.message + ")"});
  };
  loading_ = http_.start(std::move(req), std::move(cb));
}

void FakeWebView::commit(const std::string& url, std::string html, std::optional<size_t> historyIndex) {
  Page page{url, std::move(html)};
  if (historyIndex && *historyIndex < history_.size()) {
    history_[*historyIndex] = std::move(page);
    index_ = *historyIndex;
  } else {
    // Forward entries are dropped first: 3 pages at index 0 become 1, then 2 with index_ 1.
    if (!history_.empty()) history_.resize(index_ + 1);
    history_.push_back(std::move(page));
    index_ = history_.size() - 1;
  }
  offsetY_ = 0;
  if (delegate_) delegate_->didFinishNavigation(*this);
}

void FakeWebView::fail(const WebError& error) {
  if (delegate_) delegate_->didFailNavigation(*this, error);
}

void FakeWebView::stopLoadingWebview() {
  // Moved out first so that loading_ is already empty when cancel runs.
  auto task = std::move(loading_);
  if (task) task->cancel();
}

void FakeWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  stopLoadingWebview();
  if (delegate_) delegate_->didStartProvisionalNavigation(*this);
  commit(baseURL.empty() ? "about:blank" : baseURL, html, std::nullopt);
}

void FakeWebView::evaluateJavaScript(const std::string& script, ScriptCallback callback) {
  scripts_.push_back(script);
  std::optional<std::string> result, error;
  if (script == "navigator.userAgent") {
    result = context_->userAgent.empty() ? context_->defaultUserAgent : context_->userAgent;
  } else if (script == "document.title") {
    result = getPageTitle();
  } else if (script.size() > 2 && script.compare(script.size() - 2, 2, "()") == 0) {
    std::string fn = script.substr(0, script.size() - 2);
    bool defined = !history_.empty() && history_[index_].html.find("function " + fn + "(") != std::string::npos;
    if (!defined) error = "ReferenceError: Can't find variable: " + fn;
  }
  if (!callback) return;
  // The answer always comes through the loop, after this call returns, and is dropped if the view
  // is gone by then.
  loop_.post([alive = alive_, callback = std::move(callback), result, error] {
    if (*alive) callback(result, error);
  });
}

}  // namespace norva::test
