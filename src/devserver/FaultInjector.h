// FaultInjector: faults queued by the admin API for the next N requests, so that
// the client's failure paths can be exercised against a real server: an answer
// delayed beyond the client's time-out, a garbage body, HTTP 500, a connection
// dropped without an answer, or the session-over answer "105".
//
// Faults apply to push API requests unless queued for every request; a path
// filter narrows them further (e.g. "/newMsg.m"). They are used up in the order
// they were queued.
//
// Owned by DevServer. Thread-safe.
#pragma once

#include "base/Mutex.h"
#include "base/Value.h"
#include "devserver/HttpMessage.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace norva::devserver {

struct Fault {
  enum class Kind { Delay, Garbage, Http500, Drop, SessionOver };
  Kind kind = Kind::Http500;
  int count = 1;
  // Beyond the client's 30-second request time-out by default.
  std::chrono::milliseconds delay{35000};
  std::string pathContains;  // empty: any path
  bool allRequests = false;  // false: push API requests only

  static std::optional<Kind> kindFromName(std::string_view name);
  static const char* nameOf(Kind kind);
};

class FaultInjector {
 public:
  void add(Fault fault);
  void clear();
  Value list() const;
  // Uses up one request's worth of the first fault that applies.
  std::optional<Fault> take(const std::string& path, bool pushRequest);
  // The answer a fault gives instead of (or, for a delay, along with) `normal`.
  static Response apply(const Fault& fault, Response normal);

 private:
  mutable Mutex mu_;
  std::deque<Fault> faults_ GUARDED_BY(mu_);
};

}  // namespace norva::devserver
