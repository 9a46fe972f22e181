// Running the `norva` program as a user would, for the CLI tests: one
// invocation to its end (argument vector, standard input from a file, outputs
// captured), or a long-running one whose output is read as it comes and which
// gets signals. Arguments go straight to exec, so none passes through a shell.
#pragma once

#include "TestPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace norva::test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int status = -1;  // exit status; -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if any
  std::string out, err;
};

inline Outcome outcomeOf(int raw) {
  Outcome r;
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  return r;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In the child: the environment additions, then exec of norva with `args`.
[[noreturn]] inline void execNorva(const std::vector<std::string>& args, const Env& env) {
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  std::string binary = NORVA_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

// Runs norva to its end with `input` on stdin; files for the streams live in `scratch`.
inline Outcome runNorva(const std::filesystem::path& scratch, const std::vector<std::string>& args,
                        const std::string& input = "", const Env& env = {}) {
  const auto in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  std::ofstream(in, std::ios::binary) << input;
  pid_t pid = ::fork();
  if (pid == 0) {
    int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
        e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    execNorva(args, env);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  Outcome r = outcomeOf(raw);
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

// A norva process that keeps running: its stdin is a pipe the test holds open
// (so the console never sees the end of its input), its stdout is read line by
// line. Killed if the test leaves it running.
class NorvaProcess {
 public:
  NorvaProcess(const std::vector<std::string>& args, const std::filesystem::path& errFile, const Env& env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(e, 2);
      ::close(in[1]);
      ::close(out[0]);
      execNorva(args, env);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~NorvaProcess() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  // Reads output until a line contains `text`; false when the process ends (or
  // `limit` passes, a guard against a hang, not a measure) before it.
  bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        output_ += line + "\n";
        if (line.find(text) != std::string::npos) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  void write(const std::string& text) { (void)!::write(stdin_, text.data(), text.size()); }
  void signal(int sig) { ::kill(pid_, sig); }

  // Waits for the end; the rest of stdout is kept in output().
  Outcome wait() {
    char chunk[4096];
    for (ssize_t n; (n = ::read(stdout_, chunk, sizeof chunk)) > 0;) pending_.append(chunk, static_cast<size_t>(n));
    output_ += pending_;
    pending_.clear();
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    done_ = true;
    Outcome r = outcomeOf(raw);
    r.out = output_;
    return r;
  }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  bool done_ = false;
  std::string pending_, output_;
};

}  // namespace norva::test
