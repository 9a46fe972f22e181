// RemoteNotifications: the system's remote-notification service as the app sees
// it — registration, the enabled notification types, and the token it hands out.
// Answers to register() come back through the delegate on the loop thread.
//
// One per app instance, owned by the host. Main thread only.
#pragma once

#include "base/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace norva {

// Notification types as bit values: badge 1, sound 2, alert 4.
enum NotificationType : int { kNotificationBadge = 1, kNotificationSound = 2, kNotificationAlert = 4 };

class RemoteNotificationsDelegate {
 public:
  virtual ~RemoteNotificationsDelegate() = default;
  virtual void didRegisterUserNotificationSettings(int grantedTypes) = 0;
  virtual void didRegisterForRemoteNotifications(const Bytes& token) = 0;
  virtual void didFailToRegisterForRemoteNotifications(const std::string& error) = 0;
  // A payload arriving while the app runs; `inactive` when the user opened the
  // app from it.
  virtual void didReceiveRemoteNotification(const Value& payload, bool inactive) = 0;
};

class RemoteNotifications {
 public:
  virtual ~RemoteNotifications() = default;
  virtual void setDelegate(RemoteNotificationsDelegate* delegate) = 0;
  virtual bool isRegisteredForRemoteNotifications() const = 0;
  // The user's current setting: which types may be shown (0 = switched off).
  virtual int enabledTypes() const = 0;
  virtual void registerUserNotificationSettings(int types) = 0;
  virtual void registerForRemoteNotifications() = 0;
  virtual void unregisterForRemoteNotifications() = 0;
};

}  // namespace norva
