// TextMeasure: how much room a text takes once laid out, so that sizes which
// depend on text (a bubble is "text height + 55" high) are worked out in the core
// without a window. Hosts measure with the engine they draw with (Pango), so the
// heights the core computes are the heights the host draws.
//
// Owned by the host. Main thread only.
#pragma once

#include <string_view>

namespace norva {

// The platform's system font at a size in points (1 point = 1 logical pixel).
struct FontSpec {
  double pointSize = 17;
  bool bold = false;
};

class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // Height in points of `text` (UTF-8; invalid bytes are drawn as replacement
  // characters) laid out in `font` and wrapped at word boundaries within `width`
  // points, a word longer than the width breaking between characters; no height
  // limit. An empty text takes no room (0).
  virtual double textHeight(std::string_view text, const FontSpec& font, double width) = 0;
};

}  // namespace norva
