// Real crashes in forked children: every fatal signal, raised by the program,
// by the processor, or on a second thread, with no handler before the kit's, a
// handler the kit must chain to, or an ignoring one. The record must be whole
// and readable, and the process must end as it would have without the kit.
#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "base/Value.h"
#include "crash/CrashCapture.h"
#include "crash/CrashRecordFile.h"
#include "crash/CrashRecordNames.h"
#include "crash/CrashTest.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <link.h>

#include <barrier>
#include <fstream>
#include <thread>

namespace norva::crash {
namespace {

using test::runChild;

// Exit status of the handler the kit chains to; a child that ends with it shows that chaining
// happened.
constexpr int kChainedStatus = 42;

enum class Source { Raised, Fault, SecondThread };
enum class Previous { None, Chained, Ignoring };

// Names for the trace labels of the signal matrix.
const char* name(Source s) { return s == Source::Raised ? "raised" : s == Source::Fault ? "fault" : "thread"; }
const char* name(Previous p) { return p == Previous::None ? "none" : p == Previous::Chained ? "chained" : "ignoring"; }

// A line that is not a JSON object is recorded as a failure and kept as an empty object, so
// positions still match the lines of the file.
std::vector<Value> readLines(const std::filesystem::path& file) {
  std::vector<Value> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto v = parseJson(line);
    if (!v || !v->is_object()) {
      ADD_FAILURE() << "not a record line: " << line;
      out.push_back(Value::object());
    } else {
      out.push_back(*v);
    }
  }
  return out;
}

// _exit, not exit, because it runs inside a signal handler.
void chainedHandler(int) { ::_exit(kChainedStatus); }

// Called before install(), so the kit finds this disposition as the one it replaces.
void installPrevious(int sig, Previous p) {
  struct sigaction a {};
  sigemptyset(&a.sa_mask);
  a.sa_handler = p == Previous::None ? SIG_DFL : p == Previous::Ignoring ? SIG_IGN : &chainedHandler;
  ::sigaction(sig, &a, nullptr);
}

// Sends the signal with raise, has the processor produce it, or does either of these on another
// thread.
void trigger(int sig, Source s) {
  switch (s) {
    case Source::Raised: CrashTest::raiseSignal(sig); break;
    case Source::Fault: CrashTest::crashWithSignal(sig); break;
    case Source::SecondThread: CrashTest::crashWithSignalOnThread(sig); break;
  }
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = norva::test::makeTempDir("norva-capture"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path signalFile() const { return dir_ / records::kSignalFile; }
  std::filesystem::path exceptionFile() const { return dir_ / records::kExceptionFile; }
  void install() const {
    CaptureOptions o;
    std::string d = dir_.string();
    o.reportDirectory = d.c_str();
    // A failed install ends the child with 99, a status that none of the checks accept.
    if (!CrashCapture::install(o)) ::_exit(99);
  }
  std::filesystem::path dir_;
};

// Each signal runs 3 sources × 3 previous dispositions, nine forked children, each starting from a
// removed record file.
TEST_F(Capture, EverySignalFromEverySourceWithEveryPreviousHandler) {
  for (int sig : CrashCapture::kSignals) {
    for (Source source : {Source::Raised, Source::Fault, Source::SecondThread}) {
      for (Previous previous : {Previous::None, Previous::Chained, Previous::Ignoring}) {
        std::string label = std::string(CrashCapture::signalName(sig)) + "/" + name(source) + "/" + name(previous);
        SCOPED_TRACE(label);
        std::filesystem::remove(signalFile());
        auto end = runChild([&] {
          setCrashLogFd(-1);
          installPrevious(sig, previous);
          install();
          trigger(sig, source);
        });
        ASSERT_FALSE(end.timedOut);
        // A signal the program sends itself while ignoring it is no crash —
        // except SIGABRT, since abort() ends the process whatever its disposition.
        bool passedOver = previous == Previous::Ignoring && source == Source::Raised && sig != SIGABRT;
        if (passedOver) {
          EXPECT_TRUE(end.exited && end.status == 0) << end.describe();
          EXPECT_FALSE(std::filesystem::exists(signalFile()));
          continue;
        }
        // A chained handler ends the child with 42; otherwise, apart from the raised SIGABRT, the
        // child must die by the same signal.
        if (previous == Previous::Chained) {
          EXPECT_TRUE(end.exited && end.status == kChainedStatus) << end.describe();
        } else if (previous == Previous::Ignoring && source == Source::Raised) {
          EXPECT_TRUE(end.exited && end.status == 0) << end.describe();  // raise(SIGABRT) while ignored
        } else {
          EXPECT_FALSE(end.exited) << end.describe();
          EXPECT_EQ(end.signal, sig) << end.describe();
        }
        auto lines = readLines(signalFile());
        // Exactly two lines: the signal and the crashed thread.
        ASSERT_EQ(lines.size(), 2u);
        const Value& s = lines[0]["signal"];
        EXPECT_EQ(s["number"], sig);
        EXPECT_EQ(s["name"], CrashCapture::signalName(sig));
        EXPECT_EQ(s["code_name"], sig == SIGABRT ? Value("ABORT") : Value());
        EXPECT_TRUE(s["time"].is_number_unsigned());
        // A positive si_code means the kernel produced the signal; signals sent with raise carry a
        // code of zero or below.
        if (source != Source::Raised && sig != SIGABRT) {
          EXPECT_GT(s["code"].get<int>(), 0);  // raised by the processor (or the kernel for seccomp)
        }
        const Value& t = lines[1]["thread"];
        ASSERT_TRUE(t.is_object()) << lines[1].dump();
        EXPECT_EQ(t["crashed"], true);
        ASSERT_TRUE(t["frames"].is_array());
        EXPECT_GE(t["frames"].size(), 3u);
        if (source != Source::Raised && sig != SIGABRT) {
          // Frame 0 is where the fault happened, so it matches the thread's saved pc.
          EXPECT_EQ(t["frames"][0]["pc"], t["pc"]);  // the interrupted code comes first
        }
      }
    }
  }
}

// The barrier frees all twenty threads together. Only one capture may write, so the file holds
// exactly two lines, and the process still ends by SIGSEGV.
TEST_F(Capture, TwentyThreadsCrashingAtOnceGiveExactlyOneRecord) {
  auto end = runChild([&] {
    setCrashLogFd(-1);
    install();
    std::barrier start(20);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        CrashTest::crashWithSignal(SIGSEGV);
      });
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(end.signal, SIGSEGV) << end.describe();
  auto lines = readLines(signalFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["signal"]["number"], SIGSEGV);
  EXPECT_EQ(lines[1]["thread"]["crashed"], true);
}

// Set as the capture probe, so the kit faults while it is already handling a crash.
void faultDuringCapture() { CrashTest::crashWithSignal(SIGBUS); }

TEST_F(Capture, ASecondCrashDuringTheCaptureEndsTheProcessWithStatusOne) {
  auto log = dir_ / "log.txt";
  auto end = runChild([&] {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setCrashLogFd(fd);
    install();
    CrashCapture::setCaptureProbe(&faultDuringCapture);
    CrashTest::crashWithSignal(SIGSEGV);
  });
  // The nested crash ends the child with status 1 and logs why.
  EXPECT_TRUE(end.exited && end.status == 1) << end.describe();
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("] Error: aborting signal handler because crash has already occurred"), std::string::npos) << text;
  // The signal line was written before the second crash; nothing after it.
  auto lines = readLines(signalFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["signal"]["name"], "SIGSEGV");
}

// The handler installed before the kit's is the one the kit chains to. It stops counting and exits
// with the count, capped at 100 to fit an exit status, so status 0 means no allocation.
TEST_F(Capture, TheSignalPathAllocatesNothing) {
  if (!test::kAllocatorReplaced) GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
  for (Source source : {Source::Raised, Source::Fault}) {
    std::filesystem::remove(signalFile());
    auto end = runChild([&] {
      setCrashLogFd(-1);
      // The handler before the kit's reports what was counted while the kit's ran.
      struct sigaction a {};
      a.sa_handler = [](int) {
        test::gCountAllocations = false;
        ::_exit(static_cast<int>(std::min<long>(test::gAllocations.load(), 100)));
      };
      ::sigaction(SIGSEGV, &a, nullptr);
      install();
      // Reset after install(), so the allocations made while setting up are not counted.
      test::gAllocations = 0;
      test::gCountAllocations = true;
      trigger(SIGSEGV, source);
    });
    EXPECT_TRUE(end.exited) << end.describe();
    EXPECT_EQ(end.status, 0) << "allocations on the signal path (" << name(source) << ")";
    EXPECT_EQ(readLines(signalFile()).size(), 2u);
  }
}

TEST_F(Capture, TheCountingAllocatorSeesAllocations) {
  // Without this, the test above could pass with a counter that counts nothing.
  if (!test::kAllocatorReplaced) GTEST_SKIP();
  test::gAllocations = 0;
  test::gCountAllocations = true;
  // The string object and its 100-character buffer are separate heap blocks, hence at least 2.
  auto* p = new std::string(100, 'x');
  test::gCountAllocations = false;
  delete p;
  EXPECT_GE(test::gAllocations.load(), 2);
}

TEST_F(Capture, ACrashWhileAnotherThreadHoldsTheLoaderLockIsStillRecorded) {
  // The unwinder must not wait for the dynamic loader's lock: a thread sits
  // inside dl_iterate_phdr (which holds it) while the main thread crashes.
  auto end = runChild(
      [&] {
        setCrashLogFd(-1);
        install();
        std::atomic<bool> inside{false};
        std::thread holder([&] {
          // Raises the flag, then sleeps 30 seconds inside dl_iterate_phdr, so the loader lock
          // stays held while the main thread crashes.
          dl_iterate_phdr(
              [](dl_phdr_info*, size_t, void* data) {
                static_cast<std::atomic<bool>*>(data)->store(true);
                std::this_thread::sleep_for(std::chrono::seconds(30));
                return 1;
              },
              &inside);
        });
        while (!inside) std::this_thread::yield();
        CrashTest::crashWithSignal(SIGSEGV);
        holder.join();
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(end.timedOut) << "the capture waited for the loader lock";
  EXPECT_EQ(end.signal, SIGSEGV);
  auto lines = readLines(signalFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GE(lines[1]["thread"]["frames"].size(), 3u);
}

TEST_F(Capture, AnExceptionThatEscapesIsRecordedAndTheProcessStillAborts) {
  auto end = runChild([&] {
    setCrashLogFd(-1);
    install();
    ::close(2);  // the runtime's own message is not wanted in the test output
    CrashTest::escapeToTerminate();
  });
  EXPECT_EQ(end.signal, SIGABRT) << end.describe();
  EXPECT_FALSE(std::filesystem::exists(signalFile()));  // abort() after the record is the runtime's
  auto lines = readLines(exceptionFile());
  ASSERT_EQ(lines.size(), 2u);
  const Value& e = lines[0]["exception"];
  // The mangled type name of std::runtime_error.
  EXPECT_EQ(e["name"], "St13runtime_error");
  EXPECT_EQ(e["reason"], "norva crash-test: an exception nothing catches");
  EXPECT_GE(lines[1]["thread"]["frames"].size(), 3u);
}

TEST_F(Capture, UninstallPutsTheEarlierHandlersBack) {
  auto end = runChild([&] {
    installPrevious(SIGSEGV, Previous::Chained);
    install();
    CrashCapture::uninstall();
    // After uninstall, installed() must be false; if not, the child exits with 3.
    if (CrashCapture::installed()) ::_exit(3);
    CrashTest::crashWithSignal(SIGSEGV);
  });
  // The crash goes straight to the chained handler and no record is written.
  EXPECT_TRUE(end.exited && end.status == kChainedStatus) << end.describe();
  EXPECT_FALSE(std::filesystem::exists(signalFile()));
}

TEST(CaptureNames, SignalNamesByNumber) {
  // Only the seven fatal signals have names; any other number, including 0 and 99, gives
  // "UNKNOWN".
  const std::pair<int, const char*> cases[] = {{SIGILL, "SIGILL"}, {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},
                                               {SIGFPE, "SIGFPE"}, {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"},
                                               {SIGSYS, "SIGSYS"}, {SIGUSR1, "UNKNOWN"}, {SIGKILL, "UNKNOWN"},
                                               {0, "UNKNOWN"},     {99, "UNKNOWN"}};
  for (const auto& [number, expected] : cases) EXPECT_STREQ(CrashCapture::signalName(number), expected) << number;
  EXPECT_STREQ(CrashCapture::signalCodeName(SIGABRT), "ABORT");
  // Of the signals checked here, only SIGABRT has a code name.
  EXPECT_EQ(CrashCapture::signalCodeName(SIGSEGV), nullptr);
}

}  // namespace
}  // namespace norva::crash
