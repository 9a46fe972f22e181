// TestEnv: a whole deterministic platform for one app instance — virtual-time
// loop, in-memory preferences, scripted HTTP, fixed clock and device, recording
// log and Ui — plus a private temporary folder removed at the end. Build two to
// test two app instances side by side.
#pragma once

#include "platform/Env.h"
#include "support/Doubles.h"
#include "support/FakeHttpClient.h"
#include "support/RecordingLog.h"
#include "support/VirtualRunLoop.h"

#include <filesystem>
#include <memory>

namespace norva::test {

// A fresh folder under the test temp dir, unique per process and call.
std::filesystem::path makeTempDir(const std::string& tag = "norva");

class TestEnv {
 public:
  TestEnv();
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  Env& env() { return *env_; }

  VirtualRunLoop loop;
  NotificationCenter notifications;
  MemoryPreferences preferences;
  CookieStore cookies;
  FakeHttpClient http{loop};
  FakeClock clock;
  FakeDevice device;
  RecordingLog log;
  RecordingUi ui;
  FakeRemoteNotifications remote;
  FakeNetworkReachability reachability;
  Info info;
  std::filesystem::path root;
  // Every work queue the subsystems create runs its tasks here, on drain().
  ManualWorkQueue work;

 private:
  std::unique_ptr<Env> env_;
};

}  // namespace norva::test
