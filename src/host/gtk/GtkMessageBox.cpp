/*
 * Draws the message box's screens with GTK and cairo from the view models of the core
 * (`HeadlessMessageBox`), and turns taps, drags, wheel turns and pinches back into calls on the
 * core's controllers. Each open screen, plus the pop-up when it is open, gets a `Layer`: a
 * `GtkFixed` holding a drawing area that paints the screen and real buttons placed over it. All
 * layers sit on one stage inside a revealer that slides up over the window's screens layer while
 * shown. The core reports changes through `boxChanged`, which rebuilds the set of layers or
 * re-syncs one of them. `resized` scales every layer from the box's design size to the window's
 * size. Loaded artwork, textures, converted pictures and nine-slice surfaces are cached until the
 * box is destroyed.
 */
#include "host/gtk/GtkMessageBox.h"

#include "host/gtk/GtkWebView.h"
#include "host/headless/PangoTextMeasure.h"
#include "pms/box/MessageBox.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace norva {
namespace {

using namespace pms::box;

// Length of the revealer's slide. The slide timer waits 20 ms past it before taking the revealer
// off the window.
constexpr guint kSlideMs = 300;
// The wheel moves the conversation as a drag would; this long without a turn
// of it ends the drag (a pull past the trigger then loads).
constexpr guint kWheelEndMs = 220;
constexpr double kWheelStep = 48;
// `dragUpdate` offers a row for deleting only once `dx < -40`, so a drag of 40 points or less to
// the left leaves it in place.
constexpr double kSwipeToDelete = 40;  // points of a leftward drag on a row
// Width of the red delete button, how far a row's content slides aside for it, and the band at the
// row's right end that `tap` reads as a press on it.
constexpr double kDeleteWidth = 82;
constexpr Rgb kDeleteRed{229, 57, 53};

// Installed for the whole display at application priority in the constructor. The button class
// strips GTK's own button frame, padding and background so that only the artwork pictures and the
// label show.
constexpr char kStyle[] = R"CSS(
.norva-box { background: #ffffff; }
.norva-box-button { padding: 0; margin: 0; min-width: 0; min-height: 0; border: none; border-radius: 0;
                    background: none; box-shadow: none; outline: none; }
.norva-box-button:hover { background: rgba(255,255,255,0.08); }
.norva-box-button label { font-size: 13px; color: #ffffff; font-weight: bold; }
)CSS";

// The view model's colour channels run from 0 to 255 and are scaled to cairo's 0–1 range; alpha is
// passed through unchanged.
void setColour(cairo_t* cr, const Rgb& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.alpha);
}

// A colour with zero alpha or a rectangle with no area draws nothing, so a view with no background
// colour leaves what is under it.
void fill(cairo_t* cr, const Rect& r, const Rgb& c) {
  if (c.alpha <= 0 || r.width <= 0 || r.height <= 0) return;
  setColour(cr, c);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

// Only adds a closed sub-path; the caller sets the colour and fills. The radius is clamped to half
// the width and half the height: a 10×10 rectangle asked for radius 10 gets radius 5 and becomes a
// circle, while the 160×70 bezel keeps radius 10.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  const double x = r.x, y = r.y, w = r.width, h = r.height;
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The platform's activity indicator, still: twelve spokes fading round.
void drawSpinner(cairo_t* cr, double cx, double cy, double radius, const Rgb& colour) {
  cairo_save(cr);
  cairo_set_line_width(cr, radius / 4.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Twelve spokes 30 degrees apart, each running from half the radius out to the full radius.
  // Opacity rises from 0.25 on spoke 0 to 1.0 on spoke 11.
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6;
    cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 0.25 + 0.75 * i / 11.0);
    cairo_move_to(cr, cx + std::cos(a) * radius * 0.5, cy + std::sin(a) * radius * 0.5);
    cairo_line_to(cr, cx + std::cos(a) * radius, cy + std::sin(a) * radius);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// Left, and any value not listed, maps to Pango's left alignment.
PangoAlignment pangoAlign(TextAlign a) {
  switch (a) {
    case TextAlign::Center: return PANGO_ALIGN_CENTER;
    case TextAlign::Right: return PANGO_ALIGN_RIGHT;
    case TextAlign::Left: break;
  }
  return PANGO_ALIGN_LEFT;
}

// The layout a label is drawn with (and a tap on it is read with): the box's
// own font family, the view model's size in points, wrapped to its frame.
// `multiline`: a text view (top-aligned, as many lines as it has room for).
PangoLayout* labelLayout(PangoContext* context, const LabelView& l, bool multiline,
                         const std::vector<DetectedLink>* links = nullptr) {
  // The caller owns the returned layout and must unref it.
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string(PangoTextMeasure::kDefaultFamily);
  // An absolute size makes `fontSize` one-to-one with the cairo units the box is drawn in,
  // whatever the screen's resolution.
  pango_font_description_set_absolute_size(font, l.fontSize * PANGO_SCALE);
  pango_font_description_set_weight(font, l.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, l.text.c_str(), static_cast<int>(l.text.size()));
  // Pango widths are in units of 1/`PANGO_SCALE` of a point. A frame of zero or negative width is
  // treated as one point wide.
  pango_layout_set_width(layout, static_cast<int>(std::max(1.0, l.frame.width) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, pangoAlign(l.align));
  // A positive height caps the layout to the frame's height, so text that would overflow is cut
  // off with an ellipsis at the end.
  if (!multiline) {
    // A label keeps to its frame: what does not fit ends in "…".
    pango_layout_set_height(layout, static_cast<int>(std::max(1.0, l.frame.height) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  if (links && !links->empty()) {
    PangoAttrList* attrs = pango_attr_list_new();
    for (const auto& link : *links) {
      // `start` and `length` are compared with the string's byte size and used as Pango indices,
      // so they are byte offsets into the UTF-8 text. A link that reaches past the end is skipped.
      if (link.start + link.length > l.text.size()) continue;
      // Each link gets two attributes over the same byte range: an underline and a blue
      // foreground. The list takes ownership of each attribute on insert, and the layout keeps its
      // own reference to the list, so the local reference is dropped afterwards.
      for (PangoAttribute* a : {pango_attr_underline_new(PANGO_UNDERLINE_SINGLE),
                                pango_attr_foreground_new(0x1a1a, 0x5a5a, 0xc8c8)}) {
        a->start_index = static_cast<guint>(link.start);
        a->end_index = static_cast<guint>(link.start + link.length);
        pango_attr_list_insert(attrs, a);
      }
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// `dx`/`dy` shift a frame given relative to a row or panel into box coordinates. A hidden label
// draws nothing, not even its background; an empty text draws only the background.
void drawLabel(cairo_t* cr, const LabelView& l, bool multiline = false, const std::vector<DetectedLink>* links = nullptr,
               double dx = 0, double dy = 0) {
  if (l.hidden) return;
  fill(cr, {l.frame.x + dx, l.frame.y + dy, l.frame.width, l.frame.height}, l.background);
  if (l.text.empty()) return;
  // A fresh context is made from the cairo target on each draw. The layout keeps its own reference
  // to it, so the extra reference is dropped at once and the context is freed with the layout.
  PangoLayout* layout = labelLayout(pango_cairo_create_context(cr), l, multiline, links);
  g_object_unref(pango_layout_get_context(layout));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // A label centres its text vertically; a text view starts at its top.
  const double y = multiline ? l.frame.y : l.frame.y + (l.frame.height - h) / 2;
  cairo_save(cr);
  setColour(cr, l.color);
  cairo_move_to(cr, l.frame.x + dx, y + dy);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Half-open on the right and bottom, so a point on a shared edge belongs to just one of two
// adjoining rectangles.
bool inside(const Rect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// Works on a copy; the caller's rectangle is left unchanged.
Rect moved(Rect r, double dx, double dy) {
  r.x += dx;
  r.y += dy;
  return r;
}

}  // namespace

// One real GTK button per id on a layer. The background picture, the centred image and the label
// are stacked in an overlay inside it.
struct GtkMessageBox::Button {
  GtkWidget* button = nullptr;
  GtkWidget* picture = nullptr;  // the background, over the whole button
  GtkWidget* image = nullptr;    // the image, at its own size in the middle
  GtkWidget* label = nullptr;
  // The button's shape and content as last applied, formatted by `placeButton`.
  std::string key;  // what it shows now: only a change touches the widgets
  // Replaced on every sync. The click handler copies it before calling, because the call can run
  // `sync` and reassign it.
  std::function<void()> press;
};

// One per open screen. The signal handlers and draw function hold a pointer to it, so it lives in
// a `unique_ptr` in `layers_` and keeps its address until `removeLayer` erases it.
struct GtkMessageBox::Layer {
  GtkMessageBox* owner = nullptr;
  BoxScreen screen = BoxScreen::Main;
  // Sized to the box's design size. The stage scales it through a child transform.
  GtkWidget* fixed = nullptr;
  GtkWidget* area = nullptr;
  std::map<std::string, Button> buttons;
  // Set only while the rich screen's web view is a child of `fixed`.
  GtkWidget* page = nullptr;  // the rich message's web view while placed here
};

// The window's default size, when it has one, becomes the box's design size: every view-model
// frame is in these units and `resized` scales from them.
GtkMessageBox::GtkMessageBox(GtkMainWindow& window, HeadlessMessageBox& box, const Paths& paths, Log& log)
    : window_(window), core_(box), paths_(paths), log_(log) {
  int w = 0, h = 0;
  gtk_window_get_default_size(window_.window(), &w, &h);
  if (w > 0) width_ = w;
  if (h > 0) height_ = h;
  // The display keeps its own reference to the provider, so the local one is released right after.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The screens are laid out for the size the box was made with; the window's
  // own size scales them (the base tells it, and sets no size of its own).
  root_ = gtk_overlay_new();
  // The base fills the overlay and reports the real allocation through "resize". The layers on the
  // stage above it ask only for the design size and are scaled to match.
  GtkWidget* base = gtk_drawing_area_new();
  gtk_widget_add_css_class(base, "norva-box");
  gtk_widget_set_hexpand(base, TRUE);
  gtk_widget_set_vexpand(base, TRUE);
  // `+` turns the capture-less lambda into a plain function pointer for the GLib callback.
  g_signal_connect(base, "resize", G_CALLBACK(+[](GtkDrawingArea*, int w, int h, gpointer self) {
                     static_cast<GtkMessageBox*>(self)->resized(w, h);
                   }),
                   this);
  gtk_overlay_set_child(GTK_OVERLAY(root_), base);
  stage_ = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), stage_);
  // The revealer holds the whole box; `setShown` slides it up from the bottom and back down.
  revealer_ = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_revealer_set_transition_duration(GTK_REVEALER(revealer_), kSlideMs);
  gtk_revealer_set_child(GTK_REVEALER(revealer_), root_);
  gtk_widget_set_hexpand(revealer_, TRUE);
  gtk_widget_set_vexpand(revealer_, TRUE);
  // Kept while it is off the window: it is on the screens' layer only while
  // shown, so the layer takes no taps from the page when the box is away.
  g_object_ref_sink(revealer_);
  // From here the core calls `boxChanged` on this object.
  core_.setDrawing(this);
  // A box that is already shown when this is built slides in at once.
  if (core_.box().shown()) setShown(true);
}

GtkMessageBox::~GtkMessageBox() {
  *alive_ = false;
  // Unregistered first, so the core cannot call `boxChanged` on an object being destroyed.
  core_.setDrawing(nullptr);
  // Pending timers are removed because their callbacks dereference `this`.
  for (guint* t : {&slideTimer_, &wheelTimer_})
    if (*t) g_source_remove(*t);
  while (!layers_.empty()) removeLayer(*layers_.begin()->second);
  // Off the window first, then the constructor's own reference is dropped.
  if (onWindow_) window_.removeScreen(revealer_);
  g_object_unref(revealer_);
  // Artwork and texture caches may hold null entries for files that failed to load, so only
  // non-null entries are freed.
  for (auto& [_, s] : artwork_)
    if (s) cairo_surface_destroy(s);
  for (auto& [_, p] : pictures_) cairo_surface_destroy(p.second);
  for (auto& [_, x] : stretched_) cairo_surface_destroy(x);
  for (auto& [_, t] : textures_)
    if (t) g_object_unref(t);
}

// --- showing and the layers ---------------------------------------------------------------

void GtkMessageBox::setShown(bool shown) {
  // Asking for the state it is already in does nothing, including no new slide.
  if (shown == shown_) return;
  shown_ = shown;
  // A pending slide end is cancelled, so only the latest slide's end can take the revealer off the
  // window.
  if (slideTimer_) g_source_remove(slideTimer_);
  sliding_ = true;
  if (shown) {
    // Layers are brought up to date before the reveal, so the first frame of the slide shows the
    // current screens.
    syncLayers();
    // A newly added revealer is set unrevealed with no transition first. It then starts hidden and
    // slides up from there, instead of appearing fully shown.
    if (!onWindow_) {
      // On top of whatever screen is up, as the phone presents it.
      gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_NONE);
      gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), FALSE);
      window_.addScreen(revealer_);
      onWindow_ = true;
    }
    gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  } else {
    // Hiding slides down. The revealer stays on the window until the timer below removes it.
    gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  }
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), shown);
  // Fires 320 ms after the slide starts, just past the animation. If the box was shown again in
  // the meantime, `shown_` is true and the revealer stays.
  slideTimer_ = g_timeout_add(kSlideMs + 20, +[](gpointer self) -> gboolean {
    auto* me = static_cast<GtkMessageBox*>(self);
    me->slideTimer_ = 0;
    me->sliding_ = false;
    // Gone: nothing of it is drawn or hit any more.
    if (!me->shown_ && me->onWindow_) {
      me->window_.removeScreen(me->revealer_);
      me->onWindow_ = false;
    }
    return G_SOURCE_REMOVE;
  }, this);
}

// A zero-sized allocation is ignored, which also keeps the scale free of division results from it.
void GtkMessageBox::resized(int w, int h) {
  if (w <= 0 || h <= 0) return;
  // Each way on its own: a window a few points off the box's size would
  // otherwise leave an empty band; the shapes change by a hair.
  scaleX_ = w / width_;
  // Example: a 400×720 window over a 360×720 box gives `scaleX_` ≈ 1.111 and `scaleY_` = 1.
  scaleY_ = h / height_;
  // Every layer, hidden ones included, takes the new scale.
  for (auto& [_, l] : layers_) place(*l);
}

void GtkMessageBox::place(Layer& l) {
  // Starting from `nullptr` means starting from the identity transform. The fixed keeps its own
  // reference to the transform, so the local one is released.
  GskTransform* t = gsk_transform_scale(nullptr, static_cast<float>(scaleX_), static_cast<float>(scaleY_));
  gtk_fixed_set_child_transform(GTK_FIXED(stage_), l.fixed, t);
  gsk_transform_unref(t);
}

// Null when that screen has no layer, that is, when it is not open.
GtkMessageBox::Layer* GtkMessageBox::layer(BoxScreen screen) {
  auto it = layers_.find(screen);
  return it == layers_.end() ? nullptr : it->second.get();
}

// Navigation or pop-up changes can open or close screens, so the whole set of layers is rebuilt
// and synced. Other parts only re-sync the screen they name.
void GtkMessageBox::boxChanged(BoxScreen screen, std::string_view part) {
  if (part == "navigation" || screen == BoxScreen::PopUp) {
    syncLayers();
    return;
  }
  if (part == "page" && screen == BoxScreen::Rich)
    if (Layer* l = layer(BoxScreen::Rich)) placePage(*l);
  // A row that moved under a swipe is no longer the one offered for deleting.
  if (screen == BoxScreen::Main && part == "list") swipedRow_ = -1;
  // A theme change names every open screen's parts: each redraws with it.
  if (Layer* l = layer(screen)) sync(*l);
}

// The wanted layers are the core's screen stack, plus the pop-up while it is open.
void GtkMessageBox::syncLayers() {
  auto& b = box();
  std::vector<BoxScreen> want(b.stack().begin(), b.stack().end());
  if (b.popUp().isOpen()) want.push_back(BoxScreen::PopUp);
  // The iterator is advanced before `removeLayer`, which erases the entry and would otherwise
  // invalidate it.
  for (auto it = layers_.begin(); it != layers_.end();) {
    if (std::find(want.begin(), want.end(), it->first) == want.end()) {
      Layer& gone = *it->second;
      ++it;
      removeLayer(gone);
    } else {
      ++it;
    }
  }
  // Missing layers are added in stack order, with the pop-up last.
  for (BoxScreen s : want)
    if (!layer(s)) addLayer(s);
  // Only the screen on top is drawn (each covers the whole box); the pop-up
  // shows the one under it through its dim.
  const BoxScreen top = b.top();
  for (auto& [screen, l] : layers_) {
    // Hidden layers are still synced, so their buttons are current when they come back on top.
    gtk_widget_set_visible(l->fixed, screen == top || screen == BoxScreen::PopUp);
    sync(*l);
  }
}

GtkMessageBox::Layer& GtkMessageBox::addLayer(BoxScreen screen) {
  auto l = std::make_unique<Layer>();
  l->owner = this;
  l->screen = screen;
  l->fixed = gtk_fixed_new();
  // Layers ask for the design size and are anchored top-left, so the scale transform grows them
  // from the origin.
  gtk_widget_set_size_request(l->fixed, static_cast<int>(width_), static_cast<int>(height_));
  gtk_widget_set_halign(l->fixed, GTK_ALIGN_START);
  gtk_widget_set_valign(l->fixed, GTK_ALIGN_START);
  l->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(l->area, static_cast<int>(width_), static_cast<int>(height_));
  // The draw function receives the `Layer` pointer. The layer outlives its area because
  // `removeLayer` takes the area off the stage before erasing the layer.
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(l->area),
      +[](GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
        auto* layer = static_cast<Layer*>(data);
        layer->owner->draw(*layer, cr);
      },
      l.get(), nullptr);
  gtk_fixed_put(GTK_FIXED(l->fixed), l->area, 0, 0);

  GtkGesture* click = gtk_gesture_click_new();
  // Button 0 accepts every mouse button, so a secondary click reaches `tap` as
  // `GDK_BUTTON_SECONDARY`.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  // Taps are read on release.
  g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick* g, int, double x, double y, gpointer data) {
                     auto* layer = static_cast<Layer*>(data);
                     const int button = static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g)));
                     layer->owner->tap(*layer, x, y, button);
                   }),
                   l.get());
  gtk_widget_add_controller(l->area, GTK_EVENT_CONTROLLER(click));
  // A drag reports offsets from its start point; `dragUpdate` decides whether it is a tap, a
  // scroll or a sideways swipe.
  GtkGesture* drag = gtk_gesture_drag_new();
  g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag*, double x, double y, gpointer data) {
                     auto* layer = static_cast<Layer*>(data);
                     layer->owner->dragBegin(*layer, x, y);
                   }),
                   l.get());
  g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag*, double dx, double dy, gpointer data) {
                     auto* layer = static_cast<Layer*>(data);
                     layer->owner->dragUpdate(*layer, dx, dy);
                   }),
                   l.get());
  g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer data) {
                     auto* layer = static_cast<Layer*>(data);
                     layer->owner->dragEnd(*layer);
                   }),
                   l.get());
  gtk_widget_add_controller(l->area, GTK_EVENT_CONTROLLER(drag));
  // Both axes: vertical wheel turns scroll lists, and horizontal ones scroll image strips.
  GtkEventController* scroll =
      gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_signal_connect(scroll, "scroll", G_CALLBACK(+[](GtkEventControllerScroll* c, double dx, double dy, gpointer data) {
                     auto* layer = static_cast<Layer*>(data);
                     const auto mods = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(c));
                     // With Shift held, a vertical turn is sent as horizontal and vertical becomes
                     // 0, so Shift+wheel scrolls a strip. Ctrl is passed on as the zoom flag.
                     const bool shift = (mods & GDK_SHIFT_MASK) != 0;
                     layer->owner->wheel(*layer, shift ? dy : dx, shift ? 0 : dy, (mods & GDK_CONTROL_MASK) != 0);
                     // Returning TRUE marks the scroll as handled.
                     return TRUE;
                   }),
                   l.get());
  gtk_widget_add_controller(l->area, scroll);
  // Pinches act only on the image viewer's layer, and only while the viewer controller exists.
  GtkGesture* zoom = gtk_gesture_zoom_new();
  g_signal_connect(zoom, "scale-changed", G_CALLBACK(+[](GtkGestureZoom*, double scale, gpointer data) {
                     auto* layer = static_cast<Layer*>(data);
                     auto* viewer = layer->owner->box().vcImage();
                     if (layer->screen == BoxScreen::Image && viewer)
                       viewer->zoom(viewer->viewModel().scroll.zoomScale * scale);
                   }),
                   l.get());
  gtk_widget_add_controller(l->area, GTK_EVENT_CONTROLLER(zoom));

  // Put at the origin, then scaled to the current window size straight away.
  gtk_fixed_put(GTK_FIXED(stage_), l->fixed, 0, 0);
  place(*l);
  // The reference is taken before the move. Moving the `unique_ptr` leaves the `Layer` at the same
  // address, so `out` stays valid.
  Layer& out = *l;
  layers_[screen] = std::move(l);
  return out;
}

