/*
 * Runs the crash reporter's launch: startWithProfilingMark checks the bundle identifier and
 * settings, builds the directory tree, reads the launch marker to learn whether the previous
 * launch failed, makes this run's report directory with metadata and binary images, and installs
 * the capture. The active directories of earlier runs, listed before that, are judged on the work
 * queue: each is removed, handed to the host, shown in a prompt or passed to the reports
 * controller, and leftovers in processing and prepared follow. Tasks that capture alive_ return
 * once the destructor has cleared it.
 */
#include "crash/CrashReportingController.h"

#include "crash/CrashBinaryImages.h"
#include "crash/CrashCapture.h"
#include "crash/CrashRecordFile.h"
#include "crash/CrashRecordNames.h"
#include "crash/KitFiles.h"

#include <unistd.h>

#include <system_error>

namespace norva::crash {

namespace fs = std::filesystem;

CrashReportingController::CrashReportingController(CrashKitContext& context, CrashReportingHooks hooks)
    : c_(context), hooks_(std::move(hooks)), reports_(context) {}

// Clearing the shared flag first makes every queued task that captured alive_ return without
// touching this object; the capture is removed only if this run installed it.
CrashReportingController::~CrashReportingController() {
  *alive_ = false;
  for (auto id : timers_) c_.env.loop.cancel(id);
  if (capturing_) CrashCapture::uninstall();
}

bool CrashReportingController::startWithProfilingMark() {
  auto& log = c_.env.log;
  if (c_.bundleIdentifier.empty()) {
    log.line("[CrashKit] An application must have a valid bundle idenifier in its Info.plist");
    return false;
  }
  if (!c_.settings.collectReports()) {
    log.line("[CrashKit:Crash] Reporting is disabled");
    // With reporting off, the state directories are emptied on the work queue unless the kit has
    // begun stopping by then.
    auto stopping = c_.stopping;
    c_.work.dispatch([this, stopping] {
      if (!stopping->load()) c_.files.removeContentsOfAllStateDirectories();
    });
    return false;
  }
  // The tree is needed by the next steps at once, so it is made here rather
  // than on the work queue; it is three directories at most.
  c_.files.removeLegacyStructure();
  if (!c_.files.createStructure()) return false;

  // The marker is created here and removed on the first main-loop turn below, so finding it means
  // the previous launch ended before that turn; urgent_ then stays true for this run.
  urgent_ = c_.files.fileExists(c_.files.launchMarkerPath());
  if (urgent_)
    c_.debugLog("[CrashKit:Crash] Last launch failed: this may indicate a crash shortly after app launch.");
  else
    (void)c_.files.createFile(c_.files.launchMarkerPath());

  // Listed before setUpNewReport adds this run's own directory to active, so only earlier runs'
  // reports are judged later.
  std::vector<fs::path> previous;
  for (const auto& e : c_.files.contentsOfDirectory(c_.files.activePath())) previous.push_back(e.path);

  bool created = setUpNewReport();
  if (!created) log.line("[CrashKit:Crash] Unable to setup a new report");
  if (created) {
    CaptureOptions options;
    // options keeps only a pointer into dir, which lives until the end of this block and so past
    // install.
    std::string dir = current_->path().string();
    options.reportDirectory = dir.c_str();
    options.captureExceptions = true;
    capturing_ = CrashCapture::install(options);
    if (!capturing_) {
      log.line("[CrashKit:Crash] Unable to start crash reporter");
    } else {
      auto alive = alive_;
      // After kDeferredSetUp the prompt warning is logged when no host hook will decide instead,
      // and the periodic binary-image rescan starts.
      timers_.push_back(c_.env.loop.postDelayed(kDeferredSetUp, [this, alive] {
        if (!*alive) return;
        if (c_.settings.promptEnabled() && !hooks_.didDetectReportForLastExecution)
          c_.env.log.line(
              "[CrashKit:Crash] WARNING: the user prompt feature is enabled. Reports are sent after the user "
              "agrees; the prompt is shown by the app's own alert.");
        scheduleImageRescan();
      }));
      // The first main-loop turn: the launch did not fail.
      auto marker = c_.files.launchMarkerPath();
      // Removing the marker on the first loop turn marks this launch as not failed for the next
      // one; a crash before this turn leaves the marker behind.
      c_.env.loop.post([alive, marker] {
        if (!*alive) return;
        std::error_code ec;
        fs::remove(marker, ec);
      });
    }
  }

  auto stopping = c_.stopping;
  bool urgent = urgent_;
  // previous and urgent are copied in; on the queue, earlier active reports come first, then
  // processing leftovers, then trimming and uploading the prepared packages. This runs even when
  // set-up or install failed.
  c_.work.dispatch([this, alive = alive_, stopping, previous, urgent] {
    if (!*alive || stopping->load()) return;
    processExistingReportPaths(previous, urgent);
    // What earlier launches left half-way.
    for (const auto& e : c_.files.contentsOfDirectory(c_.files.processingPath())) {
      if (stopping->load()) return;
      // Already in processing, so the move and symbolication step is skipped (withProcessing
      // false), and it is not urgent.
      reports_.prepareAndSubmitReport(CrashInternalReport(e.path), false, false);
    }
    reports_.trimPrepared();
    for (const auto& e : c_.files.contentsOfDirectory(c_.files.preparedPath())) {
      if (stopping->load()) return;
      if (c_.files.fileExists(e.path)) reports_.uploadPackagedReportAtPath(e.path, false);
    }
  });
  return created && capturing_;
}

// The load count is taken before collecting, so an image loaded during collection leaves the
// stored count behind and the next refresh writes the list again. A failed image write is only
// logged; the report still counts as set up.
bool CrashReportingController::setUpNewReport() {
  fs::path dir = c_.files.activePath() / c_.executionIdentifier;
  if (!c_.files.createDirectory(dir)) return false;
  current_ = CrashInternalReport(dir);
  writeMetadata(*current_);
  imageLoads_ = CrashBinaryImages::loadCount();
  if (!CrashBinaryImages::write(current_->binaryImagePath(), CrashBinaryImages::collect()))
    c_.env.log.f("[CrashKit:Crash] Unable to write the binary images of report '{}'", current_->identifier());
  return true;
}

void CrashReportingController::writeMetadata(const CrashInternalReport& report) {
  CrashRecordFile f;
  if (!f.open(report.metadataPath().c_str(), false, true)) return;
  const Info& info = c_.env.info;
  f.beginSection(records::kIdentitySection);
  f.beginObject();
  f.textEntry("generator", kCrashUserAgent);
  f.textEntry("display_version", info.shortVersion().c_str());
  f.textEntry("build_version", info.string("CFBundleVersion").c_str());
  f.textEntry("bundle_identifier", c_.bundleIdentifier.c_str());
  f.textEntry("display_name", info.displayName().c_str());
  f.textEntry("install_id", c_.installIdentifier.c_str());
  f.textEntry("execution_id", c_.executionIdentifier.c_str());
  f.unsignedEntry("started_at", static_cast<std::uint64_t>(
                                    std::chrono::duration_cast<std::chrono::seconds>(c_.env.clock.now().time_since_epoch()).count()));
  f.textEntry("os", (c_.env.device.systemName() + " " + c_.env.device.systemVersion()).c_str());
  f.textEntry("machine", c_.env.device.machineModel().c_str());
  f.unsignedEntry("process_id", static_cast<std::uint64_t>(::getpid()));
  f.endObject();
  f.endSection();
  (void)f.close();
}

// Refreshes now and schedules itself again after kImageRescan, so rescans go on every 30 seconds
// while the object lives; each pass adds its timer id to timers_ for the destructor to cancel.
void CrashReportingController::scheduleImageRescan() {
  refreshBinaryImages();
  auto alive = alive_;
  timers_.push_back(c_.env.loop.postDelayed(kImageRescan, [this, alive] {
    if (*alive) scheduleImageRescan();
  }));
}

void CrashReportingController::refreshBinaryImages() {
  if (!current_) return;
  auto stopping = c_.stopping;
  // Compares the loader's load count with the one stored at the last write: 120 stored and 123 now
  // rewrites the images and stores 123, while 120 again writes nothing.
  c_.work.dispatch([this, alive = alive_, stopping] {
    if (!*alive || stopping->load() || !current_) return;
    auto loads = CrashBinaryImages::loadCount();
    if (loads == imageLoads_) return;
    imageLoads_ = loads;
    (void)CrashBinaryImages::write(current_->binaryImagePath(), CrashBinaryImages::collect());
  });
}

void CrashReportingController::processExistingReportPaths(const std::vector<fs::path>& paths, bool urgent) {
  for (const auto& p : paths) {
    if (c_.stopping->load()) return;
    processExistingActiveReportPath(p, urgent);
  }
}

// Anything that is not a directory, and reports that need no submission, are deleted; crashes are
// announced through the hooks; then the report goes, in this order of preference, to urgent
// submission, the host's hook, the user prompt or a normal submission.
void CrashReportingController::processExistingActiveReportPath(const fs::path& path, bool urgent) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    c_.env.log.f("[CrashKit:Crash] Removing {} from active: not a report directory", path.filename().string());
    c_.files.removeItem(path);
    return;
  }
  CrashInternalReport report(path);
  if (!report.needsToBeSubmitted()) {
    c_.files.removeItem(path);
    return;
  }
  if (report.isCrash()) {
    // previousSessionCrashed runs on the calling thread, while didDetectCrash is posted to the
    // main loop with its own copy of the report.
    if (hooks_.previousSessionCrashed) hooks_.previousSessionCrashed(report.creationDate());
    if (hooks_.didDetectCrash) {
      auto alive = alive_;
      c_.env.loop.post([this, alive, report] {
        if (*alive && hooks_.didDetectCrash) hooks_.didDetectCrash(report);
      });
    }
  }
  bool hostAsks = static_cast<bool>(hooks_.didDetectReportForLastExecution);
  // Urgent only when the previous launch failed, the settings allow it, and neither a prompt nor
  // the host's decision is pending.
  if (urgent && c_.settings.urgentReports() && !promptNeeded() && !hostAsks) {
    reports_.prepareAndSubmitReport(report, true, true);
    return;
  }
  if (hostAsks) {
    askHost(report);
    return;
  }
  if (promptNeeded())
    showPrompt(path);
  else
    reports_.prepareAndSubmitReport(report, false, true);
}

