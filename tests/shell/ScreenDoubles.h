// Doubles for the screens: a host that records what it is asked to show and can
// hold a dismissal until the test lets it finish, a camera the test drives, and
// a barcode reader that answers what the test scripts.
#pragma once

#include "platform/RunLoop.h"
#include "shell/Screen.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norva::shell::test {

class FakeCamera final : public Camera {
 public:
  bool available() override { return present; }
  bool hasTorch() override { return torch; }
  bool torchActive() override { return lit; }
  bool setTorch(bool on) override {
    torchCalls.push_back(on);
    if (!torchWorks) return false;
    lit = on;
    return true;
  }
  bool start(FrameHandler f, LostHandler l) override {
    if (!startWorks) return false;
    onFrame = std::move(f);
    onLost = std::move(l);
    running = true;
    return true;
  }
  void stop() override {
    running = false;
    onFrame = nullptr;
    onLost = nullptr;
  }
  // What the device does.
  void deliver(const CameraFrame& frame) {
    if (running && onFrame) onFrame(frame);
  }
  void lose(const std::string& why) {
    if (running && onLost) onLost(why);
  }

  bool present = true;
  bool torch = true;
  bool torchWorks = true;
  bool startWorks = true;
  bool lit = false;
  bool running = false;
  std::vector<bool> torchCalls;
  FrameHandler onFrame;
  LostHandler onLost;
};

class FakeBarcodeReader final : public BarcodeReader {
 public:
  std::vector<BarcodeSymbol> scan(const CameraFrame&) override {
    ++frames;
    if (answers.empty()) return {};
    auto out = answers.front();
    answers.pop_front();
    return out;
  }
  BarcodeScan scanFile(const std::filesystem::path& p) override {
    files.push_back(p.string());
    return fileAnswer;
  }
  std::deque<std::vector<BarcodeSymbol>> answers;  // one per frame; none found once empty
  BarcodeScan fileAnswer;
  int frames = 0;
  std::vector<std::string> files;
};

class RecordingScreenHost final : public ScreenHost {
 public:
  explicit RecordingScreenHost(RunLoop& loop) : loop_(loop) {}

  void present(Screen& s, bool animated, std::function<void()> done) override {
    events.push_back(std::string("present ") + s.name() + (animated ? " animated" : ""));
    shown.push_back(&s);
    names[&s] = s.name();
    loop_.post(std::move(done));
  }
  void dismiss(Screen& s, bool animated, std::function<void()> done) override {
    events.push_back(std::string("dismiss ") + s.name() + (animated ? " animated" : ""));
    if (holdDismissals) {
      held.push_back({&s, std::move(done)});
      return;
    }
    drop(s);
    loop_.post(std::move(done));
  }
  void changed(Screen& s) override {
    ++changes[s.name()];
    if (onChange) onChange(s);
  }
  // Called from the screen's destructor: its name is taken from what was shown.
  void forget(Screen& s) override {
    events.push_back("forget " + names[&s]);
    drop(s);
  }
  Camera* camera() override { return cameraPtr; }
  BarcodeReader* barcodeReader() override { return readerPtr; }

  // Lets the held dismissals finish, as the end of their animations.
  void finishDismissals() {
    auto pending = std::move(held);
    held.clear();
    for (auto& [screen, done] : pending) {
      drop(*screen);
      done();
    }
  }
  template <typename T>
  T* top() {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
      if (auto* s = dynamic_cast<T*>(*it)) return s;
    return nullptr;
  }

  std::vector<std::string> events;
  std::vector<Screen*> shown;
  std::map<std::string, int> changes;
  std::function<void(Screen&)> onChange;
  std::map<const Screen*, std::string> names;
  bool holdDismissals = false;
  std::vector<std::pair<Screen*, std::function<void()>>> held;
  FakeCamera camera_;
  FakeBarcodeReader reader_;
  Camera* cameraPtr = &camera_;
  BarcodeReader* readerPtr = &reader_;

 private:
  void drop(Screen& s) { shown.erase(std::remove(shown.begin(), shown.end(), &s), shown.end()); }
  RunLoop& loop_;
};

}  // namespace norva::shell::test
