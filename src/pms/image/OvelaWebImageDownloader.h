// OvelaWebImageDownloader: one image download, from `start` to finish, failure or
// `cancel`; never reused. Reports to its delegate on the loop thread: the expected
// size when the answer starts (-1 when the server sends no length), each chunk,
// the end, then the image made from all bytes (nullptr when they are not one).
//
// Hostile servers end in a failure with a log line rather than a stuck or swollen
// download: an error status (404 ...), no byte for `timeout` (60 seconds), more
// than `limits.maxEncodedBytes`, and — through the HttpClient — a redirect loop.
//
// Created with downloaderWithURL, held by its caller through shared_ptr (the
// caller keeps it to cancel it). The delegate is not owned: it must cancel the
// download before it goes away. Loop thread only; no delegate call follows
// cancel().
#pragma once

#include "base/Log.h"
#include "base/Value.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "pms/image/Image.h"
#include "pms/image/ImageCodec.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

class OvelaWebImageDownloader;

// Every operation is optional; the defaults do nothing. A class that overrides one
// of the two `ovelaImageDownloader` overloads overrides both (or adds a using
// declaration), so neither is hidden.
class OvelaWebImageDownloaderDelegate {
 public:
  virtual void ovelaImageDownloaderStart(OvelaWebImageDownloader& /*downloader*/, std::int64_t /*expectedImageSize*/) {}
  virtual void ovelaImageDownloading(OvelaWebImageDownloader& /*downloader*/, std::string_view /*data*/) {}
  virtual void ovelaImageDownloaderDidFinish(OvelaWebImageDownloader& /*downloader*/) {}
  // didFinishWithImage: nullptr when the bytes are not an image.
  virtual void ovelaImageDownloader(OvelaWebImageDownloader& /*downloader*/, const ImageRef& /*image*/) {}
  // didFailWithError: none (nil) when no connection could be made.
  virtual void ovelaImageDownloader(OvelaWebImageDownloader& /*downloader*/, const std::optional<HttpError>& /*error*/) {}

 protected:
  ~OvelaWebImageDownloaderDelegate() = default;
};

class OvelaWebImageDownloader : public std::enable_shared_from_this<OvelaWebImageDownloader> {
 public:
  // Error codes of the failures the downloader decides itself, numbered as the
  // platform's URL errors are.
  static constexpr int kErrorTimedOut = -1001;
  static constexpr int kErrorBadServerResponse = -1011;
  static constexpr int kErrorDataLengthExceedsMaximum = -1103;

  static constexpr RunLoop::Duration kTimeout = std::chrono::seconds(60);

  // What a download needs from the platform, handed around as one piece.
  struct Context {
    HttpClient& http;
    RunLoop& loop;
    NotificationCenter& notifications;
    Log& log;
    ImageLimits limits{};
    // No byte for this long ends the download.
    RunLoop::Duration timeout = kTimeout;
  };

  // Creates the downloader and starts it: at once on the loop thread, else as the
  // loop's next task.
  static std::shared_ptr<OvelaWebImageDownloader> downloaderWithURL(const Context& context, std::string url,
                                                                    OvelaWebImageDownloaderDelegate* delegate,
                                                                    std::optional<Value> userInfo = std::nullopt,
                                                                    bool lowPriority = false);

  OvelaWebImageDownloader(const Context& context, std::string url, OvelaWebImageDownloaderDelegate* delegate,
                          std::optional<Value> userInfo, bool lowPriority);
  ~OvelaWebImageDownloader();
  OvelaWebImageDownloader(const OvelaWebImageDownloader&) = delete;
  OvelaWebImageDownloader& operator=(const OvelaWebImageDownloader&) = delete;

  void start();
  // Stops a running download and posts the stop notification, in every case.
  void cancel();

  const std::string& url() const { return url_; }
  const std::optional<Value>& userInfo() const { return userInfo_; }
  // Kept for callers that ask; every download here runs at the same priority.
  bool lowPriority() const { return lowPriority_; }
  // True from start until finish, failure or cancel.
  bool running() const { return connection_ != nullptr; }
  // The bytes received so far.
  const std::string& imageData() const { return imageData_; }

 private:
  void didReceiveResponse(const HttpResponseHead& head);
  void didReceiveData(std::string_view chunk);
  void didFinishLoading();
  void didFail(const std::optional<HttpError>& error);
  // Stops the request and the timer; the delegate hears nothing more.
  void stopConnection();
  void armTimer();
  void disarmTimer();

  Context context_;
  std::string url_;
  OvelaWebImageDownloaderDelegate* delegate_;
  std::optional<Value> userInfo_;
  bool lowPriority_;
  bool started_ = false;
  bool ended_ = false;  // finished, failed or cancelled
  bool cancelled_ = false;
  std::shared_ptr<HttpTask> connection_;
  std::optional<RunLoop::TimerId> timer_;
  std::string imageData_;
};

}  // namespace norva::pms
