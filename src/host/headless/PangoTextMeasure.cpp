#include "host/headless/PangoTextMeasure.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>

// Under AddressSanitizer: fontconfig keeps what it parses for the life of the
// process and loses track of some of it; that is not ours to free, and without
// this every program that measures text would end with a leak report.
#if defined(__SANITIZE_ADDRESS__)
#define NORVA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVA_LEAK_CHECKED 1
#endif
#endif
#ifdef NORVA_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace norva {

struct PangoTextMeasure::Impl {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;

  ~Impl() {
    if (layout) g_object_unref(layout);
    if (context) g_object_unref(context);
    if (fontMap) g_object_unref(fontMap);
  }
};

PangoTextMeasure::PangoTextMeasure(std::string family) : family_(std::move(family)) {}

// Fonts are looked up on the first measurement, not when the host starts.
PangoTextMeasure::Impl& PangoTextMeasure::impl() {
  if (impl_) return *impl_;
  impl_ = std::make_unique<Impl>();
  // A font map of our own: measuring never touches a display or the default map
  // another part of the process may have set up differently.
  impl_->fontMap = pango_cairo_font_map_new();
  impl_->context = pango_font_map_create_context(impl_->fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(impl_->context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(impl_->context, 72);
  pango_context_set_round_glyph_positions(impl_->context, FALSE);
  impl_->layout = pango_layout_new(impl_->context);
  pango_layout_set_wrap(impl_->layout, PANGO_WRAP_WORD_CHAR);
  return *impl_;
}

PangoTextMeasure::~PangoTextMeasure() = default;

double PangoTextMeasure::textHeight(std::string_view text, const FontSpec& font, double width) {
  if (text.empty()) return 0;
  PangoLayout* layout = impl().layout;
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, family_.c_str());
  pango_font_description_set_absolute_size(description, font.pointSize * PANGO_SCALE);
  pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  const double w = std::isfinite(width) && width > 0 ? width : 1;
  pango_layout_set_width(layout, static_cast<int>(std::lround(w * PANGO_SCALE)));
  // Pango wants valid UTF-8; invalid bytes become replacement characters here.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);
  int pangoWidth = 0, pangoHeight = 0;
  pango_layout_get_size(layout, &pangoWidth, &pangoHeight);
  pango_layout_set_text(layout, "", 0);
  return static_cast<double>(pangoHeight) / PANGO_SCALE;
}

std::string PangoTextMeasure::resolvedFamily() {
  PangoFontDescription* description = pango_font_description_from_string(family_.c_str());
  pango_font_description_set_absolute_size(description, 14 * PANGO_SCALE);
  std::string out;
  Impl& pango = impl();
  if (PangoFont* f = pango_font_map_load_font(pango.fontMap, pango.context, description)) {
    PangoFontDescription* got = pango_font_describe(f);
    if (const char* name = pango_font_description_get_family(got)) out = name;
    pango_font_description_free(got);
    g_object_unref(f);
  }
  pango_font_description_free(description);
  return out;
}

}  // namespace norva
