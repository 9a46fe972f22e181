// Small deterministic doubles of the ports: a settable clock, a fixed device, a
// work queue that runs only when told, a Ui that records every event.
#pragma once

#include "base/Clock.h"
#include "base/Mutex.h"
#include "platform/Device.h"
#include "platform/NetworkReachability.h"
#include "platform/RemoteNotifications.h"
#include "platform/Ui.h"
#include "platform/WorkQueue.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace norva::test {

class FakeClock final : public Clock {
 public:
  // 2016-01-05 09:30:00 in the zone below, unless set otherwise.
  FakeClock();
  std::chrono::system_clock::time_point now() const override { return now_; }
  std::string timeZone() const override { return zone_; }
  void set(std::chrono::system_clock::time_point t) { now_ = t; }
  // Sets the local time in the clock's zone: "yyyyMMddHHmmss".
  void setLocal(const std::string& yyyyMMddHHmmss);
  void advance(std::chrono::seconds s) { now_ += s; }
  void setZone(std::string zone) { zone_ = std::move(zone); }

 private:
  std::chrono::system_clock::time_point now_;
  std::string zone_ = "Asia/Shanghai";
};

class FakeDevice final : public Device {
 public:
  std::string systemName() const override { return name; }
  std::string systemVersion() const override { return version; }
  std::string machineModel() const override { return model; }
  std::string identifierForVendor() const override { return vendorId; }
  std::string localeId() const override { return locale; }
  bool supportsUserNotificationSettings() const override { return userNotificationSettings; }

  std::string name = "Linux";
  std::string version = "9.3";
  std::string model = "x86_64";
  std::string vendorId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  std::string locale = "zh_CN";
  bool userNotificationSettings = true;
};

// Tasks wait until drain(); lets a test decide when background work happens.
class ManualWorkQueue final : public WorkQueue {
 public:
  void dispatch(std::function<void()> task) override;
  size_t drain();
  size_t size() const;

 private:
  mutable Mutex mu_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
};

class RecordingUi final : public Ui {
 public:
  void showAlert(Alert alert) override { alerts.push_back(std::move(alert)); }
  void showToast(Toast toast) override { toasts.push_back(std::move(toast)); }
  void openScreen(const std::string& name, const Value& params) override { screens.push_back({name, params}); }
  void closeScreen(const std::string& name) override { closed.push_back(name); }
  bool openExternally(const std::string& url) override;
  bool canOpenExternally(const std::string& url) override;
  void setNetworkActivity(bool visible) override { networkActivity = visible; }
  void setBadgeNumber(int number) override { badge = number; }
  void vibrate() override { ++vibrations; }

  // Dismisses the last alert with the button of this title; false when absent.
  bool tap(const std::string& buttonTitle, std::optional<std::string> text = std::nullopt);

  std::vector<Alert> alerts;
  std::vector<Toast> toasts;
  std::vector<std::pair<std::string, Value>> screens;
  std::vector<std::string> closed;
  std::vector<std::string> external;
  std::vector<std::string> openableSchemes = {"http", "https", "tel", "mailto"};
  bool networkActivity = false;
  int badge = -1;
  int vibrations = 0;
};

// Flags set by the test; none = cannot be read.
class FakeNetworkReachability final : public NetworkReachability {
 public:
  std::optional<std::uint32_t> flags(const ReachabilityTarget&) const override { return value; }
  std::optional<std::uint32_t> value = reachability::kReachable;
};

// Registration answers only when the test says so (answerRegistration).
class FakeRemoteNotifications final : public RemoteNotifications {
 public:
  void setDelegate(RemoteNotificationsDelegate* d) override { delegate = d; }
  bool isRegisteredForRemoteNotifications() const override { return registered; }
  int enabledTypes() const override { return types; }
  void registerUserNotificationSettings(int t) override { requestedSettings.push_back(t); }
  void registerForRemoteNotifications() override { ++registerCalls; }
  void unregisterForRemoteNotifications() override {
    ++unregisterCalls;
    registered = false;
  }

  RemoteNotificationsDelegate* delegate = nullptr;
  bool registered = false;
  int types = kNotificationBadge | kNotificationSound | kNotificationAlert;
  std::vector<int> requestedSettings;
  int registerCalls = 0;
  int unregisterCalls = 0;
};

}  // namespace norva::test
