// CrashCapture: the fatal-signal and uncaught-exception capture of the current
// run. Installed once per process at launch; on a crash it writes one line to
// "signal.crashrecord" (or "exception.crashrecord" for an exception that escaped
// to std::terminate) in the run's report directory, followed by the crashing
// thread's frames, and then lets the signal take the course it had before.
//
// Signal handlers are process-wide, so the capture state is too: it lives in
// one file-local structure that the handlers read (the one piece of global
// state of the kit; everything else belongs to a kit instance). install() and
// uninstall() are called from one thread (the kit's owner); the handlers run on
// any thread and touch nothing but that structure, the record files and the
// kit's log fd.
//
// On the signal path: no allocation, no locks, no stdio, only open/write/close
// and a few other async-signal-safe calls. Frames come from the compiler's own
// unwinder (libgcc's _Unwind_Backtrace), which finds each frame's unwind table
// through glibc's lock-free _dl_find_object and walks through the signal frame,
// so frames of code built without frame pointers (libc's abort(), -O2 code) are
// found as well.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace norva::crash {

struct CaptureOptions {
  const char* reportDirectory = nullptr;  // the run's report directory; copied
  bool captureExceptions = true;          // std::terminate too
};

class CrashCapture {
 public:
  // The seven fatal signals, in installation order.
  static constexpr int kSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
  static constexpr std::size_t kMaxFrames = 128;

  // Installs the handlers on an alternate signal stack (for the calling thread)
  // and keeps the handlers that were there before. False when the capture is
  // already installed or a handler could not be installed (nothing stays
  // installed then).
  [[nodiscard]] static bool install(const CaptureOptions& options);
  // Puts the earlier handlers back; no-op when not installed.
  static void uninstall();
  static bool installed();
  // Gives the calling thread an alternate signal stack of its own, so a stack
  // overflow on it can still be recorded. The launching thread gets one at install.
  static bool prepareThread();
  // Touches the unwinder once, so its one-time set-up does not happen in a handler.
  static void warmUp();

  // Names by signal number on this platform; "UNKNOWN" for any other number.
  static const char* signalName(int number);
  // "ABORT" for SIGABRT, otherwise none.
  static const char* signalCodeName(int number);

  // Tests only: called inside the capture after the signal line is written.
  static void setCaptureProbe(void (*probe)());
};

}  // namespace norva::crash
