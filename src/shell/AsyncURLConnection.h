// AsyncURLConnection: a one-shot HTTP GET that reports to exactly one of two
// callbacks, once: the body on completion (whatever the HTTP status — an error
// status is an answer, not a failure), or the transport error.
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
  using ErrorBlock = std::function<void(const HttpError& error)>;

  static std::shared_ptr<AsyncURLConnection> request(HttpClient& http, const std::string& url,
                                                     CompleteBlock completeBlock, ErrorBlock errorBlock);
  // Stops the request; neither callback runs afterwards.
  void cancel();

 private:
  AsyncURLConnection(CompleteBlock complete, ErrorBlock error)
      : completeBlock_(std::move(complete)), errorBlock_(std::move(error)) {}
  void start(HttpClient& http, const std::string& url);

  std::string data_;
  CompleteBlock completeBlock_;
  ErrorBlock errorBlock_;
  std::shared_ptr<HttpTask> task_;
  std::shared_ptr<AsyncURLConnection> self_;  // alive until reported
};

}  // namespace norva::shell
