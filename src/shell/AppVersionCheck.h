// AppVersionCheck: asks the store lookup service for the published version of the
// app and hands the outcome back on the main loop: the store's version, the
// running version when the store knows no such app (or answers something that is
// not JSON), or "无法验证版本信息" when it cannot be reached or its answer names
// no readable version. The outcome is also kept under "STORE_VERSION", except
// for an unreadable answer, which leaves the last good one there.
//
// The lookup is an asynchronous request, not a blocking fetch on a background
// queue: destroying the check cancels it at once, so quitting never waits for a
// store that does not answer.
//
// Owned by the main page controller. Main thread only.
#pragma once

#include "base/Info.h"
#include "base/Log.h"
#include "platform/HttpClient.h"
#include "shell/CommonData.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norva::shell {

inline constexpr char kVersionUnverifiable[] = "无法验证版本信息";

class AppVersionCheck {
 public:
  // A lookup that has not finished by then counts as unreachable.
  static constexpr std::chrono::seconds kTimeout{30};
  // The real answer is a few kilobytes; a longer one is not read to the end.
  static constexpr size_t kMaxAnswerBytes = 1 << 20;

  AppVersionCheck(HttpClient& http, const Info& info, Log& log, CommonData& data);
  ~AppVersionCheck();
  AppVersionCheck(const AppVersionCheck&) = delete;
  AppVersionCheck& operator=(const AppVersionCheck&) = delete;

  // curAppVersion is known at once; the callback gets storeAppVersion.
  void getAppVersionFromAppStore(std::function<void(const std::string& storeVersion)> done);
  const std::string& curAppVersion() const { return curAppVersion_; }
  // The answer's store version: the first result's "version", the running one
  // when the answer counts no result (or is not JSON), none when it counts results
  // but names no usable version.
  static std::optional<std::string> storeVersionFromAnswer(const std::string& body, const std::string& running);

 private:
  void finish(const std::optional<std::string>& answer, const std::function<void(const std::string&)>& done);

  HttpClient& http_;
  const Info& info_;
  Log& log_;
  CommonData& data_;
  std::string curAppVersion_;
  std::shared_ptr<HttpTask> task_;  // the lookup in flight
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
