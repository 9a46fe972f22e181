// Row heights of the conversation from the real layout: Pango with the fixed
// font, so the figures below hold on every machine with fonts-dejavu-core.
#include "host/headless/PangoTextMeasure.h"
#include "pms/box/BoxFixture.h"

#include <gtest/gtest.h>

namespace norva::pms::box::test {
namespace {

constexpr double kLine = 16.645508;  // DejaVu Sans, 14.3 points

TEST_F(BoxFixture, RowHeightsWithTheFixedFont) {
  PangoTextMeasure pango;
  BoxServices s{t.env(), *c, db, webViews, pango, album};
  MessageBox fixed(s);
  std::string threeLines;
  for (int i = 0; i < 6; ++i) threeLines += "wrapping words ";
  AppPushMessageTableView tv(fixed.context(), nullptr);
  tv.setViewSize({0, 44, 320, 416});  // text 280 points wide
  auto row = [&](const std::string& type, const std::string& id, const std::string& text) {
    return Value{{"MSG_TYPE", type}, {"REG_DATE", "20160105090000"}, {"MSG_ID", id}, {"MSG", text}};
  };
  tv.setTableList(Value::array({row("T", "5", threeLines), row("A", "4", threeLines), row("T", "3", "one line"),
                                row("H", "2", threeLines), row("T", "1", "one\ntwo\nthree\nfour")}));
  const auto& h = tv.tableDataHeightList();
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0], 30);
  EXPECT_NEAR(h[1], 3 * kLine + 55, 1e-3);   // 104.94
  EXPECT_NEAR(h[2], 3 * kLine + 175, 1e-3);  // the same text with images: 120 more
  EXPECT_NEAR(h[3], kLine + 55, 1e-3);
  EXPECT_EQ(h[4], 1036);
  EXPECT_NEAR(h[5], 4 * kLine + 55, 1e-3);
  EXPECT_EQ(tv.measureCount(), 4u);
}

}  // namespace
}  // namespace norva::pms::box::test
