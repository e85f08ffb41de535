#pragma once

#include <string_view>

namespace z5::platform {

// The process's fatal-signal handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: it writes a
// crash log (time, program, signal, faulting address, stack trace) into the published folder, or
// to stderr when it has no folder or cannot create the file, then lets the signal's default action
// end the process, so the exit status still tells the signal.
//
// The handler is async-signal-safe: it allocates nothing, takes no lock and writes with write(2).
// What it needs is prepared beforehand: the program name at installation, the folder whenever it
// changes (PublishCrashFolder copies it into static storage under a sequence counter, so a handler
// never reads a half-written folder), the unwinder loaded by a first backtrace. If a second thread
// faults while the first is still writing, it waits for the first to end the process.
//
// Install and Remove are called by one thread at a time (TCrashReporter serialises them).
class FatalSignals {
 public:
  // Throws std::logic_error when already installed, std::system_error when a handler cannot be set.
  static void Install(std::string_view programName);
  // Restores the handlers found by Install. Idempotent.
  static void Remove() noexcept;
  static bool Installed() noexcept;

  // Any thread; calls are serialised by the caller. A folder too long to keep counts as none.
  static void PublishCrashFolder(std::string_view folder) noexcept;

  // Gives the calling thread an alternate signal stack unless it has one; kept until the thread
  // ends. Throws std::system_error when it cannot be made.
  static void UseAlternateStack();
};

}  // namespace z5::platform
