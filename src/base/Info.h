// Info: the app's information property list — a JSON file in resources/
// ("Info.json") with the bundle's keys ("CFBundleShortVersionString",
// "CFBundleDisplayName", "CFBundleIdentifier", "PMSApiUrl", "PMSAppKey",
// "CrashKit") and every outside service's host or URL. Defaults point at the dev
// server; a host may override any key at start.
//
// Immutable after start; safe to read from any thread.
#pragma once

#include "base/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norva {

class Info {
 public:
  explicit Info(Value dictionary = Value::object());
  // None when the file is missing or is not a JSON object.
  static std::optional<Info> load(const std::filesystem::path& file);
  // resources/Info.json as compiled into the binary.
  static Info builtIn();

  const Value& dictionary() const { return dict_; }
  std::optional<Value> get(std::string_view key) const;
  // The text under the key, or "" when absent or not a text.
  std::string string(std::string_view key) const;
  void set(std::string_view key, Value value);

  // Named keys.
  std::string shortVersion() const { return string("CFBundleShortVersionString"); }
  std::string bundleIdentifier() const { return string("CFBundleIdentifier"); }
  std::string displayName() const { return string("CFBundleDisplayName"); }
  // The shop's mobile web host ("m.norva.cn"), the parent cookie domain
  // (".norva.cn") and the other outside hosts the shell's rules compare with.
  std::string shopMobileHost() const { return string("ShopMobileHost"); }
  std::string shopCookieDomain() const { return string("ShopCookieDomain"); }

 private:
  Value dict_;
};

}  // namespace norva
