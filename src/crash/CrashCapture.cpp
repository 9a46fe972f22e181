#include "crash/CrashCapture.h"

#include "crash/CrashRecordFile.h"
#include "crash/CrashRecordNames.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace norva::crash {
namespace {

constexpr std::size_t kSignalCount = sizeof CrashCapture::kSignals / sizeof CrashCapture::kSignals[0];
constexpr std::size_t kAltStackSize = 256 * 1024;

enum Phase : int { kIdle = 0, kCapturing = 1, kDone = 2 };

struct Frame {
  std::uintptr_t pc;
};

// Everything the handlers read; written by install()/uninstall() only while no
// handler of ours is installed.
struct CaptureState {
  std::atomic<bool> installed{false};
  std::atomic<int> phase{kIdle};
  std::atomic<pid_t> capturingThread{0};
  char signalPath[PATH_MAX];
  char exceptionPath[PATH_MAX];
  struct sigaction previous[kSignalCount];
  std::terminate_handler previousTerminate = nullptr;
  bool terminateInstalled = false;
  void* altStack = nullptr;
  void (*probe)() = nullptr;
  // The capturing thread's frames; only the thread that won the capture writes here.
  Frame frames[CrashCapture::kMaxFrames];
  std::size_t frameCount = 0;
};

CaptureState gState;

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

struct UnwindWalk {
  Frame* frames;
  std::size_t count;
  std::size_t max;
};

_Unwind_Reason_Code collectFrame(struct _Unwind_Context* context, void* arg) {
  auto* walk = static_cast<UnwindWalk*>(arg);
  int beforeInstruction = 0;
  std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (pc == 0) return _URC_END_OF_STACK;
  if (walk->count >= walk->max) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = Frame{pc};
  return _URC_NO_REASON;
}

__attribute__((noinline)) std::size_t unwindHere(Frame* frames, std::size_t max) {
  UnwindWalk walk{frames, 0, max};
  _Unwind_Backtrace(&collectFrame, &walk);
  return walk.count;
}

std::uintptr_t contextPc(const void* uc) {
  if (!uc) return 0;
  const auto* u = static_cast<const ucontext_t*>(uc);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(u->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(u->uc_mcontext.pc);
#else
  (void)u;
  return 0;
#endif
}

std::uintptr_t contextSp(const void* uc) {
  if (!uc) return 0;
  const auto* u = static_cast<const ucontext_t*>(uc);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(u->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(u->uc_mcontext.sp);
#else
  (void)u;
  return 0;
#endif
}

std::uint64_t imageBaseOf(std::uintptr_t pc) {
  struct dl_find_object found;
  // Lock-free and async-signal-safe (glibc 2.35 and later).
  if (_dl_find_object(reinterpret_cast<void*>(pc), &found) != 0) return 0;
  auto* map = found.dlfo_link_map;
  return map ? static_cast<std::uint64_t>(map->l_addr) : 0;
}

// {"thread":{"crashed":true,"tid":N,"name":"...","pc":N,"sp":N,"frames":[{"pc":N,"image":N},...]}}
void writeThread(CrashRecordFile& file, std::size_t first, std::uintptr_t pc, std::uintptr_t sp) {
  char name[17] = {0};
  (void)::prctl(PR_GET_NAME, name, 0, 0, 0);
  file.beginSection(records::kThreadSection);
  file.beginObject();
  file.boolEntry("crashed", true);
  file.signedEntry("tid", currentThreadId());
  file.textEntry("name", name);
  if (pc) file.unsignedEntry("pc", pc);
  if (sp) file.unsignedEntry("sp", sp);
  file.key("frames");
  file.beginArray();
  for (std::size_t i = first; i < gState.frameCount; ++i) {
    file.beginObject();
    file.unsignedEntry("pc", gState.frames[i].pc);
    file.unsignedEntry("image", imageBaseOf(gState.frames[i].pc));
    file.endObject();
  }
  file.endArray();
  file.endObject();
  file.endSection();
}

bool restorePrevious() {
  bool ok = true;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(CrashCapture::kSignals[i], &gState.previous[i], nullptr) != 0) {
      SafeLine::warn(__FILE__, __LINE__)
          .add("Unable to install handler for ")
          .num(CrashCapture::kSignals[i])
          .add(" (")
          .add(strerrordesc_np(errno))
          .add(")\n")
          .write();
      ok = false;
    }
  }
  gState.installed.store(false);
  return ok;
}

bool previousIgnores(int sig) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (CrashCapture::kSignals[i] == sig)
      return !(gState.previous[i].sa_flags & SA_SIGINFO) && gState.previous[i].sa_handler == SIG_IGN;
  return false;
}

