#include "host/headless/CurlHttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <condition_variable>
#include <cstring>
#include <map>

namespace norva {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// One request in flight. Worker-thread fields are touched by the worker only;
// `cancelled` is the only state shared with the loop thread.
struct CurlHttpClient::Transfer final : HttpTask, std::enable_shared_from_this<Transfer> {
  CurlHttpClient* owner = nullptr;
  HttpRequest request;
  HttpCallbacks callbacks;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectTo = nullptr;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  HttpResponseHead head;
  bool headDelivered = false;
  // Blocking fetches collect here instead of posting.
  HttpResult* sink = nullptr;

  ~Transfer() override {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    if (connectTo) curl_slist_free_all(connectTo);
  }

  void cancel() override { cancelled->store(true); }

  template <typename F>
  void deliver(F&& f) {
    if (sink) {
      f();
      return;
    }
    owner->loop_.post([c = cancelled, f = std::forward<F>(f)]() mutable {
      if (!c->load()) f();
    });
  }

  void deliverHead() {
    if (headDelivered) return;
    headDelivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.expectedLength = length;
    if (sink) {
      sink->head = head;
      return;
    }
    deliver([this, self = shared_from_this(), h = head] {
      if (callbacks.onResponse) callbacks.onResponse(h);
    });
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
      t->head.headers.clear();  // a new response (redirect hop or 100-continue)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = trim(line.substr(0, colon));
      std::string value = trim(line.substr(colon + 1));
      if (t->request.useCookies && iequals(name, "Set-Cookie")) {
        char* url = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
        t->owner->cookies_.setFromHeader(url ? url : t->request.url, value, t->owner->clock_.now());
      }
      t->head.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled->load()) return 0;  // aborts the transfer
    t->deliverHead();
    if (t->sink) {
      t->sink->body.append(data, size * count);
    } else {
      t->deliver([self = t->shared_from_this(), chunk = std::string(data, size * count)] {
        if (self->callbacks.onData) self->callbacks.onData(chunk);
      });
    }
    return size * count;
  }

  void configure(const Options& options) {
    easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    if (request.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    for (const auto& entry : options.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());
    if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);

    bool hasUserAgent = false;
    for (const auto& [name, value] : request.headers) {
      if (iequals(name, "Accept-Encoding")) {
        // Let curl both announce and undo the encoding, as the platform's
        // connections do: callers always see the decoded body.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, value.c_str());
        continue;
      }
      if (iequals(name, "User-Agent")) hasUserAgent = true;
      headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    }
    if (!hasUserAgent && !options.userAgent.empty())
      curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    // curl adds "Expect: 100-continue" to larger POSTs; the app's servers never asked for it.
    headerList = curl_slist_append(headerList, "Expect:");
    if (request.useCookies) {
      std::string cookie = owner->cookies_.headerFor(request.url, owner->clock_.now());
      if (!cookie.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, cookie.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
  }

  void complete(CURLcode code) {
    if (code == CURLE_OK) {
      deliverHead();
      if (sink) return;
      deliver([self = shared_from_this()] {
        if (self->callbacks.onFinish) self->callbacks.onFinish();
      });
    } else {
      HttpError error{static_cast<int>(code), curl_easy_strerror(code)};
      // curl's text is generic ("Couldn't connect to server"); the system's reason
      // says which it was (refused, unreachable, timed out).
      long osError = 0;
      if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0)
        error.message += " (" + std::string(std::strerror(static_cast<int>(osError))) + ")";
      if (sink) {
        sink->error = error;
        return;
      }
      deliver([self = shared_from_this(), error] {
        if (self->callbacks.onFailure) self->callbacks.onFailure(error);
      });
    }
  }
};

CurlHttpClient::CurlHttpClient(RunLoop& loop, CookieStore& cookies, const Clock& clock, Options options)
    : loop_(loop), cookies_(cookies), clock_(clock), options_(std::move(options)) {
  static CurlGlobal global;
  multi_ = curl_multi_init();
  worker_ = std::thread([this] { workerLoop(); });
}

CurlHttpClient::~CurlHttpClient() {
  stopping_ = true;
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  worker_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlHttpClient::setUserAgent(std::string userAgent) {
  std::lock_guard lock(mu_);
  options_.userAgent = std::move(userAgent);
}

std::shared_ptr<HttpTask> CurlHttpClient::start(HttpRequest request, HttpCallbacks callbacks) {
  auto t = std::make_shared<Transfer>();
  t->owner = this;
  t->request = std::move(request);
  t->callbacks = std::move(callbacks);
  {
    std::lock_guard lock(mu_);
    pending_.push_back(t);
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  return t;
}

HttpResult CurlHttpClient::fetch(HttpRequest request) {
  HttpResult result;
  auto t = std::make_shared<Transfer>();
  t->owner = this;
  t->request = std::move(request);
  t->sink = &result;
  Options options;
  {
    std::lock_guard lock(mu_);
    options = options_;
  }
  t->configure(options);
  t->complete(curl_easy_perform(t->easy));
  return result;
}

void CurlHttpClient::workerLoop() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  while (!stopping_) {
    std::vector<std::shared_ptr<Transfer>> fresh;
    Options options;
    {
      std::lock_guard lock(mu_);
      fresh.swap(pending_);
      options = options_;
    }
    for (auto& t : fresh) {
      if (t->cancelled->load()) continue;
      t->configure(options);
      curl_multi_add_handle(multi, t->easy);
      active.emplace(t->easy, t);
    }
    for (auto it = active.begin(); it != active.end();) {
      if (it->second->cancelled->load()) {
        curl_multi_remove_handle(multi, it->first);
        it = active.erase(it);
      } else {
        ++it;
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      auto t = it->second;
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      active.erase(it);
      if (!t->cancelled->load()) t->complete(code);
    }
    curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : 100, nullptr);
  }
  for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
}

}  // namespace norva
