/*
 * Builds the settings screen's view model and turns switch gestures into notifications.
 * viewDidLoad picks the screen-level switch state, then setTableViewData fills a push section and
 * a version section from CommonData and Info. Each change to the view model calls changed(). Both
 * switches ignore a report equal to their current state; any other report posts kChangePushState
 * with the new state and leaves storing and sending to that notification's observer. describe()
 * serialises the view model and gives a "switch" value only to push-switch rows.
 */
#include "shell/AppSettingViewController.h"

#include "shell/ShellTexts.h"

#include <fmt/format.h>

namespace norva::shell {

AppSettingViewController::AppSettingViewController(const Info& info, NotificationCenter& notifications,
                                                   CommonData& data, ScreenHost& host,
                                                   std::optional<bool> authorisedMarketingFlag)
    : Screen(host), info_(info), notifications_(notifications), data_(data), marketingFlag_(authorisedMarketingFlag) {}

Value AppSettingViewController::openParams() const {
  return {{"curAppVerLabel", vm_.curAppVerLabel}, {"storeAppVersionLabel", vm_.storeAppVersionLabel}};
}

// Walks the sections by index into rowData, so rowData must have at least as many entries as
// sectionData; setTableViewData gives both two.
Value AppSettingViewController::describe() const {
  Value sections = Value::array();
  for (size_t s = 0; s < vm_.sectionData.size(); ++s) {
    Value rows = Value::array();
    for (const auto& r : vm_.rowData[s]) {
      Value row{{"rowtype", r.rowtype}, {"title", r.title}};
      if (r.rowtype == CLSettingRow::kPushSwitch) row["switch"] = vm_.rowSwitchOn;
      rows.push_back(std::move(row));
    }
    sections.push_back({{"title", vm_.sectionData[s]}, {"rows", rows}});
  }
  return {{"sections", sections},
          {"appSetSwitchState", vm_.appSetSwitchState},
          {"curAppVerLabel", vm_.curAppVerLabel},
          {"storeAppVersionLabel", vm_.storeAppVersionLabel}};
}

void AppSettingViewController::viewDidLoad() {
  // Example: an authorised flag of false gives off even with "Y" stored; with no flag, only a
  // stored "Y" gives on, and a missing setting is off.
  switchState_ = marketingFlag_ ? *marketingFlag_ : data_.getPushSetting() == "Y";
  vm_.appSetSwitchState = switchState_;
  setTableViewData();
}

void AppSettingViewController::setTableViewData() {
  auto push = data_.getPushSetting();
  vm_.sectionData = {kSettingSectionPush, kSettingSectionVersion};
  vm_.rowData = {
      {CLSettingRow{CLSettingRow::kPushSwitch, kSettingRowPush, Value{{"PUSH", push ? Value(*push) : Value()}}}},
      {CLSettingRow{CLSettingRow::kText, fmt::format("{} {}", kSettingCurrentVersion, info_.shortVersion())},
       CLSettingRow{CLSettingRow::kText,
                    fmt::format("{}  {}", kSettingLatestVersion, data_.getLatestVersion().value_or(""))}}};
  // On exactly for a stored "Y" ("YES" and "true" count as on elsewhere, not here).
  vm_.rowSwitchOn = push == "Y";
  changed();
}

void AppSettingViewController::setVersionLabels(const std::string& current, const std::string& store) {
  vm_.curAppVerLabel = current;
  vm_.storeAppVersionLabel = store;
  changed();
}

void AppSettingViewController::open() { present(true); }

void AppSettingViewController::actionPushSwitch(bool on) {
  // A switch reports its state; the same state reported twice is one change.
  if (on == vm_.rowSwitchOn) return;
  vm_.rowSwitchOn = on;
  changed();
  notifications_.post(kChangePushState, Value(on));
}

void AppSettingViewController::appSetSwitchAction(bool on) {
  // Compares against switchState_, not rowSwitchOn, so the two switches drop repeats separately
  // and each may post for the same change.
  if (on == switchState_) return;
  switchState_ = on;
  vm_.appSetSwitchState = on;
  changed();
  notifications_.post(kChangePushState, Value(on));
}

void AppSettingViewController::backCloseBtn() {
  // Stops a second close tap from dismissing twice; nothing here clears the flag again.
  if (dismissing_) return;
  dismissing_ = true;
  dismiss(false);
}

}  // namespace norva::shell
