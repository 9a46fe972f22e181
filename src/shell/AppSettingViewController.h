// AppSettingViewController: the application settings screen — the push switch
// and the version information, in two grouped sections. A switch does not talk
// to the push server itself: each change posts "changePushState" once, and the
// consent handling (AppUtil) stores it, sends it and shows the dated toast.
//
// Owned by the main page while shown. Main thread only.
#pragma once

#include "base/Info.h"
#include "platform/NotificationCenter.h"
#include "shell/CommonData.h"
#include "shell/Screen.h"
#include "shell/ShellTexts.h"

#include <optional>
#include <string>
#include <vector>

namespace norva::shell {

inline constexpr char kSettingSectionPush[] = "通知";
inline constexpr char kSettingSectionVersion[] = "版本信息";
inline constexpr char kSettingRowPush[] = "接收通知";
inline constexpr char kSettingCurrentVersion[] = "当前版本";
inline constexpr char kSettingLatestVersion[] = "最新版本";

// One row of the table.
struct CLSettingRow {
  static constexpr int kText = 1;
  static constexpr int kPushSwitch = 2;
  int rowtype = kText;
  std::string title;
  std::optional<Value> info;  // switch row: {"PUSH": the stored setting, or null}
};

struct SettingsViewModel {
  static constexpr double kHeaderHeight = 40;
  static constexpr double kRowHeight = 50;
  static constexpr double kFooterHeight = 80;  // under the first section only

  std::vector<std::string> sectionData;
  std::vector<std::vector<CLSettingRow>> rowData;
  bool rowSwitchOn = false;  // the switch of the push row
  bool appSetSwitchState = false;  // the screen-level switch
  std::string curAppVerLabel;
  std::string storeAppVersionLabel;
};

class AppSettingViewController final : public Screen {
 public:
  // `authorisedMarketingFlag`: the push client's marketing flag when the client
  // is authorised; none otherwise.
  AppSettingViewController(const Info& info, NotificationCenter& notifications, CommonData& data, ScreenHost& host,
                           std::optional<bool> authorisedMarketingFlag);

  const char* name() const override { return kSettingScreen; }
  Value openParams() const override;
  Value describe() const override;
  const SettingsViewModel& viewModel() const { return vm_; }

  void viewDidLoad();
  void setTableViewData();
  // The opening page fills the version labels.
  void setVersionLabels(const std::string& current, const std::string& store);
  void open();

  // Table layout.
  size_t numberOfSections() const { return vm_.sectionData.size(); }
  size_t numberOfRows(size_t section) const { return section == 0 ? 1 : 2; }
  static double heightForFooter(size_t section) { return section == 0 ? SettingsViewModel::kFooterHeight : 0; }

  // Gestures: the push row's switch, the screen-level switch, the close button.
  // Each reports the switch's new state; a report that changes nothing posts nothing.
  void actionPushSwitch(bool on);
  void appSetSwitchAction(bool on);
  void backCloseBtn();

 private:
  const Info& info_;
  NotificationCenter& notifications_;
  CommonData& data_;
  std::optional<bool> marketingFlag_;
  SettingsViewModel vm_;
  bool switchState_ = false;
  bool dismissing_ = false;
};

}  // namespace norva::shell
