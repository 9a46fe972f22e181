// HeadlessScreens: how the headless app shows the screens over the main page
// (intro, talk page, QR reader, settings). Each screen that opens or closes is
// one "screen opened" / "screen closed" line, each change of its view model one
// line of its own ("talk: ...", "qr: ..."), and `state` prints them all. Console
// commands stand in for the gestures:
//
//   talk close | talk back | talk menu NAME
//   settings switch on|off | settings screen-switch on|off | settings flip N | settings close
//   qr --image FILE | qr torch | qr close | qr TEXT
//
// The page commands of the console (links, follow, submit, back, scroll ...) act
// on the talk page while one is in front (frontPage()).
//
// Owned by the HeadlessApp; outlives nothing of the app's. Main thread only.
#pragma once

#include "host/headless/HeadlessWebView.h"
#include "host/headless/ZbarDecoder.h"
#include "shell/Screen.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norva {

class HeadlessApp;

class HeadlessScreens final : public shell::ScreenHost {
 public:
  // Registers the console commands with `app`.
  explicit HeadlessScreens(HeadlessApp& app);
  ~HeadlessScreens() override;

  void present(shell::Screen& screen, bool animated, std::function<void()> done) override;
  void dismiss(shell::Screen& screen, bool animated, std::function<void()> done) override;
  void changed(shell::Screen& screen) override;
  void forget(shell::Screen& screen) override;
  Camera* camera() override { return camera_.get(); }
  BarcodeReader* barcodeReader() override { return &decoder_; }

  // Replaces the camera (none: a machine without one).
  void useCamera(std::unique_ptr<Camera> camera) { camera_ = std::move(camera); }
  // The talk page's page while a talk page is shown; none otherwise.
  HeadlessWebView* frontPage();
  // The lines `state` adds: every screen shown, in order.
  void printState();
  // One line for the screen's view model as it is now.
  static std::string describeLine(shell::Screen& screen);

 private:
  template <typename T>
  T* top();
  void talkCommand(const std::string& args);
  void settingsCommand(const std::string& args);
  void qrCommand(const std::string& args);

  HeadlessApp& app_;
  ZbarDecoder decoder_;
  std::unique_ptr<Camera> camera_;
  std::vector<shell::Screen*> shown_;  // bottom to top
  std::map<const shell::Screen*, std::string> lastLine_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva
