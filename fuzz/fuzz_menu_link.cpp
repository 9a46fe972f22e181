// Arbitrary bytes as a menu-link document: no crash, no sanitizer finding.
#include "shell/MenuLinkXMLParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norva::NullLog log;
  norva::shell::MenuLinkXMLParser parser(log);
  auto result = parser.parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (result) (void)result->dump();
  return 0;
}
