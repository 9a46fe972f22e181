/*
 * Stands in for a phone push service. The device token is read from a file and is created with
 * random bytes when the file does not hold exactly 32 of them. Registration results reach the
 * delegate through the run loop, after the call returns. deliver, fed by the host, calls the
 * delegate directly.
 */
#include "host/headless/HeadlessRemoteNotifications.h"

#include <fstream>
#include <iterator>
#include <random>

namespace norva {

HeadlessRemoteNotifications::HeadlessRemoteNotifications(RunLoop& loop, std::filesystem::path tokenFile)
    : loop_(loop), tokenFile_(std::move(tokenFile)) {}

void HeadlessRemoteNotifications::registerUserNotificationSettings(int types) {
  // Only the requested types that are also enabled are granted, e.g. with notifications off (0)
  // nothing is.
  int granted = types & enabledTypes_;
  loop_.post([this, granted] {
    if (delegate_) delegate_->didRegisterUserNotificationSettings(granted);
  });
}

void HeadlessRemoteNotifications::registerForRemoteNotifications() {
  Bytes token;
  {
    std::ifstream in(tokenFile_, std::ios::binary);
    token.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A missing, short or long file all make a fresh token. If writing it fails, registration is
  // reported as failed and registered_ stays false.
  if (token.size() != 32) {
    std::random_device rd;
    token.resize(32);
    for (auto& b : token) b = static_cast<unsigned char>(rd());
    std::ofstream out(tokenFile_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(token.data()), static_cast<std::streamsize>(token.size()));
    if (!out) {
      loop_.post([this] {
        if (delegate_) delegate_->didFailToRegisterForRemoteNotifications("cannot keep the device token");
      });
      return;
    }
  }
  registered_ = true;
  // The token is copied into the posted task.
  loop_.post([this, token] {
    if (delegate_) delegate_->didRegisterForRemoteNotifications(token);
  });
}

void HeadlessRemoteNotifications::deliver(const Value& payload, bool inactive) {
  if (delegate_) delegate_->didReceiveRemoteNotification(payload, inactive);
}

}  // namespace norva
