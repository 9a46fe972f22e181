#include "shell/MenuLinkXMLParser.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace norva::shell {
namespace {

constexpr char kVersion[] = "Version";
constexpr char kLink[] = "Link";

struct ParseState {
  Value result = Value::object();
  Value links = Value::array();
  std::optional<Value> currentLink;
  std::optional<std::string> currentElement;
  std::string text;      // pieces of the current element's text, joined
  bool inText = false;   // a "Version" or link field is open
  XML_Parser parser = nullptr;
};

void flushText(ParseState& s) {
  if (!s.inText || !s.currentElement) return;
  if (*s.currentElement == kVersion)
    s.result[kVersion] = s.text;
  else if (s.currentLink)
    (*s.currentLink)[*s.currentElement] = s.text;
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
  auto& s = *static_cast<ParseState*>(user);
  flushText(s);
  s.text.clear();
  s.inText = false;
  if (std::strcmp(name, kVersion) == 0) {
    s.currentElement = kVersion;
    s.inText = true;
  } else if (std::strcmp(name, kLink) == 0) {
    s.currentLink = Value::object();
    s.currentElement.reset();
  } else if (s.currentLink) {
    s.currentElement = name;
    s.inText = true;
  } else {
    s.currentElement.reset();
  }
}

void XMLCALL onText(void* user, const XML_Char* text, int len) {
  auto& s = *static_cast<ParseState*>(user);
  if (!s.inText || !s.currentElement) return;
  s.text.append(text, static_cast<size_t>(len));
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto& s = *static_cast<ParseState*>(user);
  flushText(s);
  if (std::strcmp(name, kLink) == 0 && s.currentLink) {
    s.links.push_back(*s.currentLink);
    s.currentLink.reset();
  }
  s.currentElement.reset();
  s.inText = false;
  s.text.clear();
}

// The document never needs entity declarations; refusing them rules out
// expansion bombs whatever the parser's own limits are.
void XMLCALL onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  XML_StopParser(static_cast<ParseState*>(user)->parser, XML_FALSE);
}

}  // namespace

std::optional<Value> MenuLinkXMLParser::parse(std::string_view data) {
  if (data.size() > kMaxDocumentBytes) {
    log_.f("MenuLinkXMLParser: document of {} bytes refused", data.size());
    return std::nullopt;
  }
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                         &XML_ParserFree);
  if (!parser) return std::nullopt;
  ParseState state;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  if (XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), XML_TRUE) != XML_STATUS_OK) {
    log_.f("MenuLinkXMLParser: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
           XML_GetCurrentLineNumber(parser.get()));
    return std::nullopt;
  }
  state.result[kLink] = std::move(state.links);
  return std::move(state.result);
}

void MenuLinkXMLParser::setXMLWithData(std::string_view data) {
  auto result = parse(data);
  if (result && xmlDelegate) xmlDelegate->parserEndResultData(*result);
}

}  // namespace norva::shell
