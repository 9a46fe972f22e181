/*
 * Shows the app's shell screens on a console. present and dismiss keep a stack of shown screens,
 * and changed prints one line per screen whenever its description differs from the last one
 * printed. The talk, settings and qr console commands act on the topmost screen of the matching
 * type. Completion callbacks run on the next loop turn and are dropped once this object is
 * destroyed.
 */
#include "host/headless/HeadlessScreens.h"

#include "host/headless/HeadlessApp.h"
#include "host/headless/ZbarCamera.h"
#include "shell/AppSettingViewController.h"
#include "shell/IntroViewController.h"
#include "shell/QRViewController.h"
#include "shell/TalkViewController.h"
#include "shell/ViewController.h"

#include <algorithm>
#include <sstream>

namespace norva {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Returns the text after the first word with its inner spaces kept, so a file name such as "my
// code.png" reaches the QR reader whole.
std::string restAfterFirstWord(const std::string& text) {
  auto at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return "";
  at = text.find_first_of(" \t", at);
  if (at == std::string::npos) return "";
  at = text.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : text.substr(at);
}

std::optional<bool> onOff(const std::vector<std::string>& w, size_t i) {
  if (w.size() <= i) return std::nullopt;
  if (w[i] == "on") return true;
  if (w[i] == "off") return false;
  return std::nullopt;
}

// Drops the extension of a digit image, e.g. "7.png" → "7". A missing image shows "-".
std::string digitOf(const std::optional<std::string>& image) { return image ? image->substr(0, image->find('.')) : "-"; }

std::string introLine(const shell::IntroViewController& intro) {
  const auto& vm = intro.viewModel();
  if (vm.background.empty()) return "";  // nothing drawn yet
  const auto& d = vm.digits;
  std::string line = fmt::format("intro: background={} clock={}{}:{}{} korea={}", vm.background, digitOf(d[0]),
                                 digitOf(d[1]), digitOf(d[2]), digitOf(d[3]), vm.koreaTimeLabel);
  // Alpha 0 is the intro's fade-out, reported with its duration.
  if (vm.alpha == 0) line += fmt::format(" fading out over {} s", vm.fadeSeconds);
  return line;
}

std::string talkLine(const shell::TalkViewController& talk) {
  const auto& vm = talk.viewModel();
  const auto& m = vm.menu;
  return fmt::format("talk: title={} site={} back={} menu={} home={} backButton={}{}", vm.topBar.title,
                     vm.topBar.url, vm.topBar.backVisible ? "yes" : "no", m.hidden ? "hidden" : "shown",
                     m.menuBtnType[0], m.backButtonVisible ? "yes" : "no",
                     vm.reachabilityErrorViewShown ? " network-error-page" : "");
}

std::string settingsLine(const shell::AppSettingViewController& settings) {
  const auto& vm = settings.viewModel();
  std::string line = "settings:";
  for (size_t s = 0; s < vm.sectionData.size() && s < vm.rowData.size(); ++s) {
    line += " " + vm.sectionData[s] + "[";
    for (size_t r = 0; r < vm.rowData[s].size(); ++r) {
      const auto& row = vm.rowData[s][r];
      line += (r ? " | " : "") + row.title;
      if (row.rowtype == shell::CLSettingRow::kPushSwitch) line += vm.rowSwitchOn ? " on" : " off";
    }
    line += "]";
  }
  return line + fmt::format(" switch={} labels={}/{}", vm.appSetSwitchState ? "on" : "off", vm.curAppVerLabel,
                            vm.storeAppVersionLabel);
}

std::string qrLine(const shell::QRViewController& qr) {
  const auto& vm = qr.viewModel();
  const auto& f = vm.readerFrame;
  return fmt::format("qr: camera={} reading={} torch={} caption={} reader={},{} {}x{}",
                     vm.cameraAvailable ? "yes" : "no", vm.reading ? "yes" : "no", vm.flashImage, vm.flashTextImage,
                     f.x, f.y, f.width, f.height);
}

}  // namespace

// The commands are registered with the app as it is built, and each handler runs against this
// object.
HeadlessScreens::HeadlessScreens(HeadlessApp& app) : app_(app) {
  auto& host = app_.host();
  camera_ = std::make_unique<ZbarCamera>(host.loop(), host.env().log);
  app_.addCommand("talk", [this](const std::string& args) { talkCommand(args); });
  app_.addCommand("settings", [this](const std::string& args) { settingsCommand(args); });
  app_.addCommand("qr", [this](const std::string& args) { qrCommand(args); });
}

// alive_ is shared with every posted callback, so one queued before destruction sees false and
// does not call done.
HeadlessScreens::~HeadlessScreens() { *alive_ = false; }

// The four known screens get a compact line. Any other screen prints its name and its describe()
// output as JSON.
std::string HeadlessScreens::describeLine(shell::Screen& screen) {
  if (auto* s = dynamic_cast<shell::IntroViewController*>(&screen)) return introLine(*s);
  if (auto* s = dynamic_cast<shell::TalkViewController*>(&screen)) return talkLine(*s);
  if (auto* s = dynamic_cast<shell::AppSettingViewController*>(&screen)) return settingsLine(*s);
  if (auto* s = dynamic_cast<shell::QRViewController*>(&screen)) return qrLine(*s);
  return std::string(screen.name()) + ": " + toJson(screen.describe());
}

