// The crash kit's costs, each against a baseline run in the same program:
//  - signal → record written → process gone: a child that crashes with the
//    capture installed, against one that crashes without it;
//  - launch time the kit adds on the headless host (its synchronous part of the
//    launch), with nothing pending and with one report pending, against the
//    host's own start-up;
//  - analytics events written per second through the event queue, against
//    plain open/write/close of the same lines; and what one event costs the
//    main loop.
// A summary with the ratios follows the runs.
//
//   bench_crash [--benchmark_filter=...]
#include "crash/CrashCapture.h"
#include "crash/CrashKit.h"
#include "crash/CrashRecordFile.h"
#include "crash/CrashRecordNames.h"
#include "crash/CrashTest.h"
#include "crash/UsageController.h"
#include "host/headless/HeadlessHost.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace norva;

fs::path scratch(const std::string& tag) {
  static int n = 0;
  fs::path p = fs::temp_directory_path() / ("norva-bench-crash-" + std::to_string(::getpid()) + "-" + tag + "-" +
                                            std::to_string(n++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Times fork, crash and reap of one child per iteration. With withKit the child installs the
// capture before crashing, so the gap between the two runs is what the handler adds before the
// process dies. Every iteration writes into the same directory, so the check after the loop only
// shows that at least one child left a record.
void crashChild(benchmark::State& state, bool withKit) {
  fs::path dir = scratch("signal");
  std::string d = dir.string();
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Core files are turned off and the process is marked non-dumpable, so neither run pays for
      // a core dump and only the signal path is timed.
      struct rlimit none = {0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
      if (withKit) {
        crash::setCrashLogFd(-1);
        crash::CaptureOptions o;
        o.reportDirectory = d.c_str();
        // Exit codes 3 (install failed) and 4 (the crash call returned) are normal exits, so
        // WIFSIGNALED is false below and the run is skipped with an error.
        if (!crash::CrashCapture::install(o)) ::_exit(3);
      }
      crash::CrashTest::crashWithSignal(SIGSEGV);
      ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) state.SkipWithError("the child did not crash");
  }
  // Only the run with the kit expects a record file under the report directory.
  if (withKit && !fs::exists(dir / crash::records::kSignalFile)) state.SkipWithError("no record written");
  fs::remove_all(dir);
}

void BM_CrashWithoutKit(benchmark::State& state) { crashChild(state, false); }
void BM_CrashWithKit(benchmark::State& state) { crashChild(state, true); }
// Real time, because the work happens in the child and the parent's CPU time would not include it;
// two seconds at least, since each iteration is a whole fork.
BENCHMARK(BM_CrashWithoutKit)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_CrashWithKit)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Host options that send the log stream to /dev/null and drop printer output, so logging stays out
// of every timing. The sink is opened once and shared by every host the program builds.
HeadlessOptions hostOptions(const fs::path& dir) {
  HeadlessOptions o;
  o.dataDir = dir;
  o.logStream = nullptr;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  o.logStream = sink;
  o.printer = [](const std::string&) {};
  return o;
}

// The environment lookup answers only these two names, and any other name reads as unset.
// Submission is off, and analytics collection is on with an empty url.
crash::CrashKit::Options quietKit() {
  crash::CrashKit::Options o;
  // Nothing is sent during the figure: no service address.
  o.environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "CrashKitSubmitReports") return std::string("NO");
    if (name == "CrashKitSettings") return std::string(R"({"features":{"collect_analytics":true},"analytics":{"url":""}})");
    return std::nullopt;
  };
  return o;
}

// The host's own start-up: the baseline the kit's share is measured against.
void BM_HeadlessHostStart(benchmark::State& state) {
  // Timing is paused around creating and removing the scratch directory, so only building the host
  // and destroying it at the closing brace are timed.
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = scratch("host");
    state.ResumeTiming();
    { HeadlessHost host(hostOptions(dir)); }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HeadlessHostStart)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arg 0: nothing pending. Arg 1: one crash report of an earlier run pending.
void BM_KitStart(benchmark::State& state) {
  // Host, install file, optional record and kit are all set up while paused; only kit->start() is
  // timed, the synchronous part of the launch.
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = scratch("kit");
    auto host = std::make_unique<HeadlessHost>(hostOptions(dir));
    // Not the first launch: the installation is known.
    std::ofstream(dir / "Data" / "crashkit.json") << "{\"installIdentifier\":\"0123456789abcdef0123456789abcdef\"}\n";
    if (state.range(0) == 1) {
      // The last path component is the same string written into crashkit.json above.
      fs::path report = dir / "Caches/com.crashkit.data/cn.norva.mobile/v3/active/0123456789abcdef0123456789abcdef";
      fs::create_directories(report);
      // Two JSON lines: a signal object, then a crashed thread with a single frame.
      std::ofstream(report / crash::records::kSignalFile)
          << "{\"signal\":{\"number\":11,\"code\":1,\"address\":0,\"name\":\"SIGSEGV\",\"code_name\":null,\"errno\":0,"
             "\"time\":1}}\n{\"thread\":{\"crashed\":true,\"tid\":1,\"name\":\"x\",\"frames\":[{\"pc\":1,\"image\":0}]}}\n";
    }
    auto kit = std::make_unique<crash::CrashKit>(host->env(), quietKit());
    state.ResumeTiming();
    benchmark::DoNotOptimize(kit->start());
    state.PauseTiming();
    // The kit was built from host->env(), so it is destroyed before the host.
    kit.reset();
    host.reset();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KitStart)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both analytics benchmarks log this many events per iteration, so their times compare directly.
