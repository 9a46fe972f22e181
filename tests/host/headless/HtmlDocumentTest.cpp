/*
 * Checks HtmlDocument::read, which parses bytes for a page URL, with an optional Content-Type and
 * optional limits. It exposes the title, links, forms, declared functions, charset, and a reason
 * in unread() when it gives up. Each table case is parsed against kPage, so relative URLs resolve
 * against that page. The expectations follow a browser's parse tree. Markup inside comments,
 * scripts, textareas and templates adds nothing, and the first title and the outer form win.
 */
#include "host/headless/HtmlDocument.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
// kPage has both a query and a fragment. An empty href or action resolves to the page without
// "#top". A relative "detail.norva" replaces the last path segment.
const std::string kPage = "http://m.norva.cn/shop/list.norva?c=1#top";

struct TitleCase {
  const char* html;
  const char* title;
};

TEST(HtmlDocument, TitlesReadAsABrowserShowsThem) {
  // Character references are decoded, and whitespace is collapsed and trimmed, but &nbsp; is kept.
  // &#0; and &#x110000; become U+FFFD. An unknown named reference stays as written, while &copy
  // without a semicolon is still decoded. A title inside svg is skipped. An unclosed title reads
  // to the end of the input.
  const TitleCase cases[] = {
      {"<title>&#x4E2D;&#20013; &copy; 2024 &amp; more</title>", "中中 © 2024 & more"},
      {"<title>首页 &amp; more</title>", "首页 & more"},
      {"<title>  a \n\t b  </title>", "a b"},
      {"<title>a&nbsp;b</title>", "a\u00A0b"},
      {"<title>&copy 2024 &unknown; &#0; &#x110000;</title>", "© 2024 &unknown; \uFFFD \uFFFD"},
      {"<title><b>x</b></title>", "<b>x</b>"},  // a title holds text only
      {"<TITLE>Upper</TITLE>", "Upper"},
      {"<svg><title>icon</title></svg><title>Page</title>", "Page"},
      {"<!-- <title>Commented</title> --><title>Real</title>", "Real"},
      {"<title>First</title><title>Second</title>", "First"},
      {"<title>unclosed", "unclosed"},
      {"<p>no title</p>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    auto doc = HtmlDocument::read(c.html, kPage);
    EXPECT_EQ(doc.title(), c.title);
    EXPECT_FALSE(doc.unread());
  }
}

struct LinkCase {
  const char* html;
  std::vector<PageLink> links;
};

TEST(HtmlDocument, LinksComeFromTheTreeOnly) {
  // In href, &amp; decodes but "&copy=3" stays literal. Whitespace at the ends of an href is
  // dropped and the newline inside is removed. Link text is the collapsed descendant text, leaving
  // out script and style. A base tag changes both resolution and the default target, but a
  // javascript: base is ignored. An unclosed <a> is closed by the next one.
  const LinkCase cases[] = {
      {"<!-- <a href='/hidden'>x</a> --><a href='/shown'>y</a>", {{"http://m.norva.cn/shown", "y", ""}}},
      {"<script>var s = '<a href=\"/js\">x</a>';</script><a href=/real>r</a>", {{"http://m.norva.cn/real", "r", ""}}},
      {"<script>document.write('</a><a href=/w>')</script>", {}},
      {"<a title=\"a>b\" href=\"/gt\">t</a>", {{"http://m.norva.cn/gt", "t", ""}}},
      {"<a href=\"/s?a=1&amp;b=2&copy=3\">q</a>", {{"http://m.norva.cn/s?a=1&b=2&copy=3", "q", ""}}},
      {"<A HREF=\"talk://https//h/p\">talk</A>", {{"talk://https//h/p", "talk", ""}}},
      {"<a href=\"  /sp\n ace \">ws</a>", {{"http://m.norva.cn/sp ace", "ws", ""}}},
      {"<a href=/c target=_blank>blank</a>", {{"http://m.norva.cn/c", "blank", "_blank"}}},
      {"<a href=\"\">self</a>", {{"http://m.norva.cn/shop/list.norva?c=1", "self", ""}}},
      {"<a href=detail.norva>rel</a><a name=anchor>no href</a>", {{"http://m.norva.cn/shop/detail.norva", "rel", ""}}},
      {"<a href=/n><span>Hello</span>\n <b>world</b><script>x()</script><style>a{}</style></a>",
       {{"http://m.norva.cn/n", "Hello world", ""}}},
      {"<textarea><a href=/no>x</a></textarea><template><a href=/tpl>t</a></template>", {}},
      {"<base href=\"http://other.cn/dir/\" target=_blank><a href=x>x</a><a href=/y target=_self>y</a>",
       {{"http://other.cn/dir/x", "x", "_blank"}, {"http://other.cn/y", "y", "_self"}}},
      {"<base href=\"javascript:alert(1)\"><a href=x>x</a>", {{"http://m.norva.cn/shop/x", "x", ""}}},
      {"<a href=/1>one<a href=/2>two</a>", {{"http://m.norva.cn/1", "one", ""}, {"http://m.norva.cn/2", "two", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    auto doc = HtmlDocument::read(c.html, kPage);
    ASSERT_EQ(doc.links().size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(doc.links()[i].url, c.links[i].url);
      EXPECT_EQ(doc.links()[i].text, c.links[i].text);
      EXPECT_EQ(doc.links()[i].target, c.links[i].target);
    }
  }
}

struct FormCase {
  const char* html;
  std::vector<PageForm> forms;
};

TEST(HtmlDocument, FormsSendWhatABrowserWouldSend) {
  // Submit, reset, image and button inputs send nothing. An unchecked box is omitted, and a
  // checked box with no value sends "on". A single select sends its last selected option, or its
  // first option if none is selected. A multiple select sends only selected options that are not
  // disabled. Options inside a disabled optgroup are skipped. A textarea drops its leading
  // newline. Disabled or unnamed controls are skipped. The form attribute attaches controls from
  // before and after the form, and a nested form is ignored.
  const FormCase cases[] = {
      {"<form method=post action='/member/login'><input name=id value=u1><input type=submit name=go></form>",
       {{"http://m.norva.cn/member/login", "POST", {{"id", "u1"}}}}},
      {"<form method=\"post\" action=\"/login\"><label>用户名<input type=\"text\" name=\"userId\"></label>"
       "<input type=\"password\" name=\"password\"><input type=\"checkbox\" name=\"autoLogin\" value=\"Y\" checked>"
       "<button class=\"button\">登录</button></form>",
       {{"http://m.norva.cn/login", "POST", {{"userId", ""}, {"password", ""}, {"autoLogin", "Y"}}}}},
      {"<form><input type=checkbox name=a><input type=checkbox name=b checked><input type=radio name=r value=1>"
       "<input type=radio name=r value=2 checked><input type=reset name=x><input type=image name=i>"
       "<input type=button name=j><INPUT TYPE=HIDDEN NAME=h VALUE=\"&lt;x&gt;\"></form>",
       {{"http://m.norva.cn/shop/list.norva?c=1", "GET", {{"b", "on"}, {"r", "2"}, {"h", "<x>"}}}}},
      {"<form action=/s METHOD=POST><select name=one><option>First</option><option value=2>Two</option></select>"
       "<select name=pick><option>a</option><option selected value=b>B</option><option selected>c</option></select>"
       "<select name=many multiple><option selected>x</option><option>y</option><option selected disabled>z</option>"
       "</select><select name=none multiple><option>q</option></select>"
       "<select name=grouped><optgroup disabled><option>g1</option></optgroup><option>  g  2 </option></select>"
       "<textarea name=t>\nline one\nline two</textarea></form>",
       {{"http://m.norva.cn/s",
         "POST",
         {{"one", "First"}, {"pick", "c"}, {"many", "x"}, {"grouped", "g 2"}, {"t", "line one\nline two"}}}}},
      {"<form action=/d><input name=off value=1 disabled><fieldset disabled><input name=f value=2></fieldset>"
       "<input name=on value=3><input value=noname><input name=\"\" value=empty></form>",
       {{"http://m.norva.cn/d", "GET", {{"on", "3"}}}}},
      {"<form action=/c><!-- <input name=hidden value=1> --><input name=v value=\"a>b\">"
       "<script>'<input name=s value=1>'</script></form>",
       {{"http://m.norva.cn/c", "GET", {{"v", "a>b"}}}}},
      // A form inside a table is closed by the parser at once; its controls follow it.
      {"<table><form action=/t><tr><td><input name=q value=1></td></tr></form></table><input name=out value=2>",
       {{"http://m.norva.cn/t", "GET", {{"q", "1"}}}}},
      {"<input form=f name=before value=0><form id=f action=/f><input name=in value=1></form>"
       "<input form=f name=after value=2><input form=nope name=lost value=3>",
       {{"http://m.norva.cn/f", "GET", {{"before", "0"}, {"in", "1"}, {"after", "2"}}}}},
      {"<form action=/a><form action=/nested><input name=x value=1></form>",
       {{"http://m.norva.cn/a", "GET", {{"x", "1"}}}}},
      {"<base href=http://other.cn/b/><form action=go></form><form action=\"\"></form>",
       {{"http://other.cn/b/go", "GET", {}}, {"http://m.norva.cn/shop/list.norva?c=1", "GET", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    auto doc = HtmlDocument::read(c.html, kPage);
    ASSERT_EQ(doc.forms().size(), c.forms.size());
    for (size_t i = 0; i < c.forms.size(); ++i) {
      EXPECT_EQ(doc.forms()[i].action, c.forms[i].action);
      EXPECT_EQ(doc.forms()[i].method, c.forms[i].method);
      EXPECT_EQ(doc.forms()[i].fields, c.forms[i].fields);
    }
  }
}

// Only declarations inside inline scripts count, so a script with src, a function expression or a
// prefix of a declared name does not. Plain, async and generator declarations all count.
TEST(HtmlDocument, ScriptsDefineOnlyWhatTheyDeclare) {
  auto doc = HtmlDocument::read(
      "<!-- function commented() {} --><p>function text() {}</p>"
      "<script>function refreshTalk(){} async function\n awayTalk () {} function* gen() {}"
      " function refreshTalkLater() {} var f = function () {};</script>"
      "<script src=/x.js>function fromSrc() {}</script>",
      kPage);
  for (const char* name : {"refreshTalk", "awayTalk", "gen", "refreshTalkLater"}) EXPECT_TRUE(doc.definesFunction(name)) << name;
  for (const char* name : {"commented", "text", "fromSrc", "refresh", "f", "", "a.b", "1x"})
    EXPECT_FALSE(doc.definesFunction(name)) << name;
}

struct CharsetCase {
  const char* what;
  std::string bytes;
  const char* contentType;
  const char* charset;
  const char* title;
};

// Writes the low byte first for each code unit, so a character outside the BMP would come out as
// its two surrogate units.
std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(HtmlDocument, BytesAreReadInTheDeclaredCharset) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  // A BOM beats the header, and the header beats a meta tag. An unknown header label falls back to
  // the meta tag. A meta tag asking for UTF-16 is read as UTF-8, and the gb2312 label reports as
  // "GBK". In broken UTF-8, each byte of a bad sequence becomes one U+FFFD: two for the first
  // sequence, three for the second.
  const CharsetCase cases[] = {
      {"meta charset", "<meta charset=\"gb2312\"><title>" + gbk + "</title>", "", "GBK", "中文"},
      {"meta http-equiv", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=GBK\"><title>" + gbk + "</title>",
       "text/html", "GBK", "中文"},
      {"header", "<title>" + gbk + "</title>", "text/html; charset=\"gbk\"", "GBK", "中文"},
      {"header beats meta", "<meta charset=gbk><title>中文</title>", "text/html;charset=UTF-8", "UTF-8", "中文"},
      {"unknown header label", "<meta charset=gbk><title>" + gbk + "</title>", "text/html; charset=nonsense", "GBK", "中文"},
      {"meta asks for UTF-16", "<meta charset=utf-16><title>中文</title>", "", "UTF-8", "中文"},
      {"BOM", "\xEF\xBB\xBF<title>中文</title>", "text/html; charset=gbk", "UTF-8", "中文"},
      {"UTF-16LE BOM", utf16le(u"\uFEFF<title>中文</title>"), "text/html; charset=gbk", "UTF-16LE", "中文"},
      {"no declaration", "<title>中文</title>", "", "UTF-8", "中文"},
      {"broken UTF-8", "<title>a\xC0\xAF" "b\xED\xA0\x80" "c</title>", "", "UTF-8", "a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFDc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = HtmlDocument::read(c.bytes, kPage, c.contentType);
    EXPECT_EQ(doc.charset(), c.charset);
    EXPECT_EQ(doc.title(), c.title);
  }
}

TEST(HtmlDocument, HostileMarkupReadsNeutrallyWithinItsBudget) {
  // sizeof - 1 keeps the embedded NULs and drops only the terminator.
  static const char kNuls[] = "<title>a\0b</title>\0<a href=\"/\0\">";
  auto repeat = [](std::string_view unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  // Broken, odd or deep markup: read without a fault (with room enough for a slow,
  // instrumented build; the budget is not what this part is about).
  const HtmlReadLimits roomy{1u << 30, std::chrono::seconds(60)};
  for (std::string html : {std::string(), std::string("<a"), std::string("<a href"), std::string("<a href='x'>no end"),
                           std::string("<form action=/f><input name=a"), std::string("&amp"), std::string("<<<>>>"),
                           std::string(10000, '<'), std::string(kNuls, sizeof kNuls - 1),
                           repeat("<table><tr><td>", 100000),  // 400,000 deep: freed without walking it
                           repeat("<svg>", 200000) + "<a href=/deep>d</a>"}) {
    auto doc = HtmlDocument::read(html, kPage, "", roomy);
    EXPECT_FALSE(doc.unread()) << html.substr(0, 40);
  }
  EXPECT_EQ(HtmlDocument::read(repeat("<svg>", 200000) + "<a href=/deep>d</a>", kPage, "", roomy).links().size(), 0u)
      << "an <a> inside <svg> is no HTML link";

  // Markup whose parse grows quadratically: given up at the budget, read as blank.
  HtmlReadLimits tight{1u << 30, std::chrono::milliseconds(200)};
  for (std::string html : {repeat("<div>", 400000), repeat("<q>", 40000) + repeat("</r>", 40000)}) {
    auto doc = HtmlDocument::read("<title>t</title><a href=/x>x</a>" + html, kPage, "", tight);
    ASSERT_TRUE(doc.unread());
    EXPECT_EQ(*doc.unread(), "the page took too long to parse");
    EXPECT_EQ(doc.title(), "");
    EXPECT_TRUE(doc.links().empty());
  }
  auto big = HtmlDocument::read(repeat("<a href=/x>x</a>", 100000), kPage, "", {1u << 20, std::chrono::seconds(60)});
  ASSERT_TRUE(big.unread());
  EXPECT_EQ(*big.unread(), "the page needs too much memory to parse");
}

// The parameter name matches without regard to case, and spaces around "=" are allowed. Quotes are
// stripped, and an unterminated quote yields an empty charset. "charsetx" does not match, so the
// later charset=big5 does.
TEST(HtmlDocument, CharsetParameterIsFoundAsBrowsersFindIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/html; charset=GBK", "GBK"},       {"text/html;charset=\"utf-8\"", "utf-8"},
      {"text/html; CHARSET = gb2312 ; x=y", "gb2312"}, {"text/html", ""},
      {"text/html; charset=", ""},             {"text/html; charset=\"unterminated", ""},
      {"text/html; charsetx; charset=big5", "big5"},
  };
  for (const auto& [value, charset] : cases) EXPECT_EQ(charsetParameter(value), charset) << value;
}

}  // namespace
}  // namespace norva
