#include "host/headless/HeadlessWebView.h"

#include "platform/Url.h"

#include <algorithm>
#include <cctype>

namespace norva {
namespace {

constexpr int kMaxRedirects = 20;
constexpr size_t kMaxPageBytes = 16 * 1024 * 1024;  // a page larger than this is cut

std::string lower(std::string_view s) { return asciiLower(s); }

// Case-insensitive find of an ASCII needle.
size_t ifind(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() &&
           std::tolower(static_cast<unsigned char>(hay[i + k])) == std::tolower(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Attributes of one start tag's inside text ("a href='x' target=_blank").
std::map<std::string, std::string> attributes(std::string_view tag) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;  // tag name
  while (i < tag.size()) {
    while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
    size_t nameStart = i;
    while (i < tag.size() && tag[i] != '=' && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '/') ++i;
    std::string name = lower(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char q = tag[i++];
        size_t end = tag.find(q, i);
        if (end == std::string_view::npos) end = tag.size();
        value = std::string(tag.substr(i, end - i));
        i = end + 1;
      } else {
        size_t start = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        value = std::string(tag.substr(start, i - start));
      }
    }
    if (!name.empty()) out.emplace(name, htmlUnescape(value));
    if (nameStart == i) ++i;
  }
  return out;
}

std::string textOf(std::string_view html) {
  std::string out;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (!inTag) out.push_back(c);
  }
  std::string collapsed;
  bool space = false;
  for (char c : htmlUnescape(out)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  return collapsed;
}

// Calls `each` with (inside of the start tag, position after it) for every tag `name`.
template <typename F>
void forEachTag(std::string_view html, std::string_view name, F&& each) {
  std::string open = "<" + std::string(name);
  for (size_t at = ifind(html, open); at != std::string_view::npos; at = ifind(html, open, at + 1)) {
    size_t after = at + open.size();
    if (after < html.size() && !std::isspace(static_cast<unsigned char>(html[after])) && html[after] != '>') continue;
    size_t close = html.find('>', after);
    if (close == std::string_view::npos) return;
    each(html.substr(at + 1, close - at - 1), close + 1);
  }
}

WebError errorFor(const HttpError& e) {
  switch (e.code) {
    case 6: return {-1003, "A server with the specified hostname could not be found."};
    case 7: return {-1004, "Could not connect to the server."};
    case 28: return {-1001, "The request timed out."};
    case 35: case 51: case 58: case 60: return {-1202, "The certificate for this server is invalid."};
    default: return {-1005, "The network connection was lost. (" + e.message + ")"};
  }
}

}  // namespace

std::string htmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    size_t semi = text.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string_view entity = text.substr(i + 1, semi - i - 1);
    std::string rep;
    if (entity == "amp") rep = "&";
    else if (entity == "lt") rep = "<";
    else if (entity == "gt") rep = ">";
    else if (entity == "quot") rep = "\"";
    else if (entity == "apos" || entity == "#39") rep = "'";
    else if (entity == "nbsp") rep = " ";
    if (rep.empty()) {
      out.push_back('&');
      continue;
    }
    out += rep;
    i = semi;
  }
  return out;
}

std::string htmlTitle(const std::string& html) {
  std::string title;
  forEachTag(html, "title", [&](std::string_view, size_t after) {
    if (!title.empty()) return;
    size_t end = ifind(html, "</title", after);
    title = textOf(std::string_view(html).substr(after, end == std::string::npos ? std::string::npos : end - after));
  });
  return title;
}

std::vector<PageLink> htmlLinks(const std::string& html, const std::string& baseUrl) {
  std::vector<PageLink> links;
  forEachTag(html, "a", [&](std::string_view tag, size_t after) {
    auto attrs = attributes(tag);
    auto href = attrs.find("href");
    if (href == attrs.end()) return;
    size_t end = ifind(html, "</a", after);
    links.push_back({resolveUrl(baseUrl, href->second),
                     textOf(std::string_view(html).substr(after, end == std::string::npos ? 0 : end - after)),
                     attrs.count("target") ? attrs["target"] : ""});
  });
  return links;
}

std::vector<PageForm> htmlForms(const std::string& html, const std::string& baseUrl) {
  std::vector<PageForm> forms;
  forEachTag(html, "form", [&](std::string_view tag, size_t after) {
    auto attrs = attributes(tag);
    PageForm form;
    form.action = resolveUrl(baseUrl, attrs.count("action") ? attrs["action"] : "");
    form.method = asciiLower(attrs.count("method") ? attrs["method"] : "get") == "post" ? "POST" : "GET";
    size_t end = ifind(html, "</form", after);
    std::string_view inside = std::string_view(html).substr(after, end == std::string::npos ? std::string::npos : end - after);
    forEachTag(inside, "input", [&](std::string_view input, size_t) {
      auto a = attributes(input);
      if (a.count("name") && lower(a["type"]) != "submit") form.fields.emplace_back(a["name"], a["value"]);
    });
    forms.push_back(std::move(form));
  });
  return forms;
}

