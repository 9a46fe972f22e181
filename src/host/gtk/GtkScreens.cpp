/*
 * Hosts the shell's full-window screens (the intro, the talk page, the settings and the QR reader)
 * as GTK sheets on the main window. Each presented screen gets a Shown record, built once by name
 * and redrawn from its controller's view model whenever the screen reports a change. present()
 * builds the widgets, wraps them in a revealer that slides up, narrates a line and calls `done`
 * after the slide. dismiss() moves the record to `leaving_`, slides it down and removes it
 * afterwards, while forget() drops it at once. Widget signals reach the controller through the
 * Shown pointer, whose `as<T>()` gives null once the sheet is leaving or forgotten, and deferred
 * tasks check the record's `alive` flag. The QR camera is wrapped so its frames also become the
 * reader's preview, and console commands press the same buttons a user would.
 */
#include "host/gtk/GtkScreens.h"

#include "base/Strings.h"
#include "base/Url.h"
#include "host/headless/HeadlessScreens.h"
#include "shell/AppDelegate.h"
#include "shell/AppSettingViewController.h"
#include "shell/IntroViewController.h"
#include "shell/QRViewController.h"
#include "shell/ShellTexts.h"
#include "shell/TalkViewController.h"

#include <adwaita.h>

#include <algorithm>
#include <cmath>

