// The whole round trip against the dev server on loopback: `norva crash-test`
// crashes a headless app for real, the next launch sends the report, and the
// intake shows it as a readable stack — once, whatever happens to the upload.
#include "TestPaths.h"
#include "crash/ChildProcess.h"
#include "host/headless/HeadlessApp.h"
#include "support/host/DevServerFixture.h"

#include <fcntl.h>
#include <spawn.h>

#include <fstream>
#include <thread>

namespace norva::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RoundTrip : public norva::test::DevServerFixture {
 protected:
  std::vector<std::string> devArgs(const fs::path& appDir) const {
    return {"--data-dir",       appDir.string(), "--dev-port", std::to_string(server_->httpPort()),
            "--dev-https-port", std::to_string(server_->httpsPort()), "--dev-ca", server_->caFile().string()};
  }

  // Starts `norva args...` with its output in a file of the test folder.
  pid_t spawnNorva(std::vector<std::string> args) {
    args.insert(args.begin(), NORVA_BINARY);
    std::string out = (dir_ / ("child-" + std::to_string(children_++) + ".log")).string();
    pid_t pid = ::fork();
    if (pid == 0) {
      test::noCoreDumps();
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  test::ChildEnd wait(pid_t pid, std::chrono::seconds limit) {
    test::ChildEnd end;
    int status = 0;
    auto deadline = Clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        end.timedOut = true;
        return end;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
  }

  void crashApp(const fs::path& appDir, std::vector<std::string> how, int expectedSignal) {
    std::vector<std::string> args = {"crash-test"};
    args.insert(args.end(), how.begin(), how.end());
    auto dev = devArgs(appDir);
    args.insert(args.end(), dev.begin(), dev.end());
    auto end = wait(spawnNorva(args), std::chrono::seconds(60));
    ASSERT_EQ(end.signal, expectedSignal) << end.describe();
  }

  // Runs the app in this process until `done` answers true (or `limit` passes).
  void relaunch(const fs::path& appDir, const std::function<bool()>& done, std::chrono::seconds limit) {
    HeadlessAppOptions o;
    o.host = hostOptions(appDir);
    o.readConsole = false;
    o.controlSocket = false;
    o.quitAfterScript = true;
    o.script = {"await"};
    o.output = [](const std::string&) {};
    HeadlessApp app(std::move(o));
    auto deadline = Clock::now() + limit;
    app.addCommand("await", [&](const std::string&) {
      if (done() || Clock::now() > deadline) return;
      app.enqueue("sleep 100");
      app.enqueue("await");
    });
    EXPECT_EQ(app.run(), 0);
  }

  Value reports() { return server_->intake().list("crash"); }
  size_t prepared(const fs::path& appDir) const {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(appDir / "Caches/com.crashkit.data/cn.norva.mobile/v3/prepared", ec), end;
         !ec && it != end; it.increment(ec))
      ++n;
    return n;
  }
  static bool hasFunction(const Value& report, const std::string& name) {
    for (const auto& f : report["functions"])
      if (f.is_string() && f.get<std::string>().find(name) != std::string::npos) return true;
    return false;
  }

  int children_ = 0;
};

TEST_F(RoundTrip, ARealCrashArrivesOnceAsAReadableStackOnTheNextLaunch) {
  fs::path app = dir_ / "app";
  crashApp(app, {"--signal", "SIGSEGV"}, SIGSEGV);
  // The analytics batch travels on its own queue; it may arrive after the report.
  relaunch(app, [&] {
    return reports().size() == 1 && prepared(app) == 0 && !server_->intake().list("analytics").empty();
  }, std::chrono::seconds(60));
  Value list = reports();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["signal"], "SIGSEGV");
  // Usually one upload; two when the urgent upload's 2 s time-out ran out under load before the
  // answer came and the restart was kept as a duplicate.
  int uploads = list[0]["uploads"].get<int>();
  EXPECT_TRUE(uploads == 1 || uploads == 2) << uploads;
  EXPECT_TRUE(hasFunction(list[0], "crashTestNullWrite")) << list[0]["text"].get<std::string>();
  std::string text = server_->intake().text("crash");
  EXPECT_NE(text.find("signal SIGSEGV (11)"), std::string::npos) << text;
  EXPECT_NE(text.find("crashTestNullWrite"), std::string::npos) << text;
  EXPECT_NE(text.find("CrashTest.cpp:"), std::string::npos) << text;
  EXPECT_FALSE(server_->intake().list("analytics").empty());
  // Another launch sends nothing more.
  relaunch(app, [] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0]["uploads"], uploads);
}

