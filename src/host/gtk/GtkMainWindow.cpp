/*
 * Builds and drives the app's single window. An overlay root holds a column (the page area above
 * the bottom menu), and two layers cover both: the screens layer and the toast. The page area in
 * turn overlays the page with the back button, the network-error page and the spinner. Two CSS
 * providers apply the style: the fixed kStyle, and menuCss_ at one priority higher, which
 * menuChanged reloads with the core's colours. Every button reaches the owner through the optional
 * Actions callbacks. print_ narrates menu and error-page changes only when they actually change.
 */
#include "host/gtk/GtkMainWindow.h"

#include <adwaita.h>
#include <fmt/format.h>
#include <glib/gstdio.h>

#include <cmath>

namespace norva {
namespace {

// The window's default size, matching a phone screen.
constexpr int kWidth = 360;
constexpr int kHeight = 720;
constexpr int kLogoWidth = 120;
// Used as the menu revealer's slide duration when it hides or shows.
constexpr guint kSlideMs = 500;   // the menu's slide on scroll
// Used both as the toast's crossfade and added to its display time.
constexpr guint kFadeMs = 200;    // the toast's fade

// tag is stored on the button and handed to actions().menuButton on a click.
struct Entry {
  int tag;
  const char* label;
  const char* icon;
};
// The four entries after the logo; their look is the project's own.
constexpr Entry kEntries[] = {{shell::kTagBasket, "购物车", "menu/basket.svg"},
                              {shell::kTagDelivery, "物流", "menu/delivery.svg"},
                              {shell::kTagMyPage, "我的", "menu/mypage.svg"},
                              {shell::kTagTalk, "客服", "menu/talk.svg"}};

// The menu colours here hold only until the first menuChanged, whose rules in menuCss_ take
// precedence.
constexpr char kStyle[] = R"CSS(
.norva-root { background: #f3f4f6; }
.norva-menu { background: rgb(239,241,243); border-top: 1px solid rgba(0,0,0,0.08); }
.norva-entry { background: rgb(239,241,243); border-radius: 0; padding: 2px 0 0 0; min-height: 47px; box-shadow: none; border: none; }
.norva-entry:hover { background: rgb(229,231,235); }
.norva-entry label { font-size: 10px; color: #4b5563; }
.norva-logo { border-radius: 0; padding: 0; min-height: 49px; min-width: 120px; box-shadow: none; border: none; }
.norva-back { border-radius: 999px; min-width: 36px; min-height: 36px; padding: 0; background: rgba(255,255,255,0.92); box-shadow: 0 1px 4px rgba(0,0,0,0.3); }
.norva-error { background: #ffffff; }
.norva-error .title { font-size: 18px; font-weight: bold; color: #111827; }
.norva-error .message { font-size: 13px; color: #4b5563; }
.norva-error .detail { font-size: 11px; color: #9ca3af; }
.norva-error button { min-width: 80px; padding-left: 18px; padding-right: 18px; }
.norva-toast { background: rgba(0,0,0,0.8); border-radius: 10px; box-shadow: 4px 4px 6px rgba(0,0,0,0.8); padding: 12px 16px; margin: 0 24px 10px 24px; }
.norva-toast .message { color: white; font-size: 14px; }
.norva-toast .description { color: white; font-size: 11px; margin-top: 6px; }
)CSS";

// The logo and all entries share this handler; the tag comes from the "norva-tag" data set in
// buildMenu. An unset action makes the click do nothing.
void onMenuClicked(GtkButton* button, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  int tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "norva-tag"));
  if (w->actions().menuButton) w->actions().menuButton(tag);
}
void onBackClicked(GtkButton*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->actions().backButton) w->actions().backButton();
}
void onErrorBack(GtkButton*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->actions().errorBack) w->actions().errorBack();
}
void onErrorRefresh(GtkButton*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->actions().errorRefresh) w->actions().errorRefresh();
}
// Returning TRUE keeps the window open. With no closeRequested action the result is FALSE, so GTK
// closes the window.
gboolean onCloseRequest(GtkWindow*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  return w->actions().closeRequested && w->actions().closeRequested();
}

// With wrap on, lines break at words or, for long words, at characters, centred, with a natural
// width of 28 characters.
GtkWidget* label(const std::string& text, const char* cssClass, bool wrap = false) {
  GtkWidget* l = gtk_label_new(text.c_str());
  if (cssClass) gtk_widget_add_css_class(l, cssClass);
  if (wrap) {
    gtk_label_set_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 28);
  }
  return l;
}

// Alpha is dropped; {255,0,0,…} becomes "255,0,0" in the narration line.
std::string rgbText(const shell::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

}  // namespace

// The providers are registered on the default display before any widget exists, so every widget
// built below is styled from the start.
GtkMainWindow::GtkMainWindow(GtkApplication* app, const std::string& title, const Paths& paths, Actions actions,
                             Printer print)
    : paths_(paths), actions_(std::move(actions)), print_(std::move(print)) {
  css_ = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css_, kStyle, -1);
  menuCss_ = gtk_css_provider_new();
  GdkDisplay* display = gdk_display_get_default();
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(menuCss_),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

