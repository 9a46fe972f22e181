// What the message box needs from its host and from the push client, handed over
// once when the box is built, and what it tells its host back.
//
// The host owns every service named here and keeps them alive while the box
// lives.
#pragma once

#include "platform/Env.h"
#include "platform/TextMeasure.h"
#include "platform/WebViewProvider.h"
#include "pms/box/BoxViewModel.h"
#include "pms/image/Image.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {
class AppPushMainViewController;
class AppPushDatabase;
class OvelaImageCache;
}  // namespace norva::pms

namespace norva::pms::box {

// The platform's photo album: where "Save" in the image viewer puts a picture
// (the XDG pictures folder on Linux). Owned by the host; main thread only.
class PhotoAlbum {
 public:
  struct Result {
    bool saved = false;
    std::string detail;  // the file written, or why nothing was
  };
  virtual ~PhotoAlbum() = default;
  // Saves the picture: `bytes` as they are when given (the downloaded file),
  // otherwise the image encoded by the album. `done` runs later on the loop
  // thread, exactly once.
  virtual void save(ImageRef image, std::optional<std::string> bytes, std::function<void(Result)> done) = 0;
};

// Told after every change of a view model: which screen, and which part of it
// ("titleBar", "list", "cell 3", "rows", "header", "footer", "image 4.1",
// "progress", "page", "overlay", "scroll", "checks", "navigation", "open"…).
// The host redraws that part (or the whole screen); the headless host prints it.
class BoxObserver {
 public:
  virtual ~BoxObserver() = default;
  virtual void boxChanged(BoxScreen screen, std::string_view part) = 0;
};

struct BoxServices {
  Env& env;
  AppPushMainViewController& controller;
  AppPushDatabase& database;
  WebViewFactory& webViews;
  TextMeasure& textMeasure;
  PhotoAlbum& photoAlbum;
  // The push client's image cache; none: the box keeps one of its own.
  OvelaImageCache* imageCache = nullptr;
  // The root view's size in points, and the screen's pixels per point.
  double width = 320;
  double height = 460;
  double screenScale = 2;
};

}  // namespace norva::pms::box
