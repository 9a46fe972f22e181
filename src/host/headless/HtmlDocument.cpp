#include "host/headless/HtmlDocument.h"

#include "base/Numbers.h"
#include "base/Strings.h"
#include "base/Url.h"

#include <gumbo.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <map>
#include <memory>

namespace norva {
namespace {

// ---- parsing under a budget ----

// Every block gumbo allocates goes through here: the live bytes are counted, and a
// parse that outgrows its memory or time is abandoned by jumping back out of the
// parser (plain C frames only, nothing to unwind). The blocks are linked so the
// whole tree is freed at once without walking it, so a deep tree cannot exhaust
// the stack on the way out either.
class ParseBudget {
 public:
  ParseBudget(std::size_t memoryBytes, std::chrono::milliseconds time)
      : limit_(memoryBytes), deadline_(std::chrono::steady_clock::now() + time) {}
  ~ParseBudget() {
    while (head_) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;

  static void* allocate(void* self, std::size_t size) { return static_cast<ParseBudget*>(self)->take(size); }
  static void release(void* self, void* p) { static_cast<ParseBudget*>(self)->give(p); }

  std::jmp_buf escape;
  const char* exceeded = nullptr;

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
    std::size_t size;
  };

  void* take(std::size_t size) {
    // The clock is read every few blocks: each token allocates, so a parse that
    // turns quadratic still comes back here often.
    if ((++calls_ & 15) == 0 && std::chrono::steady_clock::now() > deadline_) leave("took too long to parse");
    if (size > limit_ - live_) leave("needs too much memory to parse");
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) leave("needs too much memory to parse");
    b->prev = nullptr;
    b->next = head_;
    b->size = size;
    if (head_) head_->prev = b;
    head_ = b;
    live_ += size;
    return b + 1;
  }

  void give(void* p) {
    if (!p) return;
    Block* b = static_cast<Block*>(p) - 1;
    if (b->prev) b->prev->next = b->next;
    else head_ = b->next;
    if (b->next) b->next->prev = b->prev;
    live_ -= b->size;
    std::free(b);
  }

  [[noreturn]] void leave(const char* why) {
    exceeded = why;
    std::longjmp(escape, 1);
  }

  std::size_t limit_;
  std::size_t live_ = 0;
  std::uint64_t calls_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  Block* head_ = nullptr;
};

// Only trivially destructible locals here: the budget may jump back into this frame.
GumboOutput* parseWithin(ParseBudget& budget, const char* text, std::size_t size) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseBudget::allocate;
  options.deallocator = &ParseBudget::release;
  options.userdata = &budget;
  // Every recorded parse error copies the stack of open elements: unlimited, that
  // is quadratic memory on broken nesting. The reading needs no error list.
  options.max_errors = 0;
  if (setjmp(budget.escape) != 0) return nullptr;
  return gumbo_parse_with_options(&options, text, size);
}

