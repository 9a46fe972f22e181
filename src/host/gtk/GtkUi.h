// GtkUi: the Ui of the GUI host. Alerts become libadwaita message dialogs (one
// at a time, in the order asked, as the phone shows them), the toast and the
// activity indicator are drawn by the main window, screens are opened by the
// app's screen host, and URLs go to the desktop's handlers. Every event is also
// narrated as one line, the same lines the headless host prints, so tools and
// tests can follow the app.
//
// Owned by the GTK host. Main thread only.
#pragma once

#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/Ui.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace norva {

class GtkMainWindow;

class GtkUi final : public Ui {
 public:
  using Printer = std::function<void(const std::string& line)>;
  // Given a shown alert, the index of the button to press at once; none = wait.
  using AutoAnswer = std::function<std::optional<int>(const Alert&)>;
  // Opens (open = true) or closes a screen by name.
  using ScreenHandler = std::function<void(const std::string& name, const Value& params, bool open)>;

  GtkUi(Printer printer, NotificationCenter& notifications, Preferences& preferences);
  ~GtkUi() override;

  void attach(GtkMainWindow* window) { window_ = window; }
  void setAutoAnswer(AutoAnswer policy) { autoAnswer_ = std::move(policy); }
  void setScreenHandler(ScreenHandler handler) { screens_ = std::move(handler); }
  // False: URLs for the system are narrated only (tests, unattended runs).
  void setLaunchExternally(bool launch) { launchExternally_ = launch; }

  void showAlert(Alert alert) override;
  void showToast(Toast toast) override;
  void openScreen(const std::string& name, const Value& params) override;
  void closeScreen(const std::string& name) override;
  bool openExternally(const std::string& url) override;
  bool canOpenExternally(const std::string& url) override;
  void setNetworkActivity(bool visible) override;
  void setBadgeNumber(int number) override;

  // Presses the button (by title, or by index when `button` is a number) of the
  // oldest alert with `tag`, as a tap on the dialog would. False when there is
  // none or no such button.
  bool answer(int tag, const std::string& button, std::optional<std::string> text = std::nullopt);
  size_t pendingAlerts() const { return queue_.size(); }
  // The alert dialog on screen, if any (screenshots draw it over the window).
  GtkWidget* shownDialog() const;
  int badgeNumber() const { return badge_; }

  // Closes every dialog now (the window is going away); their alerts stay unanswered.
  void dropDialogs();

  // For the C trampolines.
  void responded(GtkWidget* dialog, const char* response);

 private:
  struct Pending {
    Alert alert;
    GtkWidget* dialog = nullptr;  // while shown
    GtkWidget* entry = nullptr;
  };
  void presentFront();
  void dismissAt(size_t position, int index, const std::optional<std::string>& text);

  Printer print_;
  NotificationCenter& notifications_;
  Preferences& preferences_;
  GtkMainWindow* window_ = nullptr;
  AutoAnswer autoAnswer_;
  ScreenHandler screens_;
  bool launchExternally_ = true;
  std::deque<Pending> queue_;
  int badge_ = 0;
  bool networkActivity_ = false;
};

}  // namespace norva
