// QRViewController: the QR reader screen — reads one barcode or QR code and hands
// its text to the page that opened it (the main page or a talk page), then closes.
// Frames come from the host's camera, or, where there is none, from an image file
// a person picks; the host's BarcodeReader finds the codes. The screen owns the
// torch button (the torch is always off on the way in and out) and what happens
// to a result.
//
// Owned by the page that opened it; the delegate (that page) outlives it.
// Main thread only.
#pragma once

#include "base/Log.h"
#include "platform/Device.h"
#include "platform/Ui.h"
#include "shell/Screen.h"
#include "shell/ShellTexts.h"

#include <optional>
#include <string>
#include <vector>

namespace norva::shell {

inline constexpr char kFlashOnImage[] = "flash_on.png";
inline constexpr char kFlashOffImage[] = "flash_off.png";
inline constexpr char kFlashOnTextImage[] = "flash_on_text.png";
inline constexpr char kFlashOffTextImage[] = "flash_off_text.png";
inline constexpr char kNoQRMessage[] = "此设备不支持QR功能";
inline constexpr char kCameraLostMessage[] = "相机已断开，无法继续扫描";
inline constexpr char kCameraUnusableMessage[] = "相机无法使用";
inline constexpr char kImageUnreadableMessage[] = "无法读取这张图片";
inline constexpr char kNoCodeInImageMessage[] = "这张图片里没有找到二维码";

// The page's side: receives the text of the code read.
class QRReaderViewControllerDelegate {
 public:
  virtual ~QRReaderViewControllerDelegate() = default;
  virtual void receiveZBarReaderData(const std::string& symbolText) = 0;
};

// What a page loads for a code's text: an "http://" link (any letter case),
// without the spaces, tabs and line breaks around it and with its case kept;
// none for anything else ("https://" links and plain text included).
std::optional<std::string> qrResultLink(const std::string& symbolText);

struct QRViewModel {
  std::string flashImage = kFlashOffImage;          // the torch's state
  std::string flashTextImage = kFlashOnTextImage;   // what a tap on it does
  bool cameraAvailable = false;  // false: the host offers an image file instead
  bool reading = false;          // the camera is delivering frames
  struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
  } readerFrame;                 // the reader's area, in points
  std::string osVersion;
};

class QRViewController final : public Screen {
 public:
  // Screen geometry the host may report; the reader sits right under the top bar.
  struct Metrics {
    double screenWidth = 320;
    double screenHeight = 568;
    double statusBarHeight = 20;
    double topBarHeight = 44;
  };

  QRViewController(Device& device, Ui& ui, Log& log, ScreenHost& host, QRReaderViewControllerDelegate* delegate);
  ~QRViewController() override;

  const char* name() const override { return kQRScreen; }
  Value describe() const override;
  const QRViewModel& viewModel() const { return vm_; }

  // Shows the screen (load, will appear, presented animated, did appear).
  void open();
  void viewDidLoad();
  void viewWillAppear();
  void viewDidAppear();
  void setMetrics(const Metrics& metrics);

  // Gestures.
  void flashBtnAction();
  void closeQRView();
  // A picture to read when there is no camera (or instead of it).
  void readImageFile(const std::string& path);

  // The reader's results: the first symbol is taken, the rest ignored.
  void readerDidReadSymbols(const std::vector<BarcodeSymbol>& symbols);
  void flashLightOnOff(bool toggle);

 private:
  void torchOff();
  void startReader();
  void stopReader();
  void showAlert(const std::string& message);
  void scanFrame(const CameraFrame& frame);
  void cameraLost(const std::string& reason);
  void placeReader();

  Device& device_;
  Ui& ui_;
  Log& log_;
  QRReaderViewControllerDelegate* delegate_;
  Camera* flashLight_ = nullptr;  // the camera, looked up at each appearance
  QRViewModel vm_;
  Metrics metrics_;
  bool closing_ = false;     // a code was read or close was tapped: no more reads
  bool dismissing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