void GtkMessageBox::removeLayer(Layer& l) {
  // The page belongs to its controller: it leaves this layer before the layer goes.
  if (l.page) {
    // The web view is unparented here, so it is not taken down with this layer's fixed.
    gtk_fixed_remove(GTK_FIXED(l.fixed), l.page);
    l.page = nullptr;
  }
  // Taking the fixed off the stage takes its drawing area and buttons with it.
  gtk_fixed_remove(GTK_FIXED(stage_), l.fixed);
  // `swipedRow_` indexes the main list's rows, so it is cleared when the main screen goes.
  if (l.screen == BoxScreen::Main) swipedRow_ = -1;
  // Destroys the `Layer`; `l` must not be used after this.
  layers_.erase(l.screen);
}

// The web view widget exists only when the rich controller's view is a `GtkWebView`; anything else
// leaves the layer without a page.
void GtkMessageBox::placePage(Layer& l) {
  auto* rich = box().vcMsgRich();
  auto* page = rich ? dynamic_cast<GtkWebView*>(rich->wvRich()) : nullptr;
  GtkWidget* widget = page ? page->widget() : nullptr;
  // A different widget, or none, replaces the one held, so the old one is taken off this layer
  // first.
  if (l.page && l.page != widget) {
    gtk_fixed_remove(GTK_FIXED(l.fixed), l.page);
    l.page = nullptr;
  }
  if (!widget) return;
  const Rect& f = rich->viewModel().webFrame;
  if (!l.page) {
    // A widget inside another `GtkFixed`, such as another layer's, is moved here. A widget under
    // any other parent is left where it is and not placed.
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
      if (GTK_IS_FIXED(parent))
        gtk_fixed_remove(GTK_FIXED(parent), widget);
      else
        return;  // drawn elsewhere; not taken from there
    }
    gtk_fixed_put(GTK_FIXED(l.fixed), widget, f.x, f.y);
    l.page = widget;
  } else {
    // Already here: only moved to the current web frame.
    gtk_fixed_move(GTK_FIXED(l.fixed), widget, f.x, f.y);
  }
  // The web frame's size is applied every time, as the frame may change between syncs.
  gtk_widget_set_size_request(widget, static_cast<int>(f.width), static_cast<int>(f.height));
}