// The host is asked on the main loop and may answer on any thread, so each branch moves its work
// on: deletion to the work queue, the prompt to the loop, submission via submitReport to the work
// queue.
void CrashReportingController::askHost(const CrashInternalReport& report) {
  auto alive = alive_;
  auto stopping = c_.stopping;
  fs::path path = report.path();
  c_.env.loop.post([this, alive, stopping, report, path] {
    if (!*alive || !hooks_.didDetectReportForLastExecution) return;
    hooks_.didDetectReportForLastExecution(report, [this, alive, stopping, path](bool submit) {
      if (!*alive || stopping->load()) return;
      if (!submit) {
        c_.debugLog("[CrashKit:Crash] Removing report at request of delegate");
        c_.work.dispatch([this, alive, path] {
          if (*alive) c_.files.removeItem(path);
        });
        return;
      }
      if (promptNeeded()) {
        c_.env.loop.post([this, alive, path] {
          if (*alive) showPrompt(path);
        });
        return;
      }
      submitReport(path, false);
    });
  });
}

// No prompt when the setting is off or Always Send was chosen; otherwise only an extension skips
// it.
bool CrashReportingController::promptNeeded() const {
  if (!c_.settings.promptEnabled()) return false;
  if (hooks_.alwaysSend && hooks_.alwaysSend()) return false;
  // Inside an application extension no prompt is shown.
  auto ext = c_.env.info.get("NSExtension");
  if (ext && ext->is_object() && ext->contains("NSExtensionPointIdentifier")) return false;
  return true;
}

