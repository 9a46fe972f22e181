// AppVersionCheck: asks the store lookup service for the published version of the
// app on a background queue and hands the outcome back on the main loop:
// the store's version, the running version when the store knows no such app (or
// answers something that is not JSON), or "无法验证版本信息" when it cannot be
// reached. The outcome is also kept under "STORE_VERSION".
//
// Owned by the main page controller; start and result on the main thread.
#pragma once

#include "platform/Env.h"
#include "shell/CommonData.h"

#include <functional>
#include <memory>
#include <string>

namespace norva::shell {

inline constexpr char kVersionUnverifiable[] = "无法验证版本信息";

class AppVersionCheck {
 public:
  AppVersionCheck(Env& env, CommonData& data);
  ~AppVersionCheck();

  // curAppVersion is known at once; the callback gets storeAppVersion.
  void getAppVersionFromAppStore(std::function<void(const std::string& storeVersion)> done);
  const std::string& curAppVersion() const { return curAppVersion_; }
  // The answer's store version: the first result's "version", else the running one.
  static std::string storeVersionFromAnswer(const std::string& body, const std::string& running);

 private:
  Env& env_;
  CommonData& data_;
  std::string curAppVersion_;
  std::unique_ptr<WorkQueue> queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::shell
