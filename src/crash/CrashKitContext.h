// CrashKitContext: what the crash reporter's parts share — the platform, the
// kit's settings, its directory tree, its upload session, its work queue and
// the identifiers of this installation and run.
//
// Owned by CrashKit, which outlives every part that holds a reference.
#pragma once

#include "crash/CrashFileManager.h"
#include "crash/CrashNetworkClient.h"
#include "crash/CrashSettings.h"
#include "platform/Env.h"

#include <atomic>
#include <memory>
#include <string>

namespace norva::crash {

// The kit's answers as the report and analytics services see them.
inline constexpr char kCrashUserAgent[] = "CrashKit iOS SDK/3.8.1";
inline constexpr char kCrashDisplayVersion[] = "3.8.1";
inline constexpr char kCrashBuildVersion[] = "117";
inline constexpr char kDeveloperToken[] = "5e1b9c3a7f2d4e6a8b0c1d2e3f4a5b6c7d8e9f01";
inline constexpr char kClientIdentifier[] = "com.crashkit.linux";
inline constexpr char kReportsPlatform[] = "ios";
// The prompt's alert tag (answered headless with "answer 3000 Send").
inline constexpr int kCrashPromptTag = 3000;

struct CrashKitContext {
  Env& env;
  CrashSettings& settings;
  CrashFileManager& files;
  CrashNetworkClient& network;
  WorkQueue& work;
  std::string bundleIdentifier;
  std::string installIdentifier;
  std::string executionIdentifier;
  bool debug = false;
  // Set when the kit goes away: queued work returns at once.
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

  // The kit's debug lines: written only with debug logging on.
  template <typename... Args>
  void debugLog(fmt::format_string<Args...> format, Args&&... args) {
    if (debug) env.log.line(fmt::format(format, std::forward<Args>(args)...));
  }
};

}  // namespace norva::crash