void CrashReportingController::submitReport(const fs::path& path, bool urgent) {
  auto stopping = c_.stopping;
  c_.work.dispatch([this, alive = alive_, stopping, path, urgent] {
    if (!*alive || stopping->load()) return;
    if (c_.files.fileExists(path)) reports_.prepareAndSubmitReport(CrashInternalReport(path), urgent, true);
  });
}

// Each text comes from the first source that has it: the string table, the server settings, then
// the default; the four required texts always have a default, so dereferencing them holds.
CrashReportingController::PromptTexts CrashReportingController::promptTexts() const {
  Value strings = Value::object();
  if (auto plist = c_.env.info.get("CrashKit"); plist && plist->is_object() && plist->contains("Strings") &&
                                                (*plist)["Strings"].is_object())
    strings = (*plist)["Strings"];
  auto text = [&](const char* tableKey, const char* settingsKey, const char* fallback) -> std::optional<std::string> {
    if (auto t = memberString(strings, tableKey)) return t;
    if (auto s = c_.settings.promptText(settingsKey)) return s;
    if (!fallback) return std::nullopt;
    return std::string(fallback);
  };
  PromptTexts t;
  t.title = *text("CrashKitCrashSubmissionPromptTitle", "title", "Send Crash Report?");
  t.message = *text("CrashKitCrashSubmissionPromptMessage", "message",
                    "Looks like we crashed! Please help us fix the problem by sending a crash report.");
  t.cancel = *text("CrashKitCrashSubmissionCancelTitle", "cancel_button_title", "Don't Send");
  t.send = *text("CrashKitCrashSubmissionSendTitle", "send_button_title", "Send");
  t.alwaysSend = text("CrashKitCrashSubmissionAlwaysSendTitle", "always_send_button_title", "Always Send");
  // An empty always-send title, from whichever source won, leaves the alert with two buttons.
  if (t.alwaysSend && t.alwaysSend->empty()) t.alwaysSend.reset();
  return t;
}

