// ZbarCamera: the Camera of the Linux hosts — the first V4L2 capture device,
// read through zbar's own video support, which negotiates a format it can turn
// into grey frames itself (no further media framework for a reader that needs
// nothing else). The torch is a LinuxTorch on the same device.
//
// Capture runs on a thread of its own; each frame is handed to the main loop, and
// a frame still waiting there makes the next ones drop, so a slow main thread
// never queues frames. A device that stops delivering (unplugged mid-scan) is
// reported once, on the main loop.
//
// Owned by the host. Main thread only.
#pragma once

#include "host/headless/LinuxTorch.h"
#include "platform/Camera.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace norva {

class ZbarCamera final : public Camera {
 public:
  struct Options {
    std::filesystem::path devices = "/dev";              // where video nodes are looked for
    std::filesystem::path leds = "/sys/class/leds";
  };

  ZbarCamera(RunLoop& loop, Log& log, Options options);
  ZbarCamera(RunLoop& loop, Log& log);
  ~ZbarCamera() override;

  bool available() override;
  bool hasTorch() override;
  bool torchActive() override;
  [[nodiscard]] bool setTorch(bool on) override;
  [[nodiscard]] bool start(FrameHandler onFrame, LostHandler onLost) override;
  void stop() override;

  // The first video node that can capture; none without a camera.
  static std::optional<std::filesystem::path> findCaptureDevice(const std::filesystem::path& devices);

 private:
  struct Capture;
  RunLoop& loop_;
  Log& log_;
  Options options_;
  LinuxTorch torch_;
  std::shared_ptr<Capture> capture_;
};

}  // namespace norva
