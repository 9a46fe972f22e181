// Text measured with Pango in the fixed font (DejaVu Sans from fonts-dejavu-core):
// heights are whole lines of the font's own line height, wrapping at words and,
// for a word longer than the width, between characters.
#include "host/headless/PangoTextMeasure.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

// One line of DejaVu Sans at 14.3 points, as Pango lays it out without hinting.
constexpr double kLine = 16.645508;

TEST(PangoTextMeasureTest, TheFixedFontIsInstalled) {
  PangoTextMeasure measure;
  EXPECT_EQ(measure.resolvedFamily(), "DejaVu Sans") << "install fonts-dejavu-core (scripts/install-deps)";
}

struct Case {
  std::string text;
  double width;
  int lines;
};

TEST(PangoTextMeasureTest, HeightsAreWholeLinesOfTheFont) {
  std::string sixWords;
  for (int i = 0; i < 6; ++i) sixWords += "wrapping words ";
  const Case cases[] = {
      {"", 280, 0},
      {"Hello", 280, 1},
      {"a\nb\nc", 280, 3},
      {sixWords, 280, 3},
      {sixWords + sixWords, 280, 6},
      {sixWords, 1000, 1},
      {std::string(500, 'x'), 100, 46},  // one long word breaks between characters
      {"\xFF\xFE broken \xC3", 280, 1},   // invalid UTF-8 is drawn, not refused
  };
  PangoTextMeasure measure;
  for (const auto& tc : cases)
    EXPECT_NEAR(measure.textHeight(tc.text, FontSpec{14.3, false}, tc.width), tc.lines * kLine, 1e-3)
        << tc.text.substr(0, 20) << " in " << tc.width;
}

TEST(PangoTextMeasureTest, SizeAndWidthChangeTheLayout) {
  PangoTextMeasure measure;
  const std::string text = "The quick brown fox jumps over the lazy dog again and again";
  const double small = measure.textHeight(text, FontSpec{12, false}, 200);
  const double large = measure.textHeight(text, FontSpec{20, true}, 200);
  EXPECT_LT(small, large);
  EXPECT_GT(measure.textHeight(text, FontSpec{14.3, false}, 120), measure.textHeight(text, FontSpec{14.3, false}, 400));
  // Odd widths are taken as the narrowest layout, never as a failure.
  EXPECT_GT(measure.textHeight("abc", FontSpec{14.3, false}, 0), 0);
  EXPECT_GT(measure.textHeight("abc", FontSpec{14.3, false}, -5), 0);
}

}  // namespace
}  // namespace norva
