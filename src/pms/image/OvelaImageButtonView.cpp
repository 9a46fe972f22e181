#include "pms/image/OvelaImageButtonView.h"

#include <cmath>

namespace norva::pms {

OvelaImageButtonView::OvelaImageButtonView(ImageRect frame, OvelaImageCache& cache,
                                           const OvelaWebImageDownloader::Context& context)
    : cache_(cache), context_(context) {
  model_.frame = frame;
}

OvelaImageButtonView::~OvelaImageButtonView() {
  // The downloader holds this button as its delegate: it must not call a dead one.
  if (iDownloader_ && iDownloader_->running()) iDownloader_->cancel();
}

void OvelaImageButtonView::setBackgroundImage(std::string name) {
  model_.backgroundImage = std::move(name);
  changed();
}

ImageSize OvelaImageButtonView::calcImageSize(ImageSize image, const ImageRect& button) {
  const double maxWidth = button.width - kHorizontalInset;
  const double maxHeight = button.height - kVerticalInset;
  const double w = image.width, h = image.height;
  if (maxWidth <= 0 || maxHeight <= 0 || !(w > 0) || !(h > 0)) return {0, 0};
  if (w < maxWidth && h < maxHeight) return {w, h};
  if (h < maxHeight) return {maxWidth, std::trunc(h * maxWidth / w)};
  const double width = std::trunc(w * maxHeight / h);
  if (width <= maxWidth) return {width, maxHeight};
  // Wider than the height rule allows (a panorama): the width decides, so the
  // thumbnail never spills out of its button.
  return {maxWidth, std::trunc(h * maxWidth / w)};
}

ImageRect OvelaImageButtonView::centredFrame(ImageSize shown, const ImageRect& button) {
  return {std::trunc((button.width - shown.width) / 2), std::trunc((button.height - shown.height) / 2 - 1), shown.width,
          shown.height};
}

void OvelaImageButtonView::setImageData() {
  if (ImageRef image = cache_.imageFromKey(strIndex_)) {
    if (iDownloader_ && iDownloader_->running()) iDownloader_->cancel();
    iDownloader_.reset();
    removeIndicator();
    model_.isDone = true;
    show(image);
    changed();
    return;
  }
  // One download per button: a second call replaces the first rather than
  // leaving it to report to a button that no longer waits for it.
  if (iDownloader_ && iDownloader_->running()) iDownloader_->cancel();
  model_.indicator.present = true;
  model_.indicator.animating = true;
  model_.indicator.frame = centredFrame({kIndicatorSide, kIndicatorSide}, model_.frame);
  changed();
  iDownloader_ = OvelaWebImageDownloader::downloaderWithURL(context_, strURL_, this);
}

void OvelaImageButtonView::ovelaImageDownloader(OvelaWebImageDownloader& downloader, const ImageRef& image) {
  if (iDownloader_ && iDownloader_.get() != &downloader) return;
  iDownloader_.reset();
  removeIndicator();
  if (image) {
    model_.isDone = true;
    cache_.storeImage(image, strIndex_);
    show(image);
  }
  changed();
}

void OvelaImageButtonView::ovelaImageDownloader(OvelaWebImageDownloader& downloader, const std::optional<HttpError>&) {
  if (iDownloader_ && iDownloader_.get() != &downloader) return;
  // The downloader has logged why; the placeholder stays for the next attempt.
  iDownloader_.reset();
  removeIndicator();
  changed();
}

void OvelaImageButtonView::show(const ImageRef& image) {
  model_.ivImg.image = image;
  model_.ivImg.frame = centredFrame(calcImageSize(image->size()), model_.frame);
}

void OvelaImageButtonView::removeIndicator() {
  model_.indicator.animating = false;
  model_.indicator.present = false;
}

void OvelaImageButtonView::changed() {
  if (onChange_) onChange_();
}

}  // namespace norva::pms