// ---- small text helpers ----

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Strips and collapses ASCII whitespace, as a browser does for titles and labels.
std::string collapseSpace(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (isAsciiSpace(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

// A URL as written in an attribute, cleaned the way URL parsers clean it: leading
// and trailing spaces and controls go, tabs and line breaks inside are dropped.
std::string cleanUrl(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

bool isIdentifierChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// ---- charsets ----

// The converter for a charset label, with the web's meanings of the labels Chinese
// and Korean pages use ("gb2312" is read as GBK, as every browser does). ""
// stands for UTF-8. Labels from inside the page cannot ask for UTF-16: the page
// was already read as bytes of an ASCII-compatible charset to find the label.
std::optional<std::string> converterFor(std::string_view label, bool fromPage) {
  std::string l = asciiLower(collapseSpace(label));
  if (l.empty()) return std::nullopt;
  static constexpr std::string_view kUtf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                               "x-unicode20utf8"};
  static constexpr std::string_view kGbk[] = {"gb2312", "gbk", "x-gbk", "chinese", "csgb2312", "csiso58gb231280",
                                              "gb_2312", "gb_2312-80", "iso-ir-58"};
  static constexpr std::string_view kKorean[] = {"euc-kr", "cseuckr", "csksc56011987", "iso-ir-149", "korean",
                                                 "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"};
  static constexpr std::string_view kLatin[] = {"iso-8859-1", "latin1", "l1", "us-ascii", "ascii", "windows-1252",
                                                "cp1252", "cp819", "iso8859-1", "iso_8859-1", "x-cp1252"};
  auto in = [&](const auto& labels) { return std::find(std::begin(labels), std::end(labels), l) != std::end(labels); };
  if (in(kUtf8)) return "";
  if (in(kGbk)) return "GBK";
  if (in(kKorean)) return "windows-949";
  if (in(kLatin)) return "windows-1252";
  if (l == "gb18030") return "GB18030";
  if (l == "big5" || l == "big5-hkscs" || l == "cn-big5" || l == "csbig5" || l == "x-x-big5") return "Big5-HKSCS";
  if (startsWith(l, "utf-16") || l == "unicodefffe" || l == "csunicode" || l == "ucs-2" || l == "unicode") {
    if (fromPage) return "";
    return l == "utf-16be" || l == "unicodefffe" ? "UTF-16BE" : "UTF-16LE";
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* c = ucnv_open(l.c_str(), &status);
  if (U_FAILURE(status) || !c) return std::nullopt;
  ucnv_close(c);
  return l;
}

// Bytes in `charset` as UTF-8; malformed sequences become U+FFFD.
std::optional<std::string> toUtf8(std::string_view bytes, const std::string& charset) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> c(ucnv_open(charset.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || !c) return std::nullopt;
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), c.get(), status);
  if (U_FAILURE(status) || text.isBogus()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

const GumboAttribute* attribute(const GumboNode* n, const char* name) {
  return gumbo_get_attribute(&n->v.element.attributes, name);
}

std::optional<std::string> attributeValue(const GumboNode* n, const char* name) {
  const GumboAttribute* a = attribute(n, name);
  return a ? std::optional<std::string>(a->value) : std::nullopt;
}

bool isHtml(const GumboNode* n, GumboTag tag) {
  return (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) && n->v.element.tag == tag &&
         n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// Charset declared by a <meta> in the first 1024 bytes, as browsers pre-scan for it.
std::optional<std::string> declaredInPage(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 1024);
  ParseBudget budget(4u << 20, std::chrono::milliseconds(500));
  GumboOutput* out = parseWithin(budget, head.data(), head.size());
  if (!out) return std::nullopt;
  std::vector<const GumboNode*> todo{out->document};
  while (!todo.empty()) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) continue;
    const GumboVector& children = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    if (isHtml(n, GUMBO_TAG_META)) {
      if (auto cs = attributeValue(n, "charset")) return *cs;
      auto equiv = attributeValue(n, "http-equiv");
      auto content = attributeValue(n, "content");
      if (equiv && content && asciiLower(collapseSpace(*equiv)) == "content-type") {
        std::string cs = charsetParameter(*content);
        if (!cs.empty()) return cs;
      }
    }
    for (unsigned i = children.length; i-- > 0;) todo.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  return std::nullopt;
}

// ---- reading the tree ----

// The text below `root` as a browser shows it: script, style and template
// contents are not text.
std::string textContent(const GumboNode* root) {
  std::string out;
  std::vector<const GumboNode*> todo{root};
  while (!todo.empty()) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += n->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
        if (n != root && (isHtml(n, GUMBO_TAG_SCRIPT) || isHtml(n, GUMBO_TAG_STYLE))) break;
        for (unsigned i = n->v.element.children.length; i-- > 0;)
          todo.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
        break;
      default:
        break;
    }
  }
  return out;
}

// Values a <select> sends: its selected options that are not disabled.
std::vector<std::string> selectedValues(const GumboNode* select) {
  struct Option {
    std::string value;
    bool selected;
    bool disabled;
  };
  std::vector<Option> options;
  auto add = [&](const GumboNode* option, bool groupDisabled) {
    options.push_back({attributeValue(option, "value").value_or(collapseSpace(textContent(option))),
                       attribute(option, "selected") != nullptr,
                       groupDisabled || attribute(option, "disabled") != nullptr});
  };
  const GumboVector& children = select->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (isHtml(child, GUMBO_TAG_OPTION)) {
      add(child, false);
    } else if (isHtml(child, GUMBO_TAG_OPTGROUP)) {
      bool disabled = attribute(child, "disabled") != nullptr;
      const GumboVector& grouped = child->v.element.children;
      for (unsigned k = 0; k < grouped.length; ++k) {
        auto* option = static_cast<const GumboNode*>(grouped.data[k]);
        if (isHtml(option, GUMBO_TAG_OPTION)) add(option, disabled);
      }
    }
  }
  std::vector<std::string> out;
  if (attribute(select, "multiple")) {
    for (const auto& o : options)
      if (o.selected && !o.disabled) out.push_back(o.value);
    return out;
  }
  // A single choice: the last option marked selected, else (a drop-down) the first
  // one that can be chosen.
  const Option* chosen = nullptr;
  for (const auto& o : options)
    if (o.selected) chosen = &o;
  auto size = attributeValue(select, "size");
  bool dropDown = !size || leadingInteger(*size) <= 1;
  if (!chosen && dropDown)
    for (const auto& o : options)
      if (!o.disabled) {
        chosen = &o;
        break;
      }
  if (chosen && !chosen->disabled) out.push_back(chosen->value);
  return out;
}

