/*
 * Captures frames from the first V4L2 capture node through zbar on a detached thread and hands
 * them, as grey bytes, to the main run loop. start builds a Capture that the thread and this
 * object share; stop marks it stopped and clears its loop under its mutex, so nothing new is
 * posted afterwards, and tasks already queued see stopped and do nothing. Torch calls go to a
 * LinuxTorch pointed at the device available() found.
 */
#include "host/headless/ZbarCamera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zbar.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace norva {
// zbar declares its C interface inside this namespace when read as C++.
using namespace zbar;

namespace {

constexpr unsigned long kGrey = 0x30303859;  // fourcc "Y800"

bool canCapture(const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!ok) return false;
  // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node rather than the whole device,
  // so a node that cannot itself capture is passed over.
  auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

}  // namespace

// Shared by the capture thread and the main thread; the thread never outlives
// its use of it, and after stop() it posts nothing.
struct ZbarCamera::Capture {
  std::mutex mu;
  RunLoop* loop = nullptr;  // none once stopped
  std::atomic<bool> stopped{false};
  std::atomic<bool> framePending{false};
  FrameHandler onFrame;  // called on the main loop only
  LostHandler onLost;

  void post(std::function<void()> task) {
    std::lock_guard lock(mu);
    if (loop) loop->post(std::move(task));
  }
};

ZbarCamera::ZbarCamera(RunLoop& loop, Log& log, Options options)
    : loop_(loop), log_(log), options_(std::move(options)), torch_(options_.leds) {}

ZbarCamera::ZbarCamera(RunLoop& loop, Log& log) : ZbarCamera(loop, log, Options{}) {}

ZbarCamera::~ZbarCamera() { stop(); }

std::optional<std::filesystem::path> ZbarCamera::findCaptureDevice(const std::filesystem::path& devices) {
  std::vector<std::filesystem::path> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("video", 0) == 0) nodes.push_back(it->path());
  // Names sort as text, so video0, video1, video10, video2 are tried in that order, and the first
  // that reports capture wins.
  std::sort(nodes.begin(), nodes.end());
  for (const auto& n : nodes)
    if (canCapture(n)) return n;
  return std::nullopt;
}

bool ZbarCamera::available() {
  auto device = findCaptureDevice(options_.devices);
  // The torch follows the same device, so its flash control is tried on the camera found.
  torch_.useVideoDevice(device);
  return device.has_value();
}

bool ZbarCamera::hasTorch() { return torch_.exists(); }
bool ZbarCamera::torchActive() { return torch_.active(); }
bool ZbarCamera::setTorch(bool on) { return torch_.set(on); }

bool ZbarCamera::start(FrameHandler onFrame, LostHandler onLost) {
  // A capture already running is stopped first, so only the newest Capture can deliver to the
  // handlers.
  stop();
  auto device = findCaptureDevice(options_.devices);
  if (!device) return false;
  auto capture = std::make_shared<Capture>();
  capture->loop = &loop_;
  capture->onFrame = std::move(onFrame);
  capture->onLost = std::move(onLost);
  capture_ = capture;
  std::string node = device->string();
  log_.f("camera: capturing from {}", node);
  // Detached: a device that hangs in a read must not hang the app when the
  // reader closes; the thread ends at its next frame or error.
  std::thread([capture, node] {
    auto lost = [&](const std::string& reason) {
      capture->post([capture, reason] {
        if (!capture->stopped && capture->onLost) capture->onLost(reason);
      });
    };
    zbar_video_t* video = zbar_video_create();
    if (zbar_video_open(video, node.c_str()) != 0 || zbar_negotiate_format(video, nullptr) != 0 ||
        zbar_video_enable(video, 1) != 0) {
      lost(std::string("cannot capture from ") + node + ": " + zbar_video_error_string(video, 0));
      zbar_video_destroy(video);
      return;
    }
    while (!capture->stopped) {
      zbar_image_t* image = zbar_video_next_image(video);
      if (!image) {
        // A failed read after stop is expected and goes unreported.
        if (!capture->stopped) lost(node + " stopped delivering: " + zbar_video_error_string(video, 0));
        break;
      }
      zbar_image_t* grey = zbar_image_convert(image, kGrey);
      zbar_image_destroy(image);
      if (!grey) continue;
      // exchange sets the flag and returns its old value: while one frame waits on the loop, later
      // frames are dropped, and the posted task clears the flag before calling onFrame.
      if (!capture->framePending.exchange(true)) {
        CameraFrame frame;
        frame.width = static_cast<int>(zbar_image_get_width(grey));
        frame.height = static_cast<int>(zbar_image_get_height(grey));
        const auto* bytes = static_cast<const std::uint8_t*>(zbar_image_get_data(grey));
        // Copies at most width × height bytes (640 × 480 gives 307200), and no more than zbar's
        // buffer holds.
        frame.grey.assign(bytes, bytes + std::min<size_t>(zbar_image_get_data_length(grey),
                                                          static_cast<size_t>(frame.width) * frame.height));
        capture->post([capture, frame = std::move(frame)] {
          capture->framePending = false;
          if (!capture->stopped && capture->onFrame) capture->onFrame(frame);
        });
      }
      zbar_image_destroy(grey);
    }
    zbar_video_enable(video, 0);
    zbar_video_destroy(video);
  }).detach();
  return true;
}

void ZbarCamera::stop() {
  if (!capture_) return;
  capture_->stopped = true;
  {
    std::lock_guard lock(capture_->mu);
    capture_->loop = nullptr;
  }
  // Dropping this reference leaves the thread's own copy, so the Capture lives until the thread
  // ends.
  capture_.reset();
}

}  // namespace norva