  window_ = GTK_WINDOW(adw_application_window_new(app));
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, kWidth, kHeight);
  // this is passed as user data to all signal handlers, so the window object must outlive its
  // widgets' signals; the destructor destroys the window last.
  g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);

  // Overlays on root_ (the screens layer, then the toast) cover the whole column, menu included.
  root_ = gtk_overlay_new();
  gtk_widget_add_css_class(root_, "norva-root");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_overlay_set_child(GTK_OVERLAY(root_), column);

  // GTK stacks overlays in the order they are added, so the spinner lies above the error page,
  // which lies above the back button.
  pageOverlay_ = gtk_overlay_new();
  gtk_widget_set_vexpand(pageOverlay_, TRUE);
  gtk_widget_set_hexpand(pageOverlay_, TRUE);
  gtk_box_append(GTK_BOX(column), pageOverlay_);

  back_ = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(back_), gtk_image_new_from_file(resource("menu/back.svg").c_str()));
  gtk_widget_add_css_class(back_, "norva-back");
  gtk_widget_set_halign(back_, GTK_ALIGN_START);
  gtk_widget_set_valign(back_, GTK_ALIGN_END);
  gtk_widget_set_margin_start(back_, 10);
  gtk_widget_set_margin_bottom(back_, 10);
  // Stays hidden until menuChanged reports backButtonVisible.
  gtk_widget_set_visible(back_, FALSE);
  gtk_widget_set_tooltip_text(back_, "返回");
  g_signal_connect(back_, "clicked", G_CALLBACK(onBackClicked), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(pageOverlay_), back_);

  errorPage_ = buildErrorPage();
  gtk_overlay_add_overlay(GTK_OVERLAY(pageOverlay_), errorPage_);

  // The screens' layer covers the page and the menu; it is shown only while
  // it holds a screen, so taps reach the page otherwise.

  spinner_ = gtk_spinner_new();
  gtk_widget_set_halign(spinner_, GTK_ALIGN_END);
  gtk_widget_set_valign(spinner_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(spinner_, 8);
  gtk_widget_set_margin_end(spinner_, 8);
  gtk_widget_set_size_request(spinner_, 18, 18);
  gtk_widget_set_visible(spinner_, FALSE);
  // Clicks pass through the spinner to the page below.
  gtk_widget_set_can_target(spinner_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(pageOverlay_), spinner_);

  menuRevealer_ = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(menuRevealer_), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_revealer_set_transition_duration(GTK_REVEALER(menuRevealer_), kSlideMs);
  gtk_revealer_set_child(GTK_REVEALER(menuRevealer_), buildMenu());
  gtk_revealer_set_reveal_child(GTK_REVEALER(menuRevealer_), TRUE);
  gtk_box_append(GTK_BOX(column), menuRevealer_);

  screens_ = gtk_overlay_new();
  gtk_widget_set_visible(screens_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), screens_);

  // The toast: centred, its bottom 30 points above the window's bottom (20
  // plus the 10 its shadow is drawn in).
  toastRevealer_ = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(toastRevealer_), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
  gtk_revealer_set_transition_duration(GTK_REVEALER(toastRevealer_), kFadeMs);
  gtk_widget_set_halign(toastRevealer_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(toastRevealer_, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(toastRevealer_, 20);
  // The toast never takes input, so it cannot block taps on what lies under it.
  gtk_widget_set_can_target(toastRevealer_, FALSE);
  GtkWidget* toastBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(toastBox, "norva-toast");
  toastMessage_ = label("", "message", true);
  toastDescription_ = label("", "description", true);
  gtk_box_append(GTK_BOX(toastBox), toastMessage_);
  gtk_box_append(GTK_BOX(toastBox), toastDescription_);
  gtk_revealer_set_child(GTK_REVEALER(toastRevealer_), toastBox);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), toastRevealer_);

  // The content is set only after every child is attached.
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), root_);
}

