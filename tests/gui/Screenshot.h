// A screenshot of the window read back, and colour checks on it, for the GUI
// tests that look at what was drawn.
#pragma once

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>

namespace norva::test {

// A screenshot, read back.
class Shot {
 public:
  explicit Shot(const std::string& file) {
    GError* error = nullptr;
    image_ = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (error) {
      why_ = error->message;
      g_error_free(error);
    }
  }
  ~Shot() {
    if (image_) g_object_unref(image_);
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;

  bool ok() const { return image_ != nullptr; }
  const std::string& why() const { return why_; }
  int width() const { return gdk_pixbuf_get_width(image_); }
  int height() const { return gdk_pixbuf_get_height(image_); }
  std::array<int, 3> at(int x, int y) const {
    const guchar* p = gdk_pixbuf_read_pixels(image_) + y * gdk_pixbuf_get_rowstride(image_) +
                      x * gdk_pixbuf_get_n_channels(image_);
    return {p[0], p[1], p[2]};
  }
  // Distinct colours in a band of rows, sampled every few pixels.
  size_t colours(int top, int bottom) const {
    std::set<int> seen;
    for (int y = std::max(0, top); y < std::min(height(), bottom); y += 3)
      for (int x = 0; x < width(); x += 3) {
        auto c = at(x, y);
        seen.insert((c[0] << 16) | (c[1] << 8) | c[2]);
      }
    return seen.size();
  }

 private:
  GdkPixbuf* image_ = nullptr;
  std::string why_;
};

inline bool near(const std::array<int, 3>& c, std::array<int, 3> want, int slack = 14) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(c[i] - want[i]) > slack) return false;
  return true;
}

inline std::string rgb(const std::array<int, 3>& c) { return fmt::format("{},{},{}", c[0], c[1], c[2]); }

}  // namespace norva::test
