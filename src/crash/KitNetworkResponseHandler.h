// KitNetworkResponseHandler: what an upload's answer means. 200–204 except 203,
// and 304, succeed when the answer is JSON (or has no body type); 400, 401, 403,
// 404, 406, 410, 411, 413, 419, 422 and 431 are client errors; 408, 420, 429 and
// 500–599 restart the upload after the answer's "Retry-After" (seconds or an
// HTTP date; 2 seconds when absent, negative or past); anything else is a plain
// error. A time-out restarts; any other network failure is an error.
//
// Stateless; any thread.
#pragma once

#include "platform/HttpClient.h"

#include <chrono>
#include <optional>
#include <string>

namespace norva::crash {

enum class AnswerKind { Success, ClientError, Restart, PlainError, NetworkError };

struct AnswerClass {
  AnswerKind kind = AnswerKind::PlainError;
  std::chrono::seconds retryAfter{0};  // for Restart
  std::string description;             // for the log; empty on success
};

class KitNetworkResponseHandler {
 public:
  static constexpr std::chrono::seconds kDefaultRetryAfter{2};
  // A server asking for longer is waited for this long at most.
  static constexpr std::chrono::seconds kMaxRetryAfter{600};

  static AnswerClass classify(int status, const HttpHeaders& headers, std::chrono::system_clock::time_point now);
  static AnswerClass timedOut();
  static AnswerClass networkError(const HttpError& error);
  // The wait a "Retry-After" value asks for: whole seconds or an HTTP date
  // (IMF-fixdate, RFC 850, asctime). None when absent, unreadable or negative.
  static std::optional<std::chrono::seconds> parseRetryAfter(const std::optional<std::string>& value,
                                                            std::chrono::system_clock::time_point now);
};

const char* answerKindName(AnswerKind kind);

}  // namespace norva::crash
