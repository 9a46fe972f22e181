// CrashTest: real crashes on purpose, for `norva crash-test` and the capture's
// own tests — each signal raised the way the processor or the C library raises
// it (a null write, a division by zero, an illegal instruction, a breakpoint, a
// bus error on a truncated mapping, a system call refused by a seccomp filter,
// abort()), and an exception that escapes to std::terminate.
//
// Stateless; the functions do not return when the crash happens.
#pragma once

#include <optional>
#include <string>

namespace norva::crash {

class CrashTest {
 public:
  // SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS: the number, from a
  // name with or without "SIG", any case; none for anything else.
  static std::optional<int> signalFromName(const std::string& name);
  // Crashes the calling thread with `signal` for real; returns only when the
  // signal did not end the process (an ignored one) or cannot be made here.
  static void crashWithSignal(int signal);
  // The same from a new thread; the calling thread waits for it.
  static void crashWithSignalOnThread(int signal);
  // Sends the signal with raise(), as a program that signals itself does.
  static void raiseSignal(int signal);
  // Throws an exception that nothing catches, on a new thread.
  [[noreturn]] static void escapeToTerminate();
};

}  // namespace norva::crash
