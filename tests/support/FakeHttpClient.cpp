/*
 * Each request is recorded and answered by the responder if one is set, else by the next queued
 * answer, else by a 404. start delivers the answer through the run loop after its delay; fetch
 * answers at once.
 */
#include "support/FakeHttpClient.h"

namespace norva::test {
namespace {
struct FakeTask final : HttpTask {
  std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  size_t* counter = nullptr;
  void cancel() override {
    // Only the first cancel is counted, and only when the task was given a counter.
    if (!*cancelled && counter) ++*counter;
    *cancelled = true;
  }
};
}  // namespace

FakeAnswer FakeHttpClient::next(const HttpRequest& request) {
  if (responder_) return responder_(request);
  if (!queue_.empty()) {
    FakeAnswer a = std::move(queue_.front());
    queue_.pop_front();
    return a;
  }
  return FakeAnswer{404, "not found"};
}

std::shared_ptr<HttpTask> FakeHttpClient::start(HttpRequest request, HttpCallbacks callbacks) {
  requests_.push_back(request);
  auto task = std::make_shared<FakeTask>();
  task->counter = &cancelled_;
  FakeAnswer answer = next(request);
  // A hanging answer is recorded but never delivered.
  if (answer.hang) return task;
  auto cancelled = task->cancelled;
  loop_.postDelayed(answer.delay, [cancelled, answer, url = request.url, cb = std::move(callbacks)] {
    if (*cancelled) return;
    if (answer.error) {
      if (cb.onFailure) cb.onFailure(*answer.error);
      return;
    }
    HttpResponseHead head{answer.status, answer.headers, static_cast<std::int64_t>(answer.body.size()), url};
    if (cb.onResponse) cb.onResponse(head);
    // Cancelling inside a callback stops the later stages.
    if (*cancelled) return;
    if (!answer.body.empty() && cb.onData) cb.onData(answer.body);
    if (*cancelled) return;
    if (cb.onFinish) cb.onFinish();
  });
  return task;
}

HttpResult FakeHttpClient::fetch(HttpRequest request) {
  requests_.push_back(request);
  FakeAnswer answer = next(request);
  HttpResult r;
  if (answer.error || answer.hang) {
    // A hang has no synchronous form, so it becomes a timeout error unless the answer names its
    // own.
    r.error = answer.error.value_or(HttpError{28, "Timeout was reached"});
    return r;
  }
  r.head = {answer.status, answer.headers, static_cast<std::int64_t>(answer.body.size()), request.url};
  r.body = answer.body;
  return r;
}

}  // namespace norva::test
