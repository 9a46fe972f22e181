// PushServer: the push API as the client speaks it — opens the sealed request
// (outer layer under the default key, "CIPHER" data under the network key issued
// to the app user named in "id"), runs the operation on PushStore, and seals the
// answer under the key the client will open it with: the default key for device
// certification, the network key otherwise, or no seal at all in plain mode.
//
// Result codes beyond "000" and "105" are listed in PushProtocol.h and in
// docs/devserver.md. Failures that stop the server from knowing the client's key
// (unreadable body, unknown or idle app user, data not sealed with the issued key)
// are answered as plain JSON, which the client's opener accepts as it stands.
//
// Owned by DevServer. handle() may run on several connection threads at once;
// settings are read and replaced under a lock.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "base/Value.h"
#include "devserver/HttpMessage.h"
#include "devserver/PushCodec.h"
#include "devserver/PushStore.h"

#include <chrono>
#include <string>
#include <string_view>

namespace norva::devserver {

struct PushSettings {
  std::string appKey;  // empty: any app key is accepted
  std::chrono::milliseconds sessionIdle = std::chrono::minutes(30);
  bool plainAnswers = false;
};

class PushServer {
 public:
  PushServer(PushStore& store, const PushCodec& codec, const Clock& clock, Log& log, PushSettings settings);

  // `endpoint` is the path below the API base, e.g. "/deviceCert.m".
  Response handle(std::string_view endpoint, std::string_view body);

  PushSettings settings() const;
  void setSettings(PushSettings settings);

  // A fresh network key: 16 letters and digits from the system's random source.
  static std::string newNetworkKey();

 private:
  struct Call {
    Device device;
    Value request;
  };
  Value deviceCert(const Value& request, const PushSettings& settings);
  Value newMsg(const Call& call);
  Value getMsg(const Call& call);
  Value readMsg(const Call& call);
  Value clickMsg(const Call& call);
  Value setConfig(const Call& call);
  Value flagsAnswer(int64_t deviceId);
  Value loginPms(const Call& call);
  Value logoutPms(const Call& call);

  Response sealed(const Value& answer, const std::string& key, const PushSettings& settings);
  std::string nowText() const;
  int64_t nowMs() const;

  PushStore& store_;
  const PushCodec& codec_;
  const Clock& clock_;
  Log& log_;
  mutable Mutex mu_;
  PushSettings settings_ GUARDED_BY(mu_);
};

// The plain JSON answer {"code": code, "msg": text}.
Response plainPushAnswer(const std::string& code, const std::string& text, int status = 200);

// JSON text of a value; invalid UTF-8 from outside is replaced, never thrown on.
std::string jsonText(const Value& value, int indent = -1);

// "yyyyMMddHHmmss" in the process's local time zone.
std::string localStamp(std::chrono::system_clock::time_point when);

}  // namespace norva::devserver
