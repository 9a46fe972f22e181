// AppPushImageViewController: one attached image full screen — from the image
// cache at once, or downloaded with a progress text over it — zoomable within
// limits, and saved to the photo album with "Save". AppPushImageScrollView is its
// zooming scroll view.
//
// Owned by the conversation screen that opened it. Main thread only. Leaving
// while the download runs cancels it.
#pragma once

#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"
#include "pms/image/OvelaWebImageDownloader.h"

#include <functional>
#include <memory>
#include <string>

namespace norva::pms::box {

class AppPushImageScrollView {
 public:
  void initWithFrame(const Rect& frame, double screenScale);
  // Shows the image at the smallest zoom that fits it.
  void displayImage(ImageRef image);
  // Maximum 3 / the screen's scale; minimum the scale that fits the image in the
  // bounds, never above the maximum.
  void setMaxMinZoomScalesForCurrentBounds();
  // Zooms within the limits.
  void setZoomScale(double scale);
  // Centres the image while it is smaller than the bounds.
  void layoutSubviews();

  const ImageScrollView& view() const { return view_; }

 private:
  ImageScrollView view_;
  double screenScale_ = 1;
};

class AppPushImageViewController final : public OvelaWebImageDownloaderDelegate {
 public:
  static constexpr int kBackTag = 301;
  static constexpr int kSaveTag = 302;
  static constexpr int kOverlayTag = 100;
  static constexpr double kLoadingLabelHeight = 20;

  explicit AppPushImageViewController(BoxContext& context);
  ~AppPushImageViewController();
  AppPushImageViewController(const AppPushImageViewController&) = delete;
  AppPushImageViewController& operator=(const AppPushImageViewController&) = delete;

  void setAttachId(std::string attachId) { attachId_ = std::move(attachId); }
  void setImagePath(std::string imagePath) { imagePath_ = std::move(imagePath); }
  // Remembered, and shown in the title label.
  void setProfileTitle(const std::string& title);
  void setTheme();
  // Told by whoever shows it: the view is on screen.
  void viewDidAppear();
  // 301: back (cancelling a running download); 302: save, once the image is done.
  void clickedButton(int tag);
  void savetheImage();
  void zoom(double scale);
  // Called once the viewer has left the navigation stack.
  void setOnPopped(std::function<void()> popped) { onPopped_ = std::move(popped); }

  void ovelaImageDownloaderStart(OvelaWebImageDownloader& downloader, std::int64_t expectedImageSize) override;
  void ovelaImageDownloading(OvelaWebImageDownloader& downloader, std::string_view data) override;
  void ovelaImageDownloader(OvelaWebImageDownloader& downloader, const ImageRef& image) override;
  void ovelaImageDownloader(OvelaWebImageDownloader& downloader, const std::optional<HttpError>& error) override;

  const ImageScreenView& viewModel();
  bool isDone() const { return view_.isDone; }
  bool downloading() const { return iDownloader_ && iDownloader_->running(); }
  const std::string& attachId() const { return attachId_; }
  const std::string& imagePath() const { return imagePath_; }

 private:
  void failed(const std::string& why);
  void setProgress(std::string text);

  BoxContext& context_;
  std::string attachId_;
  std::string imagePath_;
  std::string profileTitle_;
  ImageScreenView view_;
  AppPushImageScrollView imgScrollView_;
  std::shared_ptr<OvelaWebImageDownloader> iDownloader_;
  std::string downloadedData_;
  float expectedSize_ = 0;
  std::function<void()> onPopped_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::pms::box
