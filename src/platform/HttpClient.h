// HttpClient: asynchronous HTTP with the connection semantics the app relies on —
// a response start (status, headers, expected length), data chunks, then exactly
// one of finish or failure. An HTTP error status is a response like any other.
// https verifies the server's certificate; nothing is ever trusted as presented.
//
// Redirects are followed hop by hop as browsers do: the cookies of each hop are
// chosen for that hop's URL (a login cookie never follows a redirect to another
// host, a Secure one never an https→http hop), POST turns into GET on 301/302/303,
// and at most kMaxHttpRedirects hops are followed. Only http and https are spoken.
//
// No request waits for ever: each has a total time-out and a stall time-out (no
// byte moved for that long); both end in onFailure, so the caller's failure path
// runs. Requests that set neither get the client's defaults.
//
// One per app instance, owned by the host. `start` may be called from any thread;
// every callback of a request runs on the RunLoop the client was built with, and
// none runs after `cancel` returned on the loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Send the shared cookie store's cookies for the URL and store Set-Cookie answers.
  bool useCookies = false;
  bool followRedirects = true;
  // Whole-request limit, redirects included; none = the client's default.
  std::optional<std::chrono::milliseconds> timeout;
  // Fails the request once no byte was sent or received for this long (waiting
  // for the connection included); none = the client's default.
  std::optional<std::chrono::milliseconds> stallTimeout;
};

// Defaults of a client for requests that set no time-outs of their own.
inline constexpr std::chrono::milliseconds kDefaultHttpTimeout{60'000};
inline constexpr std::chrono::milliseconds kDefaultHttpStallTimeout{20'000};
inline constexpr int kMaxHttpRedirects = 20;

struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
  std::optional<std::int64_t> expectedLength;  // Content-Length, when sent
  std::string url;                             // after redirects

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpError {
  int code = 0;  // transport error code (curl's in the real client: 28 timed out, 47 too many redirects)
  std::string message;
};

struct HttpCallbacks {
  std::function<void(const HttpResponseHead&)> onResponse;
  std::function<void(std::string_view chunk)> onData;
  std::function<void()> onFinish;
  std::function<void(const HttpError&)> onFailure;
};

class HttpTask {
 public:
  virtual ~HttpTask() = default;
  // Stops the request; no callback follows.
  virtual void cancel() = 0;
};

// The whole answer at once, for blocking fetches on background queues.
struct HttpResult {
  std::optional<HttpError> error;
  HttpResponseHead head;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks) = 0;
  // Blocks the calling thread until the answer is complete. Never call it on the
  // loop thread: background queues only.
  virtual HttpResult fetch(HttpRequest request) = 0;
};

}  // namespace norva