// What one form control sends, by the rules of form submission: buttons send
// only when they submit (never here), unchecked boxes send nothing, a file
// input without a file sends its name with no value.
std::vector<std::string> controlValues(const GumboNode* n) {
  if (isHtml(n, GUMBO_TAG_SELECT)) return selectedValues(n);
  if (isHtml(n, GUMBO_TAG_TEXTAREA)) return {textContent(n)};
  std::string type = asciiLower(attributeValue(n, "type").value_or("text"));
  if (type == "submit" || type == "image" || type == "reset" || type == "button") return {};
  if (type == "checkbox" || type == "radio") {
    if (!attribute(n, "checked")) return {};
    return {attributeValue(n, "value").value_or("on")};
  }
  if (type == "file") return {""};
  return {attributeValue(n, "value").value_or("")};
}

struct Reading {
  std::optional<std::string> baseHref, baseTarget, title;
  struct RawLink {
    std::string href, text;
    std::optional<std::string> target;
  };
  std::vector<RawLink> links;
  struct RawForm {
    std::optional<std::string> action;
    std::string method;
  };
  std::vector<RawForm> forms;
  struct Control {
    std::optional<size_t> form;          // owner by position in the tree
    std::optional<std::string> formId;   // owner named by a form="" attribute
    std::vector<std::pair<std::string, std::string>> fields;
  };
  std::vector<Control> controls;
  std::map<std::string, std::optional<size_t>> ids;  // first element of each id: the form it is, if any
  std::vector<std::string> scripts;
};

bool isTablePart(const GumboNode* n) {
  return isHtml(n, GUMBO_TAG_TABLE) || isHtml(n, GUMBO_TAG_TBODY) || isHtml(n, GUMBO_TAG_THEAD) ||
         isHtml(n, GUMBO_TAG_TFOOT) || isHtml(n, GUMBO_TAG_TR);
}