namespace norva {
namespace {

using Result = CommandConsole::Result;

// Both present() and dismiss() wait kSlideMs + 20 ms before calling their `done`, so a sheet's
// revealer has finished sliding when the owner hears of it.
constexpr guint kSlideMs = 300;  // a sheet sliding up or away
// Used for the bars' size requests and also reported to the QR controller as its top bar height;
// kStyle's `min-height: 48px` for `.norva-topbar` matches it.
constexpr int kTopBarHeight = 48;
constexpr int kLogoWidth = 120;
// The digit pictures are both requested and rasterised at this size, in buildIntro and in
// drawIntro.
constexpr int kDigitWidth = 52, kDigitHeight = 78;
// The torch and caption artwork is rasterised by setPicture at exactly these sizes, which are also
// the pictures' size requests.
constexpr int kTorchSize = 48;
constexpr int kCaptionWidth = 120, kCaptionHeight = 30;
// The titles of the screens' top bars (the layouts' own texts).
constexpr char kSettingsTitle[] = "应用设置";
constexpr char kQRTitle[] = "扫一扫";
// The text beside the settings footer's screen-level switch; it is not taken from the view model.
constexpr char kMarketingSwitch[] = "接收营销信息";
constexpr char kNoCameraHint[] = "可以选择一张含有二维码的图片";
constexpr char kChooseImage[] = "选择图片";

// Installed once for the whole display by the constructor. Its class names match the ones the
// build functions add. The talk menu's colours come from each sheet's own provider at a higher
// priority, so they win over these rules.
constexpr char kStyle[] = R"CSS(
.norva-sheet { background: #f3f4f6; }
.norva-topbar { background: #ffffff; border-bottom: 1px solid rgba(0,0,0,0.08); min-height: 48px; }
.norva-topbar .title { font-size: 15px; font-weight: bold; color: #111827; }
.norva-topbar .site { font-size: 11px; color: #6b7280; }
.norva-topbar button { min-width: 40px; min-height: 40px; padding: 0; border-radius: 999px; }
.norva-talk-menu { background: rgb(239,241,243); border-top: 1px solid rgba(0,0,0,0.08); }
.norva-talk-menu .norva-home { border-radius: 0; padding: 0; min-height: 49px; min-width: 120px; box-shadow: none; border: none; }
.norva-talk-menu .norva-menu-back { background: transparent; border-radius: 0; box-shadow: none; border: none; min-height: 47px; }
.norva-talk-menu .norva-menu-back label { font-size: 10px; color: #4b5563; }
.norva-section { font-size: 13px; color: #6b7280; padding: 0 16px; min-height: 40px; }
.norva-row { background: #ffffff; min-height: 50px; padding: 0 16px; border-bottom: 1px solid rgba(0,0,0,0.05); }
.norva-row label { font-size: 15px; color: #111827; }
.norva-footer { min-height: 80px; padding: 0 16px; }
.norva-footer label { font-size: 13px; color: #4b5563; }
.norva-reader { background: #111317; }
.norva-reader .title { color: #ffffff; font-size: 17px; font-weight: bold; }
.norva-reader .hint { color: rgba(255,255,255,0.75); font-size: 13px; }
.norva-reader .frame { border: 2px solid rgba(255,255,255,0.85); border-radius: 12px; }
.norva-reader .torch { background: transparent; box-shadow: none; border: none; padding: 0; }
.norva-intro .korea { color: #ffffff; font-size: 16px; font-weight: bold; text-shadow: 0 1px 3px rgba(0,0,0,0.6); }
.norva-intro .colon { color: #ffffff; font-size: 44px; font-weight: bold; text-shadow: 0 1px 3px rgba(0,0,0,0.6); }
.norva-intro .brand { color: #ffffff; font-size: 22px; font-weight: bold; letter-spacing: 4px; text-shadow: 0 1px 3px rgba(0,0,0,0.5); }
)CSS";

// Any word other than exactly "on" or "off" gives nullopt, which the settings command treats as a
// usage error.
std::optional<bool> onOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// A null `cssClass` leaves the label without a class.
GtkWidget* label(const std::string& text, const char* cssClass) {
  GtkWidget* l = gtk_label_new(text.c_str());
  if (cssClass) gtk_widget_add_css_class(l, cssClass);
  return l;
}

// A flat, vertically centred icon-only button; the tooltip is its only text.
GtkWidget* iconButton(const char* icon, const char* tooltip) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon);
  gtk_widget_add_css_class(b, "flat");
  gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(b, tooltip);
  return b;
}

// A picture of the project's artwork at the size it is drawn: an SVG's own size
// is its design size, which would otherwise become the widget's.
void setPicture(GtkWidget* picture, const std::string& file, int width, int height) {
  // On failure the error is freed and the paintable is cleared, so the picture shows nothing
  // rather than keeping its previous image.
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(file.c_str(), width, height, &error);
  if (!pixbuf) {
    if (error) g_error_free(error);
    gtk_picture_set_paintable(GTK_PICTURE(picture), nullptr);
    return;
  }
  // The picture takes its own reference to the texture, so both local references are dropped right
  // after it is set.
  GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
  gtk_picture_set_paintable(GTK_PICTURE(picture), GDK_PAINTABLE(texture));
  g_object_unref(texture);
  g_object_unref(pixbuf);
}

// The channels go unchanged into a CSS rgba() value, e.g. r=16, g=32, b=48, a=1 gives
// "rgba(16,32,48,1)".
std::string rgbCss(const shell::Rgb& c) { return fmt::format("rgba({},{},{},{})", c.r, c.g, c.b, c.a); }

// The camera the QR reader uses, its frames also drawn as the reader's preview.
class PreviewCamera final : public Camera {
 public:
  // Forwards everything to the real device. Only start() differs: it inserts the preview step in
  // front of the reader's own frame handler.
  PreviewCamera(Camera& device, std::function<void(const CameraFrame&)> show)
      : device_(device), show_(std::move(show)) {}
  bool available() override { return device_.available(); }
  bool hasTorch() override { return device_.hasTorch(); }
  bool torchActive() override { return device_.torchActive(); }
  [[nodiscard]] bool setTorch(bool on) override { return device_.setTorch(on); }
  [[nodiscard]] bool start(FrameHandler onFrame, LostHandler onLost) override {
    return device_.start(
        [this, onFrame = std::move(onFrame)](const CameraFrame& frame) {
          show_(frame);
          onFrame(frame);
        },
        std::move(onLost));
  }
  void stop() override { device_.stop(); }

 private:
  Camera& device_;
  std::function<void(const CameraFrame&)> show_;
};

// A grey camera frame as a texture (GTK 4.8 has no one-channel format).
GdkTexture* frameTexture(const CameraFrame& frame) {
  // Rejects frames whose buffer is not exactly width × height bytes; e.g. a 640 × 480 frame needs
  // 307200 grey bytes, or the result is nullptr.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.grey.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
    return nullptr;
  const size_t pixels = frame.grey.size();
  // Each grey byte is copied into all three channels; e.g. 307200 pixels become 921600 bytes, with
  // a row stride of 640 × 3 = 1920.
  auto* rgb = static_cast<guchar*>(g_malloc(pixels * 3));
  for (size_t i = 0; i < pixels; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = frame.grey[i];
  // GBytes takes ownership of the malloc'd buffer, and the texture keeps its own reference to the
  // bytes, so the local reference is dropped after creation.
  GBytes* bytes = g_bytes_new_take(rgb, pixels * 3);
  GdkTexture* texture = gdk_memory_texture_new(frame.width, frame.height, GDK_MEMORY_R8G8B8, bytes,
                                               static_cast<gsize>(frame.width) * 3);
  g_bytes_unref(bytes);
  return texture;
}

}  // namespace

// One record per presented screen. Its address is the user data of every signal handler and posted
// task, and the record lives in a unique_ptr, so the address stays fixed while it moves from
// `shown_` to `leaving_`. Only the fields of its own screen kind are set.
struct GtkScreens::Shown {
  GtkScreens* owner = nullptr;
  shell::Screen* screen = nullptr;
  std::string name;
  // `revealer` is the widget the window holds; `root`, made by the build function, is its child.
  GtkWidget* revealer = nullptr;  // what the layer holds
  GtkWidget* root = nullptr;
  GtkCssProvider* css = nullptr;  // colours of this screen's own
  // Set by dismiss(); from then on as() gives null, so clicks during the slide-out do nothing.
  bool leaving = false;
  bool sliding = false;
  // drawSettings sets the switches itself, and their "notify::active" handlers must not report
  // that back as the user's flip.
  bool drawing = false;  // widgets set from the view model: their signals are not gestures
  // The last narrated line, so a redraw with unchanged state prints nothing.
  std::string lastLine;
  // Cleared by remove(). Posted tasks and web view callbacks hold a weak_ptr and need both a
  // successful lock and a true value before they touch the record.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // Intro.
  GtkWidget* background = nullptr;
  std::string backgroundName;
  // Four digit pictures; buildIntro puts the colon between the second and third.
  GtkWidget* digits[4] = {};
  std::string digitNames[4];
  GtkWidget* korea = nullptr;
  AdwAnimation* fade = nullptr;
  // The alpha last animated to. It starts at 1, so a view model alpha of 1 on the first draw
  // starts no fade.
  double targetAlpha = 1;

  // Talk page.
  GtkWidget* topBack = nullptr;
  GtkWidget* labels = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* site = nullptr;
  GtkWidget* topClose = nullptr;
  GtkWidget* menuRevealer = nullptr;
  GtkWidget* home = nullptr;
  GtkWidget* homePicture = nullptr;
  std::string homeImage;
  GtkWidget* menuBack = nullptr;
  GtkMainWindow::ErrorPage error;
  // The page view's height from the latest scroll report; it stays 640 until a positive height
  // arrives.
  double viewHeight = 640;
  // Starts at -1, so the first positive allocated width is always reported to the controller.
  double reportedWidth = -1;

  // Settings.
  GtkWidget* close = nullptr;
  // The two section header labels; their texts come from the view model's `sectionData`.
  GtkWidget* sections[2] = {};
  GtkWidget* pushTitle = nullptr;
  GtkWidget* pushSwitch = nullptr;
  GtkWidget* screenSwitch = nullptr;
  GtkWidget* currentVersion = nullptr;
  GtkWidget* storeVersion = nullptr;

  // QR reader.
  GtkWidget* preview = nullptr;
  GtkWidget* noCamera = nullptr;
  GtkWidget* frame = nullptr;
  GtkWidget* choose = nullptr;
  GtkWidget* torch = nullptr;
  GtkWidget* torchPicture = nullptr;
  GtkWidget* caption = nullptr;
  std::string flashImage, flashTextImage;
  // Created on first use and kept, so a second "choose image" shows the same dialog; remove()
  // destroys it.
  GtkFileChooserNative* chooser = nullptr;

  template <typename T>
  T* as() const {
    // Gives null while leaving, after forget() (screen cleared), or when the controller is not a
    // T. Every handler goes through it before calling the controller.
    return leaving || !screen ? nullptr : dynamic_cast<T*>(screen);
  }
};

// --- the host -------------------------------------------------------------------

GtkScreens::GtkScreens(GtkMainWindow& window, RunLoop& loop, Ui& ui, Log& log, const Paths& paths,
                       std::unique_ptr<Camera> camera, Printer print)
    : window_(window), loop_(loop), ui_(ui), log_(log), paths_(paths), print_(std::move(print)),
      device_(std::move(camera)) {
  // Without a device there is no wrapper, and camera() gives null.
  if (device_) {
    preview_ = std::make_unique<PreviewCamera>(*device_, [this](const CameraFrame& frame) {
      // Frames go to the newest QR sheet in `shown_` only. A leaving or forgotten reader gets
      // none, and with no reader the frame is dropped.
      Shown* qr = top(shell::kQRScreen);
      if (!qr || !qr->preview) return;
      // A frame that fails frameTexture's size check changes nothing, so the preview keeps the
      // last good frame.
      if (GdkTexture* texture = frameTexture(frame)) {
        gtk_picture_set_paintable(GTK_PICTURE(qr->preview), GDK_PAINTABLE(texture));
        g_object_unref(texture);
      }
    });
  }
  // The display keeps its own reference to the provider once it is added, so the local one is
  // released.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// `alive_` goes false first, so a pending "not shown" dismiss task skips its `done`. Leaving
// sheets are removed before the shown ones.
GtkScreens::~GtkScreens() {
  *alive_ = false;
  for (auto* list : {&leaving_, &shown_})
    for (auto& s : *list) remove(*s);
}

// The wrapper, not the device, so the reader's frames also reach the preview; null without a
// camera.
Camera* GtkScreens::camera() { return preview_.get(); }

std::string GtkScreens::artwork(const std::string& imageName) const {
  return shell::screenArtwork(paths_.resources, imageName).string();
}

// Searches shown sheets, then leaving ones. A forgotten record has a null screen pointer and is
// never matched.
GtkScreens::Shown* GtkScreens::find(const shell::Screen* screen) const {
  for (const auto* list : {&shown_, &leaving_})
    for (const auto& s : *list)
      if (s->screen == screen) return s.get();
  return nullptr;
}

// Searches from the back, so the most recently presented sheet of that name wins; records with a
// cleared screen are skipped.
GtkScreens::Shown* GtkScreens::top(const std::string& name) const {
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if ((*it)->name == name && (*it)->screen) return it->get();
  return nullptr;
}

bool GtkScreens::shown(const std::string& name) const {
  return top(name) != nullptr;
}

// The web view of the newest talk sheet that is not leaving, or null when there is none or the
// view is not a GtkWebView.
GtkWebView* GtkScreens::frontPage() const {
  Shown* s = top(shell::kTalkScreen);
  auto* talk = s ? s->as<shell::TalkViewController>() : nullptr;
  return talk ? dynamic_cast<GtkWebView*>(talk->webView()) : nullptr;
}

// True while any sheet is leaving, any is still sliding up, or an intro fade is playing.
bool GtkScreens::moving() const {
  if (!leaving_.empty()) return true;
  for (const auto& s : shown_)
    if (s->sliding || (s->fade && adw_animation_get_state(s->fade) == ADW_ANIMATION_PLAYING)) return true;
  return false;
}

void GtkScreens::present(shell::Screen& screen, bool animated, std::function<void()> done) {
  // The UI layer hears of the screen before its widgets exist.
  ui_.openScreen(screen.name(), screen.openParams());
  auto s = std::make_unique<Shown>();
  s->owner = this;
  s->screen = &screen;
  s->name = screen.name();
  // The build comes first because the revealer's child is the `root` it creates.
  build(*s);
  s->revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(s->revealer), animated ? GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP
                                                                       : GTK_REVEALER_TRANSITION_TYPE_NONE);
  gtk_revealer_set_transition_duration(GTK_REVEALER(s->revealer), animated ? kSlideMs : 0);
  gtk_revealer_set_child(GTK_REVEALER(s->revealer), s->root);
  gtk_widget_set_hexpand(s->revealer, TRUE);
  gtk_widget_set_vexpand(s->revealer, TRUE);
  // Added to the window hidden, then revealed, so the slide-up transition plays; with `animated`
  // false the transition is NONE and shows at once.
  window_.addScreen(s->revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(s->revealer), TRUE);
  Shown& shown = *s;
  shown_.push_back(std::move(s));
  // The first draw happens right away, so the sheet appears with the view model's state rather
  // than the build's blank widgets.
  draw(shown);
  narrate(shown);
  // Up once the slide is over (on the next turn without one), as after the
  // phone's presentation animation.
  shown.sliding = animated;
  // The task captures the record's weak `alive`, so if the sheet was removed or forgotten
  // meanwhile, `sliding` is not touched and `done` is not called.
  loop_.postDelayed(std::chrono::milliseconds(animated ? kSlideMs + 20 : 0),
                    [alive = std::weak_ptr<bool>(shown.alive), s = &shown, done = std::move(done)] {
                      auto a = alive.lock();
                      if (!a || !*a) return;
                      s->sliding = false;
                      if (done) done();
                    });
}

void GtkScreens::dismiss(shell::Screen& screen, bool animated, std::function<void()> done) {
  // A screen that is not shown still gets its `done`, posted and guarded by the host's own
  // `alive_` rather than a sheet's.
  auto it = std::find_if(shown_.begin(), shown_.end(), [&](const auto& s) { return s->screen == &screen; });
  if (it == shown_.end()) {
    loop_.post([alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
      if (auto a = alive.lock(); a && *a && done) done();
    });
    return;
  }
  // The UI layer hears of the close before the sheet leaves `shown_`, so top() no longer finds it
  // right after.
  ui_.closeScreen(screen.name());
  std::unique_ptr<Shown> s = std::move(*it);
  shown_.erase(it);
  // Handlers and the QR preview stop acting on the controller from here on, since as() and top()
  // both skip it.
  s->leaving = true;
  // The page's scroll reports and the reader's frames stop reaching this sheet.
  Shown& leaving = *s;
  leaving_.push_back(std::move(s));
  // Without animation the revealer stays revealed; the sheet vanishes when the posted task removes
  // it.
  if (animated) {
    gtk_revealer_set_transition_type(GTK_REVEALER(leaving.revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(leaving.revealer), kSlideMs);
    gtk_revealer_set_reveal_child(GTK_REVEALER(leaving.revealer), FALSE);
  }
  loop_.postDelayed(std::chrono::milliseconds(animated ? kSlideMs + 20 : 0),
                    [this, alive = std::weak_ptr<bool>(leaving.alive), s = &leaving, done = std::move(done)] {
                      auto a = alive.lock();
                      if (!a || !*a) return;
                      // The record is looked up again because forget() or the destructor may have
                      // taken it out of `leaving_` first.
                      auto at = std::find_if(leaving_.begin(), leaving_.end(), [&](const auto& l) { return l.get() == s; });
                      if (at == leaving_.end()) return;
                      std::unique_ptr<Shown> gone = std::move(*at);
                      leaving_.erase(at);
                      remove(*gone);
                      gone.reset();
                      // Last: the owner may release the screen here.
                      if (done) done();
                    });
}

// For a controller being destroyed: the sheet goes at once, with no slide and no `done`. The
// screen pointer is cleared before remove(), so remove() does not touch the talk page's web view
// and as() gives null to any late signal.
void GtkScreens::forget(shell::Screen& screen) {
  for (auto* list : {&shown_, &leaving_}) {
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& s) { return s->screen == &screen; });
    if (it == list->end()) continue;
    std::unique_ptr<Shown> gone = std::move(*it);
    list->erase(it);
    gone->screen = nullptr;  // being destroyed: nothing of it is touched any more
    remove(*gone);
    return;
  }
}

// Changes from unknown or leaving sheets are ignored; a shown one is redrawn and may narrate.
void GtkScreens::changed(shell::Screen& screen) {
  Shown* s = find(&screen);
  if (!s || s->leaving) return;
  draw(*s);
  narrate(*s);
}

// Prints only when the description changes; e.g. two draws with the same state print one line. An
// empty description prints nothing.
void GtkScreens::narrate(Shown& s) {
  if (!s.screen || !print_) return;
  std::string line = HeadlessScreens::describeLine(*s.screen);
  if (line.empty() || line == s.lastLine) return;
  s.lastLine = line;
  print_(line);
}

// Tears a sheet down in order. `alive` goes false first so posted tasks skip; then the fade and
// the chooser end, the web view is detached, and the sheet and its provider leave the display.
// Each pointer is nulled, so a second call does nothing more.
void GtkScreens::remove(Shown& s) {
  *s.alive = false;
  if (s.fade) {
    adw_animation_reset(s.fade);
    g_object_unref(s.fade);
    s.fade = nullptr;
  }
  if (s.chooser) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(s.chooser));
    g_object_unref(s.chooser);
    s.chooser = nullptr;
  }
  if (s.revealer) {
    // The talk page's web view belongs to its controller: it leaves this sheet
    // before the sheet goes.
    if (auto* talk = s.screen ? dynamic_cast<shell::TalkViewController*>(s.screen) : nullptr)
      if (auto* web = dynamic_cast<GtkWebView*>(talk->webView())) {
        // The web view outlives this sheet, so its callbacks to this record are cleared and the
        // view is taken out of the holder before the sheet's widgets go.
        web->onScroll = nullptr;
        web->onTitleChanged = nullptr;
        if (GtkWidget* parent = gtk_widget_get_parent(web->widget())) gtk_box_remove(GTK_BOX(parent), web->widget());
      }
    window_.removeScreen(s.revealer);
    s.revealer = nullptr;
  }
  if (s.css) {
    gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(s.css));
    g_object_unref(s.css);
    s.css = nullptr;
  }
}

// One "state: " line per shown sheet, oldest first. Leaving and forgotten sheets are left out, as
// are empty descriptions.
void GtkScreens::printState(const std::function<void(const std::string&)>& print) const {
  for (const auto& s : shown_) {
    if (!s->screen) continue;
    std::string line = HeadlessScreens::describeLine(*s->screen);
    if (!line.empty()) print("state: " + line);
  }
}

// Chosen by the screen's name. A name no branch knows gets an empty grey column and a log line,
// and draw() then finds no matching controller type.
void GtkScreens::build(Shown& s) {
  if (s.name == shell::kIntroScreen)
    buildIntro(s);
  else if (s.name == shell::kTalkScreen)
    buildTalk(s);
  else if (s.name == shell::kSettingScreen)
    buildSettings(s);
  else if (s.name == shell::kQRScreen)
    buildQR(s);
  else {
    s.root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(s.root, "norva-sheet");
    log_.f("screen not drawn by this host: {}", s.name);
  }
}

// The drawing flag brackets every draw, so switch signals raised by setting widgets are not taken
// as gestures. Dispatch is by controller type through as(), so a leaving sheet is not redrawn.
void GtkScreens::draw(Shown& s) {
  s.drawing = true;
  if (s.as<shell::IntroViewController>())
    drawIntro(s);
  else if (s.as<shell::TalkViewController>())
    drawTalk(s);
  else if (s.as<shell::AppSettingViewController>())
    drawSettings(s);
  else if (s.as<shell::QRViewController>())
    drawQR(s);
  s.drawing = false;
}

// --- intro ------------------------------------------------------------------------

void GtkScreens::buildIntro(Shown& s) {
  // The background fills the whole sheet (cover fit); the clock column floats over it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_widget_add_css_class(overlay, "norva-intro");
  s.background = gtk_picture_new();
  gtk_picture_set_content_fit(GTK_PICTURE(s.background), GTK_CONTENT_FIT_COVER);
  gtk_picture_set_can_shrink(GTK_PICTURE(s.background), TRUE);
  gtk_overlay_set_child(GTK_OVERLAY(overlay), s.background);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_START);
  // The column starts 150 px from the top of the sheet.
  gtk_widget_set_margin_top(column, 150);
  gtk_box_append(GTK_BOX(column), label("NORVA", "brand"));
  GtkWidget* clock = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(clock, GTK_ALIGN_CENTER);
  for (int i = 0; i < 4; ++i) {
    // The colon goes before the third digit, so the clock reads two digits, a colon and two
    // digits.
    if (i == 2) gtk_box_append(GTK_BOX(clock), label(":", "colon"));
    s.digits[i] = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(s.digits[i]), TRUE);
    gtk_widget_set_size_request(s.digits[i], kDigitWidth, kDigitHeight);
    // A digit not counted yet keeps its place, empty.
    gtk_widget_set_opacity(s.digits[i], 0);
    gtk_box_append(GTK_BOX(clock), s.digits[i]);
  }
  gtk_box_append(GTK_BOX(column), clock);
  s.korea = label("", "korea");
  gtk_box_append(GTK_BOX(column), s.korea);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), column);
  s.root = overlay;
}

void GtkScreens::drawIntro(Shown& s) {
  auto* intro = s.as<shell::IntroViewController>();
  const auto& vm = intro->viewModel();
  // Only a non-empty name that differs from the last one reloads the background; an empty name
  // keeps the current picture.
  if (vm.background != s.backgroundName && !vm.background.empty()) {
    s.backgroundName = vm.background;
    gtk_picture_set_filename(GTK_PICTURE(s.background), artwork(vm.background).c_str());
  }
  for (int i = 0; i < 4; ++i) {
    const auto& name = vm.digits[static_cast<size_t>(i)];
    // An unset digit keeps its previous picture. The first name a digit gets also makes it
    // visible.
    if (!name || *name == s.digitNames[i]) continue;
    s.digitNames[i] = *name;
    setPicture(s.digits[i], artwork(*name), kDigitWidth, kDigitHeight);
    gtk_widget_set_opacity(s.digits[i], 1);
  }
  gtk_label_set_text(GTK_LABEL(s.korea), vm.koreaTimeLabel.c_str());
  // The fade the view model asks for, over its time.
  if (std::fabs(vm.alpha - s.targetAlpha) > 1e-6) {
    s.targetAlpha = vm.alpha;
    if (s.fade) {
      adw_animation_reset(s.fade);
      g_object_unref(s.fade);
      s.fade = nullptr;
    }
    const double from = gtk_widget_get_opacity(s.root);
    // The duration is clamped to 0–10 s; e.g. 0.5 gives 500 ms, 30 gives 10000 ms and a negative
    // value gives 0.
    const auto ms = static_cast<guint>(std::clamp(vm.fadeSeconds, 0.0, 10.0) * 1000);
    // The callback target owns nothing; it only sets the root's opacity to each animated value.
    AdwAnimationTarget* target = adw_callback_animation_target_new(
        +[](double value, gpointer widget) { gtk_widget_set_opacity(GTK_WIDGET(widget), value); }, s.root, nullptr);
    s.fade = adw_timed_animation_new(s.root, from, vm.alpha, ms, target);
    adw_animation_play(s.fade);
  }
}

// --- talk page ----------------------------------------------------------------------

namespace {

// The handlers get the Shown record as user data and call the controller only when as() still
// finds one of the right type.
void onTalkBack(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* talk = s->as<shell::TalkViewController>()) talk->onBack();
}
void onTalkClose(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* talk = s->as<shell::TalkViewController>()) talk->onClose();
}
void onTalkHome(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* talk = s->as<shell::TalkViewController>()) talk->menuBtnClicked(shell::kTagHome);
}
void onTalkErrorBack(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* talk = s->as<shell::TalkViewController>()) talk->reachabilityBackButton();
}
void onTalkErrorRefresh(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* talk = s->as<shell::TalkViewController>()) talk->reachabilityRefreshButton();
}

}  // namespace

