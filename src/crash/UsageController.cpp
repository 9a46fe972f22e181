/*
 * Turns analytics events into tab-separated lines in a per-run log file, then rotates that log,
 * gzips each cut piece, wraps it in a multipart package and uploads it. Public calls stamp events
 * and hand work to the serial event queue through dispatch(). Writes, rotation, packaging and
 * directory clean-up run there, so settings_, settingsValid_ and currentLog_ are read and written
 * inside queued tasks. Upload bookkeeping is shared with network callbacks and timers on the loop
 * thread and so sits under mu_. start() must run first, since dispatch drops tasks until the queue
 * exists, and clearing alive_ in the destructor turns pending tasks, timers and callbacks into
 * no-ops.
 */
#include "crash/UsageController.h"

#include "base/Strings.h"
#include "base/Url.h"
#include "crash/CrashKitContext.h"
#include "crash/KitFiles.h"
#include "crash/KitMultipartMimeStreamEncoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>

namespace norva::crash {

namespace fs = std::filesystem;

namespace {

// Up to three write() calls per line; a failed call uses up one attempt just as a partial one
// does.
constexpr int kWriteAttempts = 3;
// Cap passed to readFileBytes for both the gzip piece and the finished package: 8 MiB.
constexpr std::size_t kMaxPackageBytes = 8u * 1024 * 1024;
// start() registers one observer per name here; each posting becomes a lifecycle event through
// usage::lifecycleEventName.
constexpr const char* kObservedNotifications[] = {
    usage::kWillTerminateNotification, usage::kMemoryWarningNotification, usage::kWillEnterForegroundNotification,
    usage::kDidEnterBackgroundNotification, usage::kWillResignActiveNotification, usage::kDidBecomeActiveNotification};

// Reads an integer setting; a missing key or a non-number value, such as the string "500", yields
// the fallback rather than an error.
std::int64_t member(const Value& v, const char* key, std::int64_t fallback) {
  auto it = v.find(key);
  return it != v.end() && it->is_number() ? it->get<std::int64_t>() : fallback;
}

// A missing key, or a value CrashSettings::parseBool cannot read, gives the fallback.
bool memberBool(const Value& v, const char* key, bool fallback) {
  auto it = v.find(key);
  return it != v.end() ? CrashSettings::parseBool(*it).value_or(fallback) : fallback;
}

// Length as the platform's strings count it: UTF-16 code units.
std::size_t utf16Length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing and each lead byte adds one unit, except a 4-byte
    // lead (0xF0 and up), which adds two because that character needs a surrogate pair: a 2-byte
    // character counts 1, a 4-byte one counts 2.
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Milliseconds since the clock's epoch, as written in each line's first field and in the metadata.
std::uint64_t millis(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// Returns true only if every byte of line was written; a short write resumes at the offset
// reached. Example: a 100-byte line written as 60 then 40 bytes succeeds on the second attempt,
// while three failing calls give false.
bool appendLine(int fd, const std::string& line, Log& log) {
  std::size_t done = 0;
  for (int attempt = 0; attempt < kWriteAttempts && done < line.size(); ++attempt) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      log.f("[WriteOperation] Failed to write: {}", std::strerror(errno));
      continue;
    }
    // A count larger than what was asked for leaves the offset meaningless, so the loop stops at
    // once.
    if (static_cast<std::size_t>(n) > line.size() - done) {
      log.f("[WriteOperation] Error: length doesn't make sense ({}, {})", n, line.size() - done);
      return false;
    }
    // A write of zero bytes would repeat without progress, so the loop stops and failure is
    // reported below.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == line.size()) return true;
  log.line("[WriteOperation] Error: exited write loop without success");
  return false;
}

// Replaces the last extension: events/x.log becomes events/x.gz, keeping the stem that clean-up
// pairs files by.
std::string withExtension(const fs::path& p, const char* ext) {
  fs::path out = p;
  out.replace_extension(ext);
  return out.string();
}

}  // namespace

// The fallbacks equal the struct's defaults; the pending-file cap is clamped to at least 0 and
// both timeouts to at least 1 second, so a configured 0 or negative timeout becomes 1.
UsageSettings UsageSettings::from(const CrashSettings& s) {
  UsageSettings u;
  Value a = s.analytics();
  u.collectAnalytics = s.collectAnalytics();
  u.url = s.analyticsEventsUrl();
  u.trackCustomEvents = memberBool(a, "track_custom_events", true);
  u.trackPredefinedEvents = memberBool(a, "track_predefined_events", true);
  u.maxByteSizePerFile = member(a, "max_byte_size_per_file", 8000);
  u.maxPendingSendFileCount = std::max<std::int64_t>(0, member(a, "max_pending_send_file_count", 100));
  u.flushIntervalSecs = member(a, "flush_interval_secs", 0);
  u.samplingRate = member(a, "sampling_rate", 1);
  u.uploadTimeoutSecs = std::max<std::int64_t>(1, member(a, "upload_timeout_secs", 21600));
  u.lowPowerUploadTimeoutSecs = std::max<std::int64_t>(1, member(a, "low_power_upload_timeout_secs", 3600));
  return u;
}

// Mirrors every field under its settings key, for the log line written when analytics is enabled.
Value UsageSettings::describe() const {
  return {{"collect_analytics", collectAnalytics},
          {"url", url},
          {"track_custom_events", trackCustomEvents},
          {"track_predefined_events", trackPredefinedEvents},
          {"max_byte_size_per_file", maxByteSizePerFile},
          {"max_pending_send_file_count", maxPendingSendFileCount},
          {"flush_interval_secs", flushIntervalSecs},
          {"sampling_rate", samplingRate},
          {"upload_timeout_secs", uploadTimeoutSecs},
          {"low_power_upload_timeout_secs", lowPowerUploadTimeoutSecs}};
}

// Only stores its inputs; no directory, observer or queue exists until start().
UsageController::UsageController(Env& env, const CrashSettings& settings, CrashNetworkClient& network,
                                 fs::path rootDirectory, Identity identity, Options options)
    : env_(env),
      crashSettings_(settings),
      network_(network),
      rootDirectory_(std::move(rootDirectory)),
      eventDirectory_(rootDirectory_ / "events"),
      identity_(std::move(identity)),
      options_(std::move(options)) {
  // Default jitter source: engine and mutex sit behind shared_ptrs so the std::function stays
  // copyable, and the mutex serialises draws made from network callbacks.
  if (!options_.random) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto m = std::make_shared<Mutex>();
    options_.random = [engine, m] {
      MutexLock lock(*m);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
}

UsageController::~UsageController() {
  // Cleared first, so tasks already queued, pending timers and late network callbacks see false
  // and return without touching this object.
  alive_->store(false);
  env_.notifications.removeObserver(this);
  {
    MutexLock lock(mu_);
    // Retry timers and the flush timer are cancelled under mu_, the lock their callbacks take to
    // update these members.
    for (auto id : timers_) env_.loop.cancel(id);
    if (flushTimer_) env_.loop.cancel(*flushTimer_);
  }
  // Joined outside the lock: its last tasks may still ask to dispatch.
  std::unique_ptr<WorkQueue> queue;
  {
    std::lock_guard lock(queueMu_);
    // Moving queue_ out under queueMu_ makes later dispatch() calls see null and drop their tasks.
    queue = std::move(queue_);
  }
  queue.reset();
}

// Tasks posted before start(), or after the destructor moves the queue out, are dropped silently;
// a queued task runs only if alive_ is still true when its turn comes.
void UsageController::dispatch(std::function<void()> task) {
  // The app's code logs events from any thread, also while the kit starts.
  WorkQueue* queue = nullptr;
  {
    std::lock_guard lock(queueMu_);
    // queueMu_ is held just long enough to read the pointer, so the task is handed to the queue
    // outside any lock.
    queue = queue_.get();
  }
  if (!queue) return;
  auto alive = alive_;
  queue->dispatch([alive, task = std::move(task)] {
    if (alive->load()) task();
  });
}

void UsageController::start() {
  // The queue is installed before any dispatch(), because dispatch() drops tasks while it is
  // absent. Setup, the launch events and the settings then reach the serial queue, and run, in
  // that order.
  auto queue = env_.makeWorkQueue("io.usagekit.EventQueue");
  {
    std::lock_guard lock(queueMu_);
    queue_ = std::move(queue);
  }
  startedAt_ = env_.clock.now();
  for (const char* name : kObservedNotifications)
    env_.notifications.addObserver(
        name, [this](const Notification& n) { applicationLifecycleEvent(n.name); }, this);
  UsageSettings initial = UsageSettings::from(crashSettings_);
  // First task on the queue: makes the directory, names a fresh log for this run so no earlier log
  // is appended to, and handles what earlier runs left.
  dispatch([this] {
    std::error_code ec;
    fs::create_directories(eventDirectory_, ec);
    if (ec) env_.log.f("Unable to create the event directory {}: {}", eventDirectory_.string(), ec.message());
    currentLog_ = eventDirectory_ / (newUuidText() + ".log");
    settings_ = UsageSettings::from(crashSettings_);
    settingsValid_ = false;  // until the kit's settings arrive, below
    cleanupAndProcessExistingFiles();
  });
  // While settingsValid_ is still false these are written even if collection turns out to be off;
  // the settings task then deletes the .log files.
  if (identity_.firstLaunch) enqueueEvent({usage::kAppInstalled, Value::object(), UsageEvent::Kind::Lifecycle, {}});
  enqueueEvent({usage::kAppLaunched, Value::object(), UsageEvent::Kind::Lifecycle, {}});
  // The settings are the kit's own (no download): available from the start.
  kitSettingsDidBecomeAvailable(initial);
}

// Runs on the queue after events already queued. With collection off only .log files are deleted;
// gzip pieces and packages stay in the directory.
void UsageController::kitSettingsDidBecomeAvailable(const UsageSettings& settings) {
  dispatch([this, settings] {
    settings_ = settings;
    settingsValid_ = true;
    if (!settings_.collectAnalytics) {
      env_.log.line("Usage analytics is disabled. Cleaning up.");
      std::error_code ec;
      for (fs::directory_iterator it(eventDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rm;
        if (it->path().extension() == ".log") fs::remove(it->path(), rm);
      }
      return;
    }
    env_.log.f("Usage analytics enabled with settings: {}", toJson(settings_.describe()));
    env_.log.f("Logging events to {}", eventDirectory_.string());
    // A positive interval arms a repeating timer: each tick asks for a flush, then posts itself
    // again and stores the new id in flushTimer_ so the destructor or later settings can cancel
    // it.
    if (settings_.flushIntervalSecs > 0) {
      auto alive = alive_;
      auto interval = std::chrono::seconds(settings_.flushIntervalSecs);
      // The tick holds a shared_ptr to its own std::function so it can post itself again.
      auto tick = std::make_shared<std::function<void()>>();
      *tick = [this, alive, interval, tick] {
        if (!alive->load()) return;
        flushTimerFired();
        MutexLock lock(mu_);
        flushTimer_ = env_.loop.postDelayed(interval, *tick);
      };
      MutexLock lock(mu_);
      // Cancelling the old timer first keeps a second settings delivery from leaving two timers
      // running.
      if (flushTimer_) env_.loop.cancel(*flushTimer_);
      flushTimer_ = env_.loop.postDelayed(interval, *tick);
    }
    // Packages queued while settings were invalid never started; this offers every package on disk
    // again, and upload() skips ones already waiting or in flight.
    uploadAllMultipartFiles();
  });
}

std::string UsageController::lineFor(const UsageEvent& event) {
  // Non-object payloads are written as {}. Example: time 5000 ms, name login and the 7-unit JSON
  // text {"a":1} give 5000, login, 7 and that text joined by tabs and ended by a newline; the
  // length field counts UTF-16 units, not bytes.
  std::string json = toJson(event.payload.is_object() ? event.payload : Value::object());
  return std::to_string(millis(event.time)) + "\t" + event.name + "\t" + std::to_string(utf16Length(json)) + "\t" +
         json + "\n";
}

std::chrono::milliseconds UsageController::backoffDelay(int n, std::chrono::seconds v, double jitter01) {
  double base = std::max<double>(static_cast<double>(v.count()), 2.0);
  double jitter = 0.9 + 0.2 * std::clamp(jitter01, 0.0, 1.0);  // coefficient 0.1 either way
  double seconds = jitter * std::pow(base, n);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 1e9) * 1000.0));
}

