#include "pms/network/JsonTemplate.h"

#include "base/Value.h"

namespace norva::pms {

std::string jsonEscape(std::string_view text) {
  // The JSON library's own string writer, so the escaping rules are the same ones
  // the server's parser reads with.
  const std::string quoted =
      Value(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == '@' || format[i + 1] == 'd')) {
      if (next != values.end()) out.append(*next++);
      ++i;
      continue;
    }
    out.push_back(format[i]);
  }
  return out;
}

}  // namespace norva::pms