void GtkScreens::buildTalk(Shown& s) {
  auto* talk = s.as<shell::TalkViewController>();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(column, "norva-sheet");

  // The top bar: back, the title over the site's scheme and host, close.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(bar, "norva-topbar");
  // The bar's height is fixed by kTopBarHeight; the labels between the two buttons take the spare
  // width.
  gtk_widget_set_size_request(bar, -1, kTopBarHeight);
  s.topBack = iconButton("go-previous-symbolic", "返回");
  gtk_widget_set_margin_start(s.topBack, 6);
  // The record's address is the signal data; it stays valid for as long as the widgets do, since
  // remove() takes the sheet off the window.
  g_signal_connect(s.topBack, "clicked", G_CALLBACK(onTalkBack), &s);
  gtk_box_append(GTK_BOX(bar), s.topBack);
  s.labels = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
  gtk_widget_set_valign(s.labels, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(s.labels, TRUE);
  s.title = label("", "title");
  s.site = label("", "site");
  for (GtkWidget* l : {s.title, s.site}) {
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
    gtk_box_append(GTK_BOX(s.labels), l);
  }
  gtk_box_append(GTK_BOX(bar), s.labels);
  s.topClose = iconButton("window-close-symbolic", "关闭");
  gtk_widget_set_margin_start(s.topClose, 4);
  gtk_widget_set_margin_end(s.topClose, 6);
  g_signal_connect(s.topClose, "clicked", G_CALLBACK(onTalkClose), &s);
  gtk_box_append(GTK_BOX(bar), s.topClose);
  gtk_box_append(GTK_BOX(column), bar);

  // The page, with the talk page's own network-error page over it.
  GtkWidget* pageArea = gtk_overlay_new();
  gtk_widget_set_vexpand(pageArea, TRUE);
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The web view is the controller's own widget. It is placed in this sheet's holder and taken out
  // again by remove().
  if (auto* web = talk ? dynamic_cast<GtkWebView*>(talk->webView()) : nullptr) {
    gtk_widget_set_vexpand(web->widget(), TRUE);
    gtk_box_append(GTK_BOX(holder), web->widget());
    // The menu slides away when the page's bottom edge is reached: how tall the
    // page's view is comes with each scroll report.
    web->onScroll = [alive = std::weak_ptr<bool>(s.alive), p = &s](double, double, double viewHeight) {
      if (auto a = alive.lock(); a && *a && viewHeight > 0) p->viewHeight = viewHeight;
    };
    // The engine can tell a page's title after the load's end, when the top
    // bar has been laid out already: the bar is laid out again with it.
    web->onTitleChanged = [alive = std::weak_ptr<bool>(s.alive), p = &s, web] {
      auto a = alive.lock();
      if (!a || !*a) return;
      // The bar is rebuilt only when the page has finished loading, with the view's current URL.
      if (auto* t = p->as<shell::TalkViewController>(); t && !web->isLoading()) t->resetTopBar(web->URL());
    };
  }
  gtk_overlay_set_child(GTK_OVERLAY(pageArea), holder);
  // The window builds the error page; drawTalk shows it only while the view model reports a
  // reachability error.
  s.error = window_.newErrorPage();
  g_signal_connect(s.error.back, "clicked", G_CALLBACK(onTalkErrorBack), &s);
  g_signal_connect(s.error.refresh, "clicked", G_CALLBACK(onTalkErrorRefresh), &s);
  gtk_overlay_add_overlay(GTK_OVERLAY(pageArea), s.error.page);
  gtk_box_append(GTK_BOX(column), pageArea);

  // The reduced menu: the home button and the back button.
  s.menuRevealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(s.menuRevealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  // The menu slides over 500 ms, not kSlideMs.
  gtk_revealer_set_transition_duration(GTK_REVEALER(s.menuRevealer), 500);
  GtkWidget* menu = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(menu, "norva-talk-menu");
  // The name is unique per sheet, taken from the record's address. It lets the display-wide
  // provider's rules reach only this sheet's menu.
  gtk_widget_set_name(menu, fmt::format("norva-talk-menu-{}", static_cast<const void*>(&s)).c_str());
  // The menu and the home button take their height from the shell's BottomMenuState::kMenuHeight,
  // so they match the menu frames the controller works with.
  gtk_widget_set_size_request(menu, -1, static_cast<int>(shell::BottomMenuState::kMenuHeight));
  s.home = gtk_button_new();
  gtk_widget_add_css_class(s.home, "norva-home");
  gtk_widget_set_size_request(s.home, kLogoWidth, static_cast<int>(shell::BottomMenuState::kMenuHeight));
  s.homePicture = gtk_picture_new();
  gtk_picture_set_can_shrink(GTK_PICTURE(s.homePicture), TRUE);
  gtk_button_set_child(GTK_BUTTON(s.home), s.homePicture);
  gtk_widget_set_tooltip_text(s.home, "首页");
  g_signal_connect(s.home, "clicked", G_CALLBACK(onTalkHome), &s);
  gtk_box_append(GTK_BOX(menu), s.home);
  s.menuBack = gtk_button_new();
  gtk_widget_add_css_class(s.menuBack, "norva-menu-back");
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
  gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
  GtkWidget* icon = gtk_image_new_from_file((paths_.resources / "menu" / "back.svg").c_str());
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 24);
  gtk_box_append(GTK_BOX(inner), icon);
  gtk_box_append(GTK_BOX(inner), gtk_label_new("返回"));
  gtk_button_set_child(GTK_BUTTON(s.menuBack), inner);
  gtk_widget_set_size_request(s.menuBack, 64, -1);
  g_signal_connect(s.menuBack, "clicked", G_CALLBACK(onTalkBack), &s);
  gtk_box_append(GTK_BOX(menu), s.menuBack);
  gtk_revealer_set_child(GTK_REVEALER(s.menuRevealer), menu);
  gtk_revealer_set_reveal_child(GTK_REVEALER(s.menuRevealer), TRUE);
  gtk_box_append(GTK_BOX(column), s.menuRevealer);

  // Starts empty and is filled by each drawTalk. Its priority is one above kStyle's, so its
  // colours override the stylesheet's.
  s.css = gtk_css_provider_new();
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(s.css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  s.root = column;
}

void GtkScreens::drawTalk(Shown& s) {
  auto* talk = s.as<shell::TalkViewController>();
  const auto& vm = talk->viewModel();
  const auto& bar = vm.topBar;
  gtk_widget_set_visible(s.topBack, bar.backVisible);
  // The labels start where the view model says (the back button takes 6 + 40).
  const int labelX = static_cast<int>(bar.backVisible ? shell::TalkTopBar::kLabelXWithBack : shell::TalkTopBar::kLabelXPlain);
  // The back button takes 46 px (6 margin + 40 width), which is taken off the view model's label
  // x; e.g. a label x of 56 gives a margin of 10. The result is clamped at 0, and without back the
  // full x is used.
  gtk_widget_set_margin_start(s.labels, bar.backVisible ? std::max(0, labelX - 46) : labelX);
  gtk_label_set_text(GTK_LABEL(s.title), bar.title.c_str());
  gtk_label_set_text(GTK_LABEL(s.site), bar.url.c_str());
  gtk_widget_set_visible(s.site, !bar.url.empty());

  const auto& m = vm.menu;
  // Slid away: the menu's top at the page view's bottom edge.
  const bool slidAway = m.y >= s.viewHeight - 0.5;
  gtk_revealer_set_reveal_child(GTK_REVEALER(s.menuRevealer), !m.hidden && !slidAway);
  gtk_widget_set_visible(s.menuBack, m.backButtonVisible);
  // The home picture reloads only when the image name changes.
  if (m.homeImage != s.homeImage) {
    s.homeImage = m.homeImage;
    gtk_picture_set_filename(GTK_PICTURE(s.homePicture), (paths_.resources / m.homeImage).c_str());
  }
  GtkWidget* menu = gtk_revealer_get_child(GTK_REVEALER(s.menuRevealer));
  // The doubled braces are fmt's escape for literal CSS braces. Each load replaces the provider's
  // previous rules, so the colours always match the latest view model.
  std::string css = fmt::format("#{0} .norva-home {{ background: {1}; }} #{0} {{ background: {2}; }}",
                                gtk_widget_get_name(menu), rgbCss(m.logoColor), rgbCss(m.areaColor));
  gtk_css_provider_load_from_data(s.css, css.c_str(), -1);
  gtk_widget_set_visible(s.error.page, vm.reachabilityErrorViewShown);

  // The controller lays its labels out for the bar's width: it hears the width
  // the window gives the sheet (on the next turn: not from inside its own report).
  const double width = gtk_widget_get_width(s.root);
  // Nothing is sent before the sheet has a positive width or when the width is unchanged. The
  // report is posted, so the controller is not re-entered from inside its own change.
  if (width > 0 && width != s.reportedWidth) {
    s.reportedWidth = width;
    loop_.post([alive = std::weak_ptr<bool>(s.alive), p = &s, width] {
      auto a = alive.lock();
      if (!a || !*a) return;
      if (auto* t = p->as<shell::TalkViewController>()) t->setTopBarWidth(width);
    });
  }
}

// --- settings -------------------------------------------------------------------------

namespace {

// Same handler pattern as the talk page's: nothing happens once the sheet is leaving.
void onSettingsClose(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* settings = s->as<shell::AppSettingViewController>()) settings->backCloseBtn();
}
void onPushSwitch(GObject* sw, GParamSpec*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  // Flips made by drawSettings are ignored. Console flips arrive with `drawing` false and reach
  // the controller like a user's.
  if (s->drawing) return;
  if (auto* settings = s->as<shell::AppSettingViewController>())
    settings->actionPushSwitch(gtk_switch_get_active(GTK_SWITCH(sw)));
}
void onScreenSwitch(GObject* sw, GParamSpec*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (s->drawing) return;
  if (auto* settings = s->as<shell::AppSettingViewController>())
    settings->appSetSwitchAction(gtk_switch_get_active(GTK_SWITCH(sw)));
}

// A row at the view model's row height. The title takes the spare width; the suffix widget is
// optional and sits at the right.
GtkWidget* settingsRow(GtkWidget* title, GtkWidget* suffix) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_add_css_class(row, "norva-row");
  gtk_widget_set_size_request(row, -1, static_cast<int>(shell::SettingsViewModel::kRowHeight));
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_set_hexpand(title, TRUE);
  gtk_widget_set_valign(title, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(row), title);
  if (suffix) {
    gtk_widget_set_valign(suffix, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(row), suffix);
  }
  return row;
}

// The title sits at the bottom of a header of the view model's header height, 6 px above its edge.
GtkWidget* sectionHeader(GtkWidget* title) {
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(header, "norva-section");
  gtk_widget_set_size_request(header, -1, static_cast<int>(shell::SettingsViewModel::kHeaderHeight));
  gtk_widget_set_valign(title, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(title, 6);
  gtk_box_append(GTK_BOX(header), title);
  return header;
}

// A centre box keeps the title centred on the whole bar whatever the leading button's width.
GtkWidget* topBar(const char* title, GtkWidget* leading) {
  GtkWidget* bar = gtk_center_box_new();
  gtk_widget_add_css_class(bar, "norva-topbar");
  gtk_widget_set_size_request(bar, -1, kTopBarHeight);
  gtk_widget_set_margin_start(leading, 6);
  gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), leading);
  gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), label(title, "title"));
  return bar;
}

}  // namespace

