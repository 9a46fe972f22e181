// AppPushNetworkUtility: the push client's transport. Requests wait in a
// first-in first-out queue and go out one at a time; a device certification (and,
// while re-certification is pending, every request) goes out at once past the
// queue. Answers are opened with the sealed envelope, the network key and the
// last-success time are kept up to date, a session-over answer holds the queue and
// asks for a new certification ("OVELA_APPPUSH_DEF_NOTI_REDEVICE_CERT"), and every
// other outcome is posted on the Env's notification centre under the request's API
// identifier: object = the request's object, user info = {"response": opened
// text}, or no user info when the answer cannot be opened or the request timed
// out. Every request ends in exactly one such outcome.
//
// Decisions where the protocol leaves room:
// - Time-out of a request sent past the queue: its notification is posted as for
//   any time-out, but the queue's head is left alone — it is not that request, and
//   it may not even have been sent yet. A timed-out certification counts as a
//   certification answer that brought no key: the certification-in-flight flag is
//   cleared, re-certification (when pending) ends, and the head that was waiting
//   is sent.
// - Content type: a POST with a body says "Content-Type:
//   application/x-www-form-urlencoded", which is what the body is (the single form
//   field d, percent-encoded); a POST without a body sends no content type.
// - A "000" answer while re-certification is pending stores its "encKey" as the
//   network key only when the member is present and not null; otherwise the
//   stored key stays as it is.
// - Buffers are kept per connection, never per API identifier.
// - The queue knows which entry is in flight: the head is never sent twice at
//   once, and only a request sent from the queue removes its own entry when it
//   ends. A request past the queue that meets a session-over answer joins the
//   queue's tail, so it is sent again after re-certification like the held head.
// - A session-over answer to a certification cannot be cured by certifying again:
//   it ends as a certification answer that could not be opened.
// - A request that fails on the network (connection refused, host not found, reset
//   mid-answer) ends at once the way a time-out ends it — its notification without
//   user info, the next queued request sent — and logs "PMS Network error : <tag>
//   - <reason>"; only a server that stays silent waits for the time-out.
//
// One per app instance, owned by the push client (as its AppPushNetworkAPI).
// Loop thread only: requests are added and started there, and every connection
// callback and timer runs there. The queue itself is also guarded by a lock.
// Destroy on the loop thread; requests still in flight are cancelled silently.
#pragma once

#include "base/Mutex.h"
#include "platform/Env.h"
#include "pms/network/AppPushCustomURLConnection.h"
#include "pms/secure/AppPushSecureDataUtil.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

struct TransportOptions {
  // How long a request may take, from its start to the end of its answer.
  RunLoop::Duration timeout = std::chrono::seconds(30);
  // The client that carries push requests; the Env's when none.
  HttpClient* http = nullptr;
};

class AppPushNetworkUtility : private AppPushCustomURLConnection::Delegate {
 public:
  AppPushNetworkUtility(Env& env, const AppPushSecureDataUtil& secure, TransportOptions options = {});
  virtual ~AppPushNetworkUtility();
  AppPushNetworkUtility(const AppPushNetworkUtility&) = delete;
  AppPushNetworkUtility& operator=(const AppPushNetworkUtility&) = delete;

  // Entry point of every request: queued, or sent at once past the queue when it
  // is a device certification or re-certification is pending. `type` is 1 for
  // POST, 0 for GET.
  void addNetworkQueue(std::string_view url, std::string_view params, int type, std::string_view tag,
                       std::string_view cipher, std::optional<Value> object);
  // Sends the queue's head, unless re-certification is pending, the queue is
  // empty, or the head is already in flight.
  void checkQueue();
  // Removes the head (if any), then checkQueue.
  void minusQueue();
  // Removes the first entry with this tag; sends nothing.
  void minusQueue(std::string_view tag);
  // Sends one request at once, outside the queue.
  void requestAsyncLoad(std::string_view url, std::string_view params, int type, std::string_view tag,
                        std::string_view cipher, std::optional<Value> object);
  // JSON text of a value; empty text when it cannot be written (text that is not
  // UTF-8).
  std::string objectToJSON(const Value& value);
  // Local time ("yyyyMMddHHmmss") of the last answer whose code was "000"; none
  // before the first.
  std::optional<std::string> getLastSuccessTime() const { return successTime_; }

  // State, for the facade's diagnostics and for tests.
  size_t queueCount() const;
  bool isReCert() const { return isReCert_; }
  bool isCertNetwork() const { return isCertNetwork_; }
  size_t connectionCount() const { return connections_.size(); }
  // The reason the last request that failed on the network gave ("Couldn't connect
  // to server (Connection refused)"); none before any.
  const std::optional<std::string>& lastNetworkError() const { return lastNetworkError_; }

 protected:
  Env& env_;
  const AppPushSecureDataUtil& secure_;

 private:
  void connectionDidReceiveResponse(AppPushCustomURLConnection& connection) override;
  void connectionDidReceiveData(AppPushCustomURLConnection& connection, std::string_view chunk) override;
  void connectionDidFinishLoading(AppPushCustomURLConnection& connection) override;
  void connectionDidTimeOut(AppPushCustomURLConnection& connection) override;
  void connectionDidFail(AppPushCustomURLConnection& connection, const HttpError& error) override;
  // A request ended without an answer: its notification goes out without user
  // info and the queue moves on.
  void endWithoutAnswer(AppPushCustomURLConnection& connection);

  void send(RequestEntry entry, bool queued);
  // None when the body cannot be sealed; the request then ends through its time-out.
  std::optional<HttpRequest> buildRequest(const RequestEntry& entry) const;
  // The connection has ended: forget it and mark its queue entry as not in flight.
  void release(AppPushCustomURLConnection& connection);
  // A request sent from the queue has ended: its own entry leaves the queue and
  // the next one is sent.
  void finishQueued(const AppPushCustomURLConnection& connection);
  // A certification has ended, with or without an answer.
  void finishCertification();
  void requeue(const AppPushCustomURLConnection& connection);

  TransportOptions options_;
  HttpClient& http_;
  mutable Mutex queueMu_;
  std::deque<RequestEntry> arrQueue_ GUARDED_BY(queueMu_);
  // Every connection that has not ended yet.
  std::map<const AppPushCustomURLConnection*, std::shared_ptr<AppPushCustomURLConnection>> connections_;
  // Entry id of the queued request on the wire; there is never more than one.
  std::optional<std::uint64_t> headInFlight_ GUARDED_BY(queueMu_);
  std::uint64_t nextEntryId_ GUARDED_BY(queueMu_) = 1;
  bool isReCert_ = false;
  bool isCertNetwork_ = false;
  std::optional<std::string> successTime_;
  std::optional<std::string> lastNetworkError_;
};

}  // namespace norva::pms
