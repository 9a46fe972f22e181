// AppPushCustomURLConnection: one push request on the wire, carrying what the
// transport needs to finish it — the API identifier (tag), the object handed back
// with the outcome, the request entry it was sent for, its own answer buffer, and
// a one-shot time-out timer on the run loop.
//
// Each connection has its own buffer: two requests with the same identifier may be
// in flight at once (a request sent past the queue beside a re-sent head), and a
// buffer shared by identifier would mix or empty the other's bytes.
//
// Created and owned by AppPushNetworkUtility, held through shared_ptr so a callback
// in progress keeps it alive. Loop thread only. No delegate call follows
// customCancel().
#pragma once

#include "base/Log.h"
#include "base/Value.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

// One request as the queue keeps it. Missing texts are empty text; `object` none
// means the request has no object.
struct RequestEntry {
  std::string url;
  std::string params;  // the JSON body text
  int type = 1;        // 1 = POST, 0 = GET
  std::string tag;
  std::string cipher;
  std::optional<Value> object;
  std::uint64_t id = 0;  // the queue's own identity of the entry; 0 = never queued
};

class AppPushCustomURLConnection : public std::enable_shared_from_this<AppPushCustomURLConnection> {
 public:
  class Delegate {
   public:
    virtual void connectionDidReceiveResponse(AppPushCustomURLConnection& connection) = 0;
    virtual void connectionDidReceiveData(AppPushCustomURLConnection& connection, std::string_view chunk) = 0;
    virtual void connectionDidFinishLoading(AppPushCustomURLConnection& connection) = 0;
    // The timer fired before the answer finished; the connection is cancelled
    // right after this returns.
    virtual void connectionDidTimeOut(AppPushCustomURLConnection& connection) = 0;
    // The request failed on the network (refused, host unknown, reset); the
    // connection is cancelled right after this returns.
    virtual void connectionDidFail(AppPushCustomURLConnection& connection, const HttpError& error) = 0;

   protected:
    ~Delegate() = default;
  };

  AppPushCustomURLConnection(HttpClient& http, RunLoop& loop, Log& log, RequestEntry entry, bool queued);
  ~AppPushCustomURLConnection();
  AppPushCustomURLConnection(const AppPushCustomURLConnection&) = delete;
  AppPushCustomURLConnection& operator=(const AppPushCustomURLConnection&) = delete;

  // Starts the time-out timer, then the request. The timer comes first so that a
  // request which cannot be built or started still ends through its time-out.
  void startTimer(RunLoop::Duration timeout, Delegate& delegate);
  void startRequest(HttpRequest request);

  void stopTimer();
  // Stops the timer and the request; no delegate call follows.
  void customCancel();

  const std::string& tag() const { return entry_.tag; }
  const std::optional<Value>& object() const { return entry_.object; }
  const RequestEntry& entry() const { return entry_; }
  // True when the connection carries the queue's head; false when it went past
  // the queue.
  bool queued() const { return queued_; }

  // The answer bytes so far; none once the answer was taken or dropped.
  std::optional<std::string>& receivedData() { return receivedData_; }

 private:
  void fireTimer();
  void fail(const HttpError& error);

  HttpClient& http_;
  RunLoop& loop_;
  Log& log_;
  RequestEntry entry_;
  bool queued_;
  Delegate* delegate_ = nullptr;
  std::optional<RunLoop::TimerId> timer_;
  std::shared_ptr<HttpTask> task_;
  bool cancelled_ = false;
  std::optional<std::string> receivedData_ = std::string();
};

}  // namespace norva::pms
