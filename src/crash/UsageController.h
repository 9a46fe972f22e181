// UsageController: the analytics pipeline. Events become log lines
//   <ms since 1970>\t<name>\t<length of the JSON text>\t<JSON payload>
// in the current log of the event directory; the log is cut when it passes the
// size limit or on the flush events, and each piece is gzipped, packaged as a
// multipart file and uploaded, with exponential back-off (jitter included) on
// answers that ask for a retry. At start, what earlier runs left is cleaned up,
// capped and sent.
//
// Owned by CrashKit. Public operations may be called from any thread (the app's
// code logs from the main thread); all file work runs on the serial event queue
// "io.usagekit.EventQueue", so logging never blocks the main loop; back-off
// delays are main-loop timers.
#pragma once

#include "base/Mutex.h"
#include "crash/CrashNetworkClient.h"
#include "crash/CrashSettings.h"
#include "crash/UsageEvents.h"
#include "platform/Env.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace norva::crash {

struct UsageSettings {
  bool collectAnalytics = true;
  std::string url;
  bool trackCustomEvents = true;
  bool trackPredefinedEvents = true;
  std::int64_t maxByteSizePerFile = 8000;
  std::int64_t maxPendingSendFileCount = 100;
  std::int64_t flushIntervalSecs = 0;
  std::int64_t samplingRate = 1;
  std::int64_t uploadTimeoutSecs = 21600;
  std::int64_t lowPowerUploadTimeoutSecs = 3600;

  static UsageSettings from(const CrashSettings& settings);
  Value describe() const;
};

class UsageController {
 public:
  static constexpr int kMaxRetries = 11;
  static constexpr std::size_t kMaxConcurrentUploads = 2;
  static constexpr char kUserAgent[] = "UsageKit iOS SDK/1.3.1";
  static constexpr char kPackageType[] = "application/vnd.crashkit.ios.events";

  struct Identity {
    std::string installIdentifier;
    std::string executionIdentifier;
    std::string betaToken;
    bool firstLaunch = false;
  };
  struct Options {
    // Uniform in [0, 1): the back-off's jitter draws from it.
    std::function<double()> random;
  };

  UsageController(Env& env, const CrashSettings& settings, CrashNetworkClient& network,
                  std::filesystem::path rootDirectory, Identity identity, Options options = {});
  ~UsageController();
  UsageController(const UsageController&) = delete;
  UsageController& operator=(const UsageController&) = delete;

  void start();
  void kitSettingsDidBecomeAvailable(const UsageSettings& settings);

  void logEvent(UsageEvent event);
  void enqueueEvent(UsageEvent event);
  void applicationLifecycleEvent(const std::string& notificationName);
  void logPreviousSessionCrashedOnDate(std::chrono::system_clock::time_point when);
  // Predefined ("purchase", "login", ...) and custom events of the app's code.
  void logPredefinedEvent(const std::string& name, Value attributes = Value::object());
  void logCustomEvent(const std::string& name, Value attributes = Value::object());

  void rotateAndSubmitCurrentLog();
  void flushTimerFired();
  void cleanupAndProcessExistingFiles();
  void uploadAllMultipartFiles();

  std::filesystem::path eventDirectory() const { return eventDirectory_; }
  // The line an event is written as (exposed for tests).
  static std::string lineFor(const UsageEvent& event);
  // The wait before retry n (1 for the first), for the answer's retry interval v.
  static std::chrono::milliseconds backoffDelay(int n, std::chrono::seconds v, double jitter01);

 private:
  struct Backoff {
    int retries = 0;
  };
  // On the event queue.
  void writeEvent(const UsageEvent& event);
  void rotate();
  void processLog(const std::filesystem::path& log);
  void processGz(const std::filesystem::path& gz);
  void upload(const std::filesystem::path& package);
  void startNextUpload();
  void finishUpload(const std::filesystem::path& package, const std::optional<std::string>& error, bool keep);
  bool sampledOut() const;
  Value metadata() const;
  void dispatch(std::function<void()> task);

  Env& env_;
  const CrashSettings& crashSettings_;
  CrashNetworkClient& network_;
  std::filesystem::path rootDirectory_;
  std::filesystem::path eventDirectory_;
  Identity identity_;
  Options options_;
  std::unique_ptr<WorkQueue> queue_;
  // Its own lock: dispatch() is called with mu_ held.
  std::mutex queueMu_;
  std::chrono::system_clock::time_point startedAt_{};

  // Event-queue state.
  UsageSettings settings_;
  bool settingsValid_ = false;
  std::filesystem::path currentLog_;

  // Uploads (guarded: the loop thread finishes them, the queue starts them).
  Mutex mu_;
  std::deque<std::filesystem::path> waiting_ GUARDED_BY(mu_);
  std::set<std::string> inFlight_ GUARDED_BY(mu_);
  std::map<std::string, Backoff> backoff_ GUARDED_BY(mu_);
  std::set<RunLoop::TimerId> timers_ GUARDED_BY(mu_);
  std::optional<RunLoop::TimerId> flushTimer_ GUARDED_BY(mu_);

  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace norva::crash
