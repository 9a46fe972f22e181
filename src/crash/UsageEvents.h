// The analytics events: lifecycle events the kit logs by itself, predefined
// events and custom events the app's code may log, and the platform's lifecycle
// notification names the kit listens to.
#pragma once

#include "base/Value.h"

#include <chrono>
#include <string>

namespace norva::crash {

namespace usage {
// Lifecycle notifications a host posts on the app's NotificationCenter.
inline constexpr char kWillTerminateNotification[] = "UIApplicationWillTerminateNotification";
inline constexpr char kMemoryWarningNotification[] = "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr char kWillEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
inline constexpr char kDidEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
inline constexpr char kWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";
inline constexpr char kDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";

inline constexpr char kAppTerminated[] = "app_terminated";
inline constexpr char kAppMemoryWarning[] = "app_memory_warning";
inline constexpr char kAppEnteredForeground[] = "app_entered_foreground";
inline constexpr char kAppEnteredBackground[] = "app_entered_background";
inline constexpr char kAppBecameInactive[] = "app_became_inactive";
inline constexpr char kAppBecameActive[] = "app_became_active";
inline constexpr char kUnknownNotification[] = "unknown-notification";
inline constexpr char kAppInstalled[] = "app_installed";
inline constexpr char kAppLaunched[] = "app_launched";
// The first line of every log: the run's metadata.
inline constexpr char kMetadataEvent[] = "session_metadata";
// An earlier run of the app crashed (from the crash reporter).
inline constexpr char kPreviousSessionCrashed[] = "previous_session_crashed";

inline constexpr const char* kPredefinedEvents[] = {"sign_up",     "login",       "share",          "invite",
                                                    "purchase",    "level_start", "level_end",      "add_to_cart",
                                                    "start_checkout", "rating",   "content_view",   "search"};

// The lifecycle event of a platform notification ("unknown-notification" for others).
std::string lifecycleEventName(const std::string& notificationName);
bool isPredefinedEvent(const std::string& name);
}  // namespace usage

struct UsageEvent {
  enum class Kind { Lifecycle, Predefined, Custom };
  std::string name;
  Value payload = Value::object();
  Kind kind = Kind::Lifecycle;
  std::chrono::system_clock::time_point time{};

  // "app_became_inactive", "app_became_active" and "app_installed" cut the log at once.
  bool triggersFlush() const;
};

}  // namespace norva::crash