// --- buttons ------------------------------------------------------------------------------

void GtkMessageBox::placeButton(Layer& l, const std::string& id, const ButtonView& v, bool check,
                                std::function<void()> press) {
  // `operator[]` creates the entry on first use. Map nodes keep their address, so the `&b` given
  // to the click handler below stays valid until the layer is erased.
  Button& b = l.buttons[id];
  b.press = std::move(press);
  // The widgets are built once per id; later calls only update them.
  if (!b.button) {
    b.button = gtk_button_new();
    gtk_widget_add_css_class(b.button, "norva-box-button");
    gtk_widget_set_focus_on_click(b.button, FALSE);
    GtkWidget* over = gtk_overlay_new();
    b.picture = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(b.picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(b.picture), GTK_CONTENT_FIT_FILL);
    gtk_overlay_set_child(GTK_OVERLAY(over), b.picture);
    b.image = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(b.image), TRUE);
    gtk_widget_set_halign(b.image, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(b.image, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(over), b.image);
    b.label = gtk_label_new(nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(over), b.label);
    gtk_button_set_child(GTK_BUTTON(b.button), over);
    // Runs the action copied from `press` at click time, not the one captured when the handler was
    // connected.
    g_signal_connect(b.button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       auto* button = static_cast<Button*>(data);
                       // A copy: the press may redraw and replace this button's action.
                       if (auto press = button->press) press();
                     }),
                     &b);
    gtk_fixed_put(GTK_FIXED(l.fixed), b.button, v.frame.x, v.frame.y);
  }
  // As a phone's button: the background stretches over the frame, the image
  // (a check's, by its state) keeps its size (the artwork is drawn at two
  // pixels per point).
  const std::string image = check ? (v.selected ? v.imageSelected : v.image) : v.image;
  // Example key: frame (10, 20, 44, 44), background "bar.png", image "back.png", title "Back",
  // shown and enabled give "10,20,44,44|bar.png|back.png|Back|false|true".
  const std::string key = fmt::format("{},{},{},{}|{}|{}|{}|{}|{}", v.frame.x, v.frame.y, v.frame.width,
                                      v.frame.height, v.background, image, v.title, v.hidden, v.enabled);
  // An unchanged key means nothing is touched, so a sync that changes nothing costs no widget
  // updates.
  if (key == b.key) return;
  b.key = key;
  gtk_fixed_move(GTK_FIXED(l.fixed), b.button, v.frame.x, v.frame.y);
  gtk_widget_set_size_request(b.button, static_cast<int>(v.frame.width), static_cast<int>(v.frame.height));
  gtk_widget_set_size_request(b.picture, static_cast<int>(v.frame.width), static_cast<int>(v.frame.height));
  gtk_picture_set_paintable(GTK_PICTURE(b.picture),
                            v.background.empty() ? nullptr : GDK_PAINTABLE(texture(v.background)));
  // The image uses the half-size texture, so its natural size is its size in points.
  GdkTexture* t = image.empty() ? nullptr : texture(image, true);
  // A check's mark sits at the end of its row, clear of the row's own name.
  gtk_widget_set_halign(b.image, check ? GTK_ALIGN_END : GTK_ALIGN_CENTER);
  gtk_picture_set_paintable(GTK_PICTURE(b.image), t ? GDK_PAINTABLE(t) : nullptr);

  gtk_label_set_text(GTK_LABEL(b.label), v.title.c_str());
  gtk_widget_set_visible(b.button, !v.hidden);
  gtk_widget_set_sensitive(b.button, v.enabled);
  // Sets a tooltip only when there is a title.
  gtk_widget_set_tooltip_text(b.button, v.title.empty() ? nullptr : v.title.c_str());
}

