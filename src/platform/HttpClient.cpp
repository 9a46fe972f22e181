/*
 * Looks up a response header by name, ignoring case.
 */
#include "platform/HttpClient.h"

#include "base/Strings.h"

namespace norva {

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  // With repeated headers, the first one in the list wins.
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

}  // namespace norva