void GtkScreens::buildSettings(Shown& s) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(column, "norva-sheet");
  // The settings close button uses the back arrow icon.
  s.close = iconButton("go-previous-symbolic", "关闭");
  g_signal_connect(s.close, "clicked", G_CALLBACK(onSettingsClose), &s);
  gtk_box_append(GTK_BOX(column), topBar(kSettingsTitle, s.close));

  GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Created empty here; drawSettings gives them the view model's section titles.
  for (int i = 0; i < 2; ++i) s.sections[i] = gtk_label_new("");
  // Section one: the push switch, and under it the screen-level switch.
  gtk_box_append(GTK_BOX(list), sectionHeader(s.sections[0]));
  s.pushTitle = gtk_label_new("");
  s.pushSwitch = gtk_switch_new();
  // "notify::active" fires on every change of the switch, whoever makes it; onPushSwitch tells
  // them apart by the drawing flag.
  g_signal_connect(s.pushSwitch, "notify::active", G_CALLBACK(onPushSwitch), &s);
  gtk_box_append(GTK_BOX(list), settingsRow(s.pushTitle, s.pushSwitch));
  GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_add_css_class(footer, "norva-footer");
  gtk_widget_set_size_request(footer, -1, static_cast<int>(shell::SettingsViewModel::kFooterHeight));
  GtkWidget* marketing = gtk_label_new(kMarketingSwitch);
  gtk_label_set_xalign(GTK_LABEL(marketing), 0);
  gtk_widget_set_hexpand(marketing, TRUE);
  gtk_widget_set_valign(marketing, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(footer), marketing);
  s.screenSwitch = gtk_switch_new();
  gtk_widget_set_valign(s.screenSwitch, GTK_ALIGN_CENTER);
  g_signal_connect(s.screenSwitch, "notify::active", G_CALLBACK(onScreenSwitch), &s);
  gtk_box_append(GTK_BOX(footer), s.screenSwitch);
  gtk_box_append(GTK_BOX(list), footer);
  // Section two: the versions.
  gtk_box_append(GTK_BOX(list), sectionHeader(s.sections[1]));
  s.currentVersion = gtk_label_new("");
  s.storeVersion = gtk_label_new("");
  gtk_box_append(GTK_BOX(list), settingsRow(s.currentVersion, nullptr));
  gtk_box_append(GTK_BOX(list), settingsRow(s.storeVersion, nullptr));

  // The list scrolls only vertically, and only when it is taller than the sheet.
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_box_append(GTK_BOX(column), scroller);
  s.root = column;
}

