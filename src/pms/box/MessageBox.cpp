/*
 * Builds the box's context and main view over either the host's image cache or a cache of its own,
 * and makes the main view the controller's screen. The destructor undoes this in reverse order.
 */
#include "pms/box/MessageBox.h"

#include "pms/AppPushMainViewController.h"

namespace norva::pms::box {

MessageBox::MessageBox(const BoxServices& services) {
  OvelaImageCache* cache = services.imageCache;
  if (!cache) {
    ownCache_ = OvelaImageCache::create(services.env);
    cache = ownCache_.get();
  }
  context_ = std::make_unique<BoxContext>(services, *cache);
  main_ = std::make_unique<AppPushMainView>(*context_);
  services.controller.setScreen(main_.get());
}

// The cache is reset last because the context holds a reference to it. dropRetired runs both
// before and after the main view is destroyed.
MessageBox::~MessageBox() {
  context_->controller.setScreen(nullptr);
  context_->setObserver(nullptr);
  context_->dropRetired();
  main_.reset();
  context_->dropRetired();
  context_.reset();
  ownCache_.reset();
}

bool MessageBox::shown() const { return context_->controller.isShowPGS(); }

bool MessageBox::busy() const { return context_->downloading(); }

}  // namespace norva::pms::box