constexpr int kEvents = 2000;

fs::path currentLog(const fs::path& events) {
  std::error_code ec;
  // Errors go to ec instead of throwing, because the queue may not have created the directory yet.
  // Returns the first .log file found, or an empty path.
  for (fs::directory_iterator it(events, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".log") return it->path();
  return {};
}

size_t lineCount(const fs::path& file) {
  std::ifstream in(file);
  // Counts newline characters; a file that cannot be opened counts as 0.
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Events through the kit's queue, timed until the last is on disk.
void BM_AnalyticsEvents(benchmark::State& state) {
  fs::path dir = scratch("usage");
  HeadlessHost host(hostOptions(dir));
  auto options = quietKit();
  // Replaces quietKit's lookup. The very large per-file size keeps every event in one .log file,
  // which matters because currentLog reads only the first one it finds.
  options.environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "CrashKitSettings")
      return std::string(R"({"analytics":{"url":"","max_byte_size_per_file":1000000000}})");
    return std::nullopt;
  };
  crash::CrashKit kit(host.env(), options);
  // The kit starts once, outside the loop, so events from all iterations pile up in the same log.
  kit.start();
  fs::path events = kit.analyticsRoot() / "events";
  double mainThreadSeconds = 0;
  size_t expected = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) kit.logCustomEvent("bench_event", Value{{"index", i}, {"screen", "home"}});
    // Only the enqueuing calls are added here, which is the main loop's share; the wait below is
    // left out.
    mainThreadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // A running total across iterations: after the second iteration it is 4000, and the wait lasts
    // until the log has 4002 lines.
    expected += kEvents;
    // Wait for the queue: the log holds every event (and its metadata line).
    for (;;) {
      fs::path log = currentLog(events);
      if (!log.empty() && lineCount(log) >= expected + 2) break;
      // The polling sleeps count in the iteration's real time, so the rate covers everything up to
      // the events reaching disk.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
  // Divided by every event logged in all iterations, not by one iteration's kEvents.
  state.counters["main_loop_us_per_event"] = mainThreadSeconds * 1e6 / static_cast<double>(expected);
  fs::remove_all(dir);
}
BENCHMARK(BM_AnalyticsEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same lines with open/write/close each, on the calling thread.
void BM_AnalyticsBaselineWrites(benchmark::State& state) {
  fs::path dir = scratch("plain");
  fs::path file = dir / "plain.log";
  for (auto _ : state) {
    for (int i = 0; i < kEvents; ++i) {
      crash::UsageEvent e{"bench_event", Value{{"index", i}, {"screen", "home"}}, crash::UsageEvent::Kind::Custom,
                          std::chrono::system_clock::now()};
      // Each line is formatted by the same lineFor, then written with a fresh open, write and
      // close. The file grows across iterations.
      std::string line = crash::UsageController::lineFor(e);
      int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
      ::close(fd);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
  fs::remove_all(dir);
}
BENCHMARK(BM_AnalyticsBaselineWrites)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  // The console output is printed as usual, then each successful run's adjusted real time is kept
  // in that run's time unit. Errored runs are left out, so summary() drops the lines whose figures
  // are missing.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      real_[run.benchmark_name()] = run.GetAdjustedRealTime();
      if (auto it = run.counters.find("main_loop_us_per_event"); it != run.counters.end())
        mainLoopPerEvent_ = it->second.value;
    }
  }
  void summary() const {
    // Matches by prefix through rfind(name, 0), because the reported names carry suffixes such as
    // the min-time and real-time options. The sorted map returns the first match; 0.0 means no
    // run.
    auto get = [&](const char* name) {
      for (const auto& [k, v] : real_)
        if (k.rfind(name, 0) == 0) return v;
      return 0.0;
    };
    std::printf("\n");
    double without = get("BM_CrashWithoutKit"), with = get("BM_CrashWithKit");
    if (without > 0 && with > 0)
      std::printf("signal -> record -> process gone: %.2fx the crash without the kit (+%.0f us)\n", with / without,
                  with - without);
    double host = get("BM_HeadlessHostStart"), idle = get("BM_KitStart/0"), pending = get("BM_KitStart/1");
    // The kit runs are in microseconds, so dividing by 1000 gives milliseconds.
    if (host > 0)
      std::printf("launch added by the kit: %.2f ms with nothing pending (%.2fx the host's start-up), %.2f ms with "
                  "one report pending (%.2fx); target < 5 ms\n",
                  idle / 1000, idle / host, pending / 1000, pending / host);
    double ours = get("BM_AnalyticsEvents"), plain = get("BM_AnalyticsBaselineWrites");
    if (ours > 0 && plain > 0)
      std::printf("analytics: %.0f events/s written through the queue, %.2fx plain open/write/close; %.2f us of the "
                  "main loop per event\n",
                  kEvents / (ours / 1000), plain / ours, mainLoopPerEvent_);
  }

 private:
  std::map<std::string, double> real_;
  double mainLoopPerEvent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // The reporter collects figures during the runs; summary() is printed only after all of them
  // have finished.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