// The pending toast timer is removed first, so its callback cannot run on a destroyed object. The
// providers are detached and released before the window is destroyed.
GtkMainWindow::~GtkMainWindow() {
  if (toastTimer_) g_source_remove(toastTimer_);
  GdkDisplay* display = gdk_display_get_default();
  gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(css_));
  gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(menuCss_));
  g_object_unref(css_);
  g_object_unref(menuCss_);
  gtk_window_destroy(window_);
}

// Every image path resolves under the installation's resources folder.
std::string GtkMainWindow::resource(const std::string& name) const { return (paths_.resources / name).string(); }

// The bar's height comes from BottomMenuState::kMenuHeight. The logo has a fixed width of 120, and
// the four entries expand to share the rest. Each button is recorded in buttons_ by tag for
// menuButton.
GtkWidget* GtkMainWindow::buildMenu() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(bar, "norva-menu");
  gtk_widget_set_size_request(bar, -1, static_cast<int>(shell::BottomMenuState::kMenuHeight));

  logo_ = gtk_button_new();
  gtk_widget_add_css_class(logo_, "norva-logo");
  gtk_widget_set_size_request(logo_, kLogoWidth, static_cast<int>(shell::BottomMenuState::kMenuHeight));
  logoPicture_ = gtk_picture_new_for_filename(resource(shell::kHomeImage).c_str());
  gtk_picture_set_can_shrink(GTK_PICTURE(logoPicture_), TRUE);
  gtk_button_set_child(GTK_BUTTON(logo_), logoPicture_);
  gtk_widget_set_tooltip_text(logo_, "首页");
  g_object_set_data(G_OBJECT(logo_), "norva-tag", GINT_TO_POINTER(shell::kTagHome));
  g_signal_connect(logo_, "clicked", G_CALLBACK(onMenuClicked), this);
  gtk_box_append(GTK_BOX(bar), logo_);
  buttons_[shell::kTagHome] = logo_;
  // Records the image now shown, so menuChanged reloads the file only when the name differs.
  currentHomeImage_ = shell::kHomeImage;

  for (const auto& e : kEntries) {
    GtkWidget* b = gtk_button_new();
    gtk_widget_add_css_class(b, "norva-entry");
    gtk_widget_set_hexpand(b, TRUE);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
    GtkWidget* icon = gtk_image_new_from_file(resource(e.icon).c_str());
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 24);
    gtk_box_append(GTK_BOX(inner), icon);
    gtk_box_append(GTK_BOX(inner), gtk_label_new(e.label));
    gtk_button_set_child(GTK_BUTTON(b), inner);
    g_object_set_data(G_OBJECT(b), "norva-tag", GINT_TO_POINTER(e.tag));
    g_signal_connect(b, "clicked", G_CALLBACK(onMenuClicked), this);
    gtk_box_append(GTK_BOX(bar), b);
    buttons_[e.tag] = b;
  }
  return bar;
}

