/*
 * Implements the typed reads on top of the virtual get, and an in-memory store with two maps:
 * stored values and registered defaults. Reads look in stored values first, then in defaults.
 * Writes, removals and replaceAll touch only stored values and bump generation_ under the same
 * mutex.
 */
#include "platform/Preferences.h"

#include "base/Numbers.h"

namespace norva {

std::optional<std::string> Preferences::getString(std::string_view key) const {
  auto v = get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Example: a stored "yes" reads true, while "Yes" or "2" reads false; integer 2 reads true; null
// or a missing key reads false.
bool Preferences::getBool(std::string_view key) const {
  auto v = get(key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return s == "YES" || s == "yes" || s == "true" || s == "Y" || s == "y" || s == "1";
  }
  return false;
}

// Floats are truncated toward zero (2.9 gives 2), booleans give 1 or 0, and texts go through
// leadingInteger.
std::int64_t Preferences::getInteger(std::string_view key) const {
  auto v = get(key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return static_cast<std::int64_t>(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) return leadingInteger(v->get_ref<const std::string&>());
  return 0;
}

// The whole list is returned as a value, not a view into the store.
std::optional<Value> Preferences::getArray(std::string_view key) const {
  auto v = get(key);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

std::optional<Value> Preferences::getDictionary(std::string_view key) const {
  auto v = get(key);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::optional<Bytes> Preferences::getBytes(std::string_view key) const {
  auto v = get(key);
  if (!v || !v->is_binary()) return std::nullopt;
  const auto& b = v->get_binary();
  return Bytes(b.begin(), b.end());
}

// With none the stored key is removed, after which a registered default for it becomes visible
// again.
void Preferences::setOptional(std::string_view key, std::optional<Value> value) {
  if (value)
    set(key, std::move(*value));
  else
    remove(key);
}

std::optional<Value> MemoryPreferences::get(std::string_view key) const {
  MutexLock lock(mu_);
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  return std::nullopt;
}

void MemoryPreferences::set(std::string_view key, Value value) {
  MutexLock lock(mu_);
  values_.insert_or_assign(std::string(key), std::move(value));
  ++generation_;
}

void MemoryPreferences::remove(std::string_view key) {
  MutexLock lock(mu_);
  // Removing a key that is not stored changes nothing and leaves generation_ as it was.
  if (auto it = values_.find(key); it != values_.end()) {
    values_.erase(it);
    ++generation_;
  }
}

bool MemoryPreferences::contains(std::string_view key) const {
  MutexLock lock(mu_);
  return values_.find(key) != values_.end();
}

void MemoryPreferences::registerDefaults(const Value& defaults) {
  if (!defaults.is_object()) return;
  MutexLock lock(mu_);
  // Later registrations overwrite earlier defaults key by key; generation_ is not bumped because
  // stored values do not change.
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    defaults_.insert_or_assign(it.key(), it.value());
}

Value MemoryPreferences::snapshot() const {
  MutexLock lock(mu_);
  Value out = Value::object();
  for (const auto& [k, v] : values_) out[k] = v;
  return out;
}

void MemoryPreferences::replaceAll(const Value& dictionary) {
  MutexLock lock(mu_);
  values_.clear();
  if (dictionary.is_object())
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) values_.emplace(it.key(), it.value());
  ++generation_;
}

}  // namespace norva
