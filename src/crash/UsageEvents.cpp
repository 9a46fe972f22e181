/*
 * Maps platform lifecycle notification names to event names, checks names against the predefined
 * list, and decides which events cut the current log at once.
 */
#include "crash/UsageEvents.h"

#include <cstring>

namespace norva::crash {

std::string usage::lifecycleEventName(const std::string& n) {
  if (n == kWillTerminateNotification) return kAppTerminated;
  if (n == kMemoryWarningNotification) return kAppMemoryWarning;
  if (n == kWillEnterForegroundNotification) return kAppEnteredForeground;
  if (n == kDidEnterBackgroundNotification) return kAppEnteredBackground;
  if (n == kWillResignActiveNotification) return kAppBecameInactive;
  if (n == kDidBecomeActiveNotification) return kAppBecameActive;
  return kUnknownNotification;
}

bool usage::isPredefinedEvent(const std::string& name) {
  for (const char* p : kPredefinedEvents)
    if (name == p) return true;
  return false;
}

// When true, enqueueEvent rotates the log right after writing the event, whatever its size.
bool UsageEvent::triggersFlush() const {
  return name == usage::kAppBecameInactive || name == usage::kAppBecameActive || name == usage::kAppInstalled;
}

}  // namespace norva::crash