void GtkScreens::drawSettings(Shown& s) {
  auto* settings = s.as<shell::AppSettingViewController>();
  const auto& vm = settings->viewModel();
  // Any missing section or row gives an empty title; e.g. with only one section in `rowData`, both
  // version labels are blank.
  auto text = [&](size_t section, size_t row) -> std::string {
    return section < vm.rowData.size() && row < vm.rowData[section].size() ? vm.rowData[section][row].title : "";
  };
  for (size_t i = 0; i < 2; ++i)
    gtk_label_set_text(GTK_LABEL(s.sections[i]), i < vm.sectionData.size() ? vm.sectionData[i].c_str() : "");
  gtk_label_set_text(GTK_LABEL(s.pushTitle), text(0, 0).c_str());
  gtk_label_set_text(GTK_LABEL(s.currentVersion), text(1, 0).c_str());
  gtk_label_set_text(GTK_LABEL(s.storeVersion), text(1, 1).c_str());
  // Set only when it differs, so an equal state raises no notify. A differing one raises a notify
  // that onPushSwitch ignores because `drawing` is set.
  if (static_cast<bool>(gtk_switch_get_active(GTK_SWITCH(s.pushSwitch))) != vm.rowSwitchOn)
    gtk_switch_set_active(GTK_SWITCH(s.pushSwitch), vm.rowSwitchOn);
  if (static_cast<bool>(gtk_switch_get_active(GTK_SWITCH(s.screenSwitch))) != vm.appSetSwitchState)
    gtk_switch_set_active(GTK_SWITCH(s.screenSwitch), vm.appSetSwitchState);
}

