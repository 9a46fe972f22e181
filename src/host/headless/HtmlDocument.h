// HtmlDocument: what the headless engine reads from a page — its title, links,
// forms and the functions its inline scripts define — taken from the tree an
// HTML5 parser (gumbo) builds, so markup reads the way a browser reads it:
// entities decoded, nothing taken from comments or script text, odd quoting and
// broken nesting repaired by the standard's rules. The bytes are decoded first in
// the charset the server or the page declares (UTF-8 when neither does).
//
// Pages are hostile input. Parsing runs under a memory and a time budget; a page
// beyond them reads as empty with the reason in `unread()`, instead of stalling
// the loop or exhausting memory.
//
// A value; immutable once read. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva {

struct PageLink {
  std::string url;  // resolved against the page
  std::string text;
  std::string target;
};

struct PageForm {
  std::string action;  // resolved
  std::string method;  // "GET" or "POST"
  // What the form would send as it stands, in tree order.
  std::vector<std::pair<std::string, std::string>> fields;
};

struct HtmlReadLimits {
  std::size_t memoryBytes = 256u << 20;  // the parse tree and its working memory
  std::chrono::milliseconds time{3000};
};

class HtmlDocument {
 public:
  HtmlDocument() = default;  // a blank page

  // Reads a page fetched from `url`. `contentType` is the answer's Content-Type
  // header ("" when none): its charset wins over the page's own declaration
  // (text that is already decoded is read with "charset=utf-8").
  [[nodiscard]] static HtmlDocument read(std::string_view bytes, const std::string& url,
                                         std::string_view contentType = {}, const HtmlReadLimits& limits = {});

  const std::string& title() const { return title_; }
  const std::vector<PageLink>& links() const { return links_; }
  const std::vector<PageForm>& forms() const { return forms_; }
  // True when an inline script declares `function name(`.
  bool definesFunction(std::string_view name) const;
  // The charset the bytes were decoded from ("UTF-8", "GBK", ...).
  const std::string& charset() const { return charset_; }
  // Why the page could not be read; none when it was.
  const std::optional<std::string>& unread() const { return unread_; }

 private:
  static HtmlDocument parse(std::string_view utf8, const std::string& url, const HtmlReadLimits& limits);

  std::string title_;
  std::vector<PageLink> links_;
  std::vector<PageForm> forms_;
  std::vector<std::string> scripts_;
  std::string charset_ = "UTF-8";
  std::optional<std::string> unread_;
};

// The charset parameter of a Content-Type value ("text/html; charset=GBK" gives
// "GBK"); "" when there is none.
std::string charsetParameter(std::string_view contentType);

}  // namespace norva
