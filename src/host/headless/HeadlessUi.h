// HeadlessUi: the Ui of the headless host. Every event becomes one printed line;
// alerts stay pending until answered (by the console's "answer" command, a script,
// or an automatic answer policy for tools that run unattended).
//
// Owned by the host. Main thread only.
#pragma once

#include "platform/Ui.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norva {

class HeadlessUi final : public Ui {
 public:
  using Printer = std::function<void(const std::string& line)>;
  // Given a shown alert, the index of the button to press at once; none = wait.
  using AutoAnswer = std::function<std::optional<int>(const Alert&)>;

  explicit HeadlessUi(Printer printer) : print_(std::move(printer)) {}
  void setAutoAnswer(AutoAnswer policy) { autoAnswer_ = std::move(policy); }

  void showAlert(Alert alert) override;
  void showToast(Toast toast) override;
  void openScreen(const std::string& name, const Value& params) override;
  void closeScreen(const std::string& name) override;
  bool openExternally(const std::string& url) override;
  bool canOpenExternally(const std::string& url) override;
  void setNetworkActivity(bool visible) override;
  void setBadgeNumber(int number) override;

  // Presses the button (by title, or by index when `button` is a number) of the
  // oldest pending alert with `tag`. False when there is none or no such button.
  bool answer(int tag, const std::string& button, std::optional<std::string> text = std::nullopt);
  std::vector<Alert> pendingAlerts() const { return {pending_.begin(), pending_.end()}; }
  const std::vector<std::string>& externalUrls() const { return external_; }
  int badgeNumber() const { return badge_; }

 private:
  void dismiss(std::deque<Alert>::iterator it, int index, const std::optional<std::string>& text);
  Printer print_;
  AutoAnswer autoAnswer_;
  std::deque<Alert> pending_;
  std::vector<std::string> external_;
  int badge_ = 0;
};

}  // namespace norva
