#include "host/headless/CurlHttpClient.h"

#include "base/Strings.h"
#include "base/Url.h"

#include <curl/curl.h>
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include <fmt/format.h>

namespace norva {
namespace {

using SteadyClock = std::chrono::steady_clock;

// libcurl's one-time set-up (TLS library included, about half a millisecond). Made
// by whichever thread needs curl first; the others wait for it.
void curlGlobalInit() {
  struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  };
  static CurlGlobal global;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// scheme://host:port, lower-cased, with the scheme's default port filled in.
std::string originOf(const std::string& url) {
  auto u = Url::parse(url);
  if (!u) return url;
  std::string scheme = asciiLower(u->scheme);
  std::string port = u->port.empty() ? (scheme == "https" ? "443" : "80") : u->port;
  return scheme + "://" + asciiLower(u->hostOrEmpty()) + ":" + port;
}

void dropHeaders(HttpHeaders& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalsIgnoreCase(h.first, n); });
  });
}

}  // namespace

// One request in flight, hop after hop. Worker-thread fields are touched by the
// thread driving the transfer only; `cancelled` and the owner's shutdown flag are
// the only state shared with other threads.
struct CurlHttpClient::Transfer final : HttpTask, std::enable_shared_from_this<Transfer> {
  enum class Abort { None, Stalled, Shutdown };

  CurlHttpClient* owner = nullptr;
  HttpRequest request;  // the current hop: url, method, body and headers follow redirects
  HttpCallbacks callbacks;
  Options options;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectTo = nullptr;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  HttpResponseHead head;
  bool headDelivered = false;
  // Blocking fetches collect here instead of posting.
  HttpResult* sink = nullptr;

  int hops = 0;
  bool redirecting = false;  // the current response sends us on; its body is not ours
  SteadyClock::time_point deadline;
  std::chrono::milliseconds stallLimit{0};
  SteadyClock::time_point lastMoved;
  curl_off_t movedBytes = -1;
  Abort abort = Abort::None;

  ~Transfer() override {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    if (connectTo) curl_slist_free_all(connectTo);
  }

  void cancel() override { cancelled->store(true); }

  // Events for the loop thread, in order. Whatever arrived before the loop got
  // round to the transfer runs in one task: an answer that came in one piece
  // (head, body, end) costs one wake-up of the loop instead of three, and a busy
  // loop does not send the end of an answer to the back of its queue again.
  // The events hold no reference to the transfer (the posted task does), so a
  // task the loop never runs leaves nothing behind.
  using Event = std::function<void(Transfer&)>;
  std::mutex eventsMu;
  std::vector<Event> events;
  bool drainPosted = false;

