// One JSON-like value type for preference entries, notification objects, server
// answers and store rows. Dictionaries keep insertion order so that rows and
// bodies read back in the order they were built. Bytes are the binary subtype.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

using Value = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

// JSON text of a value. Text that is not UTF-8 (a GBK nickname in a page, a server's
// stray byte) is written with U+FFFD in its place instead of throwing, so printing or
// storing what a hostile peer sent can never end the app.
std::string toJson(const Value& value, int indent = -1);

// Parses JSON text; malformed input yields no value rather than an error.
std::optional<Value> parseJson(std::string_view text);

// Parses one CBOR item (strictly: nothing may follow it); malformed or hostile
// input — bad heads, tags, nesting deeper than a file of ours ever holds — yields
// no value rather than an error or a blown stack.
std::optional<Value> parseCbor(const Bytes& bytes);

// The member as text when it is a string; none otherwise (missing, null, other type).
std::optional<std::string> memberString(const Value& object, std::string_view key);

// The member's text form: strings as they are, numbers and booleans printed, none
// for missing/null members. Servers send "code" as text or number; both read alike.
std::optional<std::string> memberText(const Value& object, std::string_view key);

}  // namespace norva
