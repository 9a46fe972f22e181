// GtkScreens: the window's ScreenHost — the screens the core opens over the main
// page (intro, talk page, settings, QR reader) drawn inside the main window, on
// a layer above the page and the menu, each from its view model: a screen
// presented animated slides up from the bottom as a modal sheet does, the
// intro fades as its view model says. A person's taps go back to the
// controller's operations; the window decides nothing itself.
//
// Every change of a view model is also narrated as the one line the headless
// host prints for it, and the console's screen commands (talk, settings, qr)
// press the drawn widgets, as a tap would.
//
// The push client's message box is not one of these: GtkMessageBox draws it.
//
// Owned by the GTK app, which gives it to the app delegate before the launch.
// Main thread only.
#pragma once

#include "host/gtk/GtkMainWindow.h"
#include "host/gtk/GtkWebView.h"
#include "host/headless/CommandConsole.h"
#include "host/headless/ZbarDecoder.h"
#include "shell/Screen.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norva {

class GtkScreens final : public shell::ScreenHost {
 public:
  using Printer = std::function<void(const std::string&)>;
  // `camera` may be null (a machine without one).
  GtkScreens(GtkMainWindow& window, RunLoop& loop, Ui& ui, Log& log, const Paths& paths, std::unique_ptr<Camera> camera,
             Printer print);
  ~GtkScreens() override;
  GtkScreens(const GtkScreens&) = delete;
  GtkScreens& operator=(const GtkScreens&) = delete;

  void present(shell::Screen& screen, bool animated, std::function<void()> done) override;
  void dismiss(shell::Screen& screen, bool animated, std::function<void()> done) override;
  void changed(shell::Screen& screen) override;
  void forget(shell::Screen& screen) override;
  Camera* camera() override;
  BarcodeReader* barcodeReader() override { return &decoder_; }

  // The console's stand-ins for the screens' gestures (talk, settings, qr,
  // close-screen); `main` handles `qr TEXT` when no reader is open.
  void addCommands(CommandConsole& console, std::function<void(const std::string& text)> qrWithoutReader);

  // The talk page's page while a talk page is shown; none otherwise.
  GtkWebView* frontPage() const;
  bool shown(const std::string& name) const;
  // Closes a screen as its own close button does; false when none is shown.
  bool close(const std::string& name);
  // The lines `state` adds: every screen shown, bottom to top.
  void printState(const std::function<void(const std::string&)>& print) const;
  // A screen's slide or fade is under way (a screenshot waits for it).
  bool moving() const;

  struct Shown;

 private:
  Shown* find(const shell::Screen* screen) const;
  Shown* top(const std::string& name) const;
  void build(Shown& s);
  void buildIntro(Shown& s);
  void buildTalk(Shown& s);
  void buildSettings(Shown& s);
  void buildQR(Shown& s);
  void draw(Shown& s);
  void drawIntro(Shown& s);
  void drawTalk(Shown& s);
  void drawSettings(Shown& s);
  void drawQR(Shown& s);
  void remove(Shown& s);
  void narrate(Shown& s);
  void chooseQRImage(Shown& s);
  std::string artwork(const std::string& imageName) const;

  GtkMainWindow& window_;
  RunLoop& loop_;
  Ui& ui_;
  Log& log_;
  Paths paths_;
  Printer print_;
  ZbarDecoder decoder_;
  std::unique_ptr<Camera> device_;
  std::unique_ptr<Camera> preview_;  // the device, its frames also drawn
  std::vector<std::unique_ptr<Shown>> shown_;  // bottom to top
  std::vector<std::unique_ptr<Shown>> leaving_;  // sliding away
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva
