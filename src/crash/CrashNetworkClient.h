// CrashNetworkClient: the upload session of the crash and analytics kits. Each
// upload is a task named by a description (the package's path relative to the
// kit's root); a second upload under a name that is still in flight is not
// started. Answers are classified by KitNetworkResponseHandler: a restart waits
// as the answer asks and sends the same request again, a few times at most;
// everything else completes the task. Time-outs are the client's own timers.
//
// Owned by the kit; outlives none of its tasks (destroying it cancels them, and
// no completion runs afterwards). startUpload may be called from any thread;
// completions run on the RunLoop's thread; destroy on the loop thread.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "crash/KitNetworkResponseHandler.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace norva::crash {

class CrashNetworkClient {
 public:
  struct Options {
    // Restarts of one upload before it completes with an error (a server that
    // answers 503 or hangs for ever does not keep a request going for ever).
    int maxRestarts = 6;
    // Answer bodies are read up to this size; the rest is dropped.
    std::size_t maxAnswerBytes = 64 * 1024;
  };
  struct Result {
    std::optional<std::string> error;  // none = success
    AnswerKind kind = AnswerKind::Success;
    std::chrono::seconds retryAfter{0};  // of the last restart-class answer
    int status = 0;
  };
  using Completion = std::function<void(const Result&)>;

  CrashNetworkClient(HttpClient& http, RunLoop& loop, const Clock& clock, Log& log, Options options);
  CrashNetworkClient(HttpClient& http, RunLoop& loop, const Clock& clock, Log& log)
      : CrashNetworkClient(http, loop, clock, log, Options{}) {}
  ~CrashNetworkClient();
  CrashNetworkClient(const CrashNetworkClient&) = delete;
  CrashNetworkClient& operator=(const CrashNetworkClient&) = delete;

  // False when a task with this description is in flight (nothing started).
  // `restartOnce`: the caller schedules retries itself (analytics' back-off):
  // a restart-class answer completes the task at once with its kind and wait.
  bool startUpload(const std::string& description, HttpRequest request, std::chrono::milliseconds timeout,
                   Completion done, bool callerRetries = false);
  bool hasTask(const std::string& description) const;
  std::size_t taskCount() const;
  void cancelAll();

 private:
  struct Task;
  void attempt(const std::shared_ptr<Task>& task);
  void settle(const std::shared_ptr<Task>& task, const AnswerClass& answer, int status);
  void complete(const std::shared_ptr<Task>& task, Result result);

  HttpClient& http_;
  RunLoop& loop_;
  const Clock& clock_;
  Log& log_;
  Options options_;
  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<Task>> tasks_ GUARDED_BY(mu_);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::crash