// Builds unconnected, hidden widgets; buildErrorPage keeps the parts and connects the buttons.
GtkMainWindow::ErrorPage GtkMainWindow::newErrorPage() const {
  ErrorPage out;
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_add_css_class(page, "norva-error");
  gtk_widget_set_hexpand(page, TRUE);
  gtk_widget_set_vexpand(page, TRUE);
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(inner, TRUE);
  gtk_widget_set_margin_start(inner, 24);
  gtk_widget_set_margin_end(inner, 24);
  GtkWidget* picture = gtk_image_new_from_file(resource("screens/network-error.svg").c_str());
  gtk_image_set_pixel_size(GTK_IMAGE(picture), 96);
  gtk_box_append(GTK_BOX(inner), picture);
  gtk_box_append(GTK_BOX(inner), label("网络连接失败", "title"));
  gtk_box_append(GTK_BOX(inner), label("请检查您的网络连接，然后再试一次", "message", true));
  // The failing address can be one long word: one line, shortened in the middle.
  out.detail = label("", "detail");
  gtk_label_set_ellipsize(GTK_LABEL(out.detail), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(out.detail), 24);
  // Hidden until showErrorPage receives a non-empty detail.
  gtk_widget_set_visible(out.detail, FALSE);
  gtk_box_append(GTK_BOX(inner), out.detail);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(buttons, 8);
  out.back = gtk_button_new_with_label("返回");
  gtk_widget_add_css_class(out.back, "pill");
  out.refresh = gtk_button_new_with_label("刷新");
  gtk_widget_add_css_class(out.refresh, "pill");
  gtk_widget_add_css_class(out.refresh, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), out.back);
  gtk_box_append(GTK_BOX(buttons), out.refresh);
  gtk_box_append(GTK_BOX(inner), buttons);
  // Never wider than a phone's screen, whatever the failure text says.
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 300);
  adw_clamp_set_child(ADW_CLAMP(clamp), inner);
  gtk_widget_set_vexpand(clamp, TRUE);
  gtk_box_append(GTK_BOX(page), clamp);
  gtk_widget_set_visible(page, FALSE);
  out.page = page;
  return out;
}

GtkWidget* GtkMainWindow::buildErrorPage() {
  ErrorPage e = newErrorPage();
  errorDetail_ = e.detail;
  errorBack_ = e.back;
  errorRefresh_ = e.refresh;
  g_signal_connect(errorBack_, "clicked", G_CALLBACK(onErrorBack), this);
  g_signal_connect(errorRefresh_, "clicked", G_CALLBACK(onErrorRefresh), this);
  return e.page;
}

// Setting the same widget again is skipped. A different widget replaces the overlay's current
// child.
void GtkMainWindow::setPage(GtkWidget* page) {
  if (page_ == page) return;
  page_ = page;
  gtk_overlay_set_child(GTK_OVERLAY(pageOverlay_), page);
}

// Unknown tags give nullptr.
GtkWidget* GtkMainWindow::menuButton(int tag) const {
  auto it = buttons_.find(tag);
  return it == buttons_.end() ? nullptr : it->second;
}

bool GtkMainWindow::menuRevealed() const { return gtk_revealer_get_reveal_child(GTK_REVEALER(menuRevealer_)); }

// The half-point tolerance absorbs rounding: with coreViewHeight_ 640, a y of 639.6 counts as slid
// away, but 639.4 does not.
void GtkMainWindow::menuChanged(const shell::BottomMenuState& s) {
  // The core slides the bar to the view's bottom edge to hide it on scroll.
  bool slidAway = s.y >= coreViewHeight_ - 0.5;
  gtk_revealer_set_reveal_child(GTK_REVEALER(menuRevealer_), !s.hidden && !slidAway);
  // The back button goes with the menu: a hidden menu hides it even when backButtonVisible is set.
  gtk_widget_set_visible(back_, s.backButtonVisible && !s.hidden);
  if (s.homeImage != currentHomeImage_) {
    currentHomeImage_ = s.homeImage;
    gtk_picture_set_filename(GTK_PICTURE(logoPicture_), resource(s.homeImage).c_str());
  }
  // Rebuilt on each call; loading it replaces menuCss_'s previous rules. Doubled braces are fmt
  // escapes for literal CSS braces. Only the logo colour keeps its alpha.
  std::string css = fmt::format(
      ".norva-logo {{ background: rgba({},{},{},{}); }} .norva-entry, .norva-menu {{ background: rgb({},{},{}); }}",
      s.logoColor.r, s.logoColor.g, s.logoColor.b, s.logoColor.a, s.areaColor.r, s.areaColor.g, s.areaColor.b);
  gtk_css_provider_load_from_data(menuCss_, css.c_str(), -1);

  std::string line = fmt::format("menu: {} type={} back={} logo={} {}{}", s.hidden ? "hidden" : "shown",
                                 s.menuBtnType[0], s.backButtonVisible ? "yes" : "no", rgbText(s.logoColor),
                                 s.homeImage, !s.hidden && slidAway ? " slid-away" : "");
  // Only a line that differs from the last one is printed, so repeated identical states are
  // narrated once. " slid-away" appears only while the menu is not hidden.
  if (line != lastMenuLine_ && print_) print_(line);
  lastMenuLine_ = line;
}