Reading walk(const GumboNode* document) {
  Reading r;
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> path{{document, 0}};
  std::vector<size_t> formAncestors;
  int disabledFieldsets = 0;
  // A form opened inside a table is closed again at once by the parser, yet the
  // controls that follow it in that table still belong to it (the parser's form
  // pointer): remember it with the table it sits in.
  struct TableForm {
    size_t form;
    size_t tableDepth;
    const GumboNode* table;
  };
  std::optional<TableForm> tableForm;

  auto enter = [&](const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return;
    if (auto id = attributeValue(n, "id"))
      r.ids.emplace(*id, isHtml(n, GUMBO_TAG_FORM) ? std::optional<size_t>(r.forms.size()) : std::nullopt);
    switch (n->v.element.tag) {
      case GUMBO_TAG_BASE:
        if (!r.baseHref) r.baseHref = attributeValue(n, "href");
        if (!r.baseTarget) r.baseTarget = attributeValue(n, "target");
        break;
      case GUMBO_TAG_TITLE:
        if (!r.title) r.title = collapseSpace(textContent(n));
        break;
      case GUMBO_TAG_A:
        if (auto href = attributeValue(n, "href"))
          r.links.push_back({*href, collapseSpace(textContent(n)), attributeValue(n, "target")});
        break;
      case GUMBO_TAG_SCRIPT:
        if (!attribute(n, "src")) r.scripts.push_back(textContent(n));
        break;
      case GUMBO_TAG_FORM: {
        std::string method = asciiLower(attributeValue(n, "method").value_or("get"));
        r.forms.push_back({attributeValue(n, "action"), method == "post" ? "POST" : "GET"});
        formAncestors.push_back(r.forms.size() - 1);
        tableForm.reset();
        if (n->parent && isTablePart(n->parent)) {
          for (size_t d = path.size(); d-- > 0;)
            if (isHtml(path[d].node, GUMBO_TAG_TABLE)) {
              tableForm = TableForm{r.forms.size() - 1, d, path[d].node};
              break;
            }
        }
        break;
      }
      case GUMBO_TAG_FIELDSET:
        if (attribute(n, "disabled")) ++disabledFieldsets;
        break;
      case GUMBO_TAG_INPUT:
      case GUMBO_TAG_SELECT:
      case GUMBO_TAG_TEXTAREA: {
        auto name = attributeValue(n, "name");
        if (!name || name->empty() || attribute(n, "disabled") || disabledFieldsets > 0) break;
        Reading::Control c;
        if (auto owner = attributeValue(n, "form")) c.formId = *owner;
        else if (!formAncestors.empty()) c.form = formAncestors.back();
        else if (tableForm && tableForm->tableDepth < path.size() && path[tableForm->tableDepth].node == tableForm->table)
          c.form = tableForm->form;
        for (auto& v : controlValues(n)) c.fields.emplace_back(*name, std::move(v));
        if (!c.fields.empty() && (c.form || c.formId)) r.controls.push_back(std::move(c));
        break;
      }
      default:
        break;
    }
  };
  auto leave = [&](const GumboNode* n) {
    if (isHtml(n, GUMBO_TAG_FORM) && n->type == GUMBO_NODE_ELEMENT) formAncestors.pop_back();
    if (isHtml(n, GUMBO_TAG_FIELDSET) && n->type == GUMBO_NODE_ELEMENT && attribute(n, "disabled")) --disabledFieldsets;
  };

  // Iterative, so a page nested a million deep cannot exhaust the stack.
  while (!path.empty()) {
    Frame& f = path.back();
    const GumboVector* children = f.node->type == GUMBO_NODE_DOCUMENT  ? &f.node->v.document.children
                                  : f.node->type == GUMBO_NODE_ELEMENT ? &f.node->v.element.children
                                                                       : nullptr;  // template contents are no part of the page
    if (!children || f.next >= children->length) {
      leave(f.node);
      path.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(children->data[f.next++]);
    if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;
    enter(child);
    path.push_back({child, 0});
  }
  return r;
}

}  // namespace

std::string charsetParameter(std::string_view contentType) {
  // The web's lenient extraction: the first "charset", optional spaces, "=", then a
  // quoted or bare value.
  std::string lower = asciiLower(contentType);
  for (size_t at = lower.find("charset"); at != std::string::npos; at = lower.find("charset", at + 1)) {
    size_t i = at + 7;
    while (i < lower.size() && isAsciiSpace(lower[i])) ++i;
    if (i >= lower.size() || lower[i] != '=') continue;
    ++i;
    while (i < lower.size() && isAsciiSpace(lower[i])) ++i;
    if (i >= lower.size()) return "";
    if (lower[i] == '"' || lower[i] == '\'') {
      char q = lower[i++];
      size_t end = lower.find(q, i);
      if (end == std::string::npos) return "";
      return std::string(contentType.substr(i, end - i));
    }
    size_t end = i;
    while (end < lower.size() && !isAsciiSpace(lower[end]) && lower[end] != ';') ++end;
    return std::string(contentType.substr(i, end - i));
  }
  return "";
}

