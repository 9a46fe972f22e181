// A GUI app of the test's own: `norva app` (the GTK host) as a child process on
// the display the test runs under, reaching a dev server on ephemeral loopback
// ports, driven through its control socket and followed through its event lines.
// Without a display ($DISPLAY / $WAYLAND_DISPLAY) every case skips.
#pragma once

#include "devserver/DevServer.h"
#include "host/headless/CommandConsole.h"
#include "support/RecordingLog.h"
#include "support/TestEnv.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norva::test {

inline bool haveDisplay() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// One running `norva app` process and its narration.
class GuiApp {
 public:
  GuiApp(const std::filesystem::path& dataDir, const devserver::DevServer& server, std::vector<std::string> extra = {})
      : dataDir_(dataDir) {
    socket_ = CommandConsole::socketPath(Paths::resolve(dataDir));
    std::vector<std::string> args{NORVA_BINARY,
                                  "app",
                                  "--data-dir",
                                  dataDir.string(),
                                  "--dev-port",
                                  std::to_string(server.httpPort()),
                                  "--dev-https-port",
                                  std::to_string(server.httpsPort()),
                                  "--dev-ca",
                                  server.caFile().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe(out) != 0) return;
    std::filesystem::create_directories(dataDir);
    std::string errFile = (dataDir / "stderr.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      FILE* err = std::fopen(errFile.c_str(), "a");
      if (err) ::dup2(fileno(err), 2);
      // Tests never open a browser or a phone dialler.
      ::setenv("NORVA_OPEN_EXTERNALLY", "0", 1);
      // WebKit's sandbox needs user namespaces that a root CI container lacks;
      // it is switched off here, in the test runner, never in the product.
      if (::geteuid() == 0 || std::getenv("CI")) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] {
      std::string buffer;
      char chunk[4096];
      for (;;) {
        // WebKit's helper processes inherit the app's output and can outlive
        // it by seconds: once the app has ended, its output is not waited for.
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready == 0) {
          if (stopReading_) break;
          continue;
        }
        ssize_t n = ready > 0 ? ::read(fd_, chunk, sizeof chunk) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
          std::lock_guard lock(mu_);
          lines_.push_back(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
          cv_.notify_all();
        }
      }
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    });
  }

  ~GuiApp() {
    if (pid_ > 0 && !exited_) {
      send("quit");
      if (!waitExit(std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(5));
      }
    }
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  pid_t pid() const { return pid_; }

  // Sends a command line and waits for its outcome; the app may still be
  // starting (no socket yet). False when it failed or no app answered.
  bool send(const std::string& line) { return sendFor(line).ok(); }

  CommandConsole::SendOutcome sendFor(const std::string& line) {
    CommandConsole::SendOutcome outcome;
    for (int i = 0; i < 400; ++i) {
      outcome = CommandConsole::send(socket_, line);
      if (outcome.status != CommandConsole::SendOutcome::Status::NoApp) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    last_ = outcome.answers.empty() ? "(no answer)" : outcome.answers.back();
    return outcome;
  }
  // The answer to the last line sent.
  const std::string& lastAnswer() const { return last_; }

  // The first line after the cursor that contains `text`; the cursor moves past
  // it. None when the app printed no such line in time (or ended).
  std::optional<std::string> waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (; cursor_ < lines_.size(); ++cursor_) {
        if (lines_[cursor_].find(text) != std::string::npos) return lines_[cursor_++];
      }
      if (closed_) return std::nullopt;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }

  // Sends a command and waits for its answer line.
  std::optional<std::string> ask(const std::string& command, const std::string& answer) {
    if (!send(command)) return std::nullopt;
    return waitFor(answer);
  }

  bool printed(const std::string& text) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string transcript() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

  // Waits for the process to end; its exit status, when it did.
  bool waitExit(std::chrono::milliseconds limit, int* status = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        if (status) *status = st;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The app's web processes (children named after WebKit's web process) that
  // have run for at least `minAge`: killing one still starting up would test
  // WebKit's launcher, which ends the whole app when a child dies that early.
  std::vector<pid_t> webProcesses(std::chrono::milliseconds minAge = std::chrono::milliseconds(2000)) const;

 private:
  std::filesystem::path dataDir_;
  std::string socket_;
  std::string last_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::atomic<bool> stopReading_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  size_t cursor_ = 0;
  bool closed_ = false;
};

class GuiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "no display: the GUI tests run under xvfb-run";
    dir_ = makeTempDir("norva-gui");
    devserver::DevServerOptions o;
    o.dataDir = dir_ / "server";
    o.httpPort = 0;
    o.httpsPort = 0;
    server_ = std::make_unique<devserver::DevServer>(o, serverLog_);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
  }

  void TearDown() override {
    if (server_) server_->stop();
    // A failure comes with what the dev server saw.
    if (HasFailure())
      for (const auto& line : serverLog_.lines()) std::cerr << "server: " << line << "\n";
    std::error_code ec;
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_, ec);
  }

  // Starts the app on `name`'s data folder and waits for its start page.
  std::unique_ptr<GuiApp> launch(const std::string& name, std::vector<std::string> extra = {}) {
    auto app = std::make_unique<GuiApp>(dir_ / name, *server_, std::move(extra));
    return app;
  }

  // Dev server request lines (one per request it answered).
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& l : serverLog_.lines())
      if (l.rfind("devserver ", 0) == 0) out.push_back(l);
    return out;
  }

  std::filesystem::path dir_;
  RecordingLog serverLog_;
  std::unique_ptr<devserver::DevServer> server_;
};

}  // namespace norva::test
