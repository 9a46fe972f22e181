#include "host/headless/HeadlessUi.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

// What a hostile page or push server sends ends up in event lines; bytes that are
// not UTF-8 (a GBK nickname) must print, not end the app.
TEST(HeadlessUi, AScreenOpenedWithTextThatIsNotUtf8PrintsItReplaced) {
  std::vector<std::string> lines;
  HeadlessUi ui([&](const std::string& l) { lines.push_back(l); });
  Value params = Value::object();
  params["name"] = std::string("\xb0\xa1\xc4\xe3 nick");
  params["ok"] = "韩国";
  ASSERT_NO_THROW(ui.openScreen("PMSMessageBox", params));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "screen opened: PMSMessageBox {\"name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD nick\",\"ok\":\"韩国\"}");
  EXPECT_TRUE(parseJson(lines[0].substr(lines[0].find('{'))).has_value());
}

}  // namespace
}  // namespace norva