TEST_F(RoundTrip, AnEscapedExceptionArrivesWithItsTypeAndThrowingFunction) {
  fs::path app = dir_ / "app";
  crashApp(app, {"--terminate"}, SIGABRT);
  relaunch(app, [&] { return reports().size() == 1 && prepared(app) == 0; }, std::chrono::seconds(60));
  ASSERT_EQ(reports().size(), 1u);
  std::string text = server_->intake().text("crash");
  EXPECT_NE(text.find("uncaught exception std::runtime_error: norva crash-test: an exception nothing catches"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("crashTestThrowUncaught"), std::string::npos) << text;
}

TEST_F(RoundTrip, AFailedUploadStaysPreparedAndGoesOutAtTheNextLaunch) {
  fs::path app = dir_ / "app";
  crashApp(app, {"--signal", "SIGABRT"}, SIGABRT);
  devserver::IntakeFault html;
  html.kind = devserver::IntakeFault::Kind::Html;
  html.service = "crash";
  // Every attempt of this launch meets the fault: on a slow machine the urgent upload's 2 s time-out can
  // end the first attempt before its answer arrives, and the restart must not get through either.
  html.count = 1000;
  server_->intake().addFault(html);
  auto faultMet = [&] {
    Value left = server_->intake().faults();
    return left.size() == 1 && left[0]["count"].get<int>() < 1000;
  };
  relaunch(app, [&] { return faultMet() && prepared(app) == 1; }, std::chrono::seconds(60));
  EXPECT_TRUE(faultMet());
  server_->intake().clearFaults();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(prepared(app), 1u);
  relaunch(app, [&] { return reports().size() == 1 && prepared(app) == 0; }, std::chrono::seconds(60));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0]["signal"], "SIGABRT");
  EXPECT_EQ(prepared(app), 0u);
}

TEST_F(RoundTrip, ARunKilledMidUploadNeitherLosesNorDuplicatesTheReport) {
  fs::path app = dir_ / "app";
  crashApp(app, {"--signal", "SIGBUS", "--thread"}, SIGBUS);
  // The service keeps the upload but holds its answer back; the app is killed meanwhile.
  devserver::IntakeFault hang;
  hang.kind = devserver::IntakeFault::Kind::Hang;
  hang.service = "crash";
  hang.delay = std::chrono::seconds(60);
  server_->intake().addFault(hang);
  std::ofstream(dir_ / "script") << "sleep 60000\n";
  std::vector<std::string> args = {"app", "--headless", "--no-console", "--script", (dir_ / "script").string()};
  auto dev = devArgs(app);
  args.insert(args.end(), dev.begin(), dev.end());
  pid_t pid = spawnNorva(args);
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (reports().empty() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, SIGKILL);
  auto end = wait(pid, std::chrono::seconds(10));
  EXPECT_EQ(end.signal, SIGKILL);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(prepared(app), 1u);  // the answer never came: the package waits

  relaunch(app, [&] { return prepared(app) == 0; }, std::chrono::seconds(60));
  Value list = reports();
  ASSERT_EQ(list.size(), 1u);       // kept once...
  EXPECT_EQ(list[0]["uploads"], 2);  // ...though it came twice
  EXPECT_EQ(list[0]["signal"], "SIGBUS");
  EXPECT_EQ(prepared(app), 0u);
}

}  // namespace
}  // namespace norva::crash
