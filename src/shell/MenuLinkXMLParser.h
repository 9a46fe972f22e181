// MenuLinkXMLParser: reads the menu-link document — "Version" and a list of
// "Link" elements whose child elements become the link's fields — with an
// event-style XML parser (expat). The text of one element is joined from all the
// pieces the parser reports, so a URL with an escaped "&" survives whole.
//
// The document is read in the encoding it declares (byte-order mark, then the XML
// declaration; UTF-8 when it names none): GB2312/GBK/GB18030, Big5, EUC-KR and
// whatever else ICU converts. An unknown encoding, or bytes that are not valid in
// the declared one, count as a bad document.
//
// A document that is not well-formed (or too large) ends without a result: the
// delegate hears nothing and whatever document was stored before stays. The parse
// state belongs to the instance, so parsers never disturb each other.
//
// Owned by whoever parses (the app delegate); main thread.
#pragma once

#include "base/Log.h"
#include "base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace norva::shell {

class MenuLinkXMLParserDelegate {
 public:
  virtual ~MenuLinkXMLParserDelegate() = default;
  // The parsed document: {"Version": text (when present), "Link": [{field: text}...]}.
  virtual void parserEndResultData(const Value& result) = 0;
};

class MenuLinkXMLParser {
 public:
  // Larger documents are refused; the real one is a few kilobytes.
  static constexpr size_t kMaxDocumentBytes = 1 << 20;

  explicit MenuLinkXMLParser(Log& log) : log_(log) {}
  MenuLinkXMLParserDelegate* xmlDelegate = nullptr;

  // Parses synchronously; the delegate is called at the end of a good document.
  void setXMLWithData(std::string_view data);
  // The same, answering the result instead (none for a bad document).
  std::optional<Value> parse(std::string_view data);

 private:
  Log& log_;
};

}  // namespace norva::shell