// Ids that begin with `keepPrefix` keep their state. Any other button is hidden and its key
// cleared, so the next `placeButton` for it applies everything again.
void GtkMessageBox::hideButtons(Layer& l, const std::string& keepPrefix) {
  for (auto& [id, b] : l.buttons)
    if (id.rfind(keepPrefix, 0) != 0 && b.button) {
      gtk_widget_set_visible(b.button, FALSE);
      b.key.clear();
    }
}

// Places the layer's real buttons from its screen's view model, wiring each press to its
// controller, then queues a redraw of the painted parts.
void GtkMessageBox::sync(Layer& l) {
  auto& b = box();
  // Each press looks its screen up again: a screen may be gone by then.
  auto titleButtons = [&](const TitleBar& bar, std::function<void()> left, std::function<void()> right) {
    placeButton(l, "left", bar.left, false, std::move(left));
    if (bar.right)
      placeButton(l, "right", *bar.right, false, std::move(right));
    else if (auto it = l.buttons.find("right"); it != l.buttons.end())
      gtk_widget_set_visible(it->second.button, FALSE);
  };
  switch (l.screen) {
    case BoxScreen::Main:
      // The main screen's close and settings buttons call the main controller directly; every
      // other screen's presses look their controller up again when pressed.
      titleButtons(
          b.main().viewModel().titleBar, [this] { box().main().pressClose(); },
          [this] { box().main().pressSetting(); });
      break;
    case BoxScreen::Message:
      if (auto* m = b.vcMsg())
        titleButtons(m->viewModel().titleBar, [this] {
          if (auto* m = box().vcMsg()) m->pressBack();
        }, nullptr);
      break;
    case BoxScreen::Rich:
      if (auto* r = b.vcMsgRich()) {
        titleButtons(r->viewModel().titleBar, [this] {
          if (auto* r = box().vcMsgRich()) r->pressBack();
        }, nullptr);
        placePage(l);
      }
      break;
    case BoxScreen::Image:
      if (auto* i = b.vcImage()) {
        const auto& v = i->viewModel();
        auto press = [this](int tag) {
          return [this, tag] {
            if (auto* i = box().vcImage()) i->clickedButton(tag);
          };
        };
        // A tag of 0 falls back to the controller's own back tag on the left and save tag on the
        // right; a missing right button also gets the save tag.
        titleButtons(v.titleBar, press(v.titleBar.left.tag ? v.titleBar.left.tag : AppPushImageViewController::kBackTag),
                     press(v.titleBar.right && v.titleBar.right->tag ? v.titleBar.right->tag
                                                                     : AppPushImageViewController::kSaveTag));
      }
      break;
    case BoxScreen::Setting:
      if (auto* s = b.vcSetting()) {
        const auto& v = s->viewModel();
        titleButtons(v.titleBar, [this] {
          if (auto* s = box().vcSetting()) s->pressBack();
        }, nullptr);
        // Message and vibration are checks, so each shows its selected or plain image by state.
        // The theme entry is an ordinary button.
        placeButton(l, "msg", v.btnMsg, true, [this] {
          if (auto* s = box().vcSetting()) s->pressMsg();
        });
        placeButton(l, "vibration", v.btnVibration, true, [this] {
          if (auto* s = box().vcSetting()) s->pressVibration();
        });
        placeButton(l, "theme", v.btnTheme, false, [this] {
          if (auto* s = box().vcSetting()) s->pressTheme();
        });
      }
      break;
    case BoxScreen::PopUp: {
      const auto& v = b.popUp().viewModel();
      if (!v.open) {
        hideButtons(l, "");
        break;
      }
      // Choice frames are relative to the panel and are moved into box coordinates. Each choice's
      // id is "theme " plus its tag: tag 2 gives "theme 2".
      for (const auto& c : v.panel.choices) {
        ButtonView check = c.check;
        check.frame = moved(check.frame, v.panel.frame.x, v.panel.frame.y);
        const int tag = c.check.tag;
        placeButton(l, "theme " + std::to_string(tag), check, true, [this, tag] {
          if (auto* panel = box().popUp().content()) panel->pressTheme(tag);
        });
      }
      break;
    }
  }
  // Queued on each sync, so every core change the layer hears of repaints it.
  gtk_widget_queue_draw(l.area);
}

// --- drawing ------------------------------------------------------------------------------

void GtkMessageBox::draw(Layer& l, cairo_t* cr) {
  switch (l.screen) {
    case BoxScreen::Main: drawMain(cr); break;
    case BoxScreen::Message: drawConversation(cr); break;
    case BoxScreen::Rich: drawRich(cr); break;
    case BoxScreen::Image: drawViewer(cr); break;
    case BoxScreen::Setting: drawSettings(cr); break;
    case BoxScreen::PopUp: drawPopUp(cr); break;
  }
}

