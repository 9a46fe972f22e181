// PangoTextMeasure: the TextMeasure port on Pango — the text laid out as the GTK
// host draws it (PangoCairo, word-and-character wrapping), with metrics hinting
// off, so heights are the font's own and the same on every machine with the same
// font. 1 point = 1 pixel: sizes are set as absolute sizes.
//
// The family is the "system font"; the headless host uses "DejaVu Sans"
// (fonts-dejavu-core), so figures printed and tested stay stable.
//
// Owned by its host. Main thread only (one Pango context, reused).
#pragma once

#include "platform/TextMeasure.h"

#include <memory>
#include <string>

namespace norva {

class PangoTextMeasure final : public TextMeasure {
 public:
  static constexpr char kDefaultFamily[] = "DejaVu Sans";

  explicit PangoTextMeasure(std::string family = kDefaultFamily);
  ~PangoTextMeasure() override;
  PangoTextMeasure(const PangoTextMeasure&) = delete;
  PangoTextMeasure& operator=(const PangoTextMeasure&) = delete;

  double textHeight(std::string_view text, const FontSpec& font, double width) override;

  const std::string& family() const { return family_; }
  // The family fontconfig actually gives for the requested one (tests check
  // that the fixed font is there).
  std::string resolvedFamily();

 private:
  struct Impl;
  Impl& impl();
  std::string family_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norva
