/*
 * Stores and reads the push token and installation UUID in preferences, flushing each write at
 * once; savePushToken also seeds the UUID, and isFlagOn reads the on/off flags.
 */
#include "pms/PMSUdManager.h"

#include "pms/PushPreferenceKeys.h"

namespace norva::pms {
namespace {
constexpr char kNullTokenLine[] = "FATAL ERROR!!! PushToken can't be NULL!!";
}  // namespace

void PMSUdManager::savePushToken(std::optional<std::string_view> token) {
  if (!token) {
    log_.line(kNullTokenLine);
    return;
  }
  preferences_.setString(keys::kPushToken, std::string(*token));
  // The token becomes the UUID only when getUUID answers none (absent or empty), so a stored UUID
  // is never replaced.
  if (!getUUID()) preferences_.setString(keys::kUuid, std::string(*token));
  // A failed flush leaves the value in memory; the next flush retries it.
  (void)preferences_.synchronize();
}

void PMSUdManager::saveUUID(std::optional<std::string_view> uuid) {
  if (!uuid) return;
  preferences_.setString(keys::kUuid, std::string(*uuid));
  (void)preferences_.synchronize();
}

std::string PMSUdManager::getPushToken() const {
  auto token = preferences_.getString(keys::kPushToken);
  // An empty stored token also reads as "noToken".
  if (!token || token->empty()) return kNoPushToken;
  return *token;
}

std::optional<std::string> PMSUdManager::getUUID() const {
  auto uuid = preferences_.getString(keys::kUuid);
  if (!uuid || uuid->empty()) return std::nullopt;
  return uuid;
}

bool isFlagOn(const Preferences& preferences, std::string_view key) {
  auto value = preferences.getString(key);
  // Only an exact "Y" is on; "y", "N" or absence read as off.
  return value && *value == kFlagOn;
}

}  // namespace norva::pms
