/*
 * Holds the services and state shared by one message box's screens. It resolves the skin theme
 * from preferences, keeps the navigation stack and reports changes to the observer. Objects
 * released from inside their own calls are kept until a later loop turn, or until the context
 * ends.
 */
#include "pms/box/BoxContext.h"

#include "pms/PushPreferenceKeys.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxTheme.h"

#include <algorithm>

namespace norva::pms::box {

// Non-positive sizes fall back: a width of 0 gives 320, a height of -1 gives 460, and a scale of 0
// gives 1.
BoxContext::BoxContext(const BoxServices& s, OvelaImageCache& c)
    : env(s.env),
      controller(s.controller),
      database(s.database),
      webViews(s.webViews),
      textMeasure(s.textMeasure),
      photoAlbum(s.photoAlbum),
      cache(c),
      downloads{s.env.http, s.env.loop, s.env.notifications, s.env.log},
      width(s.width > 0 ? s.width : 320),
      height(s.height > 0 ? s.height : 460),
      screenScale(s.screenScale > 0 ? s.screenScale : 1) {}

// Clearing alive_ first makes any cleanup task still queued do nothing.
BoxContext::~BoxContext() {
  *alive_ = false;
  // Screens retired last go while the services they let go of are still here.
  dropRetired();
}

std::string BoxContext::themeStatus() {
  auto stored = env.preferences.getString(keys::kThemeStatus);
  if (stored) return *stored;
  env.preferences.setString(keys::kThemeStatus, BoxTheme::kDefault);
  (void)env.preferences.synchronize();
  return BoxTheme::kDefault;
}

std::string BoxContext::theme() {
  const std::string stored = themeStatus();
  // insert(...).second is true only the first time a value is seen, so each unknown value is
  // logged once. The logged copy is cut to 64 bytes, with control bytes shown as '?'.
  if (!BoxTheme::isKnown(stored) && warnedThemes_.insert(stored).second) {
    std::string shown;
    for (unsigned char c : stored.substr(0, 64)) shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    env.log.f(text::kLogUnknownTheme, shown);
  }
  return std::string(BoxTheme::drawn(stored));
}

std::string BoxContext::themed(std::string_view format) { return BoxTheme::image(format, theme()); }

void BoxContext::changed(BoxScreen screen, std::string_view part) {
  if (observer_) observer_->boxChanged(screen, part);
}

void BoxContext::push(BoxScreen screen) {
  stack_.push_back(screen);
  changed(screen, "navigation");
}

void BoxContext::pop(BoxScreen screen) {
  // The search starts after the root, so Main is never popped and back() stays valid.
  auto it = std::find(stack_.begin() + 1, stack_.end(), screen);
  if (it == stack_.end()) return;
  stack_.erase(it, stack_.end());
  changed(stack_.back(), "navigation");
}

void BoxContext::popToRoot() {
  if (stack_.size() == 1) return;
  stack_.resize(1);
  changed(BoxScreen::Main, "navigation");
}

void BoxContext::retire(std::shared_ptr<void> object) {
  if (!object) return;
  retired_.push_back(std::move(object));
  if (retired_.size() > 1) return;  // a clean-up is already on its way
  // The task holds its own copy of alive_, so it can tell whether the context is gone.
  env.loop.post([this, alive = alive_] {
    if (!*alive) return;
    // What is let go here may retire more: those wait for the next turn.
    auto batch = std::move(retired_);
    retired_.clear();
    batch.clear();
  });
}

void BoxContext::dropRetired() {
  // Loops because destroying one batch can retire more objects.
  while (!retired_.empty()) {
    auto batch = std::move(retired_);
    retired_.clear();
    batch.clear();
  }
}

void BoxContext::noteDownload(const void* owner, bool running) {
  // A set keyed by owner: repeated starts from one owner count once, and one stop clears it.
  if (running)
    downloads_.insert(owner);
  else
    downloads_.erase(owner);
}

}  // namespace norva::pms::box
