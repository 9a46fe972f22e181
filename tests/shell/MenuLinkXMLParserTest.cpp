/*
 * Checks MenuLinkXMLParser, which turns a menu-link XML document into a Value. In that Value,
 * Version holds text and Link holds one map per Link element, in document order. parse returns the
 * Value or nothing, while setXMLWithData instead reports a finished result to xmlDelegate; the
 * tests confirm that bad input gives no report. The third test feeds byte strings in many declared
 * encodings and expects UTF-8 text back, or no result when the bytes or the encoding cannot be
 * read. Each test builds its own parser around a RecordingLog.
 */
#include "shell/MenuLinkXMLParser.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

TEST(MenuLinkXMLParser, ReadsVersionAndLinksInOrder) {
  test::RecordingLog log;
  MenuLinkXMLParser parser(log);
  // The three Link elements cover entity references, an extra child field, and a CDATA section
  // holding characters that would otherwise be markup. The Other element is not a Link and is
  // expected to be dropped.
  auto result = parser.parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<MenuLinks>
  <Version>3</Version>
  <Link><Name>StartIndex</Name><Url>http://m.norva.cn/viewMain.norva?a=1&amp;b=2</Url></Link>
  <Link><Name>Home</Name><Url>http://m.norva.cn/1</Url><Icon>x.png</Icon></Link>
  <Link><Name>Home</Name><Url><![CDATA[http://m.norva.cn/2?x=<y>]]></Url></Link>
  <Other><Name>ignored</Name></Other>
</MenuLinks>)");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["Version"], "3");
  auto& links = (*result)["Link"];
  // Two links share the Name Home, yet all three stay separate entries, so links are kept as a
  // list in order rather than keyed by name.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0]["Url"], "http://m.norva.cn/viewMain.norva?a=1&b=2");  // pieces joined
  EXPECT_EQ(links[1]["Icon"], "x.png");
  EXPECT_EQ(links[2]["Url"], "http://m.norva.cn/2?x=<y>");
  EXPECT_EQ(links[0].size(), 2u);  // whitespace between elements is not a field
}

TEST(MenuLinkXMLParser, BadDocumentsGiveNoResultAndNoCallback) {
  struct Delegate : MenuLinkXMLParserDelegate {
    int calls = 0;
    void parserEndResultData(const Value&) override { ++calls; }
  } delegate;
  test::RecordingLog log;
  MenuLinkXMLParser parser(log);
  parser.xmlDelegate = &delegate;
  // Each entry fails in a different way: empty input, an unclosed element, mismatched tags, no
  // markup at all, and two megabytes of spaces with no root element.
  const std::string bad[] = {"", "<a>", "<Link><Name>x</Link>", "not xml", "<a></b>", std::string(2 << 20, ' '),
                             // entity expansion bombs are refused by expat's amplification limits
                             "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                             "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                             "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><l><Version>&g;</Version></l>"};
  // setXMLWithData returns nothing to check, so the delegate's call count is the only sign of
  // whether a document was accepted.
  for (const auto& doc : bad) parser.setXMLWithData(doc);
  EXPECT_EQ(delegate.calls, 0);
  parser.setXMLWithData("<m/>");  // empty but well-formed: no links
  EXPECT_EQ(delegate.calls, 1);
}

// A document is read in the encoding it declares. Byte strings are split where a
// hex escape would otherwise swallow the next character.
TEST(MenuLinkXMLParser, ReadsTheEncodingTheDocumentDeclares) {
  struct Case {
    const char* label;
    std::string doc;
    std::optional<std::string> name;  // the link's name as UTF-8; none = refused
  };
  auto doc = [](const std::string& decl, const std::string& name) {
    return decl + "<m><Link><Name>" + name + "</Name><Url>http://m.norva.cn/?q=" + name + "</Url></Link></m>";
  };
  auto declared = [](const char* encoding) { return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>"; };
  std::string utf16le = std::string("\xFF\xFE", 2);
  // UTF-16LE after the byte-order mark: each ASCII character is written as itself followed by a
  // zero byte.
  for (char c : std::string("<m><Link><Name>")) utf16le += std::string{c, '\0'};
  utf16le += std::string("\x96\x99\x75\x98", 4);  // 首页
  for (char c : std::string("</Name></Link></m>")) utf16le += std::string{c, '\0'};
  const Case cases[] = {
      {"GB2312", doc(declared("GB2312"), "\xCA\xD7\xD2\xB3"), "首页"},
      {"gb2312 with a GBK-only character", doc(declared("gb2312"), "\x88\xD2"), "堃"},
      {"GBK single quotes", doc("<?xml version='1.0' encoding='GBK'?>", "\xCA\xD7\xD2\xB3"), "首页"},
      {"GB18030 four-byte", doc(declared("GB18030"), "\x95" "2\x82" "6"), "\xF0\xA0\x80\x80"},
      {"Big5", doc(declared("Big5"), "\xAD\xBA\xAD\xB6"), "首頁"},
      {"EUC-KR", doc(declared("EUC-KR"), "\xC8\xA8"), "홈"},
      {"Shift_JIS", doc(declared("Shift_JIS"), "\x83z\x81[\x83\x80"), "ホーム"},
      {"ISO-8859-1", doc(declared("ISO-8859-1"), "caf\xE9"), "café"},
      {"UTF-8 declared", doc(declared("UTF-8"), "首页"), "首页"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + doc("", "首页"), "首页"},
      {"UTF-16 with a byte-order mark", utf16le, "首页"},
      {"no declaration: UTF-8", doc("", "首页"), "首页"},
      {"GB2312 bytes read as UTF-8 are refused", doc(declared("UTF-8"), "\xCA\xD7\xD2\xB3"), std::nullopt},
      {"bytes not valid GB2312", doc(declared("GB2312"), "\xFF\xFF"), std::nullopt},
      {"unknown encoding", doc(declared("x-no-such-charset"), "abc"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::RecordingLog log;
    MenuLinkXMLParser parser(log);
    auto result = parser.parse(c.doc);
    // A refused document must give no result at all, never a partly decoded one.
    ASSERT_EQ(result.has_value(), c.name.has_value());
    if (!c.name) continue;
    ASSERT_EQ((*result)["Link"].size(), 1u);
    EXPECT_EQ((*result)["Link"][0]["Name"], *c.name);
    // The UTF-16 document was built without a Url element, so only its name can be compared.
    if (c.doc != utf16le) {
      EXPECT_EQ((*result)["Link"][0]["Url"], "http://m.norva.cn/?q=" + *c.name);
    }
  }
}

}  // namespace
}  // namespace norva::shell
