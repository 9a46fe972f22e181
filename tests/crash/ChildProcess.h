// Runs a piece of a test in a forked child — the way to watch a real crash —
// and reports how the child ended. Children never leave core dumps (no core
// size, not dumpable) and are killed when they outlive `limit`.
#pragma once

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace norva::crash::test {

struct ChildEnd {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  bool timedOut = false;

  std::string describe() const {
    if (timedOut) return "timed out";
    return exited ? "exit " + std::to_string(status) : "signal " + std::to_string(signal);
  }
};

inline void noCoreDumps() {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

inline ChildEnd runChild(const std::function<void()>& body, std::chrono::seconds limit = std::chrono::seconds(60)) {
  pid_t pid = ::fork();
  if (pid == 0) {
    noCoreDumps();
    body();
    ::_exit(0);
  }
  ChildEnd end;
  if (pid < 0) return end;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.timedOut = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

}  // namespace norva::crash::test
