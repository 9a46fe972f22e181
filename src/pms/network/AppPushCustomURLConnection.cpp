/*
 * Runs one push request through the HttpClient and turns its events into calls on a Delegate,
 * while a one-shot run-loop timer runs alongside it. startTimer must be called before
 * startRequest, because it sets the delegate that every callback uses. The callbacks and the timer
 * reach the connection only through a weak pointer, so a released connection hears nothing more.
 * The cancelled_ flag silences events that still arrive. A failure or a time-out reports to the
 * delegate once and then cancels the connection.
 */
#include "pms/network/AppPushCustomURLConnection.h"

#include "base/Guard.h"

namespace norva::pms {
namespace {
constexpr char kInitFailure[] = "PMS Exception at AppPushCustomURLConnection initWithRequest : %@";
constexpr char kCancelFailure[] = "PMS Exception at AppPushCustomURLConnection customCancel : %@";
}  // namespace

AppPushCustomURLConnection::AppPushCustomURLConnection(HttpClient& http, RunLoop& loop, Log& log,
                                                       RequestEntry entry, bool queued)
    : http_(http), loop_(loop), log_(log), entry_(std::move(entry)), queued_(queued) {}

AppPushCustomURLConnection::~AppPushCustomURLConnection() {
  if (timer_) loop_.cancel(*timer_);
  if (task_) task_->cancel();
}

void AppPushCustomURLConnection::startTimer(RunLoop::Duration timeout, Delegate& delegate) {
  delegate_ = &delegate;
  // The timer holds the connection weakly, so a pending timer neither keeps a released connection
  // alive nor fires into a destroyed one.
  timer_ = loop_.postDelayed(timeout, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->fireTimer();
  });
}

void AppPushCustomURLConnection::startRequest(HttpRequest request) {
  NORVA_ASSERT_LOOP_THREAD(loop_);
  // If building the callbacks or http_.start throws, guarded logs it and task_ stays empty; the
  // timer that is already running then ends the connection through connectionDidTimeOut.
  guarded(log_, kInitFailure, [&] {
    HttpCallbacks callbacks;
    // Callbacks hold the connection weakly: a finished or cancelled connection is
    // released by its owner and its late events fall on the floor.
    auto weak = weak_from_this();
    // Each callback checks cancelled_, so a task that still reports after customCancel reaches no
    // delegate.
    callbacks.onResponse = [weak](const HttpResponseHead&) {
      auto self = weak.lock();
      if (self && !self->cancelled_) self->delegate_->connectionDidReceiveResponse(*self);
    };
    callbacks.onData = [weak](std::string_view chunk) {
      auto self = weak.lock();
      if (self && !self->cancelled_) self->delegate_->connectionDidReceiveData(*self, chunk);
    };
    callbacks.onFinish = [weak] {
      auto self = weak.lock();
      if (self && !self->cancelled_) self->delegate_->connectionDidFinishLoading(*self);
    };
    // A request that fails on the network ends at once, with the reason: waiting
    // for the time-out would only hide a refused connection for 30 seconds.
    callbacks.onFailure = [weak](const HttpError& error) {
      auto self = weak.lock();
      if (self && !self->cancelled_) self->fail(error);
    };
    task_ = http_.start(std::move(request), std::move(callbacks));
  });
}

void AppPushCustomURLConnection::stopTimer() {
  if (timer_) loop_.cancel(*timer_);
  timer_.reset();
}

void AppPushCustomURLConnection::customCancel() {
  guarded(log_, kCancelFailure, [&] {
    // cancelled_ is set first, so that any callback the HttpClient delivers during or after
    // task_->cancel() is dropped.
    cancelled_ = true;
    stopTimer();
    if (task_) task_->cancel();
    task_.reset();
  });
}

void AppPushCustomURLConnection::fail(const HttpError& error) {
  // keepAlive holds the connection through the delegate call, which may drop the owner's last
  // reference. The timer is stopped before the delegate hears of the failure, so a time-out cannot
  // also be reported.
  auto keepAlive = shared_from_this();
  stopTimer();
  guarded(log_, kCancelFailure, [&] { delegate_->connectionDidFail(*this, error); });
  customCancel();
}

void AppPushCustomURLConnection::fireTimer() {
  // The timer has already fired, so its id is cleared before customCancel calls stopTimer. A
  // connection cancelled after the timer was posted returns here without any delegate call.
  timer_.reset();
  if (cancelled_) return;
  auto keepAlive = shared_from_this();
  guarded(log_, kCancelFailure, [&] { delegate_->connectionDidTimeOut(*this); });
  customCancel();
}

}  // namespace norva::pms