void CrashReportingController::showPrompt(const fs::path& path) {
  if (!c_.env.loop.isLoopThread()) {
    auto alive = alive_;
    c_.env.loop.post([this, alive, path] {
      if (*alive) showPrompt(path);
    });
    return;
  }
  c_.debugLog("[CrashKit:Crash] Displaying permission alert");
  auto texts = promptTexts();
  Alert alert;
  alert.title = texts.title;
  alert.message = texts.message;
  alert.tag = kCrashPromptTag;
  alert.buttons.push_back({texts.cancel, AlertButton::Style::Cancel});
  alert.buttons.push_back({texts.send, AlertButton::Style::Default});
  if (texts.alwaysSend) alert.buttons.push_back({*texts.alwaysSend, AlertButton::Style::Default});
  auto alive = alive_;
  // Indexes follow the order the buttons were added: 0 cancel deletes the report, 1 send submits,
  // 2 always send records the choice and then submits.
  alert.onDismiss = [this, alive, path](int index, const std::optional<std::string>&) {
    if (!*alive) return;
    if (index == 0) {
      c_.env.log.line("[CrashKit:Crash] Removing report at request of user");
      c_.work.dispatch([this, alive, path] {
        if (*alive) c_.files.removeItem(path);
      });
      return;
    }
    if (index == 2 && hooks_.setAlwaysSend) hooks_.setAlwaysSend();
    submitReport(path, false);
  };
  c_.env.ui.showAlert(std::move(alert));
}

// Only with urgent reports enabled and exactly one entry in active. That directory is copied to a
// sibling with -submit appended (active/ID to active/ID-submit) and the copy is submitted urgently
// with processing, leaving the original in place; any exception ends in false.
bool CrashReportingController::attemptCurrentReportSubmission() {
  if (!c_.settings.urgentReports()) return false;
  auto& log = c_.env.log;
  log.line(kitLine("WARN", __FILE__, __LINE__, "Attempting to submit the current report"));
  try {
    auto active = c_.files.contentsOfDirectory(c_.files.activePath());
    if (active.size() != 1) {
      log.line(kitLine("WARN", __FILE__, __LINE__, "More than one directory in active - cannot submit"));
      return false;
    }
    fs::path copy = active[0].path;
    copy += "-submit";
    std::error_code ec;
    fs::copy(active[0].path, copy, fs::copy_options::recursive, ec);
    if (ec) {
      log.line(kitLine("WARN", __FILE__, __LINE__, "Error: unable to copy report for submission"));
      return false;
    }
    return reports_.prepareAndSubmitReport(CrashInternalReport(copy), true, true);
  } catch (...) {
    log.line(kitLine("WARN", __FILE__, __LINE__, "Last effort exception"));
    return false;
  }
}

}  // namespace norva::crash
