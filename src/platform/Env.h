// Env: the platform services of one app instance, handed to every subsystem at
// start. Subsystems keep references to the few services they use; nothing reaches
// the platform any other way, so a test can run two app instances side by side.
//
// The Env's owner (a host, or a test fixture) owns every service and outlives all
// users of the Env.
#pragma once

#include "base/Clock.h"
#include "base/Info.h"
#include "base/Log.h"
#include "platform/CookieStore.h"
#include "platform/Device.h"
#include "platform/HttpClient.h"
#include "platform/NetworkReachability.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/RemoteNotifications.h"
#include "platform/RunLoop.h"
#include "platform/Ui.h"
#include "platform/WorkQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace norva {

struct Env {
  RunLoop& loop;
  NotificationCenter& notifications;
  Preferences& preferences;
  CookieStore& cookies;
  HttpClient& http;
  Clock& clock;
  Device& device;
  Log& log;
  Ui& ui;
  RemoteNotifications& remoteNotifications;
  NetworkReachability& reachability;
  const Info& info;
  Paths paths;
  std::function<std::unique_ptr<WorkQueue>(const std::string& name)> makeWorkQueue;
};

}  // namespace norva
