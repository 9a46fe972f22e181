// Ui: what the app shows the user and asks the system for. The GUI host draws
// real windows; the headless host prints one line per event and answers alerts
// from its console or script; tests record everything.
//
// One per app instance, owned by the host. Main thread only.
#pragma once

#include "base/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norva {

struct AlertButton {
  enum class Style { Default, Cancel, Destructive };
  std::string title;
  Style style = Style::Default;
};

struct Alert {
  std::string title;
  std::string message;
  std::vector<AlertButton> buttons;
  int tag = 0;  // selects the dismissal handling (40 network, 100 push, 2000 consent)
  // A text field holding this default text (script prompts); none = no field.
  std::optional<std::string> textField;
  // Called once with the tapped button's index and the field's text, if any.
  std::function<void(int buttonIndex, const std::optional<std::string>& text)> onDismiss;
};

struct Toast {
  std::string title;
  std::string message;
  std::optional<std::string> description;  // a smaller line under the message
  double durationSeconds = 3.0;
  std::string position = "center";
  Value style = Value::object();  // box colours, fonts, corner radius, as the caller sets them
};

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void showAlert(Alert alert) = 0;
  virtual void showToast(Toast toast) = 0;
  // A screen of the app by name ("QRViewController", "AppSettingViewController",
  // "TalkViewController", "PMSMessageBox", ...) with its parameters.
  virtual void openScreen(const std::string& name, const Value& params) = 0;
  virtual void closeScreen(const std::string& name) = 0;
  // Hands a URL to the system (browser, telephone, mail). False when nothing can open it.
  virtual bool openExternally(const std::string& url) = 0;
  virtual bool canOpenExternally(const std::string& url) = 0;
  virtual void setNetworkActivity(bool visible) = 0;
  virtual void setBadgeNumber(int number) = 0;
  virtual void vibrate() {}
};

}  // namespace norva
