// Screens over the main page (talk page, QR reader, settings, intro): each is a
// controller and a view model in the core, computed without a window. A host
// draws the view model and turns a person's gestures into the controller's
// operations; the ScreenHost is how the controllers reach that host.
#pragma once

#include "platform/BarcodeReader.h"
#include "platform/Camera.h"
#include "platform/RunLoop.h"
#include "platform/Ui.h"
#include "platform/Value.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace norva::shell {

// The project's own picture for an image a view model names ("intro_bg_day.jpg",
// "7.png", "flash_on.png"): resources/screens/<the name without its extension>.svg.
std::filesystem::path screenArtwork(const std::filesystem::path& resources, std::string_view imageName);

class ScreenHost;

// Owned by the controller that opened it. Main thread only.
class Screen {
 public:
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // A screen destroyed while shown is forgotten by its host.
  virtual ~Screen();

  // The name the layout resources give it ("TalkViewController", ...).
  virtual const char* name() const = 0;
  // What it was opened with, for hosts that only announce screens.
  virtual Value openParams() const { return Value::object(); }
  // The whole view model as a value: printing hosts, tests.
  virtual Value describe() const = 0;

  bool shown() const { return host_ != nullptr; }
  // Runs once, when the screen is gone from the host; its owner may release it there.
  std::function<void()> whenGone;

 protected:
  explicit Screen(ScreenHost& host) : hostRef_(&host) {}
  // `done` runs once the host shows it (after its animation).
  void present(bool animated, std::function<void()> done = {});
  // `done` runs once it is gone; then whenGone.
  void dismiss(bool animated, std::function<void()> done = {});
  // The view model changed: the host draws it again.
  void changed();
  ScreenHost& host() { return *hostRef_; }

 private:
  ScreenHost* hostRef_ = nullptr;
  ScreenHost* host_ = nullptr;  // set while presented
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Implemented by each host. Main thread only.
class ScreenHost {
 public:
  virtual ~ScreenHost() = default;
  // Puts the screen on top of what is shown; calls `done` once it is up.
  virtual void present(Screen& screen, bool animated, std::function<void()> done) = 0;
  // Takes it away; calls `done` once it is gone. After that (or after forget)
  // the host holds no reference to the screen.
  virtual void dismiss(Screen& screen, bool animated, std::function<void()> done) = 0;
  // The screen's view model changed.
  virtual void changed(Screen& screen) = 0;
  // The screen is being destroyed while still shown (from its destructor: the
  // host may compare its address but call nothing on it).
  virtual void forget(Screen& screen) = 0;

  // What the QR reader works with; none when the host has no such device.
  virtual Camera* camera() { return nullptr; }
  virtual BarcodeReader* barcodeReader() { return nullptr; }
};

// For hosts that draw none of these screens themselves: each screen is announced
// through Ui::openScreen / closeScreen, and presenting or dismissing completes on
// the next turn of the loop, as an animation would.
class AnnouncingScreenHost final : public ScreenHost {
 public:
  AnnouncingScreenHost(RunLoop& loop, Ui& ui) : loop_(loop), ui_(ui) {}
  void present(Screen& screen, bool animated, std::function<void()> done) override;
  void dismiss(Screen& screen, bool animated, std::function<void()> done) override;
  void changed(Screen&) override {}
  void forget(Screen&) override {}

 private:
  RunLoop& loop_;
  Ui& ui_;
};

}  // namespace norva::shell
