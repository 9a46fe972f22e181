/*
 * Prints one line for each Ui event and keeps alerts in a queue until a button is pressed. A
 * button is pressed either by answer() or, at once, by the auto-answer policy. Both routes end in
 * dismiss(), which removes the alert before its handler runs. External URLs that were opened and
 * the badge number are kept so tools can read them.
 */
#include "host/headless/HeadlessUi.h"

#include "base/Numbers.h"
#include "base/Strings.h"
#include "base/Url.h"

#include <cctype>

namespace norva {

void HeadlessUi::showAlert(Alert alert) {
  std::string buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i) buttons += (i ? " | " : "") + alert.buttons[i].title;
  print_("alert [" + std::to_string(alert.tag) + "] " + alert.title + ": " + alert.message + " [" + buttons + "]");
  pending_.push_back(std::move(alert));
  // A policy that returns no index leaves the alert pending. The alert just pushed is the last
  // entry in the queue.
  if (autoAnswer_) {
    if (auto index = autoAnswer_(pending_.back())) dismiss(std::prev(pending_.end()), *index, std::nullopt);
  }
}

void HeadlessUi::dismiss(std::deque<Alert>::iterator it, int index, const std::optional<std::string>& text) {
  // The alert is moved out and erased before onDismiss runs, so a handler that shows or answers
  // alerts finds a queue without this one.
  Alert alert = std::move(*it);
  pending_.erase(it);
  std::string title = index >= 0 && index < static_cast<int>(alert.buttons.size()) ? alert.buttons[index].title : "";
  print_("alert [" + std::to_string(alert.tag) + "] answered: " + title);
  if (alert.onDismiss) alert.onDismiss(index, text ? text : alert.textField);
}

bool HeadlessUi::answer(int tag, const std::string& button, std::optional<std::string> text) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->tag != tag) continue;
    int index = -1;
    // The loop does not break, so when titles repeat, the last match wins.
    for (size_t i = 0; i < it->buttons.size(); ++i)
      if (it->buttons[i].title == button) index = static_cast<int>(i);
    // A title that matches nothing but starts with a digit is read as an index: "1" presses the
    // second button.
    if (index < 0 && !button.empty() && std::isdigit(static_cast<unsigned char>(button[0]))) {
      const long long n = leadingInteger(button);
      if (n < static_cast<long long>(it->buttons.size())) index = static_cast<int>(n);
    }
    // Only the oldest alert with this tag is tried. If it has no such button, later alerts with
    // the same tag are not looked at.
    if (index < 0 || index >= static_cast<int>(it->buttons.size())) return false;
    dismiss(it, index, text);
    return true;
  }
  return false;
}

void HeadlessUi::showToast(Toast toast) {
  print_("toast: " + toast.title + (toast.title.empty() ? "" : " — ") + toast.message +
         (toast.description ? " / " + *toast.description : ""));
}

void HeadlessUi::openScreen(const std::string& name, const Value& params) {
  print_("screen opened: " + name + (params.empty() ? "" : " " + toJson(params)));
}

void HeadlessUi::closeScreen(const std::string& name) { print_("screen closed: " + name); }

bool HeadlessUi::canOpenExternally(const std::string& url) {
  auto u = Url::parse(url);
  if (!u) return false;
  std::string s = asciiLower(u->scheme);
  return s == "http" || s == "https" || s == "tel" || s == "mailto" || s == "sms";
}

bool HeadlessUi::openExternally(const std::string& url) {
  if (!canOpenExternally(url)) return false;
  external_.push_back(url);
  print_("opened by the system: " + url);
  return true;
}

void HeadlessUi::setNetworkActivity(bool) {}

void HeadlessUi::setBadgeNumber(int number) {
  // A line is printed only when the number changes, so setting 0 before anything else prints
  // nothing.
  if (number != badge_) print_("badge: " + std::to_string(number));
  badge_ = number;
}

}  // namespace norva