void UsageController::logEvent(UsageEvent event) {
  env_.log.f("Logging usage event: {}", event.name);
  enqueueEvent(std::move(event));
}

void UsageController::enqueueEvent(UsageEvent event) {
  // A default time point means no timestamp was given; the call time is used, so waiting in the
  // queue does not shift it.
  if (event.time == std::chrono::system_clock::time_point{}) event.time = env_.clock.now();
  dispatch([this, event = std::move(event)] {
    // While settingsValid_ is false the collect flag is not checked; the track flags still come
    // from settings_ as read in the start task.
    if (settingsValid_ && !settings_.collectAnalytics) return;
    if (event.kind == UsageEvent::Kind::Custom && !settings_.trackCustomEvents) return;
    if (event.kind == UsageEvent::Kind::Predefined && !settings_.trackPredefinedEvents) return;
    if (sampledOut()) {
      env_.log.f("Application is enabled for sampling, skipping {}", event.name);
      return;
    }
    writeEvent(event);
    std::error_code ec;
    // A size that cannot be read only disables the size check; a flush event still rotates.
    // Example: limit 8000 and a log at 8100 bytes after this write rotate it.
    auto size = fs::file_size(currentLog_, ec);
    if (event.triggersFlush() || (!ec && static_cast<std::int64_t>(size) > settings_.maxByteSizePerFile)) rotate();
  });
}

