/*
 * Switches a camera torch by one of two routes, tried in order: the V4L2 flash LED mode control of
 * the chosen video device, read and written with ioctl, and otherwise an LED folder under ledRoot_
 * whose brightness file holds a decimal number. exists, active and set each reopen the device
 * through flashControl and close it again through Fd, so no descriptor is kept between calls.
 */
#include "host/headless/LinuxTorch.h"

#include "platform/Url.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace norva {
namespace {

// A missing file, or contents that do not start with a number, give nullopt.
std::optional<long> readNumber(const std::filesystem::path& file) {
  std::ifstream in(file);
  long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// Gives false when the file could not be opened or written; the flush makes a write error show
// before the stream is tested.
bool writeNumber(const std::filesystem::path& file, long value) {
  std::ofstream out(file);
  out << value << '\n';
  out.flush();
  return static_cast<bool>(out);
}

// An open descriptor closed when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::filesystem::path> LinuxTorch::led() const {
  std::error_code ec;
  std::optional<std::filesystem::path> flash;
  for (std::filesystem::directory_iterator it(ledRoot_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = asciiLower(it->path().filename().string());
    // Only folders with a brightness file count; a torch name wins at once, and the first flash
    // name is kept as the fallback.
    if (!std::filesystem::exists(it->path() / "brightness", ec)) continue;
    if (containsText(name, "torch")) return it->path();  // made for it: preferred
    if (containsText(name, "flash") && !flash) flash = it->path();
  }
  return flash;
}

// The flash LED mode control of the video device: its current value, with `fd`
// left open for setting it.
std::optional<int> LinuxTorch::flashControl(int& fd) const {
  fd = -1;
  if (!device_) return std::nullopt;
  fd = ::open(device_->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_queryctrl query{};
  query.id = V4L2_CID_FLASH_LED_MODE;
  // A control the driver lists but marks disabled counts as absent, so the LED route is used
  // instead.
  if (::ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED)) return std::nullopt;
  v4l2_control control{};
  control.id = V4L2_CID_FLASH_LED_MODE;
  if (::ioctl(fd, VIDIOC_G_CTRL, &control) != 0) return std::nullopt;
  return control.value;
}

bool LinuxTorch::exists() const {
  Fd fd;
  return flashControl(fd.fd).has_value() || led().has_value();
}

bool LinuxTorch::active() const {
  Fd fd;
  // With a flash control, its mode alone decides and the LED brightness is not read.
  if (auto mode = flashControl(fd.fd)) return *mode == V4L2_FLASH_LED_MODE_TORCH;
  auto dir = led();
  return dir && readNumber(*dir / "brightness").value_or(0) > 0;
}

bool LinuxTorch::set(bool on) const {
  Fd fd;
  if (flashControl(fd.fd)) {
    v4l2_control control{};
    control.id = V4L2_CID_FLASH_LED_MODE;
    control.value = on ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE;
    return ::ioctl(fd.fd, VIDIOC_S_CTRL, &control) == 0;
  }
  auto dir = led();
  if (!dir) return false;
  // On writes max_brightness (255 if that file holds 255), or 1 when it cannot be read; off writes
  // 0.
  long level = on ? readNumber(*dir / "max_brightness").value_or(1) : 0;
  return writeNumber(*dir / "brightness", level);
}

}  // namespace norva
