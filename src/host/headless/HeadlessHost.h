// HeadlessHost: the real platform services of one headless app instance, wired
// into an Env. Tools (`norva push`, `norva store`, `norva app --headless`) build
// one and hand its Env to the subsystems.
//
// Owns every service; lives as long as the app instance. Construct and use on the
// thread that will run the loop.
#pragma once

#include "base/SystemClock.h"
#include "host/headless/CurlHttpClient.h"
#include "host/headless/FilePreferences.h"
#include "host/headless/HeadlessRemoteNotifications.h"
#include "host/headless/HeadlessUi.h"
#include "host/headless/LinuxDevice.h"
#include "host/headless/LinuxNetworkReachability.h"
#include "host/headless/StreamLog.h"
#include "host/headless/ThreadRunLoop.h"
#include "platform/Env.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace norva {

struct HeadlessOptions {
  std::optional<std::filesystem::path> dataDir;
  // Route the Info's "DevServer" hosts to the dev server on loopback.
  bool useDevServer = true;
  // Overrides the dev server's ports (tests run it on ephemeral ports).
  std::optional<int> devHttpPort;
  std::optional<int> devHttpsPort;
  std::string devCaFile;  // trust anchor for the dev server's https
  Value infoOverrides = Value::object();
  std::FILE* logStream = stderr;
  bool logTimestamps = true;
  std::string logSource;  // named before each log line ("app: ..."); none when empty
  HeadlessUi::Printer printer;  // event lines; stdout when empty
};

class HeadlessHost {
 public:
  explicit HeadlessHost(HeadlessOptions options = {});
  ~HeadlessHost();

  Env& env() { return *env_; }
  ThreadRunLoop& loop() { return loop_; }
  HeadlessUi& ui() { return *ui_; }
  FilePreferences& preferences() { return *preferences_; }
  CurlHttpClient& http() { return *http_; }
  Info& info() { return info_; }
  HeadlessRemoteNotifications& remoteNotifications() { return *remote_; }
  const Paths& paths() const { return paths_; }

  // curl CONNECT_TO entries that send the dev server's host names to loopback.
  static std::vector<std::string> devServerRoutes(const Info& info, std::optional<int> httpPort,
                                                  std::optional<int> httpsPort);

 private:
  Info info_;
  Paths paths_;
  std::unique_ptr<StreamLog> log_;
  ThreadRunLoop loop_;
  NotificationCenter notifications_;
  std::unique_ptr<FilePreferences> preferences_;
  CookieStore cookies_;
  SystemClock clock_;
  std::unique_ptr<LinuxDevice> device_;
  std::unique_ptr<HeadlessUi> ui_;
  std::unique_ptr<HeadlessRemoteNotifications> remote_;
  LinuxNetworkReachability reachability_;
  std::unique_ptr<CurlHttpClient> http_;
  std::unique_ptr<Env> env_;
  // Loads the date formats' locale and zone data while the app starts (see the
  // constructor); joined first, before the parts it reads go.
  std::jthread dateDataWarmUp_;
};

}  // namespace norva