// The detail text is updated on every call, but the line is printed only on the change from hidden
// to shown, so new detail on an open page stays silent.
void GtkMainWindow::showErrorPage(const std::string& detail) {
  gtk_label_set_text(GTK_LABEL(errorDetail_), detail.c_str());
  gtk_widget_set_visible(errorDetail_, !detail.empty());
  if (!gtk_widget_get_visible(errorPage_) && print_) print_("error page shown" + (detail.empty() ? "" : ": " + detail));
  gtk_widget_set_visible(errorPage_, TRUE);
}

void GtkMainWindow::hideErrorPage() {
  // Printed only when the page was actually visible.
  if (gtk_widget_get_visible(errorPage_) && print_) print_("error page hidden");
  gtk_widget_set_visible(errorPage_, FALSE);
}

bool GtkMainWindow::errorPageShown() const { return gtk_widget_get_visible(errorPage_); }

void GtkMainWindow::setActivity(bool visible) {
  gtk_widget_set_visible(spinner_, visible);
  gtk_spinner_set_spinning(GTK_SPINNER(spinner_), visible);
}

// The title, when present, goes on its own line above the message. Each call restarts the timer,
// so a new toast replaces the old one and gets its full time.
void GtkMainWindow::showToast(const Toast& toast) {
  std::string message = toast.title.empty() ? toast.message : toast.title + "\n" + toast.message;
  gtk_label_set_text(GTK_LABEL(toastMessage_), message.c_str());
  gtk_label_set_text(GTK_LABEL(toastDescription_), toast.description.value_or("").c_str());
  gtk_widget_set_visible(toastDescription_, toast.description.has_value());
  gtk_revealer_set_reveal_child(GTK_REVEALER(toastRevealer_), TRUE);
  if (toastTimer_) g_source_remove(toastTimer_);
  // Non-finite or non-positive durations become 3 s, and anything longer is capped at 60 s. Then
  // the fade is added: 2.5 gives 2700 ms, NaN gives 3200 ms, and 120 gives 60200 ms.
  double seconds = std::isfinite(toast.durationSeconds) && toast.durationSeconds > 0
                       ? std::min(toast.durationSeconds, 60.0)
                       : 3.0;
  toastTimer_ = g_timeout_add(
      kFadeMs + static_cast<guint>(seconds * 1000),
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkMainWindow*>(self);
        // Cleared because returning G_SOURCE_REMOVE ends the source; a stale id would otherwise be
        // removed again by the next showToast or the destructor.
        w->toastTimer_ = 0;
        gtk_revealer_set_reveal_child(GTK_REVEALER(w->toastRevealer_), FALSE);
        return G_SOURCE_REMOVE;
      },
      this);
}

bool GtkMainWindow::toastShown() const { return gtk_revealer_get_reveal_child(GTK_REVEALER(toastRevealer_)); }

// The layer becomes visible as soon as it holds a screen; screenCount_ tracks how many it holds.
void GtkMainWindow::addScreen(GtkWidget* screen) {
  gtk_overlay_add_overlay(GTK_OVERLAY(screens_), screen);
  ++screenCount_;
  gtk_widget_set_visible(screens_, TRUE);
}

void GtkMainWindow::removeScreen(GtkWidget* screen) {
  // A widget that is not a child of screens_ is ignored, so removing a screen twice does not lower
  // the count twice.
  if (gtk_widget_get_parent(screen) != screens_) return;
  gtk_overlay_remove_overlay(GTK_OVERLAY(screens_), screen);
  // The count is clamped at zero, and the layer hides with its last screen so that taps reach the
  // page again.
  if (--screenCount_ <= 0) {
    screenCount_ = 0;
    gtk_widget_set_visible(screens_, FALSE);
  }
}

}  // namespace norva
