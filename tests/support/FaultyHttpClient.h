// FaultyHttpClient: wraps the HttpClient a test already has (scripted, or the real
// one on loopback) and spoils chosen answers the way bad networks and servers do:
// it delays them, cuts them off part way, garbles their bytes, leaves out their
// length, or fails them. Requests without a fault pass through untouched.
//
// Faults are chosen by a part of the URL ("" = every request) and last for a
// number of requests (0 = every one). The first fault that matches a request is
// the one applied. Delays apply to `start` only: a blocking `fetch` has no loop
// to wait on.
//
// Test thread only, like the scripted client; callbacks run on the loop given.
#pragma once

#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace norva::test {

struct HttpFault {
  // Every event of the answer arrives this much later (its order kept).
  RunLoop::Duration delay{0};
  // The body stops after this many bytes and the request fails as a connection
  // closed mid-answer (curl's 18, "transfer closed with outstanding read data").
  std::optional<size_t> cutAfter;
  // Every byte of the body is spoiled (XOR 0x5A): same length, other bytes.
  bool garble = false;
  // The answer comes without Content-Length, as a streaming server sends it.
  bool dropLength = false;
  // The request fails with this error instead of answering.
  std::optional<HttpError> error;
};

class FaultyHttpClient final : public HttpClient {
 public:
  FaultyHttpClient(HttpClient& inner, RunLoop& loop) : inner_(inner), loop_(loop) {}

  void add(HttpFault fault, std::string urlPart = "", size_t times = 0);
  void clear() { rules_.clear(); }

  std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks) override;
  HttpResult fetch(HttpRequest request) override;

  // How many requests a fault was applied to.
  size_t spoiled() const { return spoiled_; }

 private:
  struct Rule {
    HttpFault fault;
    std::string urlPart;
    size_t left;  // 0 = no limit
  };
  std::optional<HttpFault> take(const std::string& url);

  HttpClient& inner_;
  RunLoop& loop_;
  std::vector<Rule> rules_;
  size_t spoiled_ = 0;
};

}  // namespace norva::test
