// Camera: the video source of the QR reader and its torch. Frames are 8-bit grey
// pictures (one luminance byte per pixel, rows without padding), which is what a
// barcode reader scans.
//
// Owned by the host, one per app instance. Main thread only; frames and the
// loss of the camera are delivered on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norva {

struct CameraFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;  // width × height bytes
};

class Camera {
 public:
  using FrameHandler = std::function<void(const CameraFrame&)>;
  // The camera stopped delivering (unplugged, taken by another program); the reason.
  using LostHandler = std::function<void(const std::string& reason)>;

  virtual ~Camera() = default;
  // A camera that can capture exists (the phone's "rear camera is available").
  virtual bool available() = 0;
  virtual bool hasTorch() = 0;
  virtual bool torchActive() = 0;
  // False when the torch could not be switched; torchActive() tells what it is.
  [[nodiscard]] virtual bool setTorch(bool on) = 0;
  // Starts capturing; false (and nothing delivered) when the camera cannot start.
  [[nodiscard]] virtual bool start(FrameHandler onFrame, LostHandler onLost) = 0;
  // Stops capturing; no frame or loss is delivered afterwards.
  virtual void stop() = 0;
};

}  // namespace norva
