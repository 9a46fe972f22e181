// PMSUdManager: the push client's two identity preferences, the push token and the
// installation UUID, with their rules: a missing token is refused with a fatal log
// line, an empty one reads back as "noToken", the first token doubles as the UUID
// when none exists, and a stored UUID is never replaced by a token. Every write is
// flushed at once.
//
// One per app instance, owned by the push client; holds no state of its own beyond
// the services it was given. Main thread only (the preferences store is thread-safe,
// but the read-then-write of the UUID rule is not atomic).
#pragma once

#include "base/Log.h"
#include "platform/Preferences.h"

#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

// What getPushToken answers when no usable token is stored.
inline constexpr char kNoPushToken[] = "noToken";
// Flags are stored as these texts; anything else, absence included, is off.
inline constexpr char kFlagOn[] = "Y";
inline constexpr char kFlagOff[] = "N";

class PMSUdManager {
 public:
  PMSUdManager(Preferences& preferences, Log& log) : preferences_(preferences), log_(log) {}

  // None logs "FATAL ERROR!!! PushToken can't be NULL!!" and stores nothing.
  void savePushToken(std::optional<std::string_view> token);
  // None does nothing.
  void saveUUID(std::optional<std::string_view> uuid);
  // The stored token; "noToken" when absent, empty or not a text.
  std::string getPushToken() const;
  // The stored UUID; none when absent, empty or not a text.
  std::optional<std::string> getUUID() const;

 private:
  Preferences& preferences_;
  Log& log_;
};

// True when the flag preference `key` holds "Y"; every other value and absence read
// as off.
bool isFlagOn(const Preferences& preferences, std::string_view key);

}  // namespace norva::pms
