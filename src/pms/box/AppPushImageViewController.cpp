/*
 * Shows one attached image in a zoomable scroll view, taken at once from the image cache by
 * attachId_ when present and otherwise downloaded from imagePath_ with a progress label over the
 * scroll area. AppPushImageScrollView holds the zoom limits and the centred image frame, and the
 * controller copies its view into view_.scroll after each change, so the screen reads a snapshot.
 * Downloader callbacks come as a start, then data chunks, then either an image or an error; on
 * success the bytes gathered in downloadedData_ go to the cache with the image. Back cancels an
 * unfinished download before popping, and Save acts only once isDone is set.
 */
#include "pms/box/AppPushImageViewController.h"

#include "platform/Guard.h"
#include "pms/AppPushUtil.h"
#include "pms/PushNotificationNames.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/TitleBarLayout.h"
#include "pms/image/OvelaImageCache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norva::pms::box {
namespace {

// Each failure text names the step it belongs to and is passed to guarded as that step's log
// format.
constexpr char kFailLoad[] = "PMS Exception at AppPushImageViewController viewDidLoad : %@";
constexpr char kFailAppear[] = "PMS Exception at AppPushImageViewController viewDidAppear : %@";
constexpr char kFailClicked[] = "PMS Exception at AppPushImageViewController clickedButton : %@";
constexpr char kFailSave[] = "PMS Exception at AppPushImageViewController savetheImage : %@";
constexpr char kFailSetTheme[] = "PMS Exception at AppPushImageViewController setTheme : %@";
constexpr char kFailStart[] = "PMS Exception at AppPushImageViewController ovelaImageDownloaderStart : %@";
constexpr char kFailReceive[] = "PMS Exception at AppPushImageViewController ovelaImageDownloading : %@";
constexpr char kFailFinish[] = "PMS Exception at AppPushImageViewController didFinishWithImage : %@";
constexpr char kFailError[] = "PMS Exception at AppPushImageViewController didFailWithError : %@";

// The largest zoom is this value divided by the screen scale: a 2x screen allows 1.5 and a 3x
// screen allows 1.
constexpr double kMaxZoomPixels = 3;

template <typename... Args>
std::string formatted(const char* format, Args... args) {
  // snprintf cuts longer output and always ends the buffer with a null, so the result holds at
  // most 127 characters.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Control characters of a URL are shown as "?", so a log line stays one line.
std::string printable(std::string_view text) {
  std::string out;
  // Only the first 512 bytes are kept; bytes below 0x20 and DEL become '?', and bytes from 0x80 up
  // pass unchanged, so UTF-8 text survives.
  for (unsigned char c : text.substr(0, 512)) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return out;
}

}  // namespace

// --- scroll view -------------------------------------------------------------------------

void AppPushImageScrollView::initWithFrame(const Rect& frame, double screenScale) {
  view_ = ImageScrollView{};
  view_.present = true;
  view_.frame = frame;
  view_.background = colors::kPanelGrey;
  view_.scrollIndicators = false;
  view_.bouncesZoom = true;
  // A zero or negative scale falls back to 1, which keeps the division for the maximum zoom
  // finite.
  screenScale_ = screenScale > 0 ? screenScale : 1;
}

void AppPushImageScrollView::displayImage(ImageRef image) {
  // The old image and zoom are cleared first, so a null or empty image leaves an empty view rather
  // than the previous picture.
  view_.image = nullptr;
  view_.zoomScale = 1;
  if (!image || image->width <= 0 || image->height <= 0) return;
  view_.image = std::move(image);
  view_.contentSize = view_.image->size();
  // The limits must be set before zooming because setZoomScale clamps to them; starting at the
  // minimum shows the whole image.
  setMaxMinZoomScalesForCurrentBounds();
  setZoomScale(view_.minimumZoomScale);
}

void AppPushImageScrollView::setMaxMinZoomScalesForCurrentBounds() {
  view_.maximumZoomScale = kMaxZoomPixels / screenScale_;
  if (!view_.image) {
    // With no image the minimum is 1 unless the maximum is lower, so the minimum never exceeds the
    // maximum.
    view_.minimumZoomScale = std::min(1.0, view_.maximumZoomScale);
    return;
  }
  const double xScale = view_.frame.width / view_.image->width;
  const double yScale = view_.frame.height / view_.image->height;
  // The fit scale is the smaller axis: a 320x480 frame and a 640x480 image give 0.5 and 1, so 0.5.
  // Capping it by the maximum keeps std::clamp's lower bound at or below its upper bound.
  view_.minimumZoomScale = std::min({xScale, yScale, view_.maximumZoomScale});
}

void AppPushImageScrollView::setZoomScale(double scale) {
  // NaN or infinite scales are ignored, and the last zoom stays.
  if (!std::isfinite(scale)) return;
  view_.zoomScale = std::clamp(scale, view_.minimumZoomScale, view_.maximumZoomScale);
  layoutSubviews();
}

void AppPushImageScrollView::layoutSubviews() {
  if (!view_.image) {
    view_.imageFrame = {};
    return;
  }
  const double w = view_.image->width * view_.zoomScale, h = view_.image->height * view_.zoomScale;
  // Each axis is centred only while the scaled image is smaller than the frame. A frame width of
  // 320 and a scaled width of 200 give x = 60, while a wider image starts at 0 and scrolls.
  view_.imageFrame = {w < view_.frame.width ? (view_.frame.width - w) / 2 : 0,
                      h < view_.frame.height ? (view_.frame.height - h) / 2 : 0, w, h};
}

// --- viewer ------------------------------------------------------------------------------

AppPushImageViewController::AppPushImageViewController(BoxContext& context) : context_(context) {
  // Builds the title bar with Back on the left and Save on the right, subscribes to theme changes
  // and applies the current theme.
  guarded(context_.env.log, kFailLoad, [&] {
    const double w = context_.width, h = context_.height;
    view_.frame = {0, 0, w, h};
    view_.background = colors::kPanelGrey;
    view_.titleBar = titleBarLayout(w, 22);
    view_.titleBar.ivTitle.frame = {0, 0, w, kTitleBarHeight};
    // profileTitle_ is still empty here, so the title shows text only after setProfileTitle.
    view_.titleBar.lblTitle.text = profileTitle_;
    view_.titleBar.left = ButtonView{{5, 5, 62, 33}, text::kBack};
    view_.titleBar.left.tag = kBackTag;
    view_.titleBar.right = ButtonView{{w - 70, 5, 62, 33}, text::kSave};
    view_.titleBar.right->tag = kSaveTag;
    view_.lblLoading = LabelView{{}, "", 12, false, colors::kWhite, colors::kClear, TextAlign::Center};
    // The observer is keyed by this, and the destructor removes it by the same key.
    context_.env.notifications.addObserver(
        names::kNotiSetTheme, [this](const Notification&) { setTheme(); }, this);
    setTheme();
  });
}

AppPushImageViewController::~AppPushImageViewController() {
  *alive_ = false;
  context_.env.notifications.removeObserver(this);
  // A downloader still held is cancelled, and the context is told this controller's download has
  // ended.
  if (iDownloader_) {
    iDownloader_->cancel();
    context_.noteDownload(this, false);
  }
}

void AppPushImageViewController::setProfileTitle(const std::string& title) {
  profileTitle_ = title;
  view_.titleBar.lblTitle.text = title;
}

void AppPushImageViewController::setTheme() {
  guarded(context_.env.log, kFailSetTheme, [&] {
    // The header and both buttons take their images from the current theme; the Save button uses
    // the close-button images.
    view_.titleBar.ivTitle.image = context_.themed(text::kHeader);
    view_.titleBar.left.background = context_.themed(text::kBtnBackOff);
    view_.titleBar.left.backgroundHighlighted = context_.themed(text::kBtnBackOn);
    view_.titleBar.right->background = context_.themed(text::kBtnCloseOff);
    view_.titleBar.right->backgroundHighlighted = context_.themed(text::kBtnCloseOn);
    context_.changed(BoxScreen::Image, "titleBar");
  });
}

void AppPushImageViewController::viewDidAppear() {
  guarded(context_.env.log, kFailAppear, [&] {
    // The scroll area is the space under the title bar, with its height floored at 0 on a screen
    // shorter than the bar.
    const Rect frame{0, kTitleBarHeight, view_.frame.width, std::max(0.0, view_.frame.height - kTitleBarHeight)};
    imgScrollView_.initWithFrame(frame, context_.screenScale);
    // A cached image for attachId_ is shown with no download and marks the viewer done, which
    // enables Save.
    if (ImageRef cached = context_.cache.imageFromKey(attachId_)) {
      imgScrollView_.displayImage(cached);
      view_.isDone = true;
      view_.scroll = imgScrollView_.view();
      context_.changed(BoxScreen::Image, "scroll");
      return;
    }
    // Bytes from an earlier attempt are dropped, so the progress count and the stored file start
    // from zero.
    downloadedData_.clear();
    view_.scroll = imgScrollView_.view();
    view_.overlayShown = true;
    view_.overlayFrame = frame;
    // The label is centred vertically in the scroll area with the offset truncated: a 400-high
    // area gives (400 - 20) / 2 = 190.
    view_.lblLoading.frame = {0, std::trunc((frame.height - kLoadingLabelHeight) / 2), frame.width,
                              kLoadingLabelHeight};
    view_.lblLoading.text.clear();
    context_.changed(BoxScreen::Image, "overlay");
    // The new downloader reports to this controller through the delegate methods below;
    // noteDownload records that a download runs for it.
    iDownloader_ = OvelaWebImageDownloader::downloaderWithURL(context_.downloads, imagePath_, this);
    context_.noteDownload(this, true);
  });
}

void AppPushImageViewController::setProgress(std::string text) {
  // Unchanged text sends no change notice, so chunks that format to the same text cause no redraw.
  if (text == view_.lblLoading.text) return;
  view_.lblLoading.text = std::move(text);
  context_.changed(BoxScreen::Image, "progress");
}

void AppPushImageViewController::ovelaImageDownloaderStart(OvelaWebImageDownloader&, std::int64_t expected) {
  guarded(context_.env.log, kFailStart, [&] {
    // The expected size is kept as a float; zero or a negative value selects the unknown-size
    // text.
    expectedSize_ = static_cast<float>(expected);
    // Without a length there is no share to show: the count alone.
    setProgress(expectedSize_ > 0 ? formatted(text::kProgressStart, static_cast<double>(expectedSize_))
                                  : formatted(text::kProgressUnknown, 0.0));
  });
}

void AppPushImageViewController::ovelaImageDownloading(OvelaWebImageDownloader&, std::string_view data) {
  guarded(context_.env.log, kFailReceive, [&] {
    downloadedData_.append(data);
    const double received = static_cast<double>(downloadedData_.size());
    const double expected = expectedSize_;
    // The percentage is received over expected, capped at 100 when more arrives than announced:
    // 1500 of 1000 bytes shows 100.
    setProgress(expected > 0 ? formatted(text::kProgress, received, expected, std::min(100.0, received / expected * 100))
                             : formatted(text::kProgressUnknown, received));
  });
}

void AppPushImageViewController::ovelaImageDownloader(OvelaWebImageDownloader&, const ImageRef& image) {
  guarded(context_.env.log, kFailFinish, [&] {
    // The running-download note is cleared first, whatever the outcome.
    context_.noteDownload(this, false);
    if (!image) {
      failed("no image");
      return;
    }
    // The overlay hides only for a real image; a null image goes to failed and the overlay stays.
    view_.overlayShown = false;
    imgScrollView_.displayImage(image);
    view_.scroll = imgScrollView_.view();
    // The bytes as they came: the cache's file is the downloaded file.
    context_.cache.storeImage(image, std::exchange(downloadedData_, {}), attachId_, true);
    view_.isDone = true;
    context_.changed(BoxScreen::Image, "scroll");
  });
}

void AppPushImageViewController::ovelaImageDownloader(OvelaWebImageDownloader&,
                                                      const std::optional<HttpError>& error) {
  guarded(context_.env.log, kFailError, [&] {
    context_.noteDownload(this, false);
    // A missing error object is reported as no connection.
    failed(error ? error->message : "no connection");
  });
}

void AppPushImageViewController::failed(const std::string& why) {
  // The URL is logged through printable so control characters cannot split the line, and the user
  // sees a generic failure alert.
  context_.env.log.f(text::kLogViewerFailed, printable(imagePath_), why);
  AppPushUtil::alertWithTitle(context_.env.log, context_.env.ui, "", text::kDownloadFailed);
  context_.changed(BoxScreen::Image, "failed");
}

void AppPushImageViewController::clickedButton(int tag) {
  guarded(context_.env.log, kFailClicked, [&] {
    if (tag == kBackTag) {
      // Only an unfinished download is cancelled; once the image is done, Back only pops.
      if (iDownloader_ && !view_.isDone) {
        iDownloader_->cancel();
        context_.noteDownload(this, false);
      }
      context_.pop(BoxScreen::Image);
      // onPopped_ is emptied before it is called, so it runs at most once even if Back comes
      // again.
      if (onPopped_) std::exchange(onPopped_, nullptr)();
    } else if (tag == kSaveTag) {
      // Save is ignored until the image is shown.
      if (view_.isDone) savetheImage();
    }
  });
}

void AppPushImageViewController::savetheImage() {
  guarded(context_.env.log, kFailSave, [&] {
    // The cached copy is preferred, and the displayed image is the fallback when the cache has
    // none.
    ImageRef image = context_.cache.imageFromKey(attachId_);
    if (!image) image = imgScrollView_.view().image;
    if (!image) return;
    Env& env = context_.env;
    // The outcome is told when the album has answered: a full or read-only
    // folder is no success.
    context_.photoAlbum.save(image, std::nullopt, [&env](PhotoAlbum::Result result) {
      if (result.saved) {
        env.log.f(text::kLogSaved, result.detail);
        AppPushUtil::alertWithTitle(env.log, env.ui, text::kSaveTitle, text::kSaved);
      } else {
        env.log.f(text::kLogSaveFailed, result.detail);
        AppPushUtil::alertWithTitle(env.log, env.ui, text::kSaveTitle, text::kSaveFailed);
      }
    });
  });
}

void AppPushImageViewController::zoom(double scale) {
  // The scroll view clamps the zoom, and the snapshot is copied again so the screen sees the new
  // frame.
  imgScrollView_.setZoomScale(scale);
  view_.scroll = imgScrollView_.view();
  context_.changed(BoxScreen::Image, "scroll");
}

const ImageScreenView& AppPushImageViewController::viewModel() {
  // The snapshot is refreshed on every read, so the returned view carries the scroll view's latest
  // state.
  view_.scroll = imgScrollView_.view();
  return view_;
}

}  // namespace norva::pms::box
