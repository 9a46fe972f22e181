/*
 * Produces real crashes on purpose. crashWithSignal maps a signal number to a helper that makes
 * the processor, the kernel or the C library deliver that signal, and signalFromName turns a name
 * into the number it takes. The thread variants run the same on a new thread that the caller
 * joins. Each helper is noinline so it stays a frame of its own. A helper that cannot set up its
 * fault returns, and the caller carries on.
 */
#include "crash/CrashTest.h"

#include "base/Strings.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace norva::crash {
namespace {

__attribute__((noinline)) void crashTestNullWrite() {
  // Both the pointer and its target are volatile, so the store cannot be dropped or folded away.
  volatile int* volatile target = nullptr;
  *target = 0x6e6f7276;
}

// The processor's own trap is the point: the undefined-behaviour checker must not
// turn it into a report and an exit of its own.
__attribute__((noinline, no_sanitize("undefined"))) void crashTestDivideByZero() {
  // The volatile operands keep the compiler from folding the division, so it is done at run time.
  volatile int dividend = 0x6e6f7276;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

__attribute__((noinline)) void crashTestIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) void crashTestBreakpoint() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#elif defined(__aarch64__)
  asm volatile("brk #0");
#else
  std::raise(SIGTRAP);
#endif
}

__attribute__((noinline)) void crashTestBusError() {
  // Touching a page of a mapping beyond the end of its file.
  char path[] = "/tmp/norva-crash-test-XXXXXX";
  // The temporary file is empty and unlinked at once, so the mapped page has no file bytes behind
  // it and reading it raises SIGBUS. A failed create or map just returns.
  int fd = ::mkstemp(path);
  if (fd < 0) return;
  ::unlink(path);
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (page == MAP_FAILED) return;
  volatile char c = *static_cast<volatile char*>(page);
  (void)c;
}

__attribute__((noinline)) void crashTestRefusedSystemCall() {
  // A filter that answers getppid() with SIGSYS, as a sandbox does.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getppid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The program length is the filter's four instructions.
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // The kernel takes a filter from an unprivileged process only after no_new_privs is set. Either
  // call failing returns without a crash.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return;
  ::syscall(__NR_getppid);
}

__attribute__((noinline)) void crashTestAbort() { ::abort(); }

__attribute__((noinline)) void crashTestThrowUncaught() {
  throw std::runtime_error("norva crash-test: an exception nothing catches");
}

}  // namespace

std::optional<int> CrashTest::signalFromName(const std::string& name) {
  std::string n = asciiUpper(name);
  // "SIG" is dropped after upper-casing, so "sigsegv", "SIGSEGV" and "segv" all give SIGSEGV.
  if (n.rfind("SIG", 0) == 0) n = n.substr(3);
  const std::pair<const char*, int> known[] = {{"SEGV", SIGSEGV}, {"BUS", SIGBUS}, {"FPE", SIGFPE}, {"ILL", SIGILL},
                                               {"TRAP", SIGTRAP}, {"ABRT", SIGABRT}, {"SYS", SIGSYS}};
  for (const auto& [k, v] : known)
    if (n == k) return v;
  return std::nullopt;
}

void CrashTest::crashWithSignal(int signal) {
  switch (signal) {
    case SIGSEGV: crashTestNullWrite(); break;
    case SIGBUS: crashTestBusError(); break;
    case SIGFPE: crashTestDivideByZero(); break;
    case SIGILL: crashTestIllegalInstruction(); break;
    case SIGTRAP: crashTestBreakpoint(); break;
    case SIGABRT: crashTestAbort(); break;
    case SIGSYS: crashTestRefusedSystemCall(); break;
    // An unknown number does nothing, and the call returns.
    default: break;
  }
}

void CrashTest::crashWithSignalOnThread(int signal) {
  std::thread t([signal] { crashWithSignal(signal); });
  // A crash on the new thread ends the whole process, so join returns only when no crash happened.
  t.join();
}

void CrashTest::raiseSignal(int signal) { std::raise(signal); }

void CrashTest::escapeToTerminate() {
  // The exception leaves the thread's function, which runs std::terminate there. The abort after
  // join keeps this noreturn function from returning if the process is still alive.
  std::thread t([] { crashTestThrowUncaught(); });
  t.join();
  ::abort();
}

}  // namespace norva::crash
