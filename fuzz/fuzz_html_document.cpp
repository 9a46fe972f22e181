// Arbitrary bytes as a page the headless engine reads: no crash, no sanitizer
// finding, and a reading that ends (a document, or the reason it was given up).
// A first line "ct:<value>" is taken as the answer's Content-Type, so the charset
// paths are explored as well.
#include "host/headless/HtmlDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view contentType;
  if (bytes.substr(0, 3) == "ct:") {
    size_t eol = bytes.find('\n');
    contentType = bytes.substr(3, eol == std::string_view::npos ? std::string_view::npos : eol - 3);
    bytes = eol == std::string_view::npos ? std::string_view{} : bytes.substr(eol + 1);
  }
  auto doc = norva::HtmlDocument::read(bytes, "http://m.norva.cn/shop/list.norva?c=1", contentType);
  size_t total = doc.title().size();
  for (const auto& link : doc.links()) total += link.url.size() + link.text.size() + link.target.size();
  for (const auto& form : doc.forms())
    for (const auto& [name, value] : form.fields) total += form.action.size() + name.size() + value.size();
  (void)doc.definesFunction("refreshTalk");
  return total == SIZE_MAX ? 1 : 0;
}