// --- QR reader ------------------------------------------------------------------------

namespace {

// Both QR handlers act only while the sheet's QR controller is still reachable.
void onQRClose(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* qr = s->as<shell::QRViewController>()) qr->closeQRView();
}
void onQRTorch(GtkButton*, gpointer data) {
  auto* s = static_cast<GtkScreens::Shown*>(data);
  if (auto* qr = s->as<shell::QRViewController>()) qr->flashBtnAction();
}

}  // namespace

void GtkScreens::buildQR(Shown& s) {
  auto* qr = s.as<shell::QRViewController>();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(column, "norva-sheet");
  s.close = iconButton("window-close-symbolic", "关闭");
  g_signal_connect(s.close, "clicked", G_CALLBACK(onQRClose), &s);
  gtk_box_append(GTK_BOX(column), topBar(kQRTitle, s.close));

  // The reader's area, right under the top bar down to the bottom.
  GtkWidget* reader = gtk_overlay_new();
  gtk_widget_add_css_class(reader, "norva-reader");
  gtk_widget_set_vexpand(reader, TRUE);
  s.preview = gtk_picture_new();
  gtk_picture_set_content_fit(GTK_PICTURE(s.preview), GTK_CONTENT_FIT_COVER);
  gtk_picture_set_can_shrink(GTK_PICTURE(s.preview), TRUE);
  gtk_overlay_set_child(GTK_OVERLAY(reader), s.preview);
  s.frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(s.frame, "frame");
  gtk_widget_set_size_request(s.frame, 220, 220);
  gtk_widget_set_halign(s.frame, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(s.frame, GTK_ALIGN_CENTER);
  // The frame is decoration only: clicks pass through it to the widgets below.
  gtk_widget_set_can_target(s.frame, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(reader), s.frame);

  // Without a camera: what the reader can do instead.
  s.noCamera = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_halign(s.noCamera, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(s.noCamera, GTK_ALIGN_CENTER);
  GtkWidget* cameraIcon = gtk_image_new_from_icon_name("camera-disabled-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(cameraIcon), 56);
  gtk_widget_add_css_class(cameraIcon, "hint");
  gtk_box_append(GTK_BOX(s.noCamera), cameraIcon);
  gtk_box_append(GTK_BOX(s.noCamera), label(shell::kNoQRMessage, "title"));
  GtkWidget* hint = label(kNoCameraHint, "hint");
  gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_justify(GTK_LABEL(hint), GTK_JUSTIFY_CENTER);
  gtk_box_append(GTK_BOX(s.noCamera), hint);
  gtk_overlay_add_overlay(GTK_OVERLAY(reader), s.noCamera);

  // The torch and its caption, and the picture file, along the bottom.
  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_halign(bottom, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(bottom, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(bottom, 28);
  s.torch = gtk_button_new();
  gtk_widget_add_css_class(s.torch, "torch");
  gtk_widget_set_halign(s.torch, GTK_ALIGN_CENTER);
  GtkWidget* torchColumn = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  s.torchPicture = gtk_picture_new();
  gtk_widget_set_size_request(s.torchPicture, kTorchSize, kTorchSize);
  gtk_picture_set_can_shrink(GTK_PICTURE(s.torchPicture), TRUE);
  s.caption = gtk_picture_new();
  gtk_widget_set_size_request(s.caption, kCaptionWidth, kCaptionHeight);
  gtk_picture_set_can_shrink(GTK_PICTURE(s.caption), TRUE);
  // At their own sizes: a picture asked for its height at the column's width
  // would grow to that width; a fixed container asks it for no such size.
  for (GtkWidget* p : {s.torchPicture, s.caption}) {
    GtkWidget* fixed = gtk_fixed_new();
    gtk_fixed_put(GTK_FIXED(fixed), p, 0, 0);
    gtk_widget_set_halign(fixed, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(torchColumn), fixed);
  }
  gtk_button_set_child(GTK_BUTTON(s.torch), torchColumn);
  gtk_widget_set_tooltip_text(s.torch, "闪光灯");
  g_signal_connect(s.torch, "clicked", G_CALLBACK(onQRTorch), &s);
  gtk_box_append(GTK_BOX(bottom), s.torch);
  s.choose = gtk_button_new_with_label(kChooseImage);
  gtk_widget_add_css_class(s.choose, "pill");
  gtk_widget_add_css_class(s.choose, "suggested-action");
  // Swapped connection: the record is the callback's only argument. The dialog opens only while
  // the QR controller is still there.
  g_signal_connect_swapped(s.choose, "clicked", G_CALLBACK(+[](gpointer data) {
                             auto* shown = static_cast<GtkScreens::Shown*>(data);
                             if (shown->as<shell::QRViewController>()) shown->owner->chooseQRImage(*shown);
                           }),
                           &s);
  gtk_box_append(GTK_BOX(bottom), s.choose);
  gtk_overlay_add_overlay(GTK_OVERLAY(reader), bottom);
  gtk_box_append(GTK_BOX(column), reader);
  s.root = column;

  // The reader sits right under the bar: the controller hears the geometry.
  if (qr) {
    shell::QRViewController::Metrics metrics;
    GtkWidget* content = window_.content();
    if (gtk_widget_get_width(content) > 0) metrics.screenWidth = gtk_widget_get_width(content);
    if (gtk_widget_get_height(content) > 0) metrics.screenHeight = gtk_widget_get_height(content);
    // The metrics count no status bar above the top bar.
    metrics.statusBarHeight = 0;  // a window has none
    metrics.topBarHeight = kTopBarHeight;
    loop_.post([alive = std::weak_ptr<bool>(s.alive), p = &s, metrics] {
      auto a = alive.lock();
      if (!a || !*a) return;
      if (auto* q = p->as<shell::QRViewController>()) q->setMetrics(metrics);
    });
  }
}

void GtkScreens::drawQR(Shown& s) {
  auto* qr = s.as<shell::QRViewController>();
  const auto& vm = qr->viewModel();
  // The no-camera hint and the frame are never shown together.
  gtk_widget_set_visible(s.noCamera, !vm.cameraAvailable);
  gtk_widget_set_visible(s.frame, vm.cameraAvailable);
  gtk_widget_set_visible(s.preview, vm.reading);
  // When reading stops the last frame is dropped, so a resumed reader does not flash a stale
  // image.
  if (!vm.reading) gtk_picture_set_paintable(GTK_PICTURE(s.preview), nullptr);
  // The torch picture and caption reload only when their artwork names change.
  if (vm.flashImage != s.flashImage) {
    s.flashImage = vm.flashImage;
    setPicture(s.torchPicture, artwork(vm.flashImage), kTorchSize, kTorchSize);
  }
  if (vm.flashTextImage != s.flashTextImage) {
    s.flashTextImage = vm.flashTextImage;
    setPicture(s.caption, artwork(vm.flashTextImage), kCaptionWidth, kCaptionHeight);
  }
}

// The dialog is built once per sheet, modal to the main window, and shown again on later calls;
// remove() destroys it.
void GtkScreens::chooseQRImage(Shown& s) {
  if (s.chooser) {
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(s.chooser));
    return;
  }
  s.chooser = gtk_file_chooser_native_new(kChooseImage, window_.window(), GTK_FILE_CHOOSER_ACTION_OPEN, kChooseImage,
                                          "取消");
  GtkFileFilter* images = gtk_file_filter_new();
  gtk_file_filter_set_name(images, "图片");
  gtk_file_filter_add_pixbuf_formats(images);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(s.chooser), images);
  // The chooser holds its own reference to the filter.
  g_object_unref(images);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(s.chooser), TRUE);
  // Cancel, or a chosen file without a local path, only hides the dialog. A path is read only if
  // the sheet's QR controller is still there when the response comes.
  g_signal_connect(s.chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto* shown = static_cast<GtkScreens::Shown*>(data);
                     std::string path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                       if (file) {
                         if (char* p = g_file_get_path(file)) {
                           path = p;
                           g_free(p);
                         }
                         g_object_unref(file);
                       }
                     }
                     gtk_native_dialog_hide(dialog);
                     auto* qr = shown->as<shell::QRViewController>();
                     if (qr && !path.empty()) qr->readImageFile(path);
                   }),
                   &s);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(s.chooser));
}

