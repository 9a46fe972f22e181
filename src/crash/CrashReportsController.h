// CrashReportsController: a report from directory to upload — symbolicated in
// "processing", packaged into "prepared", uploaded, and deleted once the report
// service took it. A failed upload stays in "prepared" and is tried again 600
// seconds later and at every launch.
//
// A report that made an earlier launch stop while it was being processed is not
// allowed to do it again: each processing attempt is counted in the directory;
// the second attempt skips symbolication and the third drops the report, so a
// crash in this code cannot make every later launch crash.
//
// Owned by CrashReportingController. prepareAndSubmitReport and
// uploadPackagedReportAtPath run on the kit's work queue; upload completions
// arrive on the main loop.
#pragma once

#include "base/Mutex.h"
#include "crash/CrashKitContext.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace norva::crash {

class CrashReportsController {
 public:
  static constexpr std::chrono::seconds kRetryDelay{600};
  static constexpr std::chrono::seconds kUploadTimeout{10};
  static constexpr std::chrono::seconds kUrgentUploadTimeout{2};
  // Packages kept waiting in "prepared"; the oldest beyond it are deleted.
  static constexpr std::size_t kMaxPreparedPackages = 32;
  // Processing attempts of one report: the second one skips symbolication,
  // one more and the report is dropped.
  static constexpr int kMaxProcessingAttempts = 2;
  static constexpr char kAttemptsFile[] = ".attempts";

  explicit CrashReportsController(CrashKitContext& context);
  ~CrashReportsController();

  bool prepareAndSubmitReport(CrashInternalReport report, bool urgent, bool withProcessing);
  bool uploadPackagedReportAtPath(const std::filesystem::path& package, bool urgent);
  void reportUploadAtPath(const std::filesystem::path& package, const std::optional<std::string>& error);
  void cleanUpSubmittedReportAtPath(const std::filesystem::path& package);
  // Deletes half-written packages and keeps at most kMaxPreparedPackages.
  void trimPrepared();

  // The upload request for a package (exposed for tests).
  std::optional<HttpRequest> uploadRequest(const std::filesystem::path& package, std::string* why) const;
  std::string uploadUrl() const;

 private:
  CrashKitContext& c_;
  Mutex mu_;
  std::set<RunLoop::TimerId> retries_ GUARDED_BY(mu_);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::crash
