// HeadlessRemoteNotifications: remote notifications on a machine without a phone
// push service. Registering yields a token that is created once and kept in the
// data folder, so the device keeps its identity across runs; payloads are
// delivered by the host (console command, control socket) through deliver().
//
// Owned by the host. Main thread only.
#pragma once

#include "platform/RemoteNotifications.h"
#include "platform/RunLoop.h"

#include <filesystem>

namespace norva {

class HeadlessRemoteNotifications final : public RemoteNotifications {
 public:
  HeadlessRemoteNotifications(RunLoop& loop, std::filesystem::path tokenFile);

  void setDelegate(RemoteNotificationsDelegate* delegate) override { delegate_ = delegate; }
  bool isRegisteredForRemoteNotifications() const override { return registered_; }
  int enabledTypes() const override { return enabledTypes_; }
  void registerUserNotificationSettings(int types) override;
  void registerForRemoteNotifications() override;
  void unregisterForRemoteNotifications() override { registered_ = false; }

  // The user's system setting (e.g. notifications switched off: 0).
  void setEnabledTypes(int types) { enabledTypes_ = types; }
  void deliver(const Value& payload, bool inactive = false);

 private:
  RunLoop& loop_;
  std::filesystem::path tokenFile_;
  RemoteNotificationsDelegate* delegate_ = nullptr;
  bool registered_ = false;
  int enabledTypes_ = kNotificationBadge | kNotificationSound | kNotificationAlert;
};

}  // namespace norva
