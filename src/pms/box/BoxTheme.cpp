/*
 * Holds the four skin themes in one static table. isKnown, info and valueOfTag search that table
 * by name or by tag, and fall back to the green entry or kDefault when nothing matches. tagOf maps
 * names to tags directly, and image fills a theme name into an artwork format.
 */
#include "pms/box/BoxTheme.h"

#include "pms/box/BoxText.h"

namespace norva::pms::box {

const std::array<ThemeInfo, 4>& BoxTheme::themes() {
  static const std::array<ThemeInfo, 4> kThemes = {{
      {1, "green", "옐로우 그린", {162, 201, 94}, {193, 223, 125}},
      {2, "pink", "로맨틱 핑크", {246, 149, 202}, {254, 214, 240}},
      {3, "brown", "댄디 브라운", {208, 159, 118}, {253, 217, 185}},
      {4, "black", "시크 블랙", {92, 92, 92}, {148, 148, 148}},
  }};
  return kThemes;
}

bool BoxTheme::isKnown(std::string_view theme) {
  for (const auto& t : themes())
    if (theme == t.value) return true;
  return false;
}

std::string_view BoxTheme::drawn(std::string_view stored) { return isKnown(stored) ? stored : kDefault; }

const ThemeInfo& BoxTheme::info(std::string_view theme) {
  for (const auto& t : themes())
    if (theme == t.value) return t;
  // An unknown name falls back to the table's first entry, the green theme.
  return themes()[0];
}

// The tags here repeat those in themes(). A change to the table has to be copied here, or the
// panel's selection and the stored value will disagree.
int BoxTheme::tagOf(std::string_view stored) {
  if (stored == "pink") return 2;
  if (stored == "brown") return 3;
  if (stored == "black") return 4;
  return 1;
}

std::string_view BoxTheme::valueOfTag(int tag) {
  for (const auto& t : themes())
    if (t.tag == tag) return t.value;
  return kDefault;
}

std::string BoxTheme::image(std::string_view format, std::string_view theme) { return fillFirst(format, theme); }

}  // namespace norva::pms::box
