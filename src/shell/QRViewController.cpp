/*
 * Runs the QR reader screen: open loads it, looks up the camera and presents it, and the end of
 * the presentation starts the camera. Frames go to the host's barcode reader, and the first symbol
 * found, from a frame or from a picked image file, reaches the delegate before the screen closes
 * itself. A shared alive flag turns late camera callbacks into no-ops, and closing_ blocks further
 * reads once a result or a close has come.
 */
#include "shell/QRViewController.h"

#include "base/Strings.h"
#include "base/Url.h"
#include "shell/ShellTexts.h"

#include <algorithm>

namespace norva::shell {
namespace {

// Spaces and tabs: the first trim.
constexpr std::string_view kSpacesAndTabs = " \t";

// White space and line breaks, Unicode's included (no-break and ideographic
// spaces, line and paragraph separators): the second trim.
bool isSpaceOrBreak(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length; a broken sequence reads as one
// byte that is no space.
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a stray continuation byte or any other lead gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
  // Keeps the lead's payload bits: for n = 3, 0x7F >> 3 = 0x0F, so 0xE3 contributes 0x3, and each
  // continuation adds six bits, so E3 80 80 reads as U+3000.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    auto cont = static_cast<unsigned char>(s[at + i]);
    if ((cont & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

std::string trimSpacesAndBreaks(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto [c, n] = codePointAt(s, begin);
    if (!isSpaceOrBreak(c)) break;
    begin += n;
  }
  size_t end = begin;  // one past the last code point that is no space
  // Moves end only past code points that are not spaces, so trailing white space of any byte width
  // is dropped; an all-space string leaves begin at the end and gives an empty result.
  for (size_t at = begin; at < s.size();) {
    auto [c, n] = codePointAt(s, at);
    at += n;
    if (!isSpaceOrBreak(c)) end = at;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::optional<std::string> qrResultLink(const std::string& symbolText) {
  // The prefix is checked after trimming only spaces and tabs, so text that starts with a line
  // break or a wider Unicode space is refused before the second trim could remove it.
  std::string text(trim(symbolText, kSpacesAndTabs));
  if (!startsWith(asciiLower(text), "http://")) return std::nullopt;
  return trimSpacesAndBreaks(text);
}

QRViewController::QRViewController(Device& device, Ui& ui, Log& log, ScreenHost& host,
                                   QRReaderViewControllerDelegate* delegate)
    : Screen(host), device_(device), ui_(ui), log_(log), delegate_(delegate) {}

QRViewController::~QRViewController() {
  *alive_ = false;
  stopReader();
  torchOff();
}

Value QRViewController::describe() const {
  const auto& f = vm_.readerFrame;
  return {{"flashImage", vm_.flashImage},
          {"flashTextImage", vm_.flashTextImage},
          {"cameraAvailable", vm_.cameraAvailable},
          {"reading", vm_.reading},
          {"readerFrame", {f.x, f.y, f.width, f.height}},
          {"osVersion", vm_.osVersion}};
}

void QRViewController::open() {
  viewDidLoad();
  present(true, [this] { viewDidAppear(); });
  viewWillAppear();  // before the presentation is over
}

void QRViewController::viewDidLoad() {
  vm_.osVersion = device_.systemVersion();
  placeReader();
}

void QRViewController::viewWillAppear() {
  // Looked up again at each appearance; startReader does nothing while cameraAvailable is false.
  flashLight_ = host().camera();
  vm_.cameraAvailable = flashLight_ && flashLight_->available();
  changed();
  // With toggle false the torch is forced off and the button images follow its real state; on a
  // host with no camera this shows the no-QR alert.
  flashLightOnOff(false);
}

void QRViewController::viewDidAppear() {
  placeReader();
  startReader();
}

void QRViewController::setMetrics(const Metrics& metrics) {
  metrics_ = metrics;
  placeReader();
}

void QRViewController::placeReader() {
  // Right under the status bar and the top bar, in points: the bar's height is
  // not scaled by the screen's density a second time.
  double top = metrics_.statusBarHeight + metrics_.topBarHeight;
  // With the default metrics the top is 20 + 44 = 64 and the frame is 320 by 504; the height never
  // goes below zero.
  vm_.readerFrame = {0, top, metrics_.screenWidth, std::max(0.0, metrics_.screenHeight - top)};
  changed();
}

void QRViewController::startReader() {
  if (closing_ || vm_.reading || !vm_.cameraAvailable) return;
  // Each callback holds its own copy of the flag, so frames arriving after destruction are dropped
  // instead of touching this object.
  auto alive = alive_;
  bool started = flashLight_->start(
      [this, alive](const CameraFrame& frame) {
        if (*alive) scanFrame(frame);
      },
      [this, alive](const std::string& reason) {
        if (*alive) cameraLost(reason);
      });
  if (!started) {
    log_.line("QR reader: the camera did not start");
    vm_.cameraAvailable = false;
    changed();
    showAlert(kCameraUnusableMessage);
    return;
  }
  vm_.reading = true;
  changed();
}

void QRViewController::stopReader() {
  if (!vm_.reading) return;
  vm_.reading = false;
  if (flashLight_) flashLight_->stop();
  if (*alive_) changed();
}

void QRViewController::scanFrame(const CameraFrame& frame) {
  if (closing_) return;
  auto* reader = host().barcodeReader();
  if (!reader) return;
  auto symbols = reader->scan(frame);
  if (!symbols.empty()) readerDidReadSymbols(symbols);
}

void QRViewController::cameraLost(const std::string& reason) {
  if (closing_) return;
  log_.f("QR reader: camera lost: {}", reason);
  stopReader();
  vm_.cameraAvailable = false;
  vm_.flashImage = kFlashOffImage;
  vm_.flashTextImage = kFlashOnTextImage;
  changed();
  showAlert(kCameraLostMessage);
}

void QRViewController::readImageFile(const std::string& path) {
  if (closing_) return;
  auto* reader = host().barcodeReader();
  if (!reader) {
    log_.f("QR image not read: {}: no barcode reader on this host", path);
    showAlert(kImageUnreadableMessage);
    return;
  }
  BarcodeScan scan = reader->scanFile(path);
  if (scan.error) {
    log_.f("QR image not read: {}: {}", path, *scan.error);
    showAlert(kImageUnreadableMessage);
    return;
  }
  if (scan.symbols.empty()) {
    log_.f("QR image holds no code: {}", path);
    showAlert(kNoCodeInImageMessage);
    return;
  }
  readerDidReadSymbols(scan.symbols);
}

void QRViewController::readerDidReadSymbols(const std::vector<BarcodeSymbol>& symbols) {
  if (closing_ || symbols.empty()) return;
  // Set before the delegate runs, so a later batch of symbols, or a call made from within the
  // delegate, is ignored and one result at most is delivered.
  closing_ = true;
  const BarcodeSymbol& first = symbols.front();
  if (delegate_) delegate_->receiveZBarReaderData(first.data);
  closeQRView();
}

void QRViewController::flashLightOnOff(bool toggle) {
  Camera* device = flashLight_;
  if (device && device->hasTorch()) {
    // A tap flips the torch; the images come from torchActive rather than from on, so a failed
    // switch shows the state the torch really has.
    bool on = toggle && !device->torchActive();
    if (!device->setTorch(on)) log_.f("QR reader: the torch did not switch {}", on ? "on" : "off");
    bool lit = device->torchActive();
    vm_.flashImage = lit ? kFlashOnImage : kFlashOffImage;
    vm_.flashTextImage = lit ? kFlashOffTextImage : kFlashOnTextImage;
    changed();
    return;
  }
  if (device && device->available()) return;  // a camera without a torch
  showAlert(kNoQRMessage);
}

void QRViewController::torchOff() {
  if (!flashLight_ || !flashLight_->hasTorch() || !flashLight_->torchActive()) return;
  if (!flashLight_->setTorch(false)) log_.line("QR reader: the torch did not switch off");
  vm_.flashImage = kFlashOffImage;
  vm_.flashTextImage = kFlashOnTextImage;
  if (*alive_) changed();
}

void QRViewController::flashBtnAction() { flashLightOnOff(true); }

void QRViewController::closeQRView() {
  closing_ = true;
  // Off on the way out; a device without a camera is not told so a second time.
  torchOff();
  stopReader();
  // closeQRView can run twice, from a read and then from a tap, but the screen is dismissed only
  // once.
  if (dismissing_) return;
  dismissing_ = true;
  dismiss(false);
}

void QRViewController::showAlert(const std::string& message) {
  Alert alert;
  alert.message = message;
  alert.buttons = {{kConfirmButton, AlertButton::Style::Cancel}};
  ui_.showAlert(std::move(alert));
}

}  // namespace norva::shell
