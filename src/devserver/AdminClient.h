// AdminClient: the dev server's admin API from another process — what the
// `norva serve ...` admin commands and tests use to send messages, read reports,
// expire sessions, queue faults and change settings.
//
// Owned by its caller; one thread at a time.
#pragma once

#include "base/Value.h"

#include <optional>
#include <string>

namespace norva::devserver {

class AdminClient {
 public:
  struct Answer {
    int status = 0;       // 0 when the server could not be reached
    std::string body;
    std::string error;    // why the server could not be reached
    std::optional<Value> json() const { return parseJson(body); }
    bool ok() const { return status >= 200 && status < 300; }
  };

  // `baseUrl` like "http://127.0.0.1:8470".
  explicit AdminClient(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

  // `call` is the part after "/_admin/", with its query if any.
  Answer get(const std::string& call) const;
  Answer post(const std::string& call, const Value& body) const;
  Answer remove(const std::string& call) const;

 private:
  std::string baseUrl_;
};

}  // namespace norva::devserver