// Every name is cached, failures included, so a missing file is logged and tried once.
cairo_surface_t* GtkMessageBox::artwork(const std::string& name) {
  auto it = artwork_.find(name);
  if (it != artwork_.end()) return it->second;
  // Names are the screens' own ("PMS.bundle/images/green_header.png"), found
  // under the resources; a name that leaves them is no artwork.
  cairo_surface_t* surface = nullptr;
  // A name containing ".." is refused and cached as null. The rest are read as PNG from under the
  // resources directory.
  if (!name.empty() && name.find("..") == std::string::npos) {
    const auto file = paths_.resources / name;
    surface = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      log_.f("PMS box artwork missing: {}", name);
      cairo_surface_destroy(surface);
      surface = nullptr;
    }
  }
  artwork_[name] = surface;
  return surface;
}

// `pointSize` loads at half the file's pixels. The "@points" suffix keeps half-size and full-size
// versions apart in the cache.
GdkTexture* GtkMessageBox::texture(const std::string& name, bool pointSize) {
  const std::string key = pointSize ? name + "@points" : name;
  auto it = textures_.find(key);
  if (it != textures_.end()) return it->second;
  GdkTexture* t = nullptr;
  if (name.find("..") == std::string::npos) {
    const auto file = paths_.resources / name;
    int w = 0, h = 0;
    GError* error = nullptr;
    // At its size in points: half its pixels (the artwork is drawn at 2x),
    // as a picture's natural size is its texture's.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_file_info(file.c_str(), &w, &h) && w > 1 && h > 1
                            ? (pointSize ? gdk_pixbuf_new_from_file_at_size(file.c_str(), w / 2, h / 2, &error)
                                         : gdk_pixbuf_new_from_file(file.c_str(), &error))
                            : nullptr;
    if (error) g_error_free(error);
    if (pixbuf) {
      t = gdk_texture_new_for_pixbuf(pixbuf);
      g_object_unref(pixbuf);
    }
  }
  // A null result is cached too, so a file that failed is not read again.
  textures_[key] = t;
  return t;
}

