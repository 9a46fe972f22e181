// BoxContext: what every screen of one message box shares — the services, the
// image cache and download context, the skin theme as the screens read it, the
// navigation stack, and the observer that hears about every view-model change.
//
// Owned by MessageBox, outlives its screens. Main (loop) thread only.
#pragma once

#include "pms/box/BoxServices.h"
#include "pms/box/BoxViewModel.h"
#include "pms/image/OvelaWebImageDownloader.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norva::pms::box {

class BoxContext {
 public:
  BoxContext(const BoxServices& services, OvelaImageCache& cache);
  ~BoxContext();
  BoxContext(const BoxContext&) = delete;
  BoxContext& operator=(const BoxContext&) = delete;

  Env& env;
  AppPushMainViewController& controller;
  AppPushDatabase& database;
  WebViewFactory& webViews;
  TextMeasure& textMeasure;
  PhotoAlbum& photoAlbum;
  OvelaImageCache& cache;
  OvelaWebImageDownloader::Context downloads;
  const double width;
  const double height;
  const double screenScale;

  // The stored theme; "green" is stored (and flushed) when none is.
  std::string themeStatus();
  // The theme the screens draw: the stored one when it is one of the four,
  // otherwise "green" (logged once per unknown value).
  std::string theme();
  // A themed image name for the drawn theme.
  std::string themed(std::string_view format);

  void setObserver(BoxObserver* observer) { observer_ = observer; }
  void changed(BoxScreen screen, std::string_view part);

  // The navigation stack, root (Main) first.
  const std::vector<BoxScreen>& stack() const { return stack_; }
  void push(BoxScreen screen);
  // Removes the screen and everything above it; nothing when it is not there.
  void pop(BoxScreen screen);
  void popToRoot();

  // Keeps a screen that was let go from inside one of its own operations until
  // that operation is over (the next turn of the loop, or the box's end).
  void retire(std::shared_ptr<void> object);
  // Lets go of every retired screen now (the box is going).
  void dropRetired();

  // Downloads of the box's screens in flight (thumbnails and the viewer).
  void noteDownload(const void* owner, bool running);
  bool downloading() const { return !downloads_.empty(); }

 private:
  BoxObserver* observer_ = nullptr;
  std::vector<BoxScreen> stack_{BoxScreen::Main};
  std::vector<std::shared_ptr<void>> retired_;
  std::set<std::string> warnedThemes_;
  std::set<const void*> downloads_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::pms::box
