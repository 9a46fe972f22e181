#include "shell/MenuLinkXMLParser.h"

#include "base/Strings.h"

#include <expat.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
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

// ---- the declared encoding ----

// The encoding a document names: a byte-order mark first, else the XML
// declaration's "encoding", else UTF-8 (the XML default).
std::string declaredEncoding(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) return "UTF-16";  // ICU reads the mark
  if (!data.starts_with("<?xml")) return "UTF-8";
  std::string_view decl = data.substr(0, data.find("?>"));
  auto at = decl.find("encoding");
  if (at == std::string_view::npos) return "UTF-8";
  at = decl.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string_view::npos || decl[at] != '=') return "UTF-8";
  at = decl.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos || (decl[at] != '"' && decl[at] != '\'')) return "UTF-8";
  auto end = decl.find(decl[at], at + 1);
  if (end == std::string_view::npos) return "UTF-8";
  return std::string(decl.substr(at + 1, end - at - 1));
}

// Labels whose documents are, in practice, written in a larger superset: a page
// declared "GB2312" routinely carries GBK characters, "EUC-KR" carries CP949's.
// Browsers read them the same way.
std::string converterName(const std::string& label) {
  const std::string lower = asciiLower(label);
  if (lower == "gb2312" || lower == "gbk" || lower == "x-gbk" || lower == "cp936" || lower == "gb_2312-80")
    return "GB18030";
  if (lower == "euc-kr" || lower == "ks_c_5601-1987" || lower == "cp949") return "windows-949";
  return label;
}

bool isUtf8Label(const std::string& label) {
  const std::string lower = asciiLower(label);
  return lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii";
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The document as UTF-8; none when the encoding is unknown or the bytes are not
// valid in it (nothing is guessed or replaced: a mangled URL is worse than none).
std::optional<std::string> documentAsUtf8(std::string_view data, Log& log) {
  const std::string label = declaredEncoding(data);
  if (isUtf8Label(label)) return std::string(data);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converterName(label).c_str(), &status));
  if (U_FAILURE(status) || !conv) {
    log.f("MenuLinkXMLParser: unknown encoding {}", label);
    return std::nullopt;
  }
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  const auto length = static_cast<int32_t>(data.size());
  // Preflight for the length, then convert; a stop on a bad sequence shows up as
  // a failure of one of the two calls.
  status = U_ZERO_ERROR;
  int32_t units = ucnv_toUChars(conv.get(), nullptr, 0, data.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
  std::u16string text(static_cast<size_t>(units) + 1, u'\0');
  if (U_SUCCESS(status))
    units = ucnv_toUChars(conv.get(), text.data(), static_cast<int32_t>(text.size()), data.data(), length, &status);
  int32_t bytes = 0;
  if (U_SUCCESS(status)) {
    u_strToUTF8(nullptr, 0, &bytes, text.data(), units, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
  }
  std::string out(static_cast<size_t>(bytes), '\0');
  if (U_SUCCESS(status)) u_strToUTF8(out.data(), bytes, &bytes, text.data(), units, &status);
  if (U_FAILURE(status)) {
    log.f("MenuLinkXMLParser: document is not valid {} ({})", label, u_errorName(status));
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<Value> MenuLinkXMLParser::parse(std::string_view raw) {
  if (raw.size() > kMaxDocumentBytes) {
    log_.f("MenuLinkXMLParser: document of {} bytes refused", raw.size());
    return std::nullopt;
  }
  // Converted here and parsed as UTF-8 (which overrides the declaration), so
  // every encoding ICU knows is read, not only the few expat has built in.
  auto utf8 = documentAsUtf8(raw, log_);
  if (!utf8) return std::nullopt;
  std::string_view data = *utf8;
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
