// CurlHttpClient: the real HttpClient on libcurl. One worker thread drives a curl
// multi handle; every callback is posted to the RunLoop. https verifies the peer
// and the host name (libcurl's defaults, never switched off).
//
// Redirects are followed here rather than by curl, so that each hop gets the
// cookies of its own URL from the CookieStore and stores the Set-Cookie answers
// under its own URL. Time-outs: see HttpClient.h; the defaults are in Options.
//
// Owned by the host; outlives every request it started. start/fetch/shutdown are
// thread-safe.
#pragma once

#include "base/Clock.h"
#include "platform/CookieStore.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norva {

class CurlHttpClient final : public HttpClient {
 public:
  struct Options {
    std::string userAgent;  // sent unless the request sets its own User-Agent
    // curl CONNECT_TO entries "host:port:connect-host:connect-port": route the
    // outside services' host names to a local server without touching /etc/hosts.
    std::vector<std::string> connectTo;
    std::string caFile;  // extra trust anchors (a dev server's CA); empty = system store
    // For requests that set no time-outs of their own.
    std::chrono::milliseconds timeout = kDefaultHttpTimeout;
    std::chrono::milliseconds stallTimeout = kDefaultHttpStallTimeout;
  };

  CurlHttpClient(RunLoop& loop, CookieStore& cookies, const Clock& clock, Options options);
  ~CurlHttpClient() override;

  std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks) override;
  HttpResult fetch(HttpRequest request) override;

  void setUserAgent(std::string userAgent);

  // For quitting: every request in flight, blocking fetches on other threads
  // included, fails within a moment with CURLE_ABORTED_BY_CALLBACK, and every
  // later one fails at once. Irreversible.
  void shutdown();

  struct Transfer;

 private:
  void workerLoop();
  void wakeWorker();

  RunLoop& loop_;
  CookieStore& cookies_;
  const Clock& clock_;
  Options options_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Transfer>> pending_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<void*> multi_{nullptr};  // made and ended by the worker
  std::thread worker_;
};

}  // namespace norva
