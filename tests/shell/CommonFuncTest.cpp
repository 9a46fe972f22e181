/*
 * Tests CommonFunc's static helpers, one group per test: query parsing, cookie import from a web
 * cookie header, clock-based texts and number grouping, token and identifier creation, record
 * copying, and the plain alert. Each helper takes its dependencies (cookie store, clock, device,
 * UI) as arguments, so most tests build only the doubles they need.
 */
#include "shell/CommonFunc.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace norva::shell {
namespace {

TEST(CommonFunc, ParseUrlParamsNeverFailsOnOddText) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* query;
    Map expected;
  };
  // Rules shown by the rows: a repeated key keeps its last value, a key without = maps to empty
  // text, only the first = splits, and a percent escape is decoded only when the whole decoded
  // value is valid UTF-8; otherwise the value is kept as written.
  const Case cases[] = {
      {"a=1&a=2", {{"a", "2"}}},
      {"name=%E4%B8%AD", {{"name", "中"}}},
      {"", {}},
      {"&&", {}},
      {"flag", {{"flag", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"p=100%&q=%zz", {{"p", "100%"}, {"q", "%zz"}}},
      {"bad=%FF%FE", {{"bad", "%FF%FE"}}},  // not UTF-8 once decoded: kept as written
      {"a=%C0%AF", {{"a", "%C0%AF"}}},      // an overlong "/" is not text either
      {"s=%ED%A0%80", {{"s", "%ED%A0%80"}}},  // nor a lone surrogate
      {"h=%F4%90%80%80", {{"h", "%F4%90%80%80"}}},  // nor a value past U+10FFFF
      {"=x", {{"", "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommonFunc::parseURLParams(c.query), c.expected) << c.query;
}

TEST(CommonFunc, SetCookieFromWebStoresUnderTheShopDomain) {
  test::TestEnv t;
  // From this header only three cookies remain. Entries without = or with an empty name are
  // dropped, as are y= and a=b=c. CARTINFO keeps its empty value, the spaces around x and 1 are
  // trimmed, and the doubled quotes around a are stripped.
  CommonFunc::setCookieFromWeb(t.cookies, t.info, "CARTINFO=; x = 1 ;y=;z=\"\"a\"\"; bad; a=b=c; =v");
  auto all = t.cookies.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "CARTINFO");
  EXPECT_EQ(all[0].value, "");
  EXPECT_EQ(all[0].domain, ".norva.cn");
  EXPECT_EQ(all[0].path, "/");
  EXPECT_EQ(all[1].name, "x");
  EXPECT_EQ(all[1].value, "1");
  EXPECT_EQ(all[2].name, "z");
  EXPECT_EQ(all[2].value, "a");
  CommonFunc::setCookieFromWeb(t.cookies, t.info, "");
  CommonFunc::setCookieFromWeb(t.cookies, t.info, ";;;==;");
  CommonFunc::setCookieFromWeb(t.cookies, t.info, "cartinfo=");
  // Empty and separator-only headers add nothing. Lowercase cartinfo with an empty value is also
  // kept, and it becomes a separate fourth cookie: the empty-value exception ignores case, but
  // cookie names do not.
  EXPECT_EQ(t.cookies.all().size(), 4u);
}

TEST(CommonFunc, LocalTimeTextsAndGrouping) {
  test::TestEnv t;  // 2016-01-05 09:30:00 Asia/Shanghai
  EXPECT_EQ(CommonFunc::getCurrentRunTime(t.clock), "0930");
  EXPECT_EQ(CommonFunc::uploadFileName(t.clock, "crash"), "crash_20160105093000");
  EXPECT_EQ(CommonFunc::todayStringWithFormat(t.clock, t.device, "yyyy年 M月 d日"), "2016年 1月 5日");
  t.clock.setZone("America/New_York");
  // New York is thirteen hours behind Shanghai in winter, so 09:30 becomes 20:30 on the previous
  // evening.
  EXPECT_EQ(CommonFunc::getCurrentRunTime(t.clock), "2030");

  struct Case {
    const char* text;
    const char* locale;
    const char* expected;
  };
  // Grouping uses the locale's separator. Leading spaces are skipped, parsing stops at the first
  // non-digit, text with no number gives 0, and values beyond 64-bit range clamp to the int64
  // limits.
  const Case cases[] = {{"1234567", "zh_CN", "1,234,567"}, {"1234567", "de_DE", "1.234.567"},
                        {"  -42abc", "zh_CN", "-42"},      {"abc", "zh_CN", "0"},
                        {"", "zh_CN", "0"},                {"99999999999999999999", "en_US", "9,223,372,036,854,775,807"},
                        {"-99999999999999999999", "en_US", "-9,223,372,036,854,775,808"}};
  for (const auto& c : cases) EXPECT_EQ(CommonFunc::numberFormat(c.text, c.locale), c.expected) << c.text;
}

TEST(CommonFunc, TokensAndIdentifiers) {
  // Each byte becomes two lowercase hex digits, so 0x01 0xAB gives 01ab.
  EXPECT_EQ(CommonFunc::makePushToken(Bytes{0x01, 0xAB}), "01ab");
  test::FakeDevice device;
  EXPECT_EQ(CommonFunc::createUUID(device), "6F9619FF8B86D011B42D00C04FC964FF");
  test::FakeRemoteNotifications remote;
  remote.registered = true;
  EXPECT_TRUE(CommonFunc::pushEnabled(device, remote));
  device.userNotificationSettings = false;  // older hosts: the badge type decides
  // With only the alert type registered, push counts as disabled.
  remote.types = kNotificationAlert;
  EXPECT_FALSE(CommonFunc::pushEnabled(device, remote));
}

TEST(CommonFunc, MakeDataClassArrayCopiesDeclaredFields) {
  std::vector<Value> records;
  auto array = Value::parse(R"([{"MSG_ID":"1","TITLE":"t","extra":1},{"TITLE":"u"},3])");
  // Only object elements are copied, and only the listed fields each one has: the number 3 is
  // skipped and extra is dropped.
  CommonFunc::makeDataClassArray(records, {"MSG_ID", "TITLE"}, array);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dump(), R"({"MSG_ID":"1","TITLE":"t"})");
  EXPECT_EQ(records[1].dump(), R"({"TITLE":"u"})");
}

TEST(CommonFunc, ShowMessageIsAPlainAlert) {
  test::RecordingUi ui;
  CommonFunc::showMessage(ui, "网络错误");
  ASSERT_EQ(ui.alerts.size(), 1u);
  // The title and button text are fixed Korean strings, whatever language the message is in.
  EXPECT_EQ(ui.alerts[0].title, "알림");
  EXPECT_EQ(ui.alerts[0].message, "网络错误");
  ASSERT_EQ(ui.alerts[0].buttons.size(), 1u);
  EXPECT_EQ(ui.alerts[0].buttons[0].title, "확인");
}

}  // namespace
}  // namespace norva::shell