// Sent by a process (kill, raise, sigqueue) rather than raised by the processor.
bool sentByProcess(const siginfo_t* info) { return !info || info->si_code <= 0; }

// After the handlers of before are back: a fault of the processor happens again
// when the instruction is retried, so returning is enough; anything else is
// raised again so that it reaches the handler or default action of before.
void takePreviousCourse(int sig, const siginfo_t* info) {
  bool fromProcessor = info && info->si_code > 0;
  if (fromProcessor && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) return;
  if (fromProcessor && previousIgnores(sig)) {
    // The kernel does not let a trap be ignored: it takes the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig, &fallback, nullptr);
  }
  ::syscall(SYS_tgkill, ::getpid(), currentThreadId(), sig);
}

void waitForCaptureToEnd() {
  struct timespec pause = {0, 1000000};
  while (gState.phase.load() == kCapturing) ::nanosleep(&pause, nullptr);
}

void unmaskFatalSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CrashCapture::kSignals) sigaddset(&set, s);
  if (::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0)
    SafeLine::warn(__FILE__, __LINE__).add("Unable to unmask signals - we risk infinite recursion here\n").write();
}

// True when this thread won the capture; false after waiting for another
// thread's capture (or on a second crash of the capturing thread, which ends
// the process).
bool enterCapture() {
  int expected = kIdle;
  if (gState.phase.compare_exchange_strong(expected, kCapturing)) {
    gState.capturingThread.store(currentThreadId());
    return true;
  }
  if (gState.capturingThread.load() == currentThreadId() && expected == kCapturing) {
    SafeLine::warn(__FILE__, __LINE__).add("Error: aborting signal handler because crash has already occurred\n").write();
    ::_exit(1);
  }
  waitForCaptureToEnd();
  return false;
}

void signalHandler(int sig, siginfo_t* info, void* uc) {
  int savedErrno = errno;
  // A signal another process (or the app itself) sent while the app had chosen
  // to ignore it would have done nothing: it is no crash. abort() ends the
  // process whatever SIGABRT's disposition, so it is always recorded.
  if (sig != SIGABRT && sentByProcess(info) && previousIgnores(sig)) {
    errno = savedErrno;
    return;
  }
  unmaskFatalSignals();
  if (!enterCapture()) {
    takePreviousCourse(sig, info);
    errno = savedErrno;
    return;
  }

  CrashRecordFile file;
  if (file.open(gState.signalPath, true, false)) {
    file.beginSection(records::kSignalSection);
    file.beginObject();
    if (info) {
      file.unsignedEntry("number", static_cast<std::uint64_t>(info->si_signo));
      file.signedEntry("code", info->si_code);
      file.unsignedEntry("address", reinterpret_cast<std::uintptr_t>(info->si_addr));
      file.textEntry("name", CrashCapture::signalName(info->si_signo));
      file.textEntry("code_name", CrashCapture::signalCodeName(info->si_signo));
    }
    file.signedEntry("errno", savedErrno);
    file.unsignedEntry("time", static_cast<std::uint64_t>(::time(nullptr)));
    file.endObject();
    file.endSection();
    if (gState.probe) gState.probe();

    std::uintptr_t pc = contextPc(uc);
    gState.frameCount = unwindHere(gState.frames, CrashCapture::kMaxFrames);
    // Frames of the handler itself and of the signal trampoline come first:
    // the interrupted code starts at the frame whose address is the context's.
    std::size_t first = 0;
    for (std::size_t i = 0; i < gState.frameCount; ++i)
      if (gState.frames[i].pc == pc) {
        first = i;
        break;
      }
    writeThread(file, first, pc, contextSp(uc));
    file.close();
  } else {
    SafeLine::warn(__FILE__, __LINE__).add("Unable to open signal file\n").write();
  }

  restorePrevious();
  gState.phase.store(kDone);
  takePreviousCourse(sig, info);
  errno = savedErrno;
}

