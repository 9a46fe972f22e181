/*
 * Wraps a JSON object as a table of keys, read from a file or from JSON text compiled into the
 * binary. Each construction path ends with an object, so lookups never meet another JSON kind.
 */
#include "base/Info.h"

#include <fstream>
#include <sstream>

namespace norva {

// A dictionary that is not an object is replaced by an empty one rather than rejected.
Info::Info(Value dictionary) : dict_(dictionary.is_object() ? std::move(dictionary) : Value::object()) {}

std::optional<Info> Info::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = parseJson(ss.str());
  // A file that parses to a JSON array or scalar counts as unreadable, like a missing file.
  if (!v || !v->is_object()) return std::nullopt;
  return Info(std::move(*v));
}

extern const char* const kBuiltInInfoJson;

Info Info::builtIn() {
  auto v = parseJson(kBuiltInInfoJson);
  // Built-in text that fails to parse yields an empty table instead of failing start-up.
  return Info(v ? std::move(*v) : Value::object());
}

std::optional<Value> Info::get(std::string_view key) const {
  auto it = dict_.find(key);
  if (it == dict_.end()) return std::nullopt;
  return *it;
}

std::string Info::string(std::string_view key) const {
  auto it = dict_.find(key);
  if (it == dict_.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void Info::set(std::string_view key, Value value) { dict_[std::string(key)] = std::move(value); }

}  // namespace norva