struct HeadlessWebView::Load {
  std::shared_ptr<HttpTask> task;
  std::string url;
  int status = 0;
  std::optional<std::string> location;
  std::optional<long> maxAge;
  std::string body;
};

HeadlessWebView::HeadlessWebView(Engine engine, HttpClient& http, RunLoop& loop, Log& log,
                                 std::shared_ptr<HeadlessWebContext> context)
    : engine_(engine), http_(http), loop_(loop), log_(log), context_(std::move(context)) {}

HeadlessWebView::~HeadlessWebView() {
  *alive_ = false;
  stopLoadingWebview();
}

std::optional<std::string> HeadlessWebView::URL() const {
  if (history_.empty()) return std::nullopt;
  return history_[index_].url;
}

std::string HeadlessWebView::getPageTitle() { return history_.empty() ? "" : history_[index_].title; }

const std::vector<PageLink>& HeadlessWebView::links() const {
  static const std::vector<PageLink> none;
  return history_.empty() ? none : history_[index_].links;
}

const std::string& HeadlessWebView::html() const {
  static const std::string none;
  return history_.empty() ? none : history_[index_].html;
}

const std::vector<PageForm>& HeadlessWebView::forms() const {
  static const std::vector<PageForm> none;
  return history_.empty() ? none : history_[index_].forms;
}

void HeadlessWebView::loadRequest(const URLRequest& request) {
  request_ = request;
  navigate(NavigationAction{request, NavigationType::Other, true}, 0, std::nullopt);
}

void HeadlessWebView::goBack() {
  if (!canGoBack()) return;
  size_t target = index_ - 1;
  navigate(NavigationAction{URLRequest{history_[target].url}, NavigationType::BackForward, true}, 0, target);
}

bool HeadlessWebView::click(size_t index) {
  const auto& ls = links();
  if (index >= ls.size()) return false;
  PageLink link = ls[index];
  bool blank = link.target == "_blank" || link.target == "_new";
  navigate(NavigationAction{URLRequest{link.url}, NavigationType::LinkActivated, !blank}, 0, std::nullopt);
  return true;
}

bool HeadlessWebView::submit(size_t formIndex, const std::vector<std::pair<std::string, std::string>>& values) {
  const auto& fs = forms();
  if (formIndex >= fs.size()) return false;
  PageForm form = fs[formIndex];
  for (const auto& [name, value] : values) {
    auto it = std::find_if(form.fields.begin(), form.fields.end(), [&name = name](auto& f) { return f.first == name; });
    if (it != form.fields.end()) it->second = value;
    else form.fields.emplace_back(name, value);
  }
  auto enc = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
      else if (c == ' ') out.push_back('+');
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string encoded;
  for (const auto& [name, value] : form.fields) encoded += (encoded.empty() ? "" : "&") + enc(name) + "=" + enc(value);
  URLRequest req{form.action};
  if (form.method == "POST") {
    req.method = "POST";
    req.body = encoded;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  } else {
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
        if (*once || !*alive) return;
        *once = true;
        if (context->trace) context->trace(std::string("navigation ") + (allow ? "allowed: " : "cancelled: ") + url);
        then(allow);
      });
}

void HeadlessWebView::navigate(NavigationAction action, int redirects, std::optional<size_t> historyIndex) {
  auto alive = alive_;
  decide(action, [this, alive, action, redirects, historyIndex](bool allow) {
    if (!*alive || !allow) return;
    if (!action.targetIsMainFrame) {
      if (delegate_) delegate_->createWebView(*this, action);
      return;
    }
    fetch(action, redirects, historyIndex);
  });
}