  void deliver(Event f) {
    if (sink) {
      f(*this);
      return;
    }
    {
      std::lock_guard lock(eventsMu);
      events.push_back(std::move(f));
      if (drainPosted) return;
      drainPosted = true;
    }
    owner->loop_.post([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    std::vector<Event> due;
    {
      std::lock_guard lock(eventsMu);
      due.swap(events);
      drainPosted = false;
    }
    for (auto& f : due) {
      if (cancelled->load()) return;
      f(*this);
    }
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
    deliver([h = head](Transfer& t) {
      if (t.callbacks.onResponse) t.callbacks.onResponse(h);
    });
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->lastMoved = SteadyClock::now();
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
      t->head.headers.clear();  // a new response (a 1xx answer came first)
      t->redirecting = false;
    } else if (line == "\r\n" || line == "\n") {
      // The end of one response's headers: is it sending us on?
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->redirecting = t->request.followRedirects && isRedirectStatus(status) && t->head.header("Location");
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(trim(line.substr(0, colon), " \t\r\n"));
      std::string value(trim(line.substr(colon + 1), " \t\r\n"));
      // Stored under the URL of the hop that answered, whatever comes next.
      if (t->request.useCookies && equalsIgnoreCase(name, "Set-Cookie"))
        t->owner->cookies_.setFromHeader(t->request.url, value, t->owner->clock_.now());
      t->head.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled->load()) return 0;  // aborts the transfer
    t->lastMoved = SteadyClock::now();
    if (t->redirecting) return size * count;  // a redirect's page is nobody's business
    t->deliverHead();
    if (t->sink) {
      t->sink->body.append(data, size * count);
    } else {
      t->deliver([chunk = std::string(data, size * count)](Transfer& self) {
        if (self.callbacks.onData) self.callbacks.onData(chunk);
      });
    }
    return size * count;
  }

  // Called by curl many times a second while the transfer runs (at least once a
  // second when nothing moves): the stall and shutdown checks live here.
  static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled->load()) return 1;
    if (t->owner->shutDown_.load()) {
      t->abort = Abort::Shutdown;
      return 1;
    }
    const auto now = SteadyClock::now();
    if (dlnow + ulnow != t->movedBytes) {
      t->movedBytes = dlnow + ulnow;
      t->lastMoved = now;
    } else if (now - t->lastMoved >= t->stallLimit) {
      t->abort = Abort::Stalled;
      return 1;
    }
    return 0;
  }

  // The limits of the whole request, fixed before its first hop.
  void begin(Options snapshot) {
    options = std::move(snapshot);
    deadline = SteadyClock::now() + request.timeout.value_or(options.timeout);
    stallLimit = std::max(request.stallTimeout.value_or(options.stallTimeout), std::chrono::milliseconds(1));
    for (const auto& entry : options.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());
  }

  // Sets the easy handle up for the current hop; false when curl cannot.
  bool configure() {
    if (easy) {
      curl_easy_reset(easy);  // keeps the connections for the next hop
    } else if (!(easy = curl_easy_init())) {
      return false;
    }
    if (headerList) curl_slist_free_all(headerList);
    headerList = nullptr;
    head = {};
    redirecting = false;
    movedBytes = -1;
    lastMoved = SteadyClock::now();

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed hop by hop in complete()
    const auto left = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    // Until connected nothing moves, so the stall limit bounds the connect too.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<long long>(left, stallLimit.count())));
    if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);

    bool hasUserAgent = false;
    for (const auto& [name, value] : request.headers) {
      if (equalsIgnoreCase(name, "Accept-Encoding")) {
        // Let curl both announce and undo the encoding, as the platform's
        // connections do: callers always see the decoded body.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, value.c_str());
        continue;
      }
      if (equalsIgnoreCase(name, "User-Agent")) hasUserAgent = true;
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
    return true;
  }

  void fail(int code, std::string message) {
    HttpError error{code, std::move(message)};
    if (sink) {
      sink->error = std::move(error);
      return;
    }
    deliver([error](Transfer& t) {
      if (t.callbacks.onFailure) t.callbacks.onFailure(error);
    });
  }

  // Turns the answer that just ended into the next hop's request; false (after
  // reporting the failure) when the redirect must not be followed.
  bool nextHop() {
    char* resolved = nullptr;
    std::string location = head.header("Location").value_or("");
    std::string target = curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &resolved) == CURLE_OK && resolved
                             ? std::string(resolved)
                             : resolveUrl(request.url, location);
    auto u = Url::parse(target);
    if (!u || !isWebScheme(asciiLower(u->scheme)) || u->hostOrEmpty().empty()) {
      fail(CURLE_UNSUPPORTED_PROTOCOL, "redirect to a URL that is not http or https: " + location);
      return false;
    }
    if (hops >= kMaxHttpRedirects) {
      fail(CURLE_TOO_MANY_REDIRECTS, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
      return false;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // As browsers do: 303 always fetches with GET, 301/302 turn a POST into a GET,
    // 307/308 repeat the request as it was.
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      dropHeaders(request.headers, {"Content-Type", "Content-Length", "Content-Encoding"});
    }
    // Credentials the caller set by hand were meant for the first origin only.
    if (originOf(target) != originOf(request.url))
      dropHeaders(request.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
    request.url = std::move(target);
    ++hops;
    if (!configure()) {
      fail(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      return false;
    }
    return true;
  }

  // The current hop ended with `code`. True when another hop is set up and must
  // be performed; otherwise the request reported its outcome.
  bool complete(CURLcode code) {
    if (code == CURLE_OK && redirecting) return nextHop();
    if (code == CURLE_OK) {
      deliverHead();
      if (!sink)
        deliver([](Transfer& t) {
          if (t.callbacks.onFinish) t.callbacks.onFinish();
        });
      return false;
    }
    if (abort == Abort::Stalled) {
      fail(CURLE_OPERATION_TIMEDOUT, fmt::format("no data moved for {} ms", stallLimit.count()));
    } else if (abort == Abort::Shutdown) {
      fail(CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down");
    } else {
      // curl's text is generic ("Couldn't connect to server"); the system's reason
      // says which it was (refused, unreachable, timed out).
      std::string message = curl_easy_strerror(code);
      long osError = 0;
      if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0)
        message += " (" + std::string(std::strerror(static_cast<int>(osError))) + ")";
      fail(static_cast<int>(code), std::move(message));
    }
    return false;
  }
};

CurlHttpClient::CurlHttpClient(RunLoop& loop, CookieStore& cookies, const Clock& clock, Options options)
    : loop_(loop), cookies_(cookies), clock_(clock), options_(std::move(options)) {
  // curl is set up on the worker thread, beside whatever the loop thread does
  // while the app starts; requests started meanwhile wait in `pending_`.
  worker_ = std::thread([this] { workerLoop(); });
}

CurlHttpClient::~CurlHttpClient() {
  stopping_ = true;
  wakeWorker();
  worker_.join();
  // Ended here, after the worker: a wake-up may still be on its way to it until then.
  if (auto* multi = multi_.load()) curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void CurlHttpClient::wakeWorker() {
  if (auto* multi = multi_.load()) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void CurlHttpClient::setUserAgent(std::string userAgent) {
  std::lock_guard lock(mu_);
  options_.userAgent = std::move(userAgent);
}

void CurlHttpClient::shutdown() {
  shutDown_ = true;
  wakeWorker();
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
  // Before the worker has its multi handle it has not looked at `pending_` yet.
  wakeWorker();
  return t;
}

HttpResult CurlHttpClient::fetch(HttpRequest request) {
  HttpResult result;
  auto t = std::make_shared<Transfer>();
  t->owner = this;
  t->request = std::move(request);
  t->sink = &result;
  if (shutDown_) {
    t->fail(CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down");
    return result;
  }
  Options options;
  {
    std::lock_guard lock(mu_);
    options = options_;
  }
  t->begin(std::move(options));
  curlGlobalInit();
  if (!t->configure()) {
    t->fail(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return result;
  }
  while (t->complete(curl_easy_perform(t->easy))) {
  }
  return result;
}

void CurlHttpClient::workerLoop() {
  pthread_setname_np(pthread_self(), "norva-http");
  curlGlobalInit();
  auto* multi = curl_multi_init();
  multi_.store(multi);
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
      if (shutDown_) {
        t->fail(CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down");
        continue;
      }
      t->begin(options);
      if (!t->configure()) {
        t->fail(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        continue;
      }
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
      if (t->cancelled->load()) continue;
      if (t->complete(code)) {  // a redirect: the same handle, set up for the next hop
        curl_multi_add_handle(multi, t->easy);
        active.emplace(t->easy, t);
      }
    }
    curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : 100, nullptr);
  }
  for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
}

}  // namespace norva