// The animation flag is ignored. The screen is opened on the host UI and pushed before changed,
// because changed narrates only screens in shown_.
void HeadlessScreens::present(shell::Screen& screen, bool, std::function<void()> done) {
  app_.host().ui().openScreen(screen.name(), screen.openParams());
  shown_.push_back(&screen);
  changed(screen);
  // Up on the next turn, as after a (zero-length) animation.
  app_.host().loop().post([alive = alive_, done = std::move(done)] {
    if (*alive && done) done();
  });
}

void HeadlessScreens::dismiss(shell::Screen& screen, bool, std::function<void()> done) {
  app_.host().ui().closeScreen(screen.name());
  forget(screen);
  app_.host().loop().post([alive = alive_, done = std::move(done)] {
    if (*alive && done) done();
  });
}

// Removes every entry for the screen and its last line, so if it is shown again its first line
// prints even if it is unchanged.
void HeadlessScreens::forget(shell::Screen& screen) {
  shown_.erase(std::remove(shown_.begin(), shown_.end(), &screen), shown_.end());
  lastLine_.erase(&screen);
}

// Changes from screens not shown are ignored, and empty or repeated lines print nothing.
void HeadlessScreens::changed(shell::Screen& screen) {
  if (std::find(shown_.begin(), shown_.end(), &screen) == shown_.end()) return;
  std::string line = describeLine(screen);
  auto& last = lastLine_[&screen];
  if (line.empty() || line == last) return;
  last = line;
  app_.print(line);
}

// Searches from the most recently shown screen, so the topmost screen of that type wins even if
// another screen is above it.
template <typename T>
T* HeadlessScreens::top() {
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if (auto* s = dynamic_cast<T*>(*it)) return s;
  return nullptr;
}

HeadlessWebView* HeadlessScreens::frontPage() {
  auto* talk = top<shell::TalkViewController>();
  return talk ? dynamic_cast<HeadlessWebView*>(talk->webView()) : nullptr;
}

void HeadlessScreens::printState() {
  for (auto* s : shown_) {
    std::string line = describeLine(*s);
    if (!line.empty()) app_.print("state: " + line);
  }
}

void HeadlessScreens::talkCommand(const std::string& args) {
  auto* talk = top<shell::TalkViewController>();
  if (!talk) {
    app_.print("talk: no talk page open");
    return;
  }
  auto w = words(args);
  if (w.size() == 1 && w[0] == "close")
    talk->onClose();
  else if (w.size() == 1 && w[0] == "back")
    talk->onBack();
  else if (w.size() == 2 && w[0] == "menu")
    talk->menuBtnClicked(shell::AppDelegate::getMenuTagFromName(w[1]));
  else
    app_.print("talk: close | back | menu NAME");
}

void HeadlessScreens::settingsCommand(const std::string& args) {
  auto* settings = top<shell::AppSettingViewController>();
  if (!settings) {
    app_.print("settings: not open");
    return;
  }
  auto w = words(args);
  if (w.size() == 2 && w[0] == "switch" && onOff(w, 1)) {
    settings->actionPushSwitch(*onOff(w, 1));
  } else if (w.size() == 2 && w[0] == "screen-switch" && onOff(w, 1)) {
    settings->appSetSwitchAction(*onOff(w, 1));
  } else if (w.size() == 2 && w[0] == "flip") {
    // As fast as a finger can: every flip reported at once, nothing in between.
    int n = 0;
    // A non-numeric count leaves n at 0 (no flips), and counts are held to 0..10000. Each flip
    // reads the switch state again, so "flip 3" from off ends on.
    try {
      n = std::clamp(std::stoi(w[1]), 0, 10000);
    } catch (...) {
    }
    for (int i = 0; i < n; ++i) settings->actionPushSwitch(!settings->viewModel().rowSwitchOn);
  } else if (w.size() == 1 && w[0] == "close") {
    settings->backCloseBtn();
  } else {
    app_.print("settings: switch on|off | screen-switch on|off | flip N | close");
  }
}

void HeadlessScreens::qrCommand(const std::string& args) {
  auto* qr = top<shell::QRViewController>();
  auto w = words(args);
  // The reader-only words need an open reader. Any other text is still accepted.
  if (!w.empty() && (w[0] == "--image" || w[0] == "torch" || w[0] == "close") && !qr) {
    app_.print("qr: no QR reader open (a page opens it with NVMobile://readQRCode)");
    return;
  }
  if (!w.empty() && w[0] == "--image") {
    // The file name comes from the raw arguments, not from the split words, so spaces in it
    // survive.
    std::string file = restAfterFirstWord(args);
    if (file.empty()) {
      app_.print("qr: --image FILE");
      return;
    }
    qr->readImageFile(file);
  } else if (w.size() == 1 && w[0] == "torch") {
    qr->flashBtnAction();
  } else if (w.size() == 1 && w[0] == "close") {
    qr->closeQRView();
  } else if (qr) {
    // Text as if the reader had read a code holding it.
    qr->readerDidReadSymbols({{"QR-Code", args}});
  } else if (auto* main = app_.app().mainPage()) {
    main->receiveZBarReaderData(args);
  }
}

}  // namespace norva
