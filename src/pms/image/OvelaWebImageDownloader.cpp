/*
 * Fetches one image over HTTP for a delegate. downloaderWithURL creates the shared instance and
 * starts it on the loop thread; start checks the URL, opens the connection with callbacks that
 * hold the downloader weakly, posts the start notification and arms an inactivity timer. Every
 * response head and data chunk re-arms the timer. A non-2xx status, a size over maxEncodedBytes, a
 * time-out or a transport failure ends in didFail; a finished body is decoded and handed over as
 * an image or nullptr. ended_ marks any end, after which callbacks, the timer and repeated starts
 * are ignored.
 */
#include "pms/image/OvelaWebImageDownloader.h"

#include "base/Strings.h"
#include "base/Url.h"
#include "pms/image/ImageNames.h"

#include <fmt/format.h>

namespace norva::pms {
namespace {

// URLs come from message attachments: whatever they hold, the log gets one line.
std::string printable(std::string_view text) {
  // A 400-character URL logs as its first 300 characters followed by "...".
  constexpr std::size_t kMax = 300;
  std::string out;
  // Control characters and DEL become '?', so a newline cannot split the log line; bytes at 0x80
  // and above pass unchanged.
  for (char c : text.substr(0, kMax)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  if (text.size() > kMax) out += "...";
  return out;
}

bool connectable(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  // The scheme is compared lower-cased, so "HTTPS" is accepted; a URL without a host is refused.
  std::string scheme = asciiLower(parsed->scheme);
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::shared_ptr<OvelaWebImageDownloader> OvelaWebImageDownloader::downloaderWithURL(
    const Context& context, std::string url, OvelaWebImageDownloaderDelegate* delegate, std::optional<Value> userInfo,
    bool lowPriority) {
  auto downloader =
      std::make_shared<OvelaWebImageDownloader>(context, std::move(url), delegate, std::move(userInfo), lowPriority);
  if (context.loop.isLoopThread()) {
    // On the loop thread the start happens now, so the delegate can hear of a failure before this
    // function returns.
    downloader->start();
  } else {
    // The posted task holds a strong reference, so the downloader lives until start has run.
    context.loop.post([downloader] { downloader->start(); });
  }
  return downloader;
}

OvelaWebImageDownloader::OvelaWebImageDownloader(const Context& context, std::string url,
                                                 OvelaWebImageDownloaderDelegate* delegate,
                                                 std::optional<Value> userInfo, bool lowPriority)
    : context_(context),
      url_(std::move(url)),
      delegate_(delegate),
      userInfo_(std::move(userInfo)),
      lowPriority_(lowPriority) {}

OvelaWebImageDownloader::~OvelaWebImageDownloader() { stopConnection(); }

void OvelaWebImageDownloader::start() {
  NORVA_ASSERT_LOOP_THREAD(context_.loop);
  // A second start, or a start after cancel, does nothing.
  if (started_ || ended_) return;
  started_ = true;
  if (!connectable(url_)) {
    ended_ = true;
    context_.log.f(imagenames::kLogDownloadFailed, printable(url_), "not an http or https URL");
    if (delegate_) delegate_->ovelaImageDownloader(*this, std::optional<HttpError>());
    return;
  }
  HttpRequest request;
  request.url = url_;
  HttpCallbacks callbacks;
  // Callbacks hold the downloader weakly: once its owner lets it go, late events
  // fall on the floor.
  auto weak = weak_from_this();
  // Each callback also checks ended_, so events arriving after cancel, failure or finish are
  // dropped.
  callbacks.onResponse = [weak](const HttpResponseHead& head) {
    if (auto self = weak.lock(); self && !self->ended_) self->didReceiveResponse(head);
  };
  callbacks.onData = [weak](std::string_view chunk) {
    if (auto self = weak.lock(); self && !self->ended_) self->didReceiveData(chunk);
  };
  callbacks.onFinish = [weak] {
    if (auto self = weak.lock(); self && !self->ended_) self->didFinishLoading();
  };
  callbacks.onFailure = [weak](const HttpError& error) {
    if (auto self = weak.lock(); self && !self->ended_) self->didFail(error);
  };
  // An exception from the HTTP layer is logged and then treated like a connection that did not
  // open.
  try {
    connection_ = context_.http.start(std::move(request), std::move(callbacks));
  } catch (const std::exception& e) {
    context_.log.f(imagenames::kLogDownloadFailed, printable(url_), e.what());
  }
  if (!connection_) {
    ended_ = true;
    if (delegate_) delegate_->ovelaImageDownloader(*this, std::optional<HttpError>());
    return;
  }
  imageData_.clear();
  context_.notifications.post(imagenames::kDownloadStartNotification);
  // The timer measures silence, not the whole download.
  armTimer();
}

void OvelaWebImageDownloader::cancel() {
  ended_ = true;
  // cancelled_ keeps didFinishLoading from handing an image to the delegate.
  cancelled_ = true;
  stopConnection();
  context_.notifications.post(imagenames::kDownloadStopNotification);
}

void OvelaWebImageDownloader::didReceiveResponse(const HttpResponseHead& head) {
  // A delegate may drop its last reference during a callback; this keeps the object alive until
  // the method returns.
  auto keepAlive = shared_from_this();
  armTimer();
  // An error page is not the attachment, even when it happens to be a picture.
  if (head.status < 200 || head.status > 299) {
    stopConnection();
    didFail(HttpError{kErrorBadServerResponse, fmt::format("HTTP {}", head.status)});
    return;
  }
  // A missing length becomes -1 and passes; the per-chunk check below then applies.
  const std::int64_t expected = head.expectedLength.value_or(-1);
  if (expected > static_cast<std::int64_t>(context_.limits.maxEncodedBytes)) {
    stopConnection();
    didFail(HttpError{kErrorDataLengthExceedsMaximum,
                      fmt::format("{} bytes announced, more than the limit of {} bytes", expected,
                                  context_.limits.maxEncodedBytes)});
    return;
  }
  if (delegate_) delegate_->ovelaImageDownloaderStart(*this, expected);
}

void OvelaWebImageDownloader::didReceiveData(std::string_view chunk) {
  auto keepAlive = shared_from_this();
  armTimer();
  // The check comes before appending, so the buffer never exceeds the limit; at 10 bytes under it,
  // a 100-byte chunk fails.
  if (imageData_.size() + chunk.size() > context_.limits.maxEncodedBytes) {
    stopConnection();
    didFail(HttpError{kErrorDataLengthExceedsMaximum,
                      fmt::format("more than the limit of {} bytes", context_.limits.maxEncodedBytes)});
    return;
  }
  imageData_.append(chunk);
  if (delegate_) delegate_->ovelaImageDownloading(*this, chunk);
}

void OvelaWebImageDownloader::didFinishLoading() {
  auto keepAlive = shared_from_this();
  disarmTimer();
  connection_.reset();
  ended_ = true;
  context_.notifications.post(imagenames::kDownloadStopNotification);
  if (delegate_) delegate_->ovelaImageDownloaderDidFinish(*this);
  // ovelaImageDownloaderDidFinish may cancel, so the flag is read only after that call.
  if (cancelled_) return;
  DecodedImage decoded = ImageCodec::decode(imageData_, context_.limits);
  if (!decoded.image) context_.log.f(imagenames::kLogDownloadNoImage, printable(url_), decoded.error);
  if (cancelled_) return;
  // Bytes that do not decode reach the delegate as a nullptr image, not as an error.
  if (delegate_) delegate_->ovelaImageDownloader(*this, decoded.image);
}

void OvelaWebImageDownloader::didFail(const std::optional<HttpError>& error) {
  auto keepAlive = shared_from_this();
  disarmTimer();
  ended_ = true;
  context_.notifications.post(imagenames::kDownloadStopNotification);
  // A failure with no HttpError is logged as "no connection".
  context_.log.f(imagenames::kLogDownloadFailed, printable(url_), error ? printable(error->message) : "no connection");
  if (delegate_) delegate_->ovelaImageDownloader(*this, error);
  connection_.reset();
  imageData_.clear();
}

void OvelaWebImageDownloader::stopConnection() {
  disarmTimer();
  if (connection_) connection_->cancel();
  connection_.reset();
}

void OvelaWebImageDownloader::armTimer() {
  disarmTimer();
  timer_ = context_.loop.postDelayed(context_.timeout, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->ended_) return;
    // The timer is cleared first, so stopConnection does not cancel the timer that is running.
    self->timer_.reset();
    self->stopConnection();
    // The message divides the timeout's count by 1000; a count of 15000 reads as 15 seconds.
    self->didFail(HttpError{kErrorTimedOut, fmt::format("nothing received for {} seconds",
                                                        static_cast<double>(self->context_.timeout.count()) / 1000)});
  });
}

void OvelaWebImageDownloader::disarmTimer() {
  if (timer_) context_.loop.cancel(*timer_);
  timer_.reset();
}

}  // namespace norva::pms
