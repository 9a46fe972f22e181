// Preferences: the app's standard key-value store. Values are JSON-like (texts,
// integers, booleans, bytes, lists, dictionaries); an absent key and an empty value
// are different things. A registration domain supplies defaults that are read like
// stored values but never persisted (the user agent lives there).
//
// One per app instance, owned by the host. Thread-safe. `synchronize` makes the
// stored values durable; until then a crash may lose writes since the last one.
#pragma once

#include "base/Mutex.h"
#include "base/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norva {

class Preferences {
 public:
  virtual ~Preferences() = default;

  // The stored value, else the registered default, else none.
  virtual std::optional<Value> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, Value value) = 0;
  virtual void remove(std::string_view key) = 0;
  // True when the key is stored (registered defaults do not count).
  virtual bool contains(std::string_view key) const = 0;
  // Merges the dictionary into the registration domain.
  virtual void registerDefaults(const Value& defaults) = 0;
  [[nodiscard]] virtual bool synchronize() = 0;

  // Typed reads: a value of another type reads as absent.
  std::optional<std::string> getString(std::string_view key) const;
  // Booleans as stored; numbers non-zero; texts "YES"/"true"/"Y"/"1" — like the
  // platform store, whose boolean read accepts what a plist may hold.
  bool getBool(std::string_view key) const;
  std::int64_t getInteger(std::string_view key) const;
  std::optional<Value> getArray(std::string_view key) const;
  std::optional<Value> getDictionary(std::string_view key) const;
  std::optional<Bytes> getBytes(std::string_view key) const;

  void setString(std::string_view key, std::string value) { set(key, Value(std::move(value))); }
  void setBool(std::string_view key, bool value) { set(key, Value(value)); }
  void setInteger(std::string_view key, std::int64_t value) { set(key, Value(value)); }
  void setBytes(std::string_view key, const Bytes& value) { set(key, Value::binary(value)); }
  // Sets, or removes when `value` is none.
  void setOptional(std::string_view key, std::optional<Value> value);
};

// In-memory store: the test double, and the base of the file-backed store.
class MemoryPreferences : public Preferences {
 public:
  std::optional<Value> get(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  bool contains(std::string_view key) const override;
  void registerDefaults(const Value& defaults) override;
  bool synchronize() override { return true; }

  // A copy of the stored entries (not the registration domain), as one dictionary.
  Value snapshot() const;
  void replaceAll(const Value& dictionary);

 protected:
  mutable Mutex mu_;
  std::map<std::string, Value, std::less<>> values_ GUARDED_BY(mu_);
  std::map<std::string, Value, std::less<>> defaults_ GUARDED_BY(mu_);
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;  // bumped on every change
};

}  // namespace norva
