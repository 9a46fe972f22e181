/*
 * Screens track being shown through host_, which is set on present and cleared only when the host
 * reports the dismissal done. A shared alive_ flag, captured by every completion, makes those
 * completions do nothing once the screen is destroyed. After a dismissal, done runs before
 * whenGone.
 */
#include "shell/Screen.h"

namespace norva::shell {

std::filesystem::path screenArtwork(const std::filesystem::path& resources, std::string_view imageName) {
  std::filesystem::path name{std::string(imageName)};
  // filename() drops any directories, so "a/7.png" gives resources/screens/7.svg.
  return resources / "screens" / name.filename().replace_extension(".svg");
}

Screen::~Screen() {
  *alive_ = false;
  // A host that still shows the screen drops its reference without calling into it.
  if (host_) host_->forget(*this);
}

void Screen::present(bool animated, std::function<void()> done) {
  if (host_) return;  // already up
  // Set before the host call, so a second present during the animation returns early.
  host_ = hostRef_;
  host_->present(*this, animated, [alive = alive_, done = std::move(done)] {
    if (*alive && done) done();
  });
}

void Screen::dismiss(bool animated, std::function<void()> done) {
  if (!host_) return;
  ScreenHost* host = host_;
  host->dismiss(*this, animated, [this, alive = alive_, done = std::move(done)] {
    if (!*alive) return;
    host_ = nullptr;
    if (done) done();
    // Last, from a local: the owner may release the screen (and this function) here.
    if (!*alive || !whenGone) return;
    auto gone = std::move(whenGone);
    gone();
  });
}

void Screen::changed() {
  if (host_) host_->changed(*this);
}

void AnnouncingScreenHost::present(Screen& screen, bool, std::function<void()> done) {
  ui_.openScreen(screen.name(), screen.openParams());
  loop_.post(std::move(done));
}

void AnnouncingScreenHost::dismiss(Screen& screen, bool, std::function<void()> done) {
  ui_.closeScreen(screen.name());
  loop_.post(std::move(done));
}

}  // namespace norva::shell
