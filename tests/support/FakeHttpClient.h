// FakeHttpClient: an HttpClient whose answers a test scripts. Requests are
// recorded; each is answered by the responder (or the queue of canned answers)
// through the RunLoop, so delivery order follows the loop like the real client.
#pragma once

#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norva::test {

struct FakeAnswer {
  int status = 200;
  std::string body;
  HttpHeaders headers;
  std::optional<HttpError> error;  // fail instead of answering
  bool hang = false;                // never answer (a server that never replies)
  RunLoop::Duration delay{0};
};

class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(RunLoop& loop) : loop_(loop) {}

  std::shared_ptr<HttpTask> start(HttpRequest request, HttpCallbacks callbacks) override;
  HttpResult fetch(HttpRequest request) override;

  // The responder decides each answer; without one, queued answers are used in
  // order, then 404s.
  void setResponder(std::function<FakeAnswer(const HttpRequest&)> responder) { responder_ = std::move(responder); }
  void enqueue(FakeAnswer answer) { queue_.push_back(std::move(answer)); }

  const std::vector<HttpRequest>& requests() const { return requests_; }
  size_t cancelledCount() const { return cancelled_; }

 private:
  FakeAnswer next(const HttpRequest& request);
  RunLoop& loop_;
  std::function<FakeAnswer(const HttpRequest&)> responder_;
  std::deque<FakeAnswer> queue_;
  std::vector<HttpRequest> requests_;
  size_t cancelled_ = 0;
};

}  // namespace norva::test
