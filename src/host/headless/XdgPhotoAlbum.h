// XdgPhotoAlbum: the photo album of a Linux desktop — the user's pictures
// folder (XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures). Each saved
// picture becomes a new file "norva-<yyyyMMdd-HHmmss>-<n>.<png|jpg>"; nothing
// already there is ever replaced, and a half-written file never appears under a
// picture's name (written aside, then linked into place).
//
// Writes run on their own work queue; the answer comes back on the loop.
// Owned by the host. save() on the loop thread.
#pragma once

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/WorkQueue.h"
#include "pms/box/BoxServices.h"

#include <filesystem>
#include <memory>

namespace norva {

class XdgPhotoAlbum final : public pms::box::PhotoAlbum {
 public:
  XdgPhotoAlbum(RunLoop& loop, const Clock& clock, std::unique_ptr<WorkQueue> queue, std::filesystem::path folder);
  ~XdgPhotoAlbum() override;

  // The user's pictures folder as the desktop names it.
  static std::filesystem::path picturesFolder();

  void save(pms::ImageRef image, std::optional<std::string> bytes, std::function<void(Result)> done) override;
  const std::filesystem::path& folder() const { return folder_; }
  // Saves asked for whose answer has not come back yet.
  int pending() const { return *pending_; }

 private:
  RunLoop& loop_;
  const Clock& clock_;
  std::filesystem::path folder_;
  std::unique_ptr<WorkQueue> queue_;
  std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};

}  // namespace norva
