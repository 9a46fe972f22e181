// CrashSettings: the kit's switches and limits. Local switches are looked up in
// the process environment ("CrashKit" + key), then in the "CrashKit" dictionary
// of the information property list, then in the defaults. The server settings
// (features, session limits, prompt texts, analytics) would come from the kit's
// settings download, which this app does not have: they are the information
// property list's "CrashKit" → "Settings" dictionary, overridden by the JSON
// text of the environment variable "CrashKitSettings", over the defaults.
//
// Built once per kit at start; read-only afterwards, so any thread may read it.
#pragma once

#include "base/Info.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "base/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace norva::crash {

class CrashSettings {
 public:
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;
  // The process environment.
  static Environment processEnvironment();

  CrashSettings(const Info& info, Log& log, Environment environment = processEnvironment());

  // Local switches.
  std::optional<std::string> valueForConfigurationKey(const std::string& key) const;
  bool boolForConfigurationKey(const std::string& key, bool fallback) const;
  std::string reportsEndpoint() const;  // "ReportsEndpoint"
  std::string betaEndpoint() const;     // "BetaEndpoint"
  bool submitReports() const { return boolForConfigurationKey("SubmitReports", true); }
  bool packageReports() const { return boolForConfigurationKey("PackageReports", true); }
  bool urgentReports() const { return boolForConfigurationKey("UrgentReports", true); }
  // The whole kit on or off ("Enabled"); off starts nothing at all.
  bool enabled() const { return boolForConfigurationKey("Enabled", true); }
  // The kit's debug lines on or off ("DebugLogging").
  bool debugLogging() const { return boolForConfigurationKey("DebugLogging", false); }
  std::optional<std::string> apiKey() const;  // "APIKey"
  // The analytics service's events URL ("AnalyticsEventsUrl").
  std::string analyticsEventsUrl() const;

  // Server settings.
  const Value& serverSettings() const { return server_; }
  bool collectReports() const { return feature("collect_reports", true); }
  bool collectLoggedExceptions() const { return feature("collect_logged_exceptions", true); }
  bool promptEnabled() const { return feature("prompt_enabled", false); }
  bool collectAnalytics() const { return feature("collect_analytics", true); }
  std::int64_t logBufferSize() const { return number("session", "log_buffer_size", 65536); }
  std::int64_t maxCustomExceptionEvents() const { return number("session", "max_custom_exception_events", 16); }
  std::int64_t maxCustomKeyValuePairs() const { return number("session", "max_custom_key_value_pairs", 16); }
  // The "prompt" member's text under `key`, when the settings have one.
  std::optional<std::string> promptText(const std::string& key) const;
  // The "analytics" member (an object; empty when absent or not an object).
  Value analytics() const;

  // Values read as switches: YES/NO, true/false, 1/0, on/off (any case).
  static std::optional<bool> parseBool(const Value& v);

 private:
  bool feature(const char* name, bool fallback) const;
  std::int64_t number(const char* group, const char* name, std::int64_t fallback) const;

  Value plist_;
  Log& log_;
  Environment environment_;
  Value server_ = Value::object();
  mutable Mutex mu_;
  mutable std::map<std::string, bool> overrideLogged_ GUARDED_BY(mu_);
};

}  // namespace norva::crash
