// OvelaImageButtonView: the attachment thumbnail of an image bubble, as a view
// model — the button's frame and background, the child image view `ivImg` (its
// image and frame), and the grey activity indicator (tag 101) shown while the
// image downloads. Hosts draw this; the owner hands taps to the conversation.
//
// setImageData shows the image for `strIndex` from the cache, or starts a
// download of `strURL` and stores what arrives under `strIndex` (memory and
// disk). When no image comes (error, time-out, not an image) the placeholder
// stays, the indicator goes, and the next setImageData tries again.
//
// Owned by its image bubble; holds the cache by reference. Loop thread only.
// Destroying the button cancels its download.
#pragma once

#include "pms/image/Image.h"
#include "pms/image/OvelaImageCache.h"
#include "pms/image/OvelaWebImageDownloader.h"

#include <functional>
#include <memory>
#include <string>

namespace norva::pms {

struct ImageButtonViewModel {
  struct ImageChild {
    ImageRef image;  // nullptr: nothing drawn over the background
    ImageRect frame;  // in the button's coordinates
  };
  struct ActivityIndicator {
    int tag = 101;
    bool present = false;    // added to the button
    bool animating = false;  // spinning; hidden when stopped
    ImageRect frame;
  };

  ImageRect frame;
  std::string backgroundImage;  // the placeholder, drawn under everything
  ImageChild ivImg;
  ActivityIndicator indicator;
  bool isDone = false;  // the image is shown
};

class OvelaImageButtonView final : public OvelaWebImageDownloaderDelegate {
 public:
  static constexpr int kIndicatorTag = 101;
  // The platform's grey activity indicator is 20 x 20 points.
  static constexpr double kIndicatorSide = 20;
  // Room the thumbnail leaves inside the button.
  static constexpr double kHorizontalInset = 30;
  static constexpr double kVerticalInset = 25;

  OvelaImageButtonView(ImageRect frame, OvelaImageCache& cache, const OvelaWebImageDownloader::Context& context);
  ~OvelaImageButtonView();
  OvelaImageButtonView(const OvelaImageButtonView&) = delete;
  OvelaImageButtonView& operator=(const OvelaImageButtonView&) = delete;

  void setStrIndex(std::string index) { strIndex_ = std::move(index); }
  void setStrURL(std::string url) { strURL_ = std::move(url); }
  void setBackgroundImage(std::string name);
  const std::string& strIndex() const { return strIndex_; }
  const std::string& strURL() const { return strURL_; }

  // Shows the cached image for strIndex, or starts its download.
  void setImageData();

  // The size an image of `image` size is shown at in this button.
  ImageSize calcImageSize(ImageSize image) const { return calcImageSize(image, model_.frame); }
  // Within W = button width - 30 and H = button height - 25: a smaller image as it
  // is, a larger one scaled down to fit both, each side truncated to whole points.
  static ImageSize calcImageSize(ImageSize image, const ImageRect& button);
  // Where a child of `shown` size sits: centred, one point above the middle.
  static ImageRect centredFrame(ImageSize shown, const ImageRect& button);

  const ImageButtonViewModel& viewModel() const { return model_; }
  bool isDone() const { return model_.isDone; }
  const std::shared_ptr<OvelaWebImageDownloader>& iDownloader() const { return iDownloader_; }
  // Called after every change of the view model.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  void ovelaImageDownloader(OvelaWebImageDownloader& downloader, const ImageRef& image) override;
  void ovelaImageDownloader(OvelaWebImageDownloader& downloader, const std::optional<HttpError>& error) override;

 private:
  void show(const ImageRef& image);
  void removeIndicator();
  void changed();

  OvelaImageCache& cache_;
  OvelaWebImageDownloader::Context context_;
  std::string strIndex_;
  std::string strURL_;
  std::shared_ptr<OvelaWebImageDownloader> iDownloader_;
  ImageButtonViewModel model_;
  std::function<void()> onChange_;
};

}  // namespace norva::pms
