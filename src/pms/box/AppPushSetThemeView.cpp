/*
 * Builds the theme panel's view model, handles its choices, and runs the pop-up that hosts it. The
 * panel reads the stored theme to check one of its buttons. Pressing a button writes the theme to
 * preferences, flushes them, posts the theme notification, then asks its delegate to close. The
 * pop-up holds the panel in a shared pointer. On close it hands the panel to the context's retire
 * list instead of destroying it, because the close can arrive from inside the panel's own call.
 */
#include "pms/box/AppPushSetThemeView.h"

#include "platform/Guard.h"
#include "pms/PushNotificationNames.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxTheme.h"

namespace norva::pms::box {
namespace {

// Log formats handed to guarded, one for each method, naming the method that failed.
constexpr char kFailInit[] = "PMS Exception at AppPushSetThemeView initWithFrame : %@";
constexpr char kFailSetTheme[] = "PMS Exception at AppPushSetThemeView setTheme : %@";
constexpr char kFailPressTheme[] = "PMS Exception at AppPushSetThemeView pressTheme : %@";
constexpr char kFailPressClose[] = "PMS Exception at AppPushSetThemeView pressClose : %@";
constexpr char kFailOpen[] = "PMS Exception at OvelaPopUpView openCustomPopViewWithView : %@";

// Each swatch sits 7 points below its check button's top, inside the 50-point-high button.
constexpr double kCheckTops[4] = {88, 153, 218, 278};
constexpr double kSwatchTops[4] = {95, 160, 225, 285};
constexpr double kCheckWidth = 188, kCheckHeight = 50;
constexpr double kSwatchSide = 36;

}  // namespace

AppPushSetThemeView::AppPushSetThemeView(BoxContext& context, AppPushSetThemeViewDelegate* delegate)
    : context_(context), delegate_(delegate) {
  guarded(context_.env.log, kFailInit, [&] {
    // Centred in the window: with 320 x 460 the panel's origin is (25, 55).
    view_.frame = {(context_.width - kWidth) / 2, (context_.height - kHeight) / 2, kWidth, kHeight};
    view_.background = ImageView{{0, 0, kWidth, kHeight}, text::kSkinBg};
    view_.title = LabelView{{0, 28, kWidth, 22}, text::kThemePanelTitle, 17, false, colors::kDarkGrey,
                            colors::kClear, TextAlign::Center};
    view_.line = LabelView{{0, 54, kWidth, 18}, text::kThemePanelLine, 13, false, colors::kGrey, colors::kClear,
                           TextAlign::Center};
    for (std::size_t i = 0; i < 4; ++i) {
      // Reads the first four entries of BoxTheme::themes(); choice i takes theme i's tag, name and
      // colour.
      const ThemeInfo& t = BoxTheme::themes()[i];
      auto& c = view_.choices[i];
      c.swatch = ImageView{{55, kSwatchTops[i], kSwatchSide, kSwatchSide}, BoxTheme::image(text::kSkinColor, t.value)};
      c.name = LabelView{{55 + kSwatchSide + 14, kSwatchTops[i] + 8, 120, 20}, t.shownName, 15};
      c.check = ButtonView{{(kWidth - kCheckWidth) / 2, kCheckTops[i], kCheckWidth, kCheckHeight}};
      c.check.tag = t.tag;
      c.check.image = text::kCheckOff;
      // The selected image uses the choice's own theme, not the current one, so each check shows
      // its colour.
      c.check.imageSelected = BoxTheme::image(text::kCheckOn, t.value);
    }
    setTheme();
  });
}

void AppPushSetThemeView::setTheme() {
  guarded(context_.env.log, kFailSetTheme, [&] {
    const int tag = BoxTheme::tagOf(context_.themeStatus());
    // Every choice whose tag equals the stored theme's tag is selected; the others are cleared.
    for (auto& c : view_.choices) c.check.selected = c.check.tag == tag;
    context_.changed(BoxScreen::PopUp, "checks");
  });
}

void AppPushSetThemeView::pressTheme(int tag) {
  guarded(context_.env.log, kFailPressTheme, [&] {
    // Stored and flushed before the notification, so screens that reread themeStatus() when it
    // arrives see the new value.
    context_.env.preferences.setString(keys::kThemeStatus, std::string(BoxTheme::valueOfTag(tag)));
    (void)context_.env.preferences.synchronize();
    context_.env.notifications.post(names::kNotiSetTheme);
    // Closing goes through the delegate, which may close the pop-up and so release this panel
    // while this call is still running.
    pressClose();
  });
}

void AppPushSetThemeView::pressClose() {
  guarded(context_.env.log, kFailPressClose, [&] {
    if (delegate_) delegate_->setThemeDone();
  });
}

void OvelaPopUpView::openCustomPopViewWithView(std::unique_ptr<AppPushSetThemeView> content, bool backTouch) {
  guarded(context_.env.log, kFailOpen, [&] {
    // A panel already open is retired first; a null content leaves the pop-up closed.
    closeCustomPopView();
    if (!content) return;
    content_ = std::move(content);
    view_.open = true;
    view_.frame = {0, 0, context_.width, context_.height};
    view_.backTouch = backTouch;
    view_.showAnimation = {{0.001, 0}, {1.1, 0.2}, {0.9, 0.15}, {1.0, 0.15}};
    context_.changed(BoxScreen::PopUp, "open");
  });
}

void OvelaPopUpView::closeCustomPopView() {
  if (!content_) return;
  // The panel may be the one asking to close: it goes once its call is over.
  context_.retire(std::move(content_));
  content_.reset();
  view_.open = false;
  context_.changed(BoxScreen::PopUp, "closed");
}

void OvelaPopUpView::tapBackground() {
  if (view_.open && view_.backTouch) closeCustomPopView();
}

const PopUpView& OvelaPopUpView::viewModel() {
  // Copied on every read, so the pop-up always carries the panel's current checks.
  if (content_) view_.panel = content_->viewModel();
  return view_;
}

}  // namespace norva::pms::box