// Exceptions that escape: recorded like a signal, then handed to the terminate
// handler of before (which aborts).
[[noreturn]] void terminateHandler() {
  if (enterCapture()) {
    CrashRecordFile file;
    if (file.open(gState.exceptionPath, true, false)) {
      file.beginSection(records::kExceptionSection);
      file.beginObject();
      file.textEntry("type", "c++");
      const std::type_info* type = abi::__cxa_current_exception_type();
      file.textEntry("name", type ? type->name() : nullptr);
      if (type) {
        // Rethrowing the current exception allocates nothing; it is how the
        // runtime's own terminate handler reads what().
        try {
          throw;
        } catch (const std::exception& e) {
          file.textEntry("reason", e.what());
        } catch (...) {
          file.textEntry("reason", nullptr);
        }
      }
      file.unsignedEntry("time", static_cast<std::uint64_t>(::time(nullptr)));
      file.endObject();
      file.endSection();
      if (gState.probe) gState.probe();
      gState.frameCount = unwindHere(gState.frames, CrashCapture::kMaxFrames);
      // Skip the unwinder's own frame: the stack starts at this handler.
      writeThread(file, gState.frameCount > 1 ? 1 : 0, 0, 0);
      file.close();
    }
    restorePrevious();
    std::set_terminate(gState.previousTerminate);
    gState.phase.store(kDone);
  }
  if (gState.previousTerminate && gState.previousTerminate != &terminateHandler) gState.previousTerminate();
  ::abort();
}

void copyPath(char* out, const char* dir, const char* file) {
  std::size_t n = 0;
  for (const char* p = dir; *p && n < PATH_MAX - 1; ++p) out[n++] = *p;
  if (n < PATH_MAX - 1) out[n++] = '/';
  for (const char* p = file; *p && n < PATH_MAX - 1; ++p) out[n++] = *p;
  out[n] = 0;
}

}  // namespace

const char* CrashCapture::signalName(int number) {
  switch (number) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    default: return "UNKNOWN";
  }
}

const char* CrashCapture::signalCodeName(int number) { return number == SIGABRT ? "ABORT" : nullptr; }

void CrashCapture::setCaptureProbe(void (*probe)()) { gState.probe = probe; }

void CrashCapture::warmUp() {
  Frame frames[4];
  (void)unwindHere(frames, 4);
  struct dl_find_object found;
  (void)_dl_find_object(reinterpret_cast<void*>(&warmUp), &found);
}

bool CrashCapture::prepareThread() {
  stack_t current;
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = kAltStackSize;
  if (::sigaltstack(&ss, nullptr) != 0) {
    SafeLine::warn(__FILE__, __LINE__).add("Unable to setup stack ").add(strerrordesc_np(errno)).add("\n").write();
    ::munmap(stack, kAltStackSize);
    return false;
  }
  // The stack belongs to its thread from now on; it is never unmapped, since
  // a handler may be running on it at any time.
  return true;
}

bool CrashCapture::install(const CaptureOptions& options) {
  if (gState.installed.load() || !options.reportDirectory) return false;
  warmUp();
  copyPath(gState.signalPath, options.reportDirectory, records::kSignalFile);
  copyPath(gState.exceptionPath, options.reportDirectory, records::kExceptionFile);
  gState.phase.store(kIdle);
  gState.capturingThread.store(0);
  (void)prepareThread();

  struct sigaction action {};
  action.sa_sigaction = &signalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], &action, &gState.previous[i]) != 0) {
      SafeLine::warn(__FILE__, __LINE__)
          .add("Unable to install handler for ")
          .num(kSignals[i])
          .add(" (")
          .add(strerrordesc_np(errno))
          .add(")\n")
          .write();
      for (std::size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &gState.previous[j], nullptr);
      return false;
    }
  }
  gState.installed.store(true);
  if (options.captureExceptions) {
    gState.previousTerminate = std::set_terminate(&terminateHandler);
    gState.terminateInstalled = true;
  }
  return true;
}

void CrashCapture::uninstall() {
  if (!gState.installed.load()) return;
  if (gState.phase.load() != kIdle) return;  // a capture owns the handlers now
  restorePrevious();
  if (gState.terminateInstalled) {
    std::set_terminate(gState.previousTerminate);
    gState.terminateInstalled = false;
  }
}

bool CrashCapture::installed() { return gState.installed.load(); }

}  // namespace norva::crash
