// AsyncURLConnection: a one-shot HTTP GET that reports to exactly one of two
// callbacks, once: the body on completion (whatever the HTTP status — an error
// status is an answer, not a failure; callers that care take the status too), or
// the transport error.
//
// Keeps itself alive until it has reported. Start and callbacks on the loop thread.
#pragma once

#include "platform/HttpClient.h"

#include <functional>
#include <memory>
#include <string>

namespace norva::shell {

class AsyncURLConnection : public std::enable_shared_from_this<AsyncURLConnection> {
 public:
  using CompleteBlock = std::function<void(const std::string& data)>;
  using AnswerBlock = std::function<void(int status, const std::string& data)>;
  using ErrorBlock = std::function<void(const HttpError& error)>;

  static std::shared_ptr<AsyncURLConnection> request(HttpClient& http, const std::string& url,
                                                     CompleteBlock completeBlock, ErrorBlock errorBlock);
  // The same, with the answer's HTTP status (after redirects).
  static std::shared_ptr<AsyncURLConnection> request(HttpClient& http, const std::string& url,
                                                     AnswerBlock answerBlock, ErrorBlock errorBlock);
  // Stops the request; neither callback runs afterwards.
  void cancel();

 private:
  AsyncURLConnection(AnswerBlock answer, ErrorBlock error)
      : answerBlock_(std::move(answer)), errorBlock_(std::move(error)) {}
  void start(HttpClient& http, const std::string& url);

  int status_ = 0;
  std::string data_;
  AnswerBlock answerBlock_;
  ErrorBlock errorBlock_;
  std::shared_ptr<HttpTask> task_;
  std::shared_ptr<AsyncURLConnection> self_;  // alive until reported
};

}  // namespace norva::shell
