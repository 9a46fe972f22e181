// The message box's skin themes: the four names, what each looks like, and the
// theme-named images. The stored name lives in the preference
// "OVELA_APPPUSH_DEF_THEME_STATUS"; a reader that finds none stores "green".
//
// Stateless; any thread.
#pragma once

#include "pms/box/BoxViewModel.h"

#include <array>
#include <string>
#include <string_view>

namespace norva::pms::box {

struct ThemeInfo {
  int tag;                  // of its check button in the theme panel
  const char* value;        // as stored
  const char* shownName;    // in the theme panel
  Rgb selectedBackground;   // of a tapped conversation row
  Rgb selectedTitle;        // its title colour
};

class BoxTheme {
 public:
  static constexpr char kDefault[] = "green";
  static const std::array<ThemeInfo, 4>& themes();

  // True for "green", "pink", "brown" and "black".
  static bool isKnown(std::string_view theme);
  // The theme a stored name is drawn with: itself when known, otherwise "green".
  // Image names are never built from an unknown stored text, so a hostile value
  // cannot name a file outside the artwork.
  static std::string_view drawn(std::string_view stored);
  static const ThemeInfo& info(std::string_view theme);  // "green" for unknown names
  // The theme panel's selection: "pink" 2, "brown" 3, "black" 4, anything else 1.
  static int tagOf(std::string_view stored);
  // The value a panel button stores: 1 "green", 2 "pink", 3 "brown", 4 "black",
  // any other tag "green".
  static std::string_view valueOfTag(int tag);
  // The format with its "%@" replaced by the theme.
  static std::string image(std::string_view format, std::string_view theme);
};

}  // namespace norva::pms::box
