/*
 * Runs each upload as a Task stored under its description in tasks_, which mu_ guards. startUpload
 * registers the task and posts its first attempt to the RunLoop. attempt starts the HTTP request
 * and arms a timeout, and settle turns the classified answer into either a delayed new attempt or
 * a call to complete, which removes the task and runs the caller's completion. Every callback
 * checks the shared alive_ flag, the task's finished flag and an attempt number, so answers of an
 * earlier attempt, a cancelled task or a destroyed client are dropped.
 */
#include "crash/CrashNetworkClient.h"

namespace norva::crash {

// State of one upload across all its attempts: attemptNo grows with each attempt so callbacks of
// an earlier one recognise themselves as stale, and finished stops every later callback and timer
// from acting.
struct CrashNetworkClient::Task {
  std::string description;
  HttpRequest request;
  std::chrono::milliseconds timeout{0};
  Completion done;
  bool callerRetries = false;
  int restarts = 0;
  std::shared_ptr<HttpTask> http;
  std::optional<RunLoop::TimerId> timer;
  HttpResponseHead head;
  std::size_t answerBytes = 0;
  bool finished = false;
  std::uint64_t attemptNo = 0;
};

CrashNetworkClient::CrashNetworkClient(HttpClient& http, RunLoop& loop, const Clock& clock, Log& log, Options options)
    : http_(http), loop_(loop), clock_(clock), log_(log), options_(options) {}

// alive_ is cleared first, so closures and HTTP callbacks still queued on the loop return without
// touching this object.
CrashNetworkClient::~CrashNetworkClient() {
  *alive_ = false;
  cancelAll();
}

void CrashNetworkClient::cancelAll() {
  // The map is swapped out under the lock and its tasks handled after release, so no lock is held
  // while timers and requests are cancelled; no completion runs for these tasks.
  std::map<std::string, std::shared_ptr<Task>> tasks;
  {
    MutexLock lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& [name, task] : tasks) {
    // Marking finished makes a queued first attempt or pending restart return even if the loop
    // still runs it.
    task->finished = true;
    if (task->timer) loop_.cancel(*task->timer);
    if (task->http) task->http->cancel();
  }
}

bool CrashNetworkClient::hasTask(const std::string& description) const {
  MutexLock lock(mu_);
  return tasks_.count(description) > 0;
}

std::size_t CrashNetworkClient::taskCount() const {
  MutexLock lock(mu_);
  return tasks_.size();
}

bool CrashNetworkClient::startUpload(const std::string& description, HttpRequest request,
                                     std::chrono::milliseconds timeout, Completion done, bool callerRetries) {
  auto task = std::make_shared<Task>();
  task->description = description;
  task->request = std::move(request);
  // Reports go only where they were addressed: a redirect is an answer, not a detour.
  task->request.followRedirects = false;
  task->request.useCookies = false;
  task->timeout = timeout;
  task->done = std::move(done);
  task->callerRetries = callerRetries;
  {
    MutexLock lock(mu_);
    // A duplicate description returns before the new task is stored, so the in-flight task is
    // untouched and the new completion is never called.
    if (tasks_.count(description)) return false;
    tasks_[description] = task;
  }
  auto alive = alive_;
  loop_.post([this, alive, task] {
    if (*alive && !task->finished) attempt(task);
  });
  return true;
}

void CrashNetworkClient::attempt(const std::shared_ptr<Task>& task) {
  auto alive = alive_;
  // Example: a restart makes attemptNo 2, so a late onFinish captured with 1 compares 1 against 2
  // and does nothing.
  std::uint64_t attemptNo = ++task->attemptNo;
  task->head = HttpResponseHead{};
  task->answerBytes = 0;
  std::weak_ptr<Task> weak = task;
  HttpCallbacks cb;
  cb.onResponse = [weak, attemptNo](const HttpResponseHead& head) {
    if (auto t = weak.lock(); t && t->attemptNo == attemptNo) t->head = head;
  };
  cb.onData = [weak, attemptNo, max = options_.maxAnswerBytes](std::string_view chunk) {
    // Only the byte count is kept, capped at maxAnswerBytes (65536 by default); the body itself is
    // discarded.
    if (auto t = weak.lock(); t && t->attemptNo == attemptNo) t->answerBytes = std::min(max, t->answerBytes + chunk.size());
  };
  cb.onFinish = [this, alive, weak, attemptNo] {
    auto t = weak.lock();
    if (!*alive || !t || t->finished || t->attemptNo != attemptNo) return;
    settle(t, KitNetworkResponseHandler::classify(t->head.status, t->head.headers, clock_.now()), t->head.status);
  };
  cb.onFailure = [this, alive, weak, attemptNo](const HttpError& error) {
    auto t = weak.lock();
    if (!*alive || !t || t->finished || t->attemptNo != attemptNo) return;
    settle(t, KitNetworkResponseHandler::networkError(error), 0);
  };
  // The timeout starts with the attempt; if it fires first it cancels the HTTP task and settles as
  // timed out, and settle cancels it when an answer comes first.
  task->timer = loop_.postDelayed(task->timeout, [this, alive, weak, attemptNo] {
    auto t = weak.lock();
    if (!*alive || !t || t->finished || t->attemptNo != attemptNo) return;
    t->timer.reset();
    if (t->http) t->http->cancel();
    settle(t, KitNetworkResponseHandler::timedOut(), 0);
  });
  task->http = http_.start(task->request, std::move(cb));
}

void CrashNetworkClient::settle(const std::shared_ptr<Task>& task, const AnswerClass& answer, int status) {
  if (task->timer) {
    loop_.cancel(*task->timer);
    task->timer.reset();
  }
  task->http.reset();
  Result result;
  result.kind = answer.kind;
  result.status = status;
  result.retryAfter = answer.retryAfter;
  if (answer.kind == AnswerKind::Success) {
    complete(task, result);
    return;
  }
  result.error = answer.description;
  // With callerRetries a restart-class answer completes at once, carrying its kind and retryAfter
  // so the caller can wait itself.
  if (answer.kind == AnswerKind::Restart && !task->callerRetries) {
    // Example: with maxRestarts 6, answers one to six each schedule another attempt; the seventh
    // restart-class answer completes with ", given up after 6 restarts" appended.
    if (task->restarts < options_.maxRestarts) {
      ++task->restarts;
      log_.f("[CrashKit:Crash:Client] {}: restarting {} in {} s", answer.description, task->description,
             answer.retryAfter.count());
      auto alive = alive_;
      task->timer = loop_.postDelayed(answer.retryAfter, [this, alive, task] {
        if (!*alive || task->finished) return;
        task->timer.reset();
        attempt(task);
      });
      return;
    }
    result.error = answer.description + ", given up after " + std::to_string(task->restarts) + " restarts";
  }
  complete(task, result);
}

void CrashNetworkClient::complete(const std::shared_ptr<Task>& task, Result result) {
  task->finished = true;
  {
    MutexLock lock(mu_);
    auto it = tasks_.find(task->description);
    // Erases only when the entry is this very task, so a newer task under the same description,
    // started after cancelAll, stays registered.
    if (it != tasks_.end() && it->second == task) tasks_.erase(it);
  }
  // The completion runs outside the lock, so it may call startUpload or hasTask on this client.
  if (task->done) task->done(result);
}

}  // namespace norva::crash
