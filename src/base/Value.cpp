#include "base/Value.h"

#include <cstdint>
#include <exception>

namespace norva {

std::string toJson(const Value& value, int indent) {
  return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}
namespace {

// Deeper than any preference value or archive the app writes; keeps the
// recursive CBOR reader far from the end of the stack.
constexpr std::size_t kMaxCborDepth = 128;

// Walks the item heads without recursion and answers whether containers nest
// deeper than `maxDepth`. Anything odd it cannot walk past is left for the real
// reader to reject; only tags are refused here, as the reader refuses them too.
bool cborNestsWithin(const Bytes& bytes, std::size_t maxDepth) {
  struct Frame {
    std::uint64_t left;  // items still to come; unused when indefinite
    bool indefinite;
  };
  std::vector<Frame> open;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto completed = [&] {
    while (!open.empty() && !open.back().indefinite) {
      if (--open.back().left > 0) return;
      open.pop_back();
    }
  };
  while (i < n) {
    const unsigned char head = bytes[i++];
    const int major = head >> 5;
    const int info = head & 31;
    std::uint64_t arg = info;
    if (info >= 24 && info <= 27) {
      const std::size_t width = std::size_t{1} << (info - 24);
      if (n - i < width) return true;  // cut short: the reader says so
      arg = 0;
      for (std::size_t k = 0; k < width; ++k) arg = (arg << 8) | bytes[i++];
    } else if (info >= 28 && info <= 30) {
      return true;
    }
    const bool indefinite = info == 31;
    if (head == 0xff) {  // "break" ends an indefinite item
      if (open.empty() || !open.back().indefinite) return true;
      open.pop_back();
      completed();
      continue;
    }
    switch (major) {
      case 2:
      case 3:
      case 4:
      case 5:
        if (indefinite || ((major == 4 || major == 5) && arg > 0)) {
          if (open.size() >= maxDepth) return false;
          std::uint64_t items = major == 5 ? (arg > UINT64_MAX / 2 ? UINT64_MAX : arg * 2) : arg;
          open.push_back({items, indefinite});
          continue;
        }
        if (major == 2 || major == 3) {
          if (n - i < arg) return true;
          i += static_cast<std::size_t>(arg);
        }
        break;
      case 6:
        return false;
      default:
        if (indefinite) return true;  // a lone indefinite head of an integer or simple value
        break;
    }
    completed();
  }
  return true;
}

}  // namespace

std::optional<Value> parseCbor(const Bytes& bytes) {
  if (!cborNestsWithin(bytes, kMaxCborDepth)) return std::nullopt;
  try {
    Value v = Value::from_cbor(bytes, /*strict=*/true, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    // The reader still throws for some declared sizes past what a container can hold.
    return std::nullopt;
  }
}


std::optional<Value> parseJson(std::string_view text) {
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
  if (it->is_number() || it->is_boolean()) return it->dump();
  return std::nullopt;
}

}  // namespace norva