bool UsageController::sampledOut() const {
  // Whole installations are sampled, so one installation's events stay together.
  if (settings_.samplingRate <= 1) return false;
  // A rate of 1 or less, 0 and negatives included, keeps every event; with rate 10 only
  // installations whose identifier hashes to a multiple of 10 keep theirs, about one in ten.
  return std::hash<std::string>{}(identity_.installIdentifier) % static_cast<std::size_t>(settings_.samplingRate) != 0;
}

// Becomes the first line of each log, timestamped with startedAt_, so each uploaded piece carries
// its run's details.
Value UsageController::metadata() const {
  return {{"start_time", millis(startedAt_)},
          {"install_id", identity_.installIdentifier},
          {"execution_id", identity_.executionIdentifier},
          {"app_version", env_.info.shortVersion()},
          {"build_version", env_.info.string("CFBundleVersion")},
          {"bundle_identifier", env_.info.bundleIdentifier()},
          {"os_version", env_.device.systemName() + " " + env_.device.systemVersion()},
          {"device_model", env_.device.machineModel()}};
}

void UsageController::writeEvent(const UsageEvent& event) {
  // Opened, appended and closed per event; O_APPEND puts each write at the current end.
  int fd = ::open(currentLog_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    env_.log.f("[WriteOperation] Unable to open {}: {}", currentLog_.string(), std::strerror(errno));
    return;
  }
  struct stat st {};
  // An empty file is a new log, so it gets the metadata line first; if fstat fails, no metadata
  // line is written.
  if (::fstat(fd, &st) == 0 && st.st_size == 0)
    (void)appendLine(fd, lineFor({usage::kMetadataEvent, metadata(), UsageEvent::Kind::Lifecycle, startedAt_}), env_.log);
  (void)appendLine(fd, lineFor(event), env_.log);
  if (::close(fd) != 0) env_.log.f("Failed to close file, error: {}", std::strerror(errno));
}

