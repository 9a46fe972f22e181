/*
 * Helpers that parse JSON text without throwing and read members of an object tolerantly.
 */
#include "platform/Value.h"

namespace norva {

std::optional<Value> parseJson(std::string_view text) {
  // With exceptions off, bad input yields a discarded value instead of throwing, which becomes
  // none here.
  Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<std::string> memberString(const Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> memberText(const Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // Numbers and booleans come back as their JSON text: 42 gives "42", true gives "true"; arrays
  // and objects give none.
  if (it->is_number() || it->is_boolean()) return it->dump();
  return std::nullopt;
}

}  // namespace norva
