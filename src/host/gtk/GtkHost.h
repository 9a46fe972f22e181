// GtkHost: the platform services of the GUI app instance, wired into an Env.
// It reuses the headless host's real services wherever a window changes nothing
// (curl HTTP with the dev-server routes, file preferences, device, clock,
// reachability, the device-token store) and brings the GTK ones: the GLib main
// loop as RunLoop and the Ui that draws alerts, toasts and screens.
//
// Owns every service; lives as long as the app instance. Construct it on the
// GTK main thread after GTK is initialised.
#pragma once

#include "host/gtk/GlibRunLoop.h"
#include "host/gtk/GtkUi.h"
#include "host/headless/CurlHttpClient.h"
#include "host/headless/FilePreferences.h"
#include "host/headless/HeadlessHost.h"
#include "host/headless/HeadlessRemoteNotifications.h"
#include "host/headless/LinuxDevice.h"
#include "host/headless/LinuxNetworkReachability.h"
#include "host/headless/StreamLog.h"
#include "host/headless/SystemClock.h"
#include "platform/Env.h"

#include <memory>

namespace norva {

class GtkHost {
 public:
  GtkHost(const HeadlessOptions& options, GtkUi::Printer printer);
  ~GtkHost();

  Env& env() { return *env_; }
  GlibRunLoop& loop() { return loop_; }
  GtkUi& ui() { return *ui_; }
  FilePreferences& preferences() { return *preferences_; }
  Info& info() { return info_; }
  const Paths& paths() const { return paths_; }
  CookieStore& cookies() { return cookies_; }
  const Clock& clock() const { return clock_; }
  Log& log() { return *log_; }
  HeadlessRemoteNotifications& remoteNotifications() { return *remote_; }
  // The dev server's proxy address when pages are routed to it.
  const std::optional<std::string>& devProxyUrl() const { return devProxyUrl_; }
  std::vector<std::string> devHosts() const;
  const std::string& devCaFile() const { return devCaFile_; }

 private:
  Info info_;
  Paths paths_;
  std::unique_ptr<StreamLog> log_;
  GlibRunLoop loop_;
  NotificationCenter notifications_;
  std::unique_ptr<FilePreferences> preferences_;
  CookieStore cookies_;
  SystemClock clock_;
  std::unique_ptr<LinuxDevice> device_;
  std::unique_ptr<GtkUi> ui_;
  std::unique_ptr<HeadlessRemoteNotifications> remote_;
  LinuxNetworkReachability reachability_;
  std::unique_ptr<CurlHttpClient> http_;
  std::unique_ptr<Env> env_;
  std::optional<std::string> devProxyUrl_;
  std::string devCaFile_;
};

}  // namespace norva