void UsageController::applicationLifecycleEvent(const std::string& notificationName) {
  // Unrecognised notification names still produce an event, named unknown-notification.
  enqueueEvent({usage::lifecycleEventName(notificationName), Value::object(), UsageEvent::Kind::Lifecycle, {}});
}

void UsageController::logPreviousSessionCrashedOnDate(std::chrono::system_clock::time_point when) {
  // The crash time goes into the payload in milliseconds; the event itself is stamped when
  // enqueued.
  enqueueEvent({usage::kPreviousSessionCrashed, Value{{"crashed_at", millis(when)}}, UsageEvent::Kind::Lifecycle, {}});
}

void UsageController::logPredefinedEvent(const std::string& name, Value attributes) {
  // Names outside usage::kPredefinedEvents become custom events, so trackCustomEvents, not
  // trackPredefinedEvents, then decides whether they are kept.
  if (!usage::isPredefinedEvent(name)) {
    env_.log.f("Not a predefined event: {}; logged as a custom event", name);
    logCustomEvent(name, std::move(attributes));
    return;
  }
  logEvent({name, attributes.is_object() ? std::move(attributes) : Value::object(), UsageEvent::Kind::Predefined, {}});
}

void UsageController::logCustomEvent(const std::string& name, Value attributes) {
  logEvent({name, attributes.is_object() ? std::move(attributes) : Value::object(), UsageEvent::Kind::Custom, {}});
}

void UsageController::rotateAndSubmitCurrentLog() {
  // Queued, so the cut comes after every event already queued has been written.
  dispatch([this] { rotate(); });
}

