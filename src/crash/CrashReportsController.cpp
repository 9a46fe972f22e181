/*
 * Carries each report from a directory to an upload: prepareAndSubmitReport counts the attempt in
 * a file inside the report, moves it into processing, symbolicates it on the first attempt,
 * packages it, deletes the directory and uploads the package. Uploads go through the network
 * client; success deletes the package on the work queue, failure schedules a retry on the main
 * loop whose timer id is kept in retries_ under mu_. trimPrepared limits the prepared directory to
 * packages of the right kind and a bounded count.
 */
#include "crash/CrashReportsController.h"

#include "base/Strings.h"
#include "base/Url.h"
#include "crash/CrashPackageReportOperation.h"
#include "crash/CrashProcessReportOperation.h"
#include "crash/KitFiles.h"
#include "crash/KitMultipartMimeStreamEncoder.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace norva::crash {

namespace fs = std::filesystem;

namespace {

// A missing, unreadable, non-numeric or negative count reads as 0.
int readAttempts(const fs::path& dir) {
  std::ifstream in(dir / CrashReportsController::kAttemptsFile);
  int n = 0;
  if (in >> n && n >= 0) return n;
  return 0;
}

}  // namespace

CrashReportsController::CrashReportsController(CrashKitContext& context) : c_(context) {}

CrashReportsController::~CrashReportsController() {
  *alive_ = false;
  // Under mu_, so no retry can add or remove its id while the timers are cancelled.
  MutexLock lock(mu_);
  for (auto id : retries_) c_.env.loop.cancel(id);
}

bool CrashReportsController::prepareAndSubmitReport(CrashInternalReport report, bool urgent, bool withProcessing) {
  if (c_.stopping->load()) return false;
  auto& log = c_.env.log;
  // The count is raised before any work, so a run that dies while processing leaves the higher
  // count for the next launch: 0 read, 1 written, crash; the next launch reads 1, skips
  // symbolication and writes 2, until kMaxProcessingAttempts drops the report.
  int attempts = readAttempts(report.path());
  if (attempts >= kMaxProcessingAttempts) {
    log.f("[CrashKit:Crash:Reports] Dropping report '{}': {} earlier attempts to process it did not finish",
          report.identifier(), attempts);
    c_.files.removeItem(report.path());
    return false;
  }
  if (!writeFileAtomically(report.path() / kAttemptsFile, std::to_string(attempts + 1)))
    log.f("[CrashKit:Crash:Reports] Unable to count the processing of report '{}'", report.identifier());
  if (withProcessing) {
    // On a failed move the report stays where it was and nothing else is done; on success later
    // steps use the new path.
    fs::path target = c_.files.processingPath() / report.directoryName();
    if (!c_.files.moveItem(report.path(), target)) {
      log.line("[CrashKit:Crash:Reports] Unable to move report for processing");
      return false;
    }
    report.setPath(target);
    if (attempts == 0)
      (void)CrashProcessReportOperation::run(report, log);
    else
      log.f("[CrashKit:Crash:Reports] Skipping symbolication of report '{}': an earlier attempt did not finish",
            report.identifier());
  }
  if (!c_.settings.packageReports()) {
    log.line("[CrashKit:Crash:Reports] Report packaging disabled");
    return false;
  }
  auto package = CrashPackageReportOperation::run(c_.files, report, c_.settings.apiKey(), log, c_.stopping.get());
  if (!package) {
    log.line("[CrashKit:Crash:Reports] Unable to package report");
    return false;
  }
  // A failed removal is only logged; the package is uploaded anyway.
  if (!c_.files.removeItem(report.path())) log.line("[CrashKit:Crash:Reports] Unable to remove a processing item");
  log.f("[CrashKit:Crash:Reports] Packaged report with id '{}' for submission", report.identifier());
  return uploadPackagedReportAtPath(*package, urgent);
}

// Trailing slashes are stripped first, so an endpoint ending in one or more slashes joins the path
// with exactly one.
std::string CrashReportsController::uploadUrl() const {
  std::string base = c_.settings.reportsEndpoint();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/sdk-api/v1/platforms/" + kReportsPlatform + "/apps/" + c_.bundleIdentifier + "/reports";
}

// Builds the POST only for an http or https address with a non-empty host, otherwise why names the
// endpoint; why becomes "size" when the file size cannot be read, a token the caller checks, and
// "unreadable" when the body cannot be read within the package limit plus 4096 bytes.
std::optional<HttpRequest> CrashReportsController::uploadRequest(const fs::path& package, std::string* why) const {
  std::string url = uploadUrl();
  auto parsed = Url::parse(url);
  std::string scheme = parsed ? asciiLower(parsed->scheme) : "";
  if (!parsed || (scheme != "https" && scheme != "http") || !parsed->host || parsed->host->empty()) {
    if (why) *why = "no usable report service address: '" + c_.settings.reportsEndpoint() + "'";
    return std::nullopt;
  }
  std::error_code ec;
  auto size = fs::file_size(package, ec);
  if (ec) {
    if (why) *why = "size";
    return std::nullopt;
  }
  auto body = readFileBytes(package, CrashPackageReportOperation::kMaxPackageBytes + 4096);
  if (!body) {
    if (why) *why = "unreadable";
    return std::nullopt;
  }
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  std::string locale = c_.env.device.localeId();
  r.headers = {{"User-Agent", kCrashUserAgent},
               {"Accept", "application/json"},
               {"Accept-Charset", "utf-8"},
               {"Accept-Language", locale},
               {"Content-Language", locale},
               {"X-CrashKit-Developer-Token", kDeveloperToken},
               {"X-CrashKit-API-Client-Id", kClientIdentifier},
               {"X-CrashKit-API-Client-Display-Version", kCrashDisplayVersion},
               {"X-CrashKit-API-Client-Build-Version", kCrashBuildVersion}};
  if (auto key = c_.settings.apiKey()) r.headers.emplace_back("X-CrashKit-API-Key", *key);
  // The content type is derived from the package's file name without its extension; Content-Length
  // is the size read from the file system.
  r.headers.emplace_back("Content-Type", KitMultipartMimeStreamEncoder::contentTypeHeaderValue(package.stem().string()));
  r.headers.emplace_back("Content-Length", std::to_string(size));
  r.body = std::move(*body);
  return r;
}

