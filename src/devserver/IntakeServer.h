// IntakeServer: the dev server's report and analytics services. A crash report
// upload (one multipart file: "api_key", "report_id" and one gzip part per
// record file) is opened and kept as its record files, once per report id — an
// upload of a report already kept is answered as success and only counted, so
// a client that lost an answer and sent again does not make a second report.
// An analytics upload (one gzip event log per multipart file) is kept once per
// package. Both are listed as JSON for tools and as readable text for people:
// each report as a stack (signal, thread, function names), each batch as events.
//
// Faults for the clients' failure paths, queued through the admin API: an HTTP
// status (429 with "Retry-After", 500, ...), an HTML page, a dropped connection,
// an answer held back for a while after the upload was kept.
//
// Owned by DevServer; thread-safe (connection threads call it at once).
#pragma once

#include "base/Log.h"
#include "base/Mutex.h"
#include "base/Value.h"
#include "devserver/HttpMessage.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace norva::devserver {

struct IntakeFault {
  enum class Kind { Status, Html, Drop, Hang };
  Kind kind = Kind::Status;
  int status = 503;
  std::optional<std::string> retryAfter;  // sent with Status faults
  int count = 1;
  std::string service;                    // "crash", "analytics", or "" for both
  std::chrono::milliseconds delay{35000};  // Hang: answer held back this long

  static std::optional<Kind> kindFromName(const std::string& name);
  static const char* nameOf(Kind kind);
};

class IntakeServer {
 public:
  IntakeServer(std::filesystem::path folder, Log& log);

  // One upload to "crash" or "analytics".
  Response handle(const Request& request, const std::string& service, const std::string& receivedAt);
  // What was kept: JSON (one object per report or batch) or readable text.
  Value list(const std::string& service) const;
  std::string text(const std::string& service) const;

  void addFault(IntakeFault fault);
  void clearFaults();
  Value faults() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  Response crash(const Request& r, const std::string& receivedAt);
  Response analytics(const Request& r, const std::string& receivedAt);
  std::optional<IntakeFault> takeFault(const std::string& service);
  long nextSequence();

  std::filesystem::path folder_;
  Log& log_;
  mutable Mutex mu_;
  std::deque<IntakeFault> faults_ GUARDED_BY(mu_);
  long sequence_ GUARDED_BY(mu_) = 0;
};

}  // namespace norva::devserver
