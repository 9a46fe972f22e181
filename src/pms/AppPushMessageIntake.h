// AppPushMessageIntake: takes the messages of a server page into the message
// store — each page in one transaction, messages already stored or expired left
// out, campaign messages ("H", "L") given a group of their own, and the groups'
// summaries updated with the newest message of each.
//
// One per AppPushMainViewController, owned by it. Loop thread only.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Value.h"

#include <chrono>
#include <optional>
#include <utility>

namespace norva::pms {

class AppPushDatabase;

class AppPushMessageIntake {
 public:
  AppPushMessageIntake(AppPushDatabase& database, const Clock& clock, Log& log);
  AppPushMessageIntake(const AppPushMessageIntake&) = delete;
  AppPushMessageIntake& operator=(const AppPushMessageIntake&) = delete;

  // Stores the new messages of a "msgs" list; true when at least one was stored.
  bool saveNewMsg(const std::optional<Value>& msgs);
  // The same, in one transaction; `whole` is false when any of the page could
  // not be stored (a message refused, the commit failed).
  bool intake(const std::optional<Value>& msgs, bool& whole);
  // Pages that could not be stored whole since this intake was made.
  int failures() const { return failures_; }

 private:
  bool storePage(const Value& msgs, bool& whole);
  // Today as the number yyyyMMdd, for the expiry check.
  long long todayNumber();

  AppPushDatabase& database_;
  const Clock& clock_;
  Log& log_;
  std::optional<std::pair<std::chrono::sys_seconds, long long>> today_;  // todayNumber() of that second
  int failures_ = 0;
};

}  // namespace norva::pms
