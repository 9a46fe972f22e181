/*
 * Resolves the kit's settings from two layers built in the constructor. plist_ is the "CrashKit"
 * dictionary of the information property list. server_ is that dictionary's "Settings" member,
 * with the JSON object from CrashKitSettings merged over it. Local switches go through
 * valueForConfigurationKey, where an environment variable named "CrashKit" plus the key wins over
 * plist_. Server settings read only server_, through feature, number, promptText and analytics,
 * and each falls back to its caller's default when the member is missing or has the wrong type;
 * parseBool reads switches from either layer.
 */
#include "crash/CrashSettings.h"

#include "base/Strings.h"

#include <algorithm>
#include <cstdlib>

namespace norva::crash {
namespace {

constexpr char kPlistDictionary[] = "CrashKit";
constexpr char kEnvironmentPrefix[] = "CrashKit";
constexpr char kSettingsVariable[] = "CrashKitSettings";
constexpr char kDefaultAnalyticsPath[] = "/spi/v2/events";

// Members of `over` replace those of `base`; objects merge member by member.
void mergeInto(Value& base, const Value& over) {
  // A non-object override leaves base unchanged, and so does an empty object.
  if (!over.is_object()) return;
  for (auto it = over.begin(); it != over.end(); ++it) {
    // The merge recurses only when both sides hold objects; otherwise the override replaces base's
    // member whole. So {"a":{"x":1}} over {"a":{"x":0,"y":2}} gives {"a":{"x":1,"y":2}}, while
    // {"a":5} over the same gives {"a":5}.
    if (it.value().is_object() && base.contains(it.key()) && base[it.key()].is_object())
      mergeInto(base[it.key()], it.value());
    else
      base[it.key()] = it.value();
  }
}

}  // namespace

CrashSettings::Environment CrashSettings::processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

CrashSettings::CrashSettings(const Info& info, Log& log, Environment environment)
    : log_(log), environment_(std::move(environment)) {
  auto dict = info.get(kPlistDictionary);
  // A missing or non-object dictionary becomes an empty object, so later finds on plist_ simply
  // miss.
  plist_ = dict && dict->is_object() ? *dict : Value::object();
  if (plist_.contains("Settings")) mergeInto(server_, plist_["Settings"]);
  // Merged after the plist's "Settings", so the environment's members win wherever both set the
  // same one.
  if (auto text = environment_(kSettingsVariable)) {
    auto parsed = parseJson(*text);
    if (parsed && parsed->is_object())
      mergeInto(server_, *parsed);
    else
      log_.f("[CrashKit] {} is not a JSON object; ignored", kSettingsVariable);
  }
}

std::optional<std::string> CrashSettings::valueForConfigurationKey(const std::string& key) const {
  // The environment is asked first; key "APIKey", for example, reads the variable CrashKitAPIKey.
  if (auto v = environment_(kEnvironmentPrefix + key)) {
    // The lock guards only the map of keys already logged, so each overridden key is logged once
    // per instance however many threads read it.
    MutexLock lock(mu_);
    if (!overrideLogged_[key]) {
      overrideLogged_[key] = true;
      log_.f("[CrashKit:Crash] override: '{}' => '{}'", key, *v);
    }
    return v;
  }
  auto it = plist_.find(key);
  // A null member counts as absent. Other non-string members come back as their JSON text, so a
  // plist true becomes "true" and 5 becomes "5".
  if (it != plist_.end() && !it->is_null()) return it->is_string() ? it->get<std::string>() : it->dump();
  return std::nullopt;
}

std::optional<bool> CrashSettings::parseBool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (!v.is_string()) return std::nullopt;
  std::string s = asciiLower(v.get_ref<const std::string&>());
  if (s == "yes" || s == "true" || s == "1" || s == "on") return true;
  if (s == "no" || s == "false" || s == "0" || s == "off") return false;
  return std::nullopt;
}

bool CrashSettings::boolForConfigurationKey(const std::string& key, bool fallback) const {
  auto v = valueForConfigurationKey(key);
  if (!v) return fallback;
  // The text is wrapped as a string Value, so only the string forms apply: "1" gives true, while
  // "2" is unreadable and gives the fallback.
  return parseBool(Value(*v)).value_or(fallback);
}

std::string CrashSettings::reportsEndpoint() const {
  if (auto v = valueForConfigurationKey("ReportsEndpoint")) return *v;
  // An environment or plist "ReportsEndpoint" wins. Otherwise the plist's "ReportServiceUrl"
  // member is used, and an empty string when neither exists.
  return memberString(plist_, "ReportServiceUrl").value_or("");
}

std::string CrashSettings::betaEndpoint() const { return valueForConfigurationKey("BetaEndpoint").value_or(""); }

std::optional<std::string> CrashSettings::apiKey() const {
  auto v = valueForConfigurationKey("APIKey");
  // An empty key is treated the same as no key.
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string CrashSettings::analyticsEventsUrl() const {
  auto a = analytics();
  // A non-empty "url" in the server settings' analytics wins, then the local switch, then the
  // built-in default address.
  if (auto url = memberString(a, "url"); url && !url->empty()) return *url;
  if (auto v = valueForConfigurationKey("AnalyticsEventsUrl")) return *v;
  return std::string("http://analytics.norva.cn") + kDefaultAnalyticsPath;
}

bool CrashSettings::feature(const char* name, bool fallback) const {
  auto f = server_.find("features");
  if (f == server_.end() || !f->is_object()) return fallback;
  auto it = f->find(name);
  if (it == f->end()) return fallback;
  return parseBool(*it).value_or(fallback);
}

std::int64_t CrashSettings::number(const char* group, const char* name, std::int64_t fallback) const {
  auto g = server_.find(group);
  if (g == server_.end() || !g->is_object()) return fallback;
  auto it = g->find(name);
  // A member that is present but not a number falls back, the same as a missing one.
  if (it == g->end() || !it->is_number()) return fallback;
  return it->get<std::int64_t>();
}

std::optional<std::string> CrashSettings::promptText(const std::string& key) const {
  auto p = server_.find("prompt");
  if (p == server_.end() || !p->is_object()) return std::nullopt;
  return memberString(*p, key);
}

Value CrashSettings::analytics() const {
  auto a = server_.find("analytics");
  return a != server_.end() && a->is_object() ? *a : Value::object();
}

}  // namespace norva::crash
