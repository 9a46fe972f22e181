/*
 * Wires the kit together. The constructor builds settings, the file tree and the network client.
 * start() creates the work queue and shared context, loads or creates the install identity, fills
 * the host hooks, optionally builds analytics, then runs the reporting controller's launch flow.
 * The destructor raises the shared stop flag and tears the parts down in dependency order.
 */
#include "crash/CrashKit.h"

#include "crash/KitFiles.h"

#include <algorithm>
#include <system_error>

namespace norva::crash {

namespace fs = std::filesystem;

namespace {
constexpr char kIdentityFile[] = "crashkit.json";
}

CrashKit::CrashKit(Env& env, Options options) : env_(env), options_(std::move(options)) {
  settings_ = std::make_unique<CrashSettings>(env_.info, env_.log, options_.environment);
  files_ = std::make_unique<CrashFileManager>(env_.paths.caches, env_.info.bundleIdentifier(), env_.log);
  network_ = std::make_unique<CrashNetworkClient>(env_.http, env_.loop, env_.clock, env_.log);
}

CrashKit::~CrashKit() {
  // context_ exists only once start() passed the enabled check. Queued tasks hold their own copy
  // of this flag, so they see the stop.
  if (context_) context_->stopping->store(true);
  usage_.reset();
  // The queue goes before the parts its tasks use: what is queued sees the stop
  // and returns, what runs finishes, then the thread is joined.
  work_.reset();
  // Uploads are cancelled before the reporting controller and the client they run on are
  // destroyed.
  network_->cancelAll();
  reporting_.reset();
  network_.reset();
}

fs::path CrashKit::analyticsRoot() const {
  std::string bundle = env_.info.bundleIdentifier();
  std::replace(bundle.begin(), bundle.end(), '/', '_');
  return env_.paths.caches / "com.usagekit.data" / bundle;
}

bool CrashKit::loadIdentity() {
  // The file is read up to 64 KiB. Only an object whose installIdentifier is exactly 32 characters
  // is accepted; otherwise a new identifier is made, alwaysSend_ keeps its value, and false marks
  // a first launch.
  auto bytes = readFileBytes(env_.paths.data / kIdentityFile, 64 * 1024);
  auto v = bytes ? parseJson(*bytes) : std::nullopt;
  if (v && v->is_object()) {
    auto id = memberString(*v, "installIdentifier");
    if (id && id->size() == 32) {
      context_->installIdentifier = *id;
      alwaysSend_ = v->value("alwaysSend", false);
      return true;
    }
  }
  context_->installIdentifier = newIdentifier();
  return false;
}

void CrashKit::saveIdentity() {
  // This writes, for example, {"alwaysSend":false,"installIdentifier":"…"} plus a newline,
  // replacing the file atomically.
  Value v = {{"installIdentifier", context_->installIdentifier}, {"alwaysSend", alwaysSend_}};
  if (!writeFileAtomically(env_.paths.data / kIdentityFile, v.dump() + "\n"))
    env_.log.f("[CrashKit] Unable to save {}", (env_.paths.data / kIdentityFile).string());
}

bool CrashKit::start() {
  // When disabled, it returns before any queue or context exists, and enabled_ stays false.
  if (!settings_->enabled()) {
    env_.log.line("[CrashKit] Switched off (\"Enabled\" is off)");
    return false;
  }
  enabled_ = true;
  work_ = env_.makeWorkQueue("com.crashkit.work");
  context_ = std::make_unique<CrashKitContext>(CrashKitContext{env_, *settings_, *files_, *network_, *work_,
                                                               env_.info.bundleIdentifier(), "", newIdentifier(),
                                                               settings_->debugLogging()});
  firstLaunch_ = !loadIdentity();
  if (firstLaunch_) {
    // Off the launch path: the file is synced, which can take milliseconds.
    auto stopping = context_->stopping;
    // The task checks the copied stop flag before touching this, because it may run while the kit
    // is being destroyed.
    work_->dispatch([this, stopping] {
      if (!stopping->load()) saveIdentity();
    });
  }

  hooks_.alwaysSend = [this] { return alwaysSend_; };
  // Unlike the first-launch save, this writes the file synchronously on the caller's thread.
  hooks_.setAlwaysSend = [this] {
    alwaysSend_ = true;
    saveIdentity();
  };
  if (settings_->collectAnalytics()) {
    UsageController::Identity identity{context_->installIdentifier, context_->executionIdentifier,
                                       settings_->betaEndpoint(), firstLaunch_};
    usage_ = std::make_unique<UsageController>(env_, *settings_, *network_, analyticsRoot(), identity, options_.usage);
    auto* usage = usage_.get();
    auto stopping = context_->stopping;
    // The lambda captures the raw controller pointer, not the kit, and relies on the stop flag
    // raised before usage_ is reset.
    hooks_.previousSessionCrashed = [usage, stopping](std::chrono::system_clock::time_point when) {
      if (!stopping->load()) usage->logPreviousSessionCrashedOnDate(when);
    };
  }
  reporting_ = std::make_unique<CrashReportingController>(*context_, hooks_);
  // Analytics starts only after the crash launch flow, and the flow's result is what start()
  // returns.
  bool capturing = reporting_->startWithProfilingMark();
  if (usage_) usage_->start();
  return capturing;
}

void CrashKit::logPredefinedEvent(const std::string& name, Value attributes) {
  if (usage_) usage_->logPredefinedEvent(name, std::move(attributes));
}

void CrashKit::logCustomEvent(const std::string& name, Value attributes) {
  if (usage_) usage_->logCustomEvent(name, std::move(attributes));
}

std::unique_ptr<CrashKit> KitRegistry::with(Env& env) {
  auto kit = std::make_unique<CrashKit>(env);
  (void)kit->start();
  return kit;
}

}  // namespace norva::crash
