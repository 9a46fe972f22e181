// Records what an image download tells its delegate and the notification centre,
// one short text per event, so tests compare whole sequences.
#pragma once

#include "pms/image/ImageNames.h"
#include "pms/image/OvelaWebImageDownloader.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace norva::pms::imagetest {

// Turns each delegate callback into one short text event. Consecutive data callbacks collapse into
// a single "data" entry while `received` sums their sizes: chunks of 10, 20 and 30 bytes give one
// "data" and 60.
class DownloadRecorder final : public OvelaWebImageDownloaderDelegate {
 public:
  void ovelaImageDownloaderStart(OvelaWebImageDownloader&, std::int64_t expected) override {
    events.push_back(fmt::format("start {}", expected));
  }
  void ovelaImageDownloading(OvelaWebImageDownloader&, std::string_view data) override {
    received += data.size();
    if (events.empty() || events.back() != "data") events.push_back("data");
  }
  void ovelaImageDownloaderDidFinish(OvelaWebImageDownloader&) override { events.push_back("finish"); }
  // The two `ovelaImageDownloader` overloads differ by argument: an image or an error; an empty
  // one is recorded as "image nil" or "fail nil".
  void ovelaImageDownloader(OvelaWebImageDownloader&, const ImageRef& image) override {
    this->image = image;
    events.push_back(image ? fmt::format("image {}x{}", image->width, image->height) : "image nil");
  }
  void ovelaImageDownloader(OvelaWebImageDownloader&, const std::optional<HttpError>& error) override {
    this->error = error;
    events.push_back(error ? fmt::format("fail {}", error->code) : "fail nil");
  }

  // True once the last event starts with "image" or "fail", either of which ends the sequence.
  bool ended() const {
    return !events.empty() && (events.back().rfind("image", 0) == 0 || events.back().rfind("fail", 0) == 0);
  }

  std::vector<std::string> events;
  std::size_t received = 0;
  ImageRef image;
  std::optional<HttpError> error;
};

// Counts the start and stop notifications of downloads.
class DownloadNotifications {
 public:
  // Both observers are registered under `this` so the destructor can remove them together; the
  // centre must outlive this object.
  explicit DownloadNotifications(NotificationCenter& center) : center_(center) {
    center_.addObserver(imagenames::kDownloadStartNotification, [this](const Notification& n) {
      events.push_back(n.object ? "start with object" : "start");
    }, this);
    center_.addObserver(imagenames::kDownloadStopNotification, [this](const Notification& n) {
      events.push_back(n.object ? "stop with object" : "stop");
    }, this);
  }
  ~DownloadNotifications() { center_.removeObserver(this); }

  std::vector<std::string> events;

 private:
  NotificationCenter& center_;
};

}  // namespace norva::pms::imagetest