void HeadlessWebView::fetch(NavigationAction action, int redirects, std::optional<size_t> historyIndex) {
  stopLoadingWebview();
  const std::string& url = action.request.url;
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
  if (action.request.method == "GET") {
    auto hit = context_->cache.find(url);
    if (hit != context_->cache.end() && hit->second.expires > loop_.now()) {
      ++context_->cacheHits;
      commit(url, hit->second.body, historyIndex);
      return;
    }
  }

  auto load = std::make_shared<Load>();
  load->url = url;
  loading_ = load;
  HttpRequest req;
  req.method = action.request.method;
  req.url = url;
  req.headers = action.request.headers;
  req.headers.emplace_back("User-Agent", context_->userAgent.empty() ? context_->defaultUserAgent : context_->userAgent);
  req.body = action.request.body;
  req.useCookies = true;
  req.followRedirects = false;

  std::weak_ptr<Load> weak = load;
  auto alive = alive_;
  auto current = [this, alive, weak]() -> std::shared_ptr<Load> {
    auto l = weak.lock();
    return (*alive && l && loading_ == l) ? l : nullptr;
  };
  HttpCallbacks cb;
  cb.onResponse = [current](const HttpResponseHead& head) {
    auto l = current();
    if (!l) return;
    l->status = head.status;
    l->location = head.header("Location");
    l->body.clear();
    if (auto cc = head.header("Cache-Control")) {
      auto at = asciiLower(*cc).find("max-age=");
      if (at != std::string::npos) {
        try {
          l->maxAge = std::stol(cc->substr(at + 8));
        } catch (...) {
        }
      }
    }
  };
  cb.onData = [current](std::string_view chunk) {
    auto l = current();
    if (!l || l->body.size() >= kMaxPageBytes) return;
    l->body.append(chunk.substr(0, kMaxPageBytes - l->body.size()));
  };
  cb.onFinish = [this, current, action, redirects, historyIndex] {
    auto l = current();
    if (!l) return;
    loading_.reset();
    if (l->status >= 300 && l->status < 400 && l->location) {
      if (redirects >= kMaxRedirects) {
        fail(WebError{-1007, "too many HTTP redirects"});
        return;
      }
      NavigationAction next{URLRequest{resolveUrl(l->url, *l->location)}, NavigationType::Other, true};
      if (l->status == 307 || l->status == 308) {
        next.request.method = action.request.method;
        next.request.body = action.request.body;
        next.request.headers = action.request.headers;
      }
      navigate(next, redirects + 1, historyIndex);
      return;
    }
    if (action.request.method == "GET" && l->status == 200 && l->maxAge && *l->maxAge > 0 &&
        l->body.size() <= context_->cacheCapacity) {
      size_t used = 0;
      for (const auto& [u, r] : context_->cache) used += r.body.size();
      if (used + l->body.size() > context_->cacheCapacity) context_->cache.clear();
      context_->cache[l->url] = {l->status, l->body, loop_.now() + std::chrono::seconds(*l->maxAge)};
    }
    commit(l->url, std::move(l->body), historyIndex);
  };
  cb.onFailure = [this, current](const HttpError& e) {
    if (!current()) return;
    loading_.reset();
    fail(errorFor(e));
  };
  load->task = http_.start(std::move(req), std::move(cb));
}

void HeadlessWebView::commit(const std::string& url, std::string html, std::optional<size_t> historyIndex) {
  Entry e{url, std::move(html), "", {}, {}};
  e.title = htmlTitle(e.html);
  e.links = htmlLinks(e.html, url);
  e.forms = htmlForms(e.html, url);
  if (historyIndex && *historyIndex < history_.size()) {
    history_[*historyIndex] = std::move(e);
    index_ = *historyIndex;
  } else {
    if (!history_.empty()) history_.resize(index_ + 1);
    history_.push_back(std::move(e));
    index_ = history_.size() - 1;
  }
  offsetY_ = 0;
  if (context_->trace) context_->trace("page finished: " + url + " — " + history_[index_].title);
  if (delegate_) delegate_->didFinishNavigation(*this);
}

void HeadlessWebView::fail(const WebError& error) {
  if (context_->trace) context_->trace("page failed: " + std::to_string(error.code) + " " + error.message);
  if (delegate_) delegate_->didFailNavigation(*this, error);
}

void HeadlessWebView::stopLoadingWebview() {
  if (loading_ && loading_->task) loading_->task->cancel();
  loading_.reset();
}

void HeadlessWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  stopLoadingWebview();
  if (delegate_) delegate_->didStartProvisionalNavigation(*this);
  commit(baseURL.empty() ? "about:blank" : baseURL, html, std::nullopt);
}

void HeadlessWebView::evaluateJavaScript(const std::string& script, ScriptCallback callback) {
  scripts_.push_back(script);
  std::optional<std::string> result, error;
  if (script == "navigator.userAgent") {
    result = context_->userAgent.empty() ? context_->defaultUserAgent : context_->userAgent;
  } else if (script == "document.title") {
    result = getPageTitle();
  } else if (script.size() > 2 && script.compare(script.size() - 2, 2, "()") == 0) {
    std::string fn = script.substr(0, script.size() - 2);
    bool defined = !history_.empty() && history_[index_].html.find("function " + fn) != std::string::npos;
    if (!defined) error = "ReferenceError: Can't find variable: " + fn;
  }
  if (!callback) return;
  auto alive = alive_;
  loop_.post([alive, callback = std::move(callback), result, error] {
    if (*alive) callback(result, error);
  });
}

double HeadlessWebView::contentHeight() const {
  if (history_.empty()) return kViewHeight;
  return std::max(kViewHeight, static_cast<double>(history_[index_].html.size()) / 2);
}

void HeadlessWebView::setScrollContentsOffset(double, double y) { offsetY_ = y; }

void HeadlessWebView::scrollTo(double y) {
  if (scrollDelegate_) scrollDelegate_->scrollViewWillBeginDragging();
  offsetY_ = y;
  if (scrollDelegate_) scrollDelegate_->scrollViewDidScroll(y, contentHeight(), kViewHeight);
}

std::unique_ptr<WebViewProvider> HeadlessWebViewFactory::create(WebViewProvider::Engine engine) {
  return std::make_unique<HeadlessWebView>(engine, http_, loop_, log_, context_);
}

}  // namespace norva