// Null, empty, or pixel data shorter than width × height × 4 bytes gives no surface. For example,
// a 10×10 image needs at least 400 bytes.
cairo_surface_t* GtkMessageBox::picture(const pms::ImageRef& image) {
  if (!image || image->width <= 0 || image->height <= 0 ||
      image->rgba.size() < static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4)
    return nullptr;
  // Keyed by the image's address. The entry stores the `ImageRef` next to the surface.
  auto it = pictures_.find(image.get());
  if (it != pictures_.end()) return it->second.second;
  // The pictures on screen stay; older ones go when many have gathered.
  if (pictures_.size() >= 48) {
    for (auto& [_, p] : pictures_) cairo_surface_destroy(p.second);
    pictures_.clear();
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image->width, image->height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Flushed before the pixels are written directly, and marked dirty afterwards, as cairo requires
  // for direct access.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image->height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const uint8_t* in = image->rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image->width) * 4;
    for (int x = 0; x < image->width; ++x, in += 4) {
      const uint32_t a = in[3];
      // Cairo's `ARGB32` is premultiplied, so each colour byte is scaled by alpha. RGBA (255, 128,
      // 0, 128) becomes 0x80804000: alpha 128, red 128, green 64, blue 0.
      row[x] = (a << 24) | ((in[0] * a / 255) << 16) | ((in[1] * a / 255) << 8) | (in[2] * a / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  pictures_[image.get()] = {image, s};
  return s;
}

// With no caps the whole artwork is scaled to the frame. With a cap on either axis it is drawn
// nine-slice through `stretched`.
void GtkMessageBox::drawArtwork(cairo_t* cr, const std::string& name, const Rect& f, double capLeft, double capTop) {
  cairo_surface_t* s = artwork(name);
  if (!s || f.width <= 0 || f.height <= 0) return;
  const double pw = cairo_image_surface_get_width(s), ph = cairo_image_surface_get_height(s);
  cairo_save(cr);
  if (capLeft <= 0 && capTop <= 0) {
    cairo_translate(cr, f.x, f.y);
    cairo_scale(cr, f.width / pw, f.height / ph);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    return;
  }
  // A stretchable image: the caps stay as they are, the one column and row
  // after them stretch over what is left (the artwork is drawn at one pixel
  // per point). A frame smaller than the caps squeezes the whole.
  const int W = static_cast<int>(std::lround(f.width)), H = static_cast<int>(std::lround(f.height));
  // A cap is clamped to one less than the image's size, so at least one pixel stays for the
  // stretched column or row. A 20-pixel-wide image with `capLeft` 9 gives `cl` 9, stretch column 9
  // and `right` 10.
  const int cl = static_cast<int>(std::min(capLeft, pw - 1)), ct = static_cast<int>(std::min(capTop, ph - 1));
  const int right = capLeft > 0 ? static_cast<int>(pw) - cl - 1 : 0;
  const int bottom = capTop > 0 ? static_cast<int>(ph) - ct - 1 : 0;
  // A frame narrower or shorter than its two caps is drawn again without caps (the defaults are
  // 0), squeezing the whole artwork into it.
  if (W - cl - right < 0 || H - ct - bottom < 0 || W <= 0 || H <= 0) {
    cairo_restore(cr);
    drawArtwork(cr, name, f);
    return;
  }
  cairo_surface_t* sliced = stretched(name, s, W, H, cl, ct, right, bottom, capLeft > 0, capTop > 0);
  if (sliced) {
    cairo_translate(cr, f.x, f.y);
    // `W` and `H` are the frame rounded to whole points, so this scale is within a fraction of a
    // point of 1 and only absorbs the rounding.
    cairo_scale(cr, f.width / W, f.height / H);
    cairo_set_source_surface(cr, sliced, 0, 0);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// Cached per name and whole-pixel size. At 64 entries the whole cache is dropped and rebuilt as
// needed.
cairo_surface_t* GtkMessageBox::stretched(const std::string& name, cairo_surface_t* s, int W, int H, int cl, int ct,
                                          int right, int bottom, bool stretchX, bool stretchY) {
  // Made once per size at whole pixels and then drawn as one picture: patches
  // meeting at fractions of a pixel under a scaled window leave light seams.
  const std::string key = fmt::format("{}@{}x{}", name, W, H);
  if (auto it = stretched_.find(key); it != stretched_.end()) return it->second;
  if (stretched_.size() >= 64) {
    for (auto& [_, x] : stretched_) cairo_surface_destroy(x);
    stretched_.clear();
  }
  const int pw = cairo_image_surface_get_width(s), ph = cairo_image_surface_get_height(s);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* c = cairo_create(out);
  const int midW = W - cl - right, midH = H - ct - bottom;
  // Three source columns: left cap, the one stretch pixel, right cap. Continuing the 20-pixel
  // example into a 100-point frame: `srcX` {0, 9, 10}, `srcW` {9, 1, 10}, `dstX` {0, 9, 90},
  // `dstW` {9, 81, 10}. With no stretch on an axis, its caps are 0 and the middle patch is the
  // whole source.
  const int srcX[3] = {0, cl, cl + (stretchX ? 1 : 0)}, srcW[3] = {cl, stretchX ? 1 : pw, right};
  const int dstX[3] = {0, cl, cl + midW}, dstW[3] = {cl, midW, right};
  const int srcY[3] = {0, ct, ct + (stretchY ? 1 : 0)}, srcH[3] = {ct, stretchY ? 1 : ph, bottom};
  const int dstY[3] = {0, ct, ct + midH}, dstH[3] = {ct, midH, bottom};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Empty patches, such as a zero cap, are skipped.
      if (srcW[i] <= 0 || srcH[j] <= 0 || dstW[i] <= 0 || dstH[j] <= 0) continue;
      cairo_save(c);
      cairo_rectangle(c, dstX[i], dstY[j], dstW[i], dstH[j]);
      cairo_clip(c);
      cairo_translate(c, dstX[i], dstY[j]);
      cairo_scale(c, static_cast<double>(dstW[i]) / srcW[i], static_cast<double>(dstH[j]) / srcH[j]);
      // Each patch samples its own pixels only, so a stretched column or row
      // takes no colour from its neighbours.
      cairo_surface_t* patch = cairo_surface_create_for_rectangle(s, srcX[i], srcY[j], srcW[i], srcH[j]);
      cairo_set_source_surface(c, patch, 0, 0);
      // Padding repeats each patch's edge pixels, so scaling samples nothing beyond the patch.
      cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
      cairo_paint(c);
      cairo_surface_destroy(patch);
      cairo_restore(c);
    }
  cairo_destroy(c);
  stretched_[key] = out;
  return out;
}

// A hidden image, or one with no name, draws nothing. `dx`/`dy` shift a relative frame as in
// `drawLabel`.
void GtkMessageBox::drawImage(cairo_t* cr, const ImageView& v, double dx, double dy) {
  if (v.hidden || v.image.empty()) return;
  drawArtwork(cr, v.image, moved(v.frame, dx, dy), v.capLeft, v.capTop);
}

// The picture is clipped to its frame and scaled to fill it exactly, ignoring its aspect ratio.
void GtkMessageBox::drawPicture(cairo_t* cr, const pms::ImageRef& image, const Rect& f) {
  cairo_surface_t* s = picture(image);
  if (!s || f.width <= 0 || f.height <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, f.x, f.y, f.width, f.height);
  cairo_clip(cr);
  cairo_translate(cr, f.x, f.y);
  cairo_scale(cr, f.width / image->width, f.height / image->height);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

// The bar's buttons are real widgets placed in `sync`; only its image and title are painted here.
void GtkMessageBox::drawTitleBar(cairo_t* cr, const TitleBar& bar) {
  drawImage(cr, bar.ivTitle);
  drawLabel(cr, bar.lblTitle);
}

// The list is clipped to its frame. Rows are placed by the running sum of their heights minus the
// scroll offset.
void GtkMessageBox::drawMain(cairo_t* cr) {
  const auto& v = box().main().viewModel();
  fill(cr, {0, 0, width_, height_}, colors::kWhite);
  const auto& list = v.list;
  fill(cr, list.frame, list.background);
  cairo_save(cr);
  cairo_rectangle(cr, list.frame.x, list.frame.y, list.frame.width, list.frame.height);
  cairo_clip(cr);
  std::vector<double> tops(list.rowHeights.size() + 1, 0);
  // Heights {60, 60, 80} give tops {0, 60, 120, 200}. With `contentOffset` 30 and the frame at y
  // 64, row 1 draws at y 94.
  for (std::size_t i = 0; i < list.rowHeights.size(); ++i) tops[i + 1] = tops[i] + list.rowHeights[i];
  for (const auto& c : list.visibleCells) {
    // A visible cell whose row has no height entry is not drawn.
    if (c.row < 0 || static_cast<std::size_t>(c.row) >= list.rowHeights.size()) continue;
    const double x = list.frame.x;
    const double y = list.frame.y + tops[c.row] - list.contentOffset;
    const double h = list.rowHeights[c.row];
    // A row offered for deleting slides aside for its button.
    const double shift = c.row == swipedRow_ ? -kDeleteWidth : 0;
    // The row's background stays in place; only its content shifts left by the delete width.
    fill(cr, {x, y, list.frame.width, h}, c.background);
    drawLabel(cr, c.lblTitle, false, nullptr, x + shift, y);
    drawLabel(cr, c.lblMsg, false, nullptr, x + shift, y);
    drawLabel(cr, c.lblTime, false, nullptr, x + shift, y);
    drawImage(cr, c.ivImg, x + shift, y);
    drawImage(cr, c.ivArrow, x + shift, y);
    // The badge image and its count are drawn only while the count label is shown.
    if (!c.lblNewCount.hidden) {
      drawImage(cr, c.ivNewCount, x + shift, y);
      drawLabel(cr, c.lblNewCount, false, nullptr, x + shift, y);
    }
    fill(cr, moved(c.separator, x, y), c.separatorColor);
    // The delete button is drawn over the right end of the offered row, in the space its shifted
    // content left.
    if (c.row == swipedRow_) {
      const Rect button{x + list.frame.width - kDeleteWidth, y, kDeleteWidth, h};
      fill(cr, button, kDeleteRed);
      LabelView title;
      title.frame = button;
      title.text = list.deleteTitle;
      title.fontSize = 15;
      title.color = colors::kWhite;
      title.align = TextAlign::Center;
      drawLabel(cr, title);
    }
  }
  cairo_restore(cr);
  drawLabel(cr, list.lblNoData);
  // A dark bezel 160 wide and 110 high with a spinner, or 70 without, centred in the progress
  // frame. When that frame has zero width, the list's frame is used.
  if (list.progress.shown) {
    const Rect& f = list.progress.frame.width > 0 ? list.progress.frame : list.frame;
    const double bw = 160, bh = list.progress.spinner ? 110 : 70;
    const Rect bezel{f.x + (f.width - bw) / 2, f.y + (f.height - bh) / 2, bw, bh};
    setColour(cr, {0, 0, 0, 0.75});
    roundedRect(cr, bezel, 10);
    cairo_fill(cr);
    if (list.progress.spinner) drawSpinner(cr, bezel.x + bw / 2, bezel.y + 38, 16, colors::kWhite);
    LabelView text;
    text.frame = {bezel.x + 8, bezel.y + (list.progress.spinner ? 62 : 10), bw - 16, list.progress.spinner ? 40.0 : 50.0};
    text.text = list.progress.text;
    text.fontSize = 14;
    text.bold = true;
    text.color = colors::kWhite;
    text.align = TextAlign::Center;
    drawLabel(cr, text);
  }
  // The title bar is drawn last, over any list content that scrolled under it.
  drawTitleBar(cr, v.titleBar);
}

void GtkMessageBox::drawConversation(cairo_t* cr) {
  auto* m = box().vcMsg();
  if (!m) return;
  const auto& v = m->viewModel();
  const auto& t = v.table;
  fill(cr, {0, 0, width_, height_}, t.background);
  cairo_save(cr);
  cairo_rectangle(cr, t.frame.x, t.frame.y, t.frame.width, t.frame.height);
  cairo_clip(cr);
  // `ox`/`oy` are the table content's origin in box coordinates; each row sits at `oy` plus its
  // own `y`.
  const double ox = t.frame.x, oy = t.frame.y - t.contentOffset;
  // The refresh views: their texts sit at the edge that shows first.
  auto refresh = [&](const RefreshView& r, bool header) {
    const Rect f = moved(r.frame, ox, oy);
    if (f.height <= 0) return;
    fill(cr, f, r.background);
    // The header's texts sit in the bottom 65 points of its frame, next to the content; the
    // footer's sit at its top.
    const double band = header ? f.y + f.height - 65 : f.y;
    LabelView status;
    status.frame = {f.x + 40, band + 12, f.width - 80, 20};
    status.text = r.statusText;
    status.fontSize = 13;
    status.bold = true;
    status.color = {87, 108, 137};
    status.align = TextAlign::Center;
    drawLabel(cr, status);
    LabelView last = status;
    last.frame.y = band + 34;
    last.text = r.lastUpdated;
    last.fontSize = 12;
    last.bold = false;
    drawLabel(cr, last);
    if (r.spinning) drawSpinner(cr, f.x + 36, band + 32, 10, colors::kDarkGrey);
    if (!r.arrowHidden && !r.arrowImage.empty()) {
      cairo_save(cr);
      cairo_translate(cr, f.x + 36, band + 32);
      // Turned: it points the other way once a release would load.
      if (r.arrowTurned != !header) cairo_rotate(cr, M_PI);
      // The arrow is drawn 22×48, centred on the translated point.
      drawArtwork(cr, r.arrowImage, {-11, -24, 22, 48});
      cairo_restore(cr);
    }
  };
  refresh(t.header, true);
  refresh(t.footer, false);
  for (const auto& r : t.visibleRows) {
    const double rx = ox, ry = oy + r.y;
    if (r.kind == RowKind::DateLine) {
      drawImage(cr, r.lineImage, rx, ry);
      drawLabel(cr, r.lblDate, false, nullptr, rx, ry);
      continue;
    }
    drawImage(cr, r.bubbleImage, rx, ry);
    drawLabel(cr, r.lblDate, false, nullptr, rx, ry);
    drawLabel(cr, r.tvBubble, true, &r.links, rx, ry);
    // Only image bubbles with a strip wider than zero go on to draw their images.
    if (r.kind != RowKind::ImageBubble || r.strip.width <= 0) continue;
    const Rect strip = moved(r.strip, rx, ry);
    cairo_save(cr);
    cairo_rectangle(cr, strip.x, strip.y, strip.width, strip.height);
    cairo_clip(cr);
    for (const auto& img : r.images) {
      // The strip's content scrolls left by `stripOffset`. Images entirely outside the strip
      // horizontally are skipped.
      const double sx = strip.x - r.stripOffset, sy = strip.y;
      const Rect f = moved(img.frame, sx, sy);
      if (f.x + f.width < strip.x || f.x > strip.x + strip.width) continue;
      // An image with no button is shown as a translucent white box.
      if (!img.button) {
        fill(cr, f, {255, 255, 255, 0.6});
        continue;
      }
      const auto& b = *img.button;
      // The button's frame is in the strip's content like the image's own.
      const Rect bf = moved(b.frame, sx, sy);
      drawArtwork(cr, b.backgroundImage, bf);
      if (b.ivImg.image) drawPicture(cr, b.ivImg.image, moved(b.ivImg.frame, bf.x, bf.y));
      // The spinner is centred in the indicator's frame, with half its width as radius, only while
      // it is present and animating.
      if (b.indicator.present && b.indicator.animating)
        drawSpinner(cr, bf.x + b.indicator.frame.x + b.indicator.frame.width / 2,
                    bf.y + b.indicator.frame.y + b.indicator.frame.height / 2, b.indicator.frame.width / 2,
                    colors::kDarkGrey);
    }
    cairo_restore(cr);
  }
  cairo_restore(cr);
  drawTitleBar(cr, v.titleBar);
}

// Only the background and title bar are painted; the page itself is the web view widget placed on
// this layer.
void GtkMessageBox::drawRich(cairo_t* cr) {
  auto* r = box().vcMsgRich();
  if (!r) return;
  const auto& v = r->viewModel();
  fill(cr, {0, 0, width_, height_}, colors::kWhite);
  drawTitleBar(cr, v.titleBar);
}

void GtkMessageBox::drawViewer(cairo_t* cr) {
  auto* i = box().vcImage();
  if (!i) return;
  const auto& v = i->viewModel();
  fill(cr, {0, 0, width_, height_}, v.background);
  if (v.scroll.present) {
    const Rect& f = v.scroll.frame;
    fill(cr, f, v.scroll.background);
    cairo_save(cr);
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_clip(cr);
    if (v.scroll.image) drawPicture(cr, v.scroll.image, moved(v.scroll.imageFrame, f.x, f.y));
    cairo_restore(cr);
  }
  if (v.overlayShown) {
    fill(cr, v.overlayFrame, v.overlayColor);
    // The spinner sits 22 points above the loading label, centred on it.
    drawSpinner(cr, v.lblLoading.frame.x + v.lblLoading.frame.width / 2, v.lblLoading.frame.y - 22, 14,
                colors::kWhite);
    drawLabel(cr, v.lblLoading);
  }
  drawTitleBar(cr, v.titleBar);
}

// Rows are drawn in order. Each description is a text view, top-aligned and wrapping over as many
// lines as fit.
void GtkMessageBox::drawSettings(cairo_t* cr) {
  auto* s = box().vcSetting();
  if (!s) return;
  const auto& v = s->viewModel();
  fill(cr, {0, 0, width_, height_}, v.background);
  for (const auto& row : v.rows) {
    drawImage(cr, row.panel);
    drawLabel(cr, row.caption);
    drawLabel(cr, row.description, true);
  }
  drawImage(cr, v.themeArrow);
  drawTitleBar(cr, v.titleBar);
}

// The dim covers the whole box. The screen under it stays visible because `syncLayers` shows the
// pop-up's layer together with the top one.
void GtkMessageBox::drawPopUp(cairo_t* cr) {
  const auto& v = box().popUp().viewModel();
  if (!v.open) return;
  fill(cr, {0, 0, width_, height_}, v.dim);
  const auto& p = v.panel;
  const double px = p.frame.x, py = p.frame.y;
  // A panel with no background image gets a plain white frame.
  if (p.background.image.empty())
    fill(cr, p.frame, colors::kWhite);
  else
    drawImage(cr, p.background, px, py);
  drawLabel(cr, p.title, false, nullptr, px, py);
  drawLabel(cr, p.line, false, nullptr, px, py);
  for (const auto& c : p.choices) {
    drawImage(cr, c.swatch, px, py);
    drawLabel(cr, c.name, false, nullptr, px, py);
  }
}

// --- gestures -----------------------------------------------------------------------------

int GtkMessageBox::listRowAt(double y) {
  const auto& list = box().main().viewModel().list;
  if (y < list.frame.y || y >= list.frame.y + list.frame.height) return -1;
  double top = list.frame.y - list.contentOffset;
  for (std::size_t i = 0; i < list.rowHeights.size(); ++i) {
    if (y >= top && y < top + list.rowHeights[i]) return static_cast<int>(i);
    top += list.rowHeights[i];
  }
  return -1;
}

// Returns the table row whose image strip contains the point, or -1, and passes back that strip's
// current offset.
int GtkMessageBox::stripAt(double x, double y, double* stripOffset) {
  auto* m = box().vcMsg();
  if (!m) return -1;
  const auto& t = m->viewModel().table;
  for (const auto& r : t.visibleRows) {
    if (r.kind != RowKind::ImageBubble) continue;
    if (inside(moved(r.strip, t.frame.x, t.frame.y - t.contentOffset + r.y), x, y)) {
      if (stripOffset) *stripOffset = r.stripOffset;
      return r.row;
    }
  }
  return -1;
}

// Returns true only when a controller call reports it acted. The first visible row spanning `y`
// decides the outcome.
bool GtkMessageBox::tapConversation(double x, double y) {
  auto* m = box().vcMsg();
  if (!m) return false;
  const auto& t = m->viewModel().table;
  if (!inside(t.frame, x, y)) return false;
  for (const auto& r : t.visibleRows) {
    const double rx = t.frame.x, ry = t.frame.y - t.contentOffset + r.y;
    if (y < ry || y >= ry + r.height) continue;
    if (r.kind == RowKind::ImageBubble && inside(moved(r.strip, rx, ry), x, y)) {
      // Images are hit-tested in the strip's scrolled content, as they were drawn.
      const double sx = rx + r.strip.x - r.stripOffset, sy = ry + r.strip.y;
      for (std::size_t i = 0; i < r.images.size(); ++i)
        if (inside(moved(r.images[i].frame, sx, sy), x, y)) return m->table().pressImage(r.row, i);
      return false;
    }
    // A tap outside the bubble's text, or in a row without links, does nothing.
    if (r.links.empty() || !inside(moved(r.tvBubble.frame, rx, ry), x, y)) return false;
    // The character under the tap, in the layout the bubble was drawn with.
    PangoLayout* layout = labelLayout(gtk_widget_get_pango_context(layer(BoxScreen::Message)->area), r.tvBubble, true,
                                      &r.links);
    int index = -1, trailing = 0;
    const bool hit = pango_layout_xy_to_index(layout, static_cast<int>((x - rx - r.tvBubble.frame.x) * PANGO_SCALE),
                                              static_cast<int>((y - ry - r.tvBubble.frame.y) * PANGO_SCALE), &index,
                                              &trailing);
    g_object_unref(layout);
    // `index` is a byte offset, compared below with each link's byte range. A tap beside the text
    // reports no hit.
    if (!hit || index < 0) return false;
    for (std::size_t i = 0; i < r.links.size(); ++i) {
      const auto& l = r.links[i];
      if (static_cast<std::size_t>(index) >= l.start && static_cast<std::size_t>(index) < l.start + l.length)
        return m->table().openLink(r.row, i);
    }
    return false;
  }
  return false;
}

// On the main list the checks run in order: a press on the offered row's delete button, then any
// other tap while a row is offered (which only puts it back), then a secondary click (which offers
// its row), and finally selection.
void GtkMessageBox::tap(Layer& l, double x, double y, int button) {
  auto& b = box();
  switch (l.screen) {
    case BoxScreen::Main: {
      const int row = listRowAt(y);
      const auto& list = b.main().viewModel().list;
      if (row >= 0 && row == swipedRow_ && x >= list.frame.x + list.frame.width - kDeleteWidth) {
        swipedRow_ = -1;
        // When the delete commit returns false, the list is redrawn here so the row shows back in
        // place.
        if (!b.vcConv().commitEditingStyleDelete(row)) gtk_widget_queue_draw(l.area);
        return;
      }
      if (swipedRow_ >= 0) {
        // A tap anywhere else puts the offered row back.
        swipedRow_ = -1;
        gtk_widget_queue_draw(l.area);
        return;
      }
      if (row < 0) return;
      if (button == GDK_BUTTON_SECONDARY) {
        // The context action stands in for the phone's swipe.
        swipedRow_ = row;
        gtk_widget_queue_draw(l.area);
        return;
      }
      b.vcConv().didSelectRowAtIndexPath(row);
      return;
    }
    case BoxScreen::Message: tapConversation(x, y); return;
    case BoxScreen::PopUp: {
      const auto& v = b.popUp().viewModel();
      // Taps inside the panel go to its real buttons; only a tap outside it reaches the pop-up's
      // background handler.
      if (v.open && !inside(v.panel.frame, x, y)) b.popUp().tapBackground();
      return;
    }
    default: return;
  }
}

// Each drag starts fresh and records the scroll offset it began at. In a conversation it also
// records the strip under the start point and that strip's offset.
void GtkMessageBox::dragBegin(Layer& l, double x, double y) {
  drag_ = Drag{};
  drag_.active = true;
  drag_.x = x;
  drag_.y = y;
  if (l.screen == BoxScreen::Main) {
    drag_.startOffset = box().main().viewModel().list.contentOffset;
  } else if (l.screen == BoxScreen::Message && box().vcMsg()) {
    drag_.startOffset = box().vcMsg()->viewModel().table.contentOffset;
    drag_.stripRow = stripAt(x, y, &drag_.stripStart);
  }
}

void GtkMessageBox::dragUpdate(Layer& l, double dx, double dy) {
  if (!drag_.active) return;
  if (!drag_.decided) {
    // The direction is decided once, at 8 points of travel. (-6, 5) is 7.8 points and still a tap;
    // (-9, 3) decides a horizontal drag.
    if (std::hypot(dx, dy) < 8) return;  // still a tap
    drag_.decided = true;
    drag_.horizontal = std::abs(dx) > std::abs(dy);
    // Only a vertical drag in a conversation tells the table a drag has begun.
    if (l.screen == BoxScreen::Message && !drag_.horizontal && box().vcMsg())
      box().vcMsg()->table().scrollViewWillBeginDragging();
  }
  auto& b = box();
  if (l.screen == BoxScreen::Main) {
    const auto& list = b.main().viewModel().list;
    if (drag_.horizontal) {
      // The row is the one under the drag's start. Dragging back to 40 points or less takes the
      // offer away again.
      const int row = listRowAt(drag_.y);
      const int want = row >= 0 && dx < -kSwipeToDelete ? row : -1;
      if (want != swipedRow_) {
        swipedRow_ = want;
        gtk_widget_queue_draw(l.area);
      }
      return;
    }
    const double most = std::max(0.0, list.contentHeight - list.frame.height);
    // Offsets stay between 0 and content height minus frame height: dragging down 100 points from
    // offset 50 clamps to 0.
    b.vcConv().scrollTo(std::clamp(drag_.startOffset - dy, 0.0, most));
  } else if (l.screen == BoxScreen::Message && b.vcMsg()) {
    auto& table = b.vcMsg()->table();
    if (drag_.horizontal) {
      // A horizontal drag scrolls only a strip found at the drag's start, and never below offset
      // 0.
      if (drag_.stripRow >= 0) table.scrollStrip(drag_.stripRow, std::max(0.0, drag_.stripStart - dx));
      return;
    }
    // Past either end is allowed: that is the pull that refreshes.
    table.scrollViewDidScroll(drag_.startOffset - dy);
  }
}

void GtkMessageBox::dragEnd(Layer& l) {
  if (!drag_.active) return;
  // Only a decided vertical drag ends the table's drag, matching the begin sent in `dragUpdate`.
  const bool scrolled = drag_.decided && !drag_.horizontal;
  drag_.active = false;
  if (l.screen == BoxScreen::Message && scrolled && box().vcMsg()) box().vcMsg()->table().scrollViewDidEndDragging();
}

void GtkMessageBox::wheel(Layer& l, double dx, double dy, bool zoom) {
  auto& b = box();
  if (l.screen == BoxScreen::Image) {
    // Ctrl with the wheel zooms the viewer: turning up multiplies the scale by 1.25, turning down
    // by 0.8. The wheel without Ctrl does nothing here.
    if (auto* i = b.vcImage(); i && dy != 0 && zoom) i->zoom(i->viewModel().scroll.zoomScale * (dy < 0 ? 1.25 : 0.8));
    return;
  }
  if (l.screen == BoxScreen::Main) {
    const auto& list = b.main().viewModel().list;
    const double most = std::max(0.0, list.contentHeight - list.frame.height);
    // One wheel unit moves 48 points, clamped like a drag.
    if (dy != 0) b.vcConv().scrollTo(std::clamp(list.contentOffset + dy * kWheelStep, 0.0, most));
    return;
  }
  if (l.screen != BoxScreen::Message || !b.vcMsg()) return;
  auto& table = b.vcMsg()->table();
  if (dx != 0) {
    double offset = 0;
    // The scroll event carries no position, so the pointer is read from the seat and converted
    // into the area's coordinates to find the strip under it. Without a surface, (0, 0) is used.
    GtkNative* native = gtk_widget_get_native(l.area);
    double px = 0, py = 0;
    if (GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr) {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkModifierType mask;
      gdk_surface_get_device_position(surface, gdk_seat_get_pointer(seat), &px, &py, &mask);
      graphene_point_t from{static_cast<float>(px), static_cast<float>(py)}, to{};
      if (gtk_widget_compute_point(GTK_WIDGET(native), l.area, &from, &to)) {
        px = to.x;
        py = to.y;
      }
    }
    // Only the strip under the pointer scrolls, and never below offset 0.
    if (int row = stripAt(px, py, &offset); row >= 0) table.scrollStrip(row, std::max(0.0, offset + dx * kWheelStep));
    return;
  }
  if (dy == 0) return;
  // Turns of the wheel are one drag that ends when they stop, kept inside
  // the content (a pull needs a real drag).
  const auto& t = table.viewModel();
  // The first turn of a run begins a drag.
  if (!wheelDragging_) {
    wheelDragging_ = true;
    table.scrollViewWillBeginDragging();
  }
  // Limits run from minus the top inset to content height minus frame height plus the bottom
  // inset.
  const double most = std::max(0.0, t.contentHeight - t.frame.height + t.contentInset.bottom);
  table.scrollViewDidScroll(std::clamp(t.contentOffset + dy * kWheelStep, -t.contentInset.top, most));
  // Each turn restarts the 220 ms timer. When it runs out, the drag ends and the table is told, as
  // it would be when a finger lifts.
  if (wheelTimer_) g_source_remove(wheelTimer_);
  wheelTimer_ = g_timeout_add(kWheelEndMs, +[](gpointer self) -> gboolean {
    auto* me = static_cast<GtkMessageBox*>(self);
    me->wheelTimer_ = 0;
    me->wheelDragging_ = false;
    if (auto* m = me->box().vcMsg()) m->table().scrollViewDidEndDragging();
    return G_SOURCE_REMOVE;
  }, this);
}

}  // namespace norva
