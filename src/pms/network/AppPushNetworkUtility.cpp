/*
 * Runs the push transport: a FIFO queue in which only the head is on the wire, plus requests sent
 * past the queue. Each request rides an AppPushCustomURLConnection whose delegate is this class,
 * and connections_ holds the owning pointers. Every end (finish, time-out or network failure)
 * releases the connection, then either finishes certification or advances the queue, and posts a
 * notification under the request's tag. A session-over answer to an ordinary request holds the
 * queue until re-certification, and a certification answer may store a new network key. arrQueue_,
 * headInFlight_ and nextEntryId_ are guarded by queueMu_.
 */
#include "pms/network/AppPushNetworkUtility.h"

#include "base/Guard.h"
#include "platform/DateFormat.h"
#include "pms/AppPushAnswer.h"
#include "pms/PushPreferenceKeys.h"
#include "pms/network/JsonTemplate.h"
#include "pms/network/PushApi.h"

#include <algorithm>

namespace norva::pms {
namespace {
// Log formats for exceptions caught by guarded(); the Start, Done, Fail and Error lines below form
// the normal traffic log.
constexpr char kObjectToJsonFailure[] = "PMS Exception at AppPushNetworkUtility objectToJSON : %@";
constexpr char kCheckQueueFailure[] = "PMS Exception at AppPushNetworkUtility checkQueue : %@";
constexpr char kMinusQueueFailure[] = "PMS Exception at AppPushNetworkUtility minusQueue : %@";
constexpr char kMinusQueueArgFailure[] = "PMS Exception at AppPushNetworkUtility minusQueue arg: %@";
constexpr char kAddFailure[] = "PMS Exception at AppPushNetworkUtility startAsyncLoad default : %@";
constexpr char kRequestFailure[] = "PMS Exception at AppPushNetworkUtility requestAsyncLoad default : %@";
constexpr char kResponseFailure[] = "PMS Exception at AppPushNetworkUtility connection didReceiveResponse : %@";
constexpr char kDataFailure[] = "PMS Exception at AppPushNetworkUtility connection didReceiveData : %@";
constexpr char kFinishFailure[] = "PMS Exception at AppPushNetworkUtility connectionDidFinishLoading : %@";

constexpr char kStartLine[] = "PMS Network start : %@ ";
constexpr char kSessionOverLine[] = "PMS Network session over";
constexpr char kDoneLine[] = "PMS Network done : %@ - %@";
constexpr char kFailLine[] = "PMS Network fail : %@";
constexpr char kErrorLine[] = "PMS Network error : %@ - %@";
constexpr char kNoCode[] = "none";

constexpr char kSuccessTimeFormat[] = "yyyyMMddHHmmss";
// A POST body is a form with a single field that holds the sealed parameters.
constexpr char kRequestBodyFormat[] = "d=%@";
constexpr char kAcceptEncodingHeader[] = "Accept-Encoding";
constexpr char kAcceptEncoding[] = "gzip, deflate";
constexpr char kContentTypeHeader[] = "Content-Type";
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
constexpr char kPost[] = "POST";
constexpr char kGet[] = "GET";

// Lends stored text as a view without copying; none stays none.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}
}  // namespace

// options.http, when set, replaces the Env's HttpClient.
AppPushNetworkUtility::AppPushNetworkUtility(Env& env, const AppPushSecureDataUtil& secure, TransportOptions options)
    : env_(env), secure_(secure), options_(options), http_(options.http ? *options.http : env.http) {}

AppPushNetworkUtility::~AppPushNetworkUtility() {
  // Cancels every live connection, so none calls back into this delegate after it is gone.
  for (auto& [raw, connection] : connections_) connection->customCancel();
  connections_.clear();
}

void AppPushNetworkUtility::addNetworkQueue(std::string_view url, std::string_view params, int type,
                                            std::string_view tag, std::string_view cipher,
                                            std::optional<Value> object) {
  NORVA_ASSERT_LOOP_THREAD(env_.loop);
  guarded(env_.log, kAddFailure, [&] {
    // A certification request, and any request made while re-certification holds the queue, goes
    // straight out and sets isCertNetwork_. Every other request gets a fresh id and a copy of it
    // joins the tail.
    RequestEntry entry{std::string(url), std::string(params), type, std::string(tag), std::string(cipher),
                       std::move(object)};
    bool pastQueue = false;
    size_t count = 0;
    {
      MutexLock lock(queueMu_);
      if (!isReCert_ && tag != api::kDeviceCert) {
        entry.id = nextEntryId_++;
        arrQueue_.push_back(entry);
      } else {
        isCertNetwork_ = true;
        pastQueue = true;
      }
      count = arrQueue_.size();
    }
    if (pastQueue) send(std::move(entry), false);
    // A second entry waits for the one ahead; anything queued while a
    // certification is out waits for its answer, which may bring a new key.
    if (count > 1 || isCertNetwork_) return;
    // For example, the first entry into an empty queue with no certification out leaves count 1
    // and starts at once.
    checkQueue();
  });
}

void AppPushNetworkUtility::checkQueue() {
  NORVA_ASSERT_LOOP_THREAD(env_.loop);
  guarded(env_.log, kCheckQueueFailure, [&] {
    RequestEntry head;
    {
      MutexLock lock(queueMu_);
      // Nothing starts while re-certification holds the queue, while the queue is empty, or while
      // a head is already out.
      if (isReCert_ || arrQueue_.empty() || headInFlight_) return;
      // The head is copied, not popped: it stays queued until its connection finishes or a caller
      // removes it, so a session-over answer can send it again.
      head = arrQueue_.front();
      headInFlight_ = head.id;
    }
    send(std::move(head), true);
  });
}

// Drops the front entry, whatever it is, and tries the next one. headInFlight_ is not cleared
// here, so checkQueue starts nothing while the head's connection is still out.
void AppPushNetworkUtility::minusQueue() {
  guarded(env_.log, kMinusQueueFailure, [&] {
    {
      MutexLock lock(queueMu_);
      if (!arrQueue_.empty()) arrQueue_.pop_front();
    }
    checkQueue();
  });
}

void AppPushNetworkUtility::minusQueue(std::string_view tag) {
  guarded(env_.log, kMinusQueueArgFailure, [&] {
    MutexLock lock(queueMu_);
    // Removes only the first entry with this tag and does not restart the queue.
    auto it = std::find_if(arrQueue_.begin(), arrQueue_.end(), [&](const RequestEntry& e) { return e.tag == tag; });
    if (it != arrQueue_.end()) arrQueue_.erase(it);
  });
}

void AppPushNetworkUtility::requestAsyncLoad(std::string_view url, std::string_view params, int type,
                                             std::string_view tag, std::string_view cipher,
                                             std::optional<Value> object) {
  NORVA_ASSERT_LOOP_THREAD(env_.loop);
  guarded(env_.log, kRequestFailure, [&] {
    // Always sent past the queue, without touching the queue or isCertNetwork_.
    send(RequestEntry{std::string(url), std::string(params), type, std::string(tag), std::string(cipher),
                      std::move(object)},
         false);
  });
}

std::string AppPushNetworkUtility::objectToJSON(const Value& value) {
  // If value.dump() throws, the result is empty text, which userDataJson treats as no JSON.
  return guarded(env_.log, kObjectToJsonFailure, std::string(), [&] { return value.dump(); });
}

size_t AppPushNetworkUtility::queueCount() const {
  MutexLock lock(queueMu_);
  return arrQueue_.size();
}

std::optional<HttpRequest> AppPushNetworkUtility::buildRequest(const RequestEntry& entry) const {
  HttpRequest request;
  request.url = entry.url;
  // Any type other than POST goes out as a GET, with no body and no extra headers.
  if (entry.type != api::kMethodPost) {
    request.method = kGet;
    return request;
  }
  request.method = kPost;
  request.headers.emplace_back(kAcceptEncodingHeader, kAcceptEncoding);
  // A POST with empty params goes out with no body and no Content-Type header.
  if (entry.params.empty()) return request;
  const auto networkKey = env_.preferences.getString(keys::kNetworkKey);
  const auto appUserId = env_.preferences.getString(keys::kAppUserId);
  // Seals with the entry's cipher mode, the stored network key and the stored app user id; a
  // missing preference is passed as none. If sealing yields none, send starts no request and the
  // connection ends through its timer.
  auto value = secure_.sealRequestBody(entry.params, entry.cipher, view(networkKey), view(appUserId));
  if (!value) return std::nullopt;
  request.headers.emplace_back(kContentTypeHeader, kFormContentType);
  request.body = fillFormat(kRequestBodyFormat, {*value});
  return request;
}

void AppPushNetworkUtility::send(RequestEntry entry, bool queued) {
  auto connection = std::make_shared<AppPushCustomURLConnection>(http_, env_.loop, env_.log, std::move(entry), queued);
  // connections_ holds the owning pointer, and release erases it. If buildRequest gives none or
  // startRequest throws, only the timer remains to end the connection.
  connections_[connection.get()] = connection;
  connection->startTimer(options_.timeout, *this);
  // Turned on for each send; every end path turns it off.
  env_.ui.setNetworkActivity(true);
  guarded(env_.log, kRequestFailure, [&] {
    if (auto request = buildRequest(connection->entry())) connection->startRequest(std::move(*request));
  });
  env_.log.line(fillFormat(kStartLine, {connection->tag()}));
}

void AppPushNetworkUtility::release(AppPushCustomURLConnection& connection) {
  // Drops the answer buffer, so later data is discarded. headInFlight_ is cleared only if it still
  // names this connection's entry. Erasing the map entry may destroy the connection, so callers
  // hold keepAlive first.
  connection.receivedData().reset();
  if (connection.queued()) {
    MutexLock lock(queueMu_);
    if (headInFlight_ == connection.entry().id) headInFlight_.reset();
  }
  connections_.erase(&connection);
}

void AppPushNetworkUtility::finishQueued(const AppPushCustomURLConnection& connection) {
  {
    MutexLock lock(queueMu_);
    // Its own entry, found by identity: normally the head, but a caller may have
    // removed it already with minusQueue.
    auto it = std::find_if(arrQueue_.begin(), arrQueue_.end(),
                           [&](const RequestEntry& e) { return e.id == connection.entry().id; });
    if (it != arrQueue_.end()) arrQueue_.erase(it);
  }
  // release has already cleared headInFlight_, so the next head can start.
  checkQueue();
}

void AppPushNetworkUtility::finishCertification() {
  // Both branches call checkQueue. The first also lifts the re-certification hold, without which
  // checkQueue would refuse to start anything.
  isCertNetwork_ = false;
  if (isReCert_) {
    // The held head goes out again, now under the new key.
    isReCert_ = false;
    checkQueue();
  } else if (queueCount() > 0) {
    checkQueue();
  }
}

void AppPushNetworkUtility::requeue(const AppPushCustomURLConnection& connection) {
  RequestEntry entry = connection.entry();
  MutexLock lock(queueMu_);
  // A fresh id keeps the entry distinct from any entry still queued.
  entry.id = nextEntryId_++;
  arrQueue_.push_back(std::move(entry));
}

void AppPushNetworkUtility::connectionDidReceiveResponse(AppPushCustomURLConnection& connection) {
  guarded(env_.log, kResponseFailure, [&] {
    // A new response (after a redirect) starts the answer over.
    if (connection.receivedData()) connection.receivedData()->clear();
  });
}

void AppPushNetworkUtility::connectionDidReceiveData(AppPushCustomURLConnection& connection, std::string_view chunk) {
  guarded(env_.log, kDataFailure, [&] {
    // Once the answer has been taken or dropped the buffer is none, and chunks are discarded.
    if (connection.receivedData()) connection.receivedData()->append(chunk);
  });
}

void AppPushNetworkUtility::connectionDidFinishLoading(AppPushCustomURLConnection& connection) {
  // release below may drop the last owning pointer, so keepAlive holds the connection until this
  // method returns.
  auto keepAlive = connection.shared_from_this();
  guarded(env_.log, kFinishFailure, [&] {
    // The buffer is taken and marked none, so a second finish returns at once.
    std::optional<std::string> buffer = std::move(connection.receivedData());
    connection.receivedData().reset();
    if (!buffer) return;
    const bool isCert = connection.tag() == api::kDeviceCert;

    std::optional<std::string> result =
        secure_.deCipherParameter(std::string_view(*buffer), view(env_.preferences.getString(keys::kNetworkKey)));
    if (AppPushSecureDataUtil::isSessionOver(result)) {
      if (!isCert) {
        // While isReCert_ is set, checkQueue starts nothing and addNetworkQueue sends new requests
        // past the queue.
        isReCert_ = true;
        env_.log.line(kSessionOverLine);
        connection.stopTimer();
        env_.ui.setNetworkActivity(false);
        release(connection);
        // A queued request stays at the head and goes out again after
        // re-certification; one that went past the queue joins its tail, so it is
        // not lost either.
        if (!connection.queued()) requeue(connection);
        // No notification is posted under this request's tag, only the re-certification one.
        env_.notifications.post(api::kReDeviceCertNotification);
        return;
      }
      // Certifying again cannot cure a certification's session-over answer; it
      // ends as an answer that could not be opened.
      result.reset();
    }

    std::optional<Value> answer;
    if (result) {
      answer = parseJson(*result);
      // What readAnswer() would make of it; the handler gets this parse lent.
      if (answer && (!answer->is_object() || answer->empty())) answer.reset();
    }
    const std::optional<std::string> code = answer ? memberText(*answer, api::kCodeKey) : std::nullopt;
    // Success requires an answer whose code member equals the success code; with no answer or no
    // code the request counts as failed.
    const bool success = code == api::kCodeSuccess;

    std::optional<Value> userInfo;
    if (result) {
      // A successful certification, or any successful answer while re-certification is pending,
      // replaces the stored network key when the answer carries an enc key.
      if ((isReCert_ || isCert) && success) {
        if (auto key = memberText(*answer, api::kEncKeyKey)) {
          env_.preferences.setString(keys::kNetworkKey, *key);
          (void)env_.preferences.synchronize();  // a failed flush is retried by the next one
        }
      }
      // userInfo carries the opened text under the response key; an answer that could not be
      // opened posts no userInfo.
      userInfo = Value::object();
      (*userInfo)[api::kResponseKey] = *result;
    }
    connection.stopTimer();
    if (success) successTime_ = formatNow(env_.clock, kSuccessTimeFormat);
    release(connection);
    // release runs first and clears headInFlight_; then certification or queue progress may start
    // the next request.
    if (isCert) {
      finishCertification();
    } else if (connection.queued()) {
      finishQueued(connection);
    }
    // A request that went past the queue never advances it: the head is not its own.
    env_.log.line(fillFormat(kDoneLine, {connection.tag(), code ? std::string_view(*code) : kNoCode}));
    std::optional<LentAnswer> lent;
    if (result) lent.emplace(*result, std::move(answer));
    // Posted under the request's tag, together with the caller's object.
    env_.notifications.post(connection.tag(), connection.object(), std::move(userInfo));
    env_.ui.setNetworkActivity(false);
  });
}

void AppPushNetworkUtility::connectionDidTimeOut(AppPushCustomURLConnection& connection) {
  env_.log.line(fillFormat(kFailLine, {connection.tag()}));
  endWithoutAnswer(connection);
}

void AppPushNetworkUtility::connectionDidFail(AppPushCustomURLConnection& connection, const HttpError& error) {
  // Stores the last error text, falling back to the code; for example, code -1 with no message
  // gives "network error -1".
  lastNetworkError_ = error.message.empty() ? "network error " + std::to_string(error.code) : error.message;
  env_.log.line(fillFormat(kErrorLine, {connection.tag(), *lastNetworkError_}));
  endWithoutAnswer(connection);
}

void AppPushNetworkUtility::endWithoutAnswer(AppPushCustomURLConnection& connection) {
  auto keepAlive = connection.shared_from_this();
  // Posts the tag's notification with the object and no userInfo, the same shape as a finish whose
  // answer could not be opened.
  env_.notifications.post(connection.tag(), connection.object());
  env_.ui.setNetworkActivity(false);
  release(connection);
  // A failed certification still runs finishCertification, so isCertNetwork_ is cleared. A failed
  // queued request is removed from the queue, not sent again.
  if (connection.tag() == api::kDeviceCert) {
    finishCertification();
  } else if (connection.queued()) {
    finishQueued(connection);
  }
}

}  // namespace norva::pms
