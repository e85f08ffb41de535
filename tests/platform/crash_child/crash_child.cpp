// A program that installs the crash reporter as the real programs do and then fails in the way its
// command line asks:  crash_child <folder or -> <how> [stderr file]
// The functions that fail are exported (the program is linked with its symbols exported), so the
// tests can find them by name in the stack trace of a signal's crash log, which has only the
// dynamic symbols to go by.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/crash_reporter.h"
#include "platform/exception.h"

namespace crash_child {

Z5_DECLARE_EXCEPTION(EChildError, z5::platform::Exception);

volatile bool keepRecursing = true;
int* volatile nowhere = nullptr;

[[gnu::noipa, gnu::no_sanitize("undefined")]] void DereferenceNull() { *nowhere = 42; }

[[gnu::noipa]] int OverflowStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!keepRecursing) return frame[0];
  return OverflowStack(depth + 1) + frame[0];
}

[[gnu::noipa]] void Trap() { __builtin_trap(); }

[[gnu::noipa]] void DispatchEvent() { throw EChildError("the handler failed"); }

[[gnu::noipa]] void Fail(const std::string& how, z5::platform::TCrashReporter& reporter) {
  if (how == "null") DereferenceNull();
  if (how == "abort") std::abort();
  if (how == "overflow") OverflowStack(0);
  if (how == "trap") Trap();
  if (how == "fpe") raise(SIGFPE);
  if (how == "bus") raise(SIGBUS);
  if (how == "thread-null") std::thread(DereferenceNull).join();
  if (how == "uncaught") std::thread(DispatchEvent).join();
  if (how == "exception") {
    try {
      DispatchEvent();
    } catch (...) {
      reporter.HandleException(std::current_exception());
    }
  }
}

}  // namespace crash_child

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_child <folder|-> <how> [stderr file]\n");
    return 2;
  }
  if (argc > 3) {
    const int err = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) return 2;
    close(err);
  }
  z5::platform::TCrashReporter reporter("crash-child");
  if (std::strcmp(argv[1], "-") != 0) reporter.SetOutputFolder(argv[1]);
  reporter.InstallSignalHandlers();
  crash_child::Fail(argv[2], reporter);
  return 0;
}
