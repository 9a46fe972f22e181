/*
 * Runs a one-shot GET through HttpClient and keeps the connection alive through self_ until
 * onFinish or onFailure fires. The body is buffered per response and goes, with its status, to the
 * answer callback; a transport error goes to the error callback. cancel drops both the task and
 * the self-reference.
 */
#include "shell/AsyncURLConnection.h"

namespace norva::shell {

std::shared_ptr<AsyncURLConnection> AsyncURLConnection::request(HttpClient& http, const std::string& url,
                                                                CompleteBlock completeBlock, ErrorBlock errorBlock) {
  AnswerBlock answer;
  // A null completeBlock leaves answer empty, so completion then reports nothing.
  if (completeBlock) answer = [complete = std::move(completeBlock)](int, const std::string& data) { complete(data); };
  return request(http, url, std::move(answer), std::move(errorBlock));
}

std::shared_ptr<AsyncURLConnection> AsyncURLConnection::request(HttpClient& http, const std::string& url,
                                                                AnswerBlock answerBlock, ErrorBlock errorBlock) {
  std::shared_ptr<AsyncURLConnection> c(new AsyncURLConnection(std::move(answerBlock), std::move(errorBlock)));
  c->start(http, url);
  return c;
}

void AsyncURLConnection::start(HttpClient& http, const std::string& url) {
  // shared_from_this requires an owning shared_ptr, which is why only request constructs and then
  // starts; self_ outlives a caller that drops the result.
  self_ = shared_from_this();
  HttpRequest request;
  request.url = url;
  request.useCookies = true;
  HttpCallbacks cb;
  cb.onResponse = [this](const HttpResponseHead& head) {
    status_ = head.status;
    // Each new response head empties the buffer, so only the last response's body is reported.
    data_.clear();
  };
  cb.onData = [this](std::string_view chunk) { data_.append(chunk); };
  cb.onFinish = [this] {
    // The local keeps the object alive through the callback and releases it afterwards.
    auto keep = std::move(self_);
    task_.reset();
    if (answerBlock_) answerBlock_(status_, data_);
  };
  cb.onFailure = [this](const HttpError& e) {
    auto keep = std::move(self_);
    task_.reset();
    if (errorBlock_) errorBlock_(e);
  };
  task_ = http.start(std::move(request), std::move(cb));
}

void AsyncURLConnection::cancel() {
  if (task_) task_->cancel();
  task_.reset();
  self_.reset();
}

}  // namespace norva::shell
