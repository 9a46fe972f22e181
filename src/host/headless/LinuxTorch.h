// LinuxTorch: the camera's torch on Linux — the V4L2 flash control of the video
// device (flash LED mode "torch") where the driver has one, otherwise an LED
// class device named for a torch or flash (/sys/class/leds/*torch*, *flash*),
// as phones running Linux expose it.
//
// Owned by the camera. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norva {

class LinuxTorch {
 public:
  explicit LinuxTorch(std::filesystem::path ledRoot = "/sys/class/leds") : ledRoot_(std::move(ledRoot)) {}

  // The video device whose flash control is tried first; none for the LED only.
  void useVideoDevice(std::optional<std::filesystem::path> device) { device_ = std::move(device); }

  bool exists() const;
  bool active() const;
  // False when it could not be switched.
  [[nodiscard]] bool set(bool on) const;

 private:
  std::optional<std::filesystem::path> led() const;
  std::optional<int> flashControl(int& fd) const;

  std::filesystem::path ledRoot_;
  std::optional<std::filesystem::path> device_;
};

}  // namespace norva
