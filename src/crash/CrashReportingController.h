// CrashReportingController: the crash reporter's launch flow. It makes this
// run's report directory and installs the capture, judges the directories
// earlier runs left in "active" (deleted, or processed, packaged and uploaded —
// at once when the previous launch never reached its first main-loop turn),
// and hands on what earlier launches left in "processing" and "prepared".
//
// Owned by CrashKit. start() and the prompt on the main thread; judging and
// packaging on the kit's work queue.
#pragma once

#include "crash/CrashKitContext.h"
#include "crash/CrashReportsController.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norva::crash {

struct CrashReportingHooks {
  // The host decides whether a detected report is sent; answer on any thread.
  std::function<void(const CrashInternalReport&, std::function<void(bool submit)>)> didDetectReportForLastExecution;
  std::function<void(const CrashInternalReport&)> didDetectCrash;
  // A crash of an earlier run, for the analytics side.
  std::function<void(std::chrono::system_clock::time_point)> previousSessionCrashed;
  // "Always Send" was chosen: later prompts are skipped.
  std::function<bool()> alwaysSend;
  std::function<void()> setAlwaysSend;
};

class CrashReportingController {
 public:
  static constexpr std::chrono::seconds kDeferredSetUp{2};
  static constexpr std::chrono::seconds kImageRescan{30};

  CrashReportingController(CrashKitContext& context, CrashReportingHooks hooks);
  ~CrashReportingController();

  // The launch flow; true when this run's report exists and the capture is installed.
  bool startWithProfilingMark();
  void processExistingReportPaths(const std::vector<std::filesystem::path>& paths, bool urgent);
  void processExistingActiveReportPath(const std::filesystem::path& path, bool urgent);
  bool attemptCurrentReportSubmission();

  // The prompt's texts: the "CrashKit" string table ("CrashKit" → "Strings" in
  // the information property list), the server settings, then the defaults.
  struct PromptTexts {
    std::string title, message, cancel, send;
    std::optional<std::string> alwaysSend;
  };
  PromptTexts promptTexts() const;

  CrashReportsController& reports() { return reports_; }
  const std::optional<CrashInternalReport>& currentReport() const { return current_; }
  bool urgentLaunch() const { return urgent_; }
  // Binary images again, when the loader has loaded something since.
  void refreshBinaryImages();

 private:
  bool setUpNewReport();
  void writeMetadata(const CrashInternalReport& report);
  void submitReport(const std::filesystem::path& path, bool urgent);
  void askHost(const CrashInternalReport& report);
  void showPrompt(const std::filesystem::path& path);
  bool promptNeeded() const;
  void scheduleImageRescan();

  CrashKitContext& c_;
  CrashReportingHooks hooks_;
  CrashReportsController reports_;
  std::optional<CrashInternalReport> current_;
  bool urgent_ = false;
  bool capturing_ = false;
  std::uint64_t imageLoads_ = 0;
  std::vector<RunLoop::TimerId> timers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::crash