bool CrashReportsController::uploadPackagedReportAtPath(const fs::path& package, bool urgent) {
  if (c_.stopping->load()) return false;
  auto& log = c_.env.log;
  if (!c_.settings.submitReports()) {
    log.line("[CrashKit:Crash:Reports] Submission disabled");
    return false;
  }
  std::error_code ec;
  // A missing package is treated as already submitted.
  if (!fs::exists(package, ec)) {
    c_.debugLog("[CrashKit:Crash:Reports] Already-submitted report being ignored");
    return false;
  }
  std::string why;
  auto request = uploadRequest(package, &why);
  if (!request) {
    if (why == "size")
      log.line("[CrashKit:Crash:Reports] Could not determine size of multipart mime file");
    else
      log.f("[CrashKit:Crash:Reports] Unable to upload {}: {}", package.filename().string(), why);
    return false;
  }
  std::string description = package.lexically_relative(c_.files.rootPath()).string();
  auto timeout = urgent ? kUrgentUploadTimeout : kUploadTimeout;
  auto alive = alive_;
  // False here means a task for this upload already runs; the completion reaches
  // reportUploadAtPath only while this object lives.
  bool started = c_.network.startUpload(description, std::move(*request), timeout,
                                        [this, alive, package](const CrashNetworkClient::Result& result) {
                                          if (*alive) reportUploadAtPath(package, result.error);
                                        });
  if (!started) c_.debugLog("[CrashKit:Crash:Client] A task currently exists for this upload, skipping");
  return started;
}

void CrashReportsController::reportUploadAtPath(const fs::path& package, const std::optional<std::string>& error) {
  c_.debugLog("[CrashKit:Crash:Reports] completed submission of {}", package.string());
  auto alive = alive_;
  auto stopping = c_.stopping;
  // Success deletes the package on the work queue unless the kit is stopping.
  if (!error) {
    c_.work.dispatch([this, alive, stopping, package] {
      if (*alive && !stopping->load()) cleanUpSubmittedReportAtPath(package);
    });
    return;
  }
  c_.debugLog("[CrashKit:Crash] report submission failed with error {}", *error);
  c_.env.log.line(kitLine("WARN", __FILE__, __LINE__, "Error: failed to submit report '" + package.string() + "' (" + *error + ")"));
  MutexLock lock(mu_);
  // The timer needs its own id to remove it from retries_, and the id exists only after
  // postDelayed returns, so it is shared through a pointer filled in afterwards; mu_ is held until
  // the insert, so the timer's erase waits for it.
  auto id = std::make_shared<RunLoop::TimerId>(0);
  *id = c_.env.loop.postDelayed(kRetryDelay, [this, alive, stopping, package, id] {
    if (!*alive || stopping->load()) return;
    {
      MutexLock lock(mu_);
      retries_.erase(*id);
    }
    c_.env.log.line("[CrashKit:Crash] re-attempting report submission");
    // The retry is not urgent, runs on the work queue and starts over in
    // uploadPackagedReportAtPath, so a further failure schedules another retry.
    c_.work.dispatch([this, alive, stopping, package] {
      if (*alive && !stopping->load()) uploadPackagedReportAtPath(package, false);
    });
  });
  retries_.insert(*id);
}

void CrashReportsController::cleanUpSubmittedReportAtPath(const fs::path& package) {
  std::error_code ec;
  fs::remove(package, ec);
  if (ec)
    c_.env.log.line("[CrashKit:Crash:Reports] Unable to remove packaged submission");
  else
    c_.debugLog("[CrashKit:Crash] report submission successful");
}

// Removes dot-prefixed leftovers and anything that is not a regular file with the package
// extension, then, past kMaxPreparedPackages, the oldest by last write time.
void CrashReportsController::trimPrepared() {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> packages;
  for (fs::directory_iterator it(c_.files.preparedPath(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e;
    // Half-written packages of a run that stopped while packaging.
    if (!name.empty() && name[0] == '.') {
      fs::remove(it->path(), e);
      continue;
    }
    if (it->path().extension() != std::string(".") + CrashPackageReportOperation::kExtension || !it->is_regular_file(e)) {
      c_.env.log.f("[CrashKit:Crash:Reports] Removing {} from prepared: not a package", name);
      fs::remove_all(it->path(), e);
      continue;
    }
    packages.emplace_back(it->last_write_time(e), it->path());
  }
  // Sorted oldest first; with three packages over the cap, i runs 0 to 2 and the three oldest are
  // removed.
  if (packages.size() <= kMaxPreparedPackages) return;
  std::sort(packages.begin(), packages.end());
  for (size_t i = 0; i + kMaxPreparedPackages < packages.size(); ++i) {
    c_.env.log.f("[CrashKit:Crash:Reports] Removing the oldest waiting package {}: more than {} are waiting",
                 packages[i].second.filename().string(), kMaxPreparedPackages);
    fs::remove(packages[i].second, ec);
  }
}

}  // namespace norva::crash
