#include "shell/MenuLinkXMLParser.h"
#include "support/RecordingLog.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

TEST(MenuLinkXMLParser, ReadsVersionAndLinksInOrder) {
  test::RecordingLog log;
  MenuLinkXMLParser parser(log);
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
  const std::string bad[] = {"", "<a>", "<Link><Name>x</Link>", "not xml", "<a></b>", std::string(2 << 20, ' '),
                             // entity expansion bombs are refused by expat's amplification limits
                             "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                             "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                             "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><l><Version>&g;</Version></l>"};
  for (const auto& doc : bad) parser.setXMLWithData(doc);
  EXPECT_EQ(delegate.calls, 0);
  parser.setXMLWithData("<m/>");  // empty but well-formed: no links
  EXPECT_EQ(delegate.calls, 1);
}

}  // namespace
}  // namespace norva::shell
