// CrashKit: the crash reporter and usage analytics of one app instance, started
// at launch (KitRegistry::with). It owns the kit's settings, directory tree,
// work queue and upload session; the crash reporter's launch flow; and the
// analytics pipeline, through which the app's code logs its own events.
//
// Where its files live: crash reports under Caches/"com.crashkit.data"/<bundle
// id>/v3, analytics under Caches/"com.usagekit.data"/<bundle id>/events, and the
// installation's identifier with the prompt's "Always Send" answer in
// Data/"crashkit.json".
//
// Owned by the app delegate. Main thread only (the analytics calls may come from
// any thread). Destroying it stops its queues and uploads; what is on disk stays
// for the next launch.
#pragma once

#include "crash/CrashKitContext.h"
#include "crash/CrashReportingController.h"
#include "crash/UsageController.h"
#include "platform/Env.h"

#include <memory>
#include <string>

namespace norva::crash {

class CrashKit {
 public:
  struct Options {
    UsageController::Options usage;
    // Where the "CrashKit…" switches are looked up first; the process's by default.
    CrashSettings::Environment environment = CrashSettings::processEnvironment();
  };

  CrashKit(Env& env, Options options);
  explicit CrashKit(Env& env) : CrashKit(env, Options{}) {}
  ~CrashKit();
  CrashKit(const CrashKit&) = delete;
  CrashKit& operator=(const CrashKit&) = delete;

  // The launch: the crash reporter's flow, then analytics. True when this run's
  // crashes will be recorded.
  bool start();

  // Host callbacks (optional; set before start()). Without them every report is sent.
  CrashReportingHooks& hooks() { return hooks_; }

  // The app's own analytics events.
  void logPredefinedEvent(const std::string& name, Value attributes = Value::object());
  void logCustomEvent(const std::string& name, Value attributes = Value::object());

  bool enabled() const { return enabled_; }
  const CrashSettings& settings() const { return *settings_; }
  CrashFileManager& files() { return *files_; }
  CrashReportingController* reporting() { return reporting_.get(); }
  UsageController* usage() { return usage_.get(); }
  CrashNetworkClient& network() { return *network_; }
  const std::string& executionIdentifier() const { return context_->executionIdentifier; }
  const std::string& installIdentifier() const { return context_->installIdentifier; }
  std::filesystem::path analyticsRoot() const;

 private:
  bool loadIdentity();
  void saveIdentity();

  Env& env_;
  Options options_;
  std::unique_ptr<CrashSettings> settings_;
  std::unique_ptr<CrashFileManager> files_;
  std::unique_ptr<CrashNetworkClient> network_;
  std::unique_ptr<WorkQueue> work_;
  std::unique_ptr<CrashKitContext> context_;
  CrashReportingHooks hooks_;
  std::unique_ptr<CrashReportingController> reporting_;
  std::unique_ptr<UsageController> usage_;
  bool enabled_ = false;
  bool firstLaunch_ = false;
  bool alwaysSend_ = false;
};

// Starts the kit for an app instance; the kit is returned started (or switched
// off by its settings, in which case it does nothing).
class KitRegistry {
 public:
  static std::unique_ptr<CrashKit> with(Env& env);
};

}  // namespace norva::crash