void UsageController::flushTimerFired() {
  // Called from the flush timer's tick on the loop thread; the work itself runs on the queue.
  dispatch([this] {
    std::error_code ec;
    // An interval set to 0 by later settings stops the repeating timer here.
    if (settings_.flushIntervalSecs <= 0) {
      MutexLock lock(mu_);
      if (flushTimer_) env_.loop.cancel(*flushTimer_);
      flushTimer_.reset();
      return;
    }
    // No log file means nothing was written since the last cut, so no empty piece is made.
    if (fs::exists(currentLog_, ec)) rotate();
  });
}

void UsageController::rotate() {
  fs::path old = currentLog_;
  // The new name is set before the old file is processed, so later events start a fresh log with
  // its own metadata line.
  currentLog_ = eventDirectory_ / (newUuidText() + ".log");
  std::error_code ec;
  if (fs::exists(old, ec)) processLog(old);
}

void UsageController::processLog(const fs::path& log) {
  // Compress; the log goes only once its gzip piece is whole.
  fs::path gz = withExtension(log, ".gz");
  // On failure the .log stays on disk and the next start's clean-up compresses it again.
  if (!gzipFile(log, gz)) {
    env_.log.f("Failed to compress file at {}", log.string());
    return;
  }
  std::error_code ec;
  fs::remove(log, ec);
  processGz(gz);
}