HtmlDocument HtmlDocument::read(std::string_view bytes, const std::string& url, std::string_view contentType,
                                const HtmlReadLimits& limits) {
  // A byte-order mark decides; then the server's word; then the page's own.
  std::string charset;
  if (startsWith(bytes, "\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (startsWith(bytes, "\xFE\xFF")) {
    charset = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (startsWith(bytes, "\xFF\xFE")) {
    charset = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (auto fromHeader = converterFor(charsetParameter(contentType), false)) {
    charset = *fromHeader;
  } else if (auto label = declaredInPage(bytes)) {
    charset = converterFor(*label, true).value_or("");
  }
  if (charset.empty()) return parse(bytes, url, limits);
  auto text = toUtf8(bytes, charset);
  HtmlDocument doc = text ? parse(*text, url, limits) : parse(bytes, url, limits);
  if (text) doc.charset_ = charset;
  return doc;
}

HtmlDocument HtmlDocument::parse(std::string_view utf8, const std::string& url, const HtmlReadLimits& limits) {
  HtmlDocument doc;
  ParseBudget budget(limits.memoryBytes, limits.time);
  GumboOutput* out = parseWithin(budget, utf8.empty() ? "" : utf8.data(), utf8.size());
  if (!out) {
    doc.unread_ = std::string("the page ") + (budget.exceeded ? budget.exceeded : "could not be parsed");
    return doc;
  }
  Reading r = walk(out->document);

  doc.title_ = r.title.value_or("");
  doc.scripts_ = std::move(r.scripts);
  std::string base = url;
  if (r.baseHref) {
    std::string resolved = resolveUrl(url, cleanUrl(*r.baseHref));
    auto u = Url::parse(resolved);
    // Only a web address can be a base; anything else leaves the page's own.
    if (u && u->host && (asciiLower(u->scheme) == "http" || asciiLower(u->scheme) == "https")) base = resolved;
  }
  for (auto& l : r.links)
    doc.links_.push_back({resolveUrl(base, cleanUrl(l.href)), std::move(l.text), l.target.value_or(r.baseTarget.value_or(""))});
  for (auto& f : r.forms) {
    std::string action = f.action ? cleanUrl(*f.action) : "";
    doc.forms_.push_back({action.empty() ? resolveUrl(url, "") : resolveUrl(base, action), f.method, {}});
  }
  for (auto& c : r.controls) {
    std::optional<size_t> owner = c.form;
    if (c.formId) {
      auto it = r.ids.find(*c.formId);
      owner = it == r.ids.end() ? std::nullopt : it->second;
    }
    if (!owner) continue;
    auto& fields = doc.forms_[*owner].fields;
    for (auto& field : c.fields) fields.push_back(std::move(field));
  }
  return doc;
}

bool HtmlDocument::definesFunction(std::string_view name) const {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) ||
      !std::all_of(name.begin(), name.end(), isIdentifierChar))
    return false;
  for (const auto& s : scripts_) {
    for (size_t at = s.find("function"); at != std::string::npos; at = s.find("function", at + 1)) {
      if (at > 0 && isIdentifierChar(s[at - 1])) continue;
      size_t i = at + 8;
      size_t gap = i;
      while (i < s.size() && (isAsciiSpace(s[i]) || s[i] == '*')) ++i;
      if (i == gap || s.compare(i, name.size(), name) != 0) continue;
      size_t end = i + name.size();
      if (end < s.size() && isIdentifierChar(s[end])) continue;
      return true;
    }
  }
  return false;
}

}  // namespace norva