// --- the console's gestures ---------------------------------------------------------

void GtkScreens::addCommands(CommandConsole& console, std::function<void(const std::string&)> qrWithoutReader) {
  // A tap on a drawn button; done when the command answers (activating a
  // button would click it only after its pressed look has shown for a while).
  auto press = [](GtkWidget* widget) -> Result {
    // Refuses hidden or insensitive widgets, as a user could not press them. Emitting "clicked"
    // runs the handler at once, so the command's effect is done when it returns.
    if (!widget || !gtk_widget_get_visible(widget) || !gtk_widget_get_sensitive(widget)) return "that button is not shown";
    g_signal_emit_by_name(widget, "clicked");
    return std::nullopt;
  };
  // Acts on the newest talk sheet that is not leaving.
  console.add("talk", [this, press](const CommandLine& l) -> Result {
    Shown* s = top(shell::kTalkScreen);
    auto* talk = s ? s->as<shell::TalkViewController>() : nullptr;
    if (!talk) return "talk: no talk page open";
    const auto& w = l.words;
    if (w.size() == 2 && w[1] == "close") return press(s->topClose);
    if (w.size() == 2 && w[1] == "back") {
      if (!gtk_widget_get_visible(s->topBack)) return "talk: the page cannot go back";
      return press(s->topBack);
    }
    if (w.size() == 3 && w[1] == "menu") {
      // The home tag goes through the drawn home button. Any other tag needs a known menu name and
      // goes straight to the controller; an unknown name is an error.
      int tag = shell::AppDelegate::getMenuTagFromName(w[2]);
      if (tag == shell::kTagHome) return press(s->home);
      if (!shell::AppDelegate::getMenuNameFromTag(tag)) return "talk: unknown menu " + w[2];
      talk->menuBtnClicked(tag);
      return std::nullopt;
    }
    return "usage: talk close|back|menu NAME";
  });
  console.add("settings", [this, press](const CommandLine& l) -> Result {
    Shown* s = top(shell::kSettingScreen);
    if (!s || !s->as<shell::AppSettingViewController>()) return "settings: not open";
    const auto& w = l.words;
    // The switch is set directly; since `drawing` is false, its notify handler reports the change
    // to the controller as a user's flip.
    if (w.size() == 3 && (w[1] == "switch" || w[1] == "screen-switch") && onOff(w[2])) {
      GtkWidget* sw = w[1] == "switch" ? s->pushSwitch : s->screenSwitch;
      gtk_switch_set_active(GTK_SWITCH(sw), *onOff(w[2]));
      return std::nullopt;
    }
    if (w.size() == 3 && w[1] == "flip") {
      // N must be 0–10000. The loop stops early if the sheet starts leaving; e.g. "flip 3" toggles
      // three times and ends opposite to where it began.
      auto n = commandCount(w[2]);
      if (!n || *n > 10000) return "usage: settings flip N (0 to 10000)";
      // As fast as a finger can: every flip reported at once, nothing in between.
      for (long long i = 0; i < *n && s->as<shell::AppSettingViewController>(); ++i)
        gtk_switch_set_active(GTK_SWITCH(s->pushSwitch), !gtk_switch_get_active(GTK_SWITCH(s->pushSwitch)));
      return std::nullopt;
    }
    if (w.size() == 2 && w[1] == "close") return press(s->close);
    return "usage: settings switch on|off|screen-switch on|off|flip N|close";
  });
  // Uses the newest QR sheet if there is one; the reader-less path goes to `qrWithoutReader`.
  console.add("qr", [this, press, qrWithoutReader](const CommandLine& l) -> Result {
    Shown* s = top(shell::kQRScreen);
    auto* qr = s ? s->as<shell::QRViewController>() : nullptr;
    const auto& w = l.words;
    const std::string first = w.size() > 1 ? w[1] : "";
    if (first.empty()) return "usage: qr TEXT|--image FILE|torch|close";
    // "--image" always needs a reader. "torch" and "close" count as commands only when they are
    // the only word.
    if ((first == "--image" || (w.size() == 2 && (first == "torch" || first == "close"))) && !qr)
      return "qr: no QR reader open (a page opens it with NVMobile://readQRCode)";
    if (first == "--image") {
      if (l.rest(2).empty()) return "usage: qr --image FILE";
      qr->readImageFile(l.rest(2));
      return std::nullopt;
    }
    // Any other words, e.g. "qr hello world", are the code's text: given to the reader as a read
    // symbol, or to `qrWithoutReader` when no reader is open.
    if (w.size() == 2 && first == "torch") return press(s->torch);
    if (w.size() == 2 && first == "close") return press(s->close);
    // Text as if the reader had read a code holding it.
    if (qr)
      qr->readerDidReadSymbols({{"QR-Code", l.rest()}});
    else if (qrWithoutReader)
      qrWithoutReader(l.rest());
    return std::nullopt;
  });
  // The name must be one word; closing goes through close() below.
  console.add("close-screen", [this](const CommandLine& l) -> Result {
    if (l.words.size() != 2) return "usage: close-screen NAME";
    if (!close(l.words[1])) return "no such screen open: " + l.words[1];
    return std::nullopt;
  });
}

// Closes the newest sheet of that name through its controller's own close action, so it takes the
// same path as the user's button. Returns false when no sheet of that name is shown or its
// controller is of none of the four types.
bool GtkScreens::close(const std::string& name) {
  Shown* s = top(name);
  if (!s) return false;
  if (auto* talk = s->as<shell::TalkViewController>())
    talk->onClose();
  else if (auto* settings = s->as<shell::AppSettingViewController>())
    settings->backCloseBtn();
  else if (auto* qr = s->as<shell::QRViewController>())
    qr->closeQRView();
  else if (auto* intro = s->as<shell::IntroViewController>())
    intro->closeIntroViewController();
  else
    return false;
  return true;
}

}  // namespace norva