void UsageController::processGz(const fs::path& gz) {
  if (gz.extension() != ".gz") {
    env_.log.f("Error: attempted to submit file with invalid extension {}, should be {}", gz.extension().string(), "gz");
    return;
  }
  auto data = readFileBytes(gz, kMaxPackageBytes);
  std::error_code ec;
  // An unreadable or empty piece is deleted rather than packaged, so it is not tried again at
  // every start.
  if (!data || data->empty()) {
    env_.log.f("Failed to package {}: unreadable or empty", gz.string());
    fs::remove(gz, ec);
    return;
  }
  // The boundary UUID is also the package's stem; startNextUpload derives the Content-Type
  // boundary from that stem, so the two must stay equal.
  std::string boundary = newUuidText();
  fs::path package = eventDirectory_ / (boundary + ".multipartmime");
  // The dotted name hides the temporary file: uploadAllMultipartFiles skips it and start-up
  // clean-up deletes it.
  fs::path temp = eventDirectory_ / ("." + boundary + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    KitMultipartMimeStreamEncoder mime(out, boundary, env_.log);
    mime.beginEncoding();
    std::string name = gz.filename().string();
    mime.addFile(*data, name, name, std::string(kPackageType));
    mime.endEncoding();
    out.flush();
    if (!out) {
      env_.log.f("Failed to package {}", gz.string());
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  // Renaming makes the package appear whole under its final name; if the rename fails, the gzip
  // piece is kept and packaged again at the next start.
  fs::rename(temp, package, ec);
  if (ec) {
    fs::remove(temp, ec);
    return;
  }
  // The gzip piece is removed only once its package exists.
  fs::remove(gz, ec);
  upload(package);
}

void UsageController::upload(const fs::path& package) {
  if (package.extension() != ".multipartmime") {
    env_.log.f("Error: attempted to submit file with invalid extension {}, should be {}", package.extension().string(),
               "multipartmime");
    return;
  }
  {
    MutexLock lock(mu_);
    std::string name = package.stem().string();
    // Deduplicates by stem against in-flight uploads and by full path against the waiting list, so
    // repeated offers of one package queue it once.
    if (!inFlight_.count(name) && std::find(waiting_.begin(), waiting_.end(), package) == waiting_.end())
      waiting_.push_back(package);
  }
  startNextUpload();
}

// Starts at most one upload per call and ends by calling itself, which fills up to
// kMaxConcurrentUploads slots and stops when the list is empty, settings are invalid or every slot
// is busy.
void UsageController::startNextUpload() {
  fs::path package;
  {
    MutexLock lock(mu_);
    if (!settingsValid_ || waiting_.empty() || inFlight_.size() >= kMaxConcurrentUploads) return;
    package = waiting_.front();
    waiting_.pop_front();
    // The slot is taken under mu_ before any file or network work, so two slots never hold the
    // same package.
    inFlight_.insert(package.stem().string());
  }
  std::string name = package.stem().string();
  // Captures by reference and is called only before this function returns.
  auto release = [&] {
    MutexLock lock(mu_);
    inFlight_.erase(name);
  };
  auto body = readFileBytes(package, kMaxPackageBytes);
  // An unreadable package frees its slot and the next one is tried; the file stays on disk for the
  // next uploadAllMultipartFiles.
  if (!body) {
    release();
    dispatch([this] { startNextUpload(); });
    return;
  }
  auto url = Url::parse(settings_.url);
  std::string scheme = url ? asciiLower(url->scheme) : "";
  // Without an http or https address and a host, the slot is freed and no further upload starts
  // here; the package stays on disk.
  if (!url || (scheme != "http" && scheme != "https") || url->hostOrEmpty().empty()) {
    env_.log.f("Error transmitting events: no usable analytics address '{}'", settings_.url);
    release();
    return;
  }
  HttpRequest r;
  r.method = "POST";
  r.url = settings_.url;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(env_.clock.now().time_since_epoch()).count();
  r.headers = {{"Content-Type", KitMultipartMimeStreamEncoder::contentTypeHeaderValue(name)},
               {"Content-Length", std::to_string(body->size())},
               {"User-Agent", kUserAgent},
               {"X-CRASHKIT-DEVELOPER-TOKEN", kDeveloperToken},
               {"X-CRASHKIT-API-CLIENT-TYPE", "UsageKit iOS SDK"},
               {"X-CRASHKIT-API-CLIENT-VERSION", "14"},
               {"X-CRASHKIT-API-CLIENT-DISPLAY-VERSION", "1.3.1"},
               {"X-CRASHKIT-API-CLIENT-BUILD-VERSION", "14"}};
  if (auto key = crashSettings_.apiKey()) r.headers.emplace_back("X-CRASHKIT-API-KEY", *key);
  r.headers.emplace_back("X-CrashKit-Api-Client-Packaged-Timestamp", std::to_string(now));
  r.body = std::move(*body);
  env_.log.line("Transmitting packaged events.");
  auto alive = alive_;
  auto timeout = std::chrono::seconds(settings_.uploadTimeoutSecs);
  // The callback runs off the queue: it touches shared state only under mu_ and hands file work
  // back through dispatch().
  bool started = network_.startUpload(
      "analytics/" + name, std::move(r), timeout,
      [this, alive, package](const CrashNetworkClient::Result& result) {
        if (!alive->load()) return;
        std::string name = package.stem().string();
        // Only restart answers and network errors are retried. Example: a third network error
        // gives n 3 on a 2 s base, so about 7.2 to 8.8 s.
        bool retryable = result.kind == AnswerKind::Restart || result.kind == AnswerKind::NetworkError;
        if (result.error && retryable) {
          int n = 0;
          {
            MutexLock lock(mu_);
            n = ++backoff_[name].retries;
          }
          // Retries 1 to 10 are scheduled; the eleventh failure falls through to the handling
          // below.
          if (n < kMaxRetries) {
            auto v = result.kind == AnswerKind::Restart ? result.retryAfter : std::chrono::seconds(2);
            auto delay = backoffDelay(n, v, options_.random());
            env_.log.f("Scheduling {} th retry.", n);
            MutexLock lock(mu_);
            // The slot is freed now rather than when the timer fires, so other packages upload
            // during the wait; the timer later offers this one again through upload().
            inFlight_.erase(name);
            // The timer must know its own id to remove it from timers_, and the id exists only
            // once postDelayed returns, hence a shared holder filled afterwards.
            auto id = std::make_shared<RunLoop::TimerId>(0);
            *id = env_.loop.postDelayed(delay, [this, alive, package, id] {
              if (!alive->load()) return;
              {
                MutexLock lock(mu_);
                timers_.erase(*id);
              }
              dispatch([this, package] { upload(package); });
            });
            // Inserted while mu_ is still held, so the timer's erase, which takes mu_, cannot come
            // first.
            timers_.insert(*id);
            dispatch([this] { startNextUpload(); });
            return;
          }
        }
        if (result.error) env_.log.f("Error transmitting events: {}", *result.error);
        // A package that never reached the service for lack of a connection is
        // kept for the next launch (the clean-up caps how many wait).
        bool keep = result.error && result.kind == AnswerKind::NetworkError;
        // Removing the file and freeing the slot happen on the queue, in finishUpload.
        dispatch([this, package, error = result.error, keep] { finishUpload(package, error, keep); });
      },
      true);
  // A request that never started frees its slot at once.
  if (!started) release();
  startNextUpload();  // up to kMaxConcurrentUploads at once
}

// Deletes the package unless keep, clears its retry count so a later upload of that name starts
// from zero, frees the slot and starts the next upload.
void UsageController::finishUpload(const fs::path& package, const std::optional<std::string>& error, bool keep) {
  std::string name = package.stem().string();
  if (error) env_.log.f("Failed to upload {} with error {}", name, *error);
  env_.log.line("Finished transmission.");
  std::error_code ec;
  if (!keep) fs::remove(package, ec);
  {
    MutexLock lock(mu_);
    inFlight_.erase(name);
    backoff_.erase(name);
  }
  startNextUpload();
}

// Runs once at start with settingsValid_ false, so the packages it makes are queued but not sent
// until settings arrive.
void UsageController::cleanupAndProcessExistingFiles() {
  std::vector<std::pair<fs::file_time_type, fs::path>> logs, gzs, packages;
  std::error_code ec;
  for (fs::directory_iterator it(eventDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    auto p = it->path();
    auto ext = p.extension().string();
    // Hidden names such as leftover temporary packages, anything not a regular file and any other
    // extension fall to the last branch and are removed recursively.
    bool hidden = p.filename().string()[0] == '.';
    auto when = it->last_write_time(e);
    if (!hidden && it->is_regular_file(e) && ext == ".log")
      logs.emplace_back(when, p);
    else if (!hidden && it->is_regular_file(e) && ext == ".gz")
      gzs.emplace_back(when, p);
    else if (!hidden && it->is_regular_file(e) && ext == ".multipartmime")
      packages.emplace_back(when, p);
    else if (!fs::remove_all(p, e) && e)
      env_.log.f("[CleanupOperation] Failed to remove {}: {}", p.string(), e.message());
  }
  // A log and a gzip piece of one name: the rotation stopped while compressing;
  // the piece may be partial, so the log is compressed again.
  for (auto it = gzs.begin(); it != gzs.end();) {
    bool hasLog = std::any_of(logs.begin(), logs.end(), [&](auto& l) { return l.second.stem() == it->second.stem(); });
    if (hasLog) {
      std::error_code e;
      fs::remove(it->second, e);
      it = gzs.erase(it);
    } else {
      ++it;
    }
  }
  // At most max_pending_send_file_count pieces wait, whatever their stage; the
  // oldest beyond that are deleted, so a long time offline cannot fill the disk.
  std::vector<std::pair<fs::file_time_type, fs::path>> all;
  for (auto* v : {&logs, &gzs, &packages}) all.insert(all.end(), v->begin(), v->end());
  // Pairs sort by modification time first, so the oldest files come first and are the ones
  // dropped.
  std::sort(all.begin(), all.end());
  std::size_t limit = static_cast<std::size_t>(settings_.maxPendingSendFileCount);
  std::set<fs::path> removed;
  // Example: limit 100 and 130 files remove the 30 oldest, and a limit of 0 removes them all;
  // logged failures stop after ten.
  if (all.size() > limit) {
    std::size_t failed = 0;
    for (std::size_t i = 0; i + limit < all.size(); ++i) {
      std::error_code e;
      if (fs::remove(all[i].second, e))
        removed.insert(all[i].second);
      else if (e && ++failed <= 10)
        env_.log.f("[CleanupOperation] Failed to remove {}: {}", all[i].second.string(), e.message());
    }
    env_.log.f("[CleanupOperation] Removed {} pending analytics files beyond the limit of {}", removed.size(), limit);
  }
  // Every surviving earlier log is compressed and packaged; the current log is skipped.
  for (auto& [t, p] : logs)
    if (!removed.count(p) && p != currentLog_) processLog(p);
  for (auto& [t, p] : gzs)
    if (!removed.count(p)) processGz(p);
  // Returns at once during start-up, as settings are not yet valid; the settings task calls it
  // again.
  uploadAllMultipartFiles();
}

// Offers every finished package to upload(), oldest first; dotted temporary files are skipped.
void UsageController::uploadAllMultipartFiles() {
  if (!settingsValid_) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> packages;
  std::error_code ec;
  for (fs::directory_iterator it(eventDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->path().extension() == ".multipartmime" && it->path().filename().string()[0] != '.')
      packages.emplace_back(it->last_write_time(e), it->path());
  }
  std::sort(packages.begin(), packages.end());
  for (auto& [t, p] : packages) upload(p);
}

}  // namespace norva::crash
