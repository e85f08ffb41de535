/*
 * Installs one handler for five fatal signals. The handler writes a crash report, then re-raises
 * the signal with its default action so the process ends with that signal. Install copies the
 * program name, loads the unwinder with a first backtrace and gives the calling thread an
 * alternate stack. Only then does it set the handlers, saving the old actions for Remove, and a
 * failure at any step undoes the earlier ones. The report folder reaches the handler through
 * PublishCrashFolder and a sequence-counted buffer. Only the first faulting thread, chosen by an
 * atomic flag, writes into the static report buffers.
 */
#include "platform/fatal_signals.h"

#include <execinfo.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/crash_log_file.h"
#include "platform/signal_safe_text.h"

namespace z5::platform {
namespace {

struct FatalSignal {
  int number;
  const char* name;
};
// The order matters: previousActions is indexed in step with this table, and RestoreActions(i)
// undoes exactly the first i entries.
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"},
};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr int kMaxFrames = 64;
constexpr std::size_t kAlternateStackSize = 256 * 1024;

// The folder as last published, readable by a handler without a lock: a writer makes the sequence
// odd while it copies, so a reader that sees the same even number before and after its copy has a
// whole folder.
class PublishedFolder {
 public:
  void Publish(std::string_view folder) noexcept {
    // A folder whose terminating NUL would not fit in a PATH_MAX buffer is published as empty,
    // which WriteReport treats as no folder.
    if (folder.size() >= PATH_MAX) folder = {};
    const unsigned sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < folder.size(); ++i) text_[i].store(folder[i], std::memory_order_relaxed);
    size_.store(folder.size(), std::memory_order_relaxed);
    // The sequence goes back to even, two above the start: 4 becomes 5 during the copy and 6 after
    // it. The release store orders the text and size before it.
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  // Copies the folder into `out` (PATH_MAX chars). False when a publication stayed in progress:
  // the writer may be the very thread that faulted.
  bool Read(char* out) const noexcept {
    // The retries are bounded because the faulting thread may itself have been interrupted
    // mid-publish, and then the sequence never turns even again.
    for (int attempt = 0; attempt < 10000; ++attempt) {
      const unsigned before = sequence_.load(std::memory_order_acquire);
      if ((before & 1) != 0) {
        sched_yield();
        continue;
      }
      // Clamped so the NUL always fits in out even if the size is read during a change; such a
      // torn copy is then rejected by the sequence check.
      const std::size_t size = std::min<std::size_t>(size_.load(std::memory_order_relaxed), PATH_MAX - 1);
      for (std::size_t i = 0; i < size; ++i) out[i] = text_[i].load(std::memory_order_relaxed);
      out[size] = '\0';
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) return true;
    }
    return false;
  }

 private:
  std::atomic<unsigned> sequence_{0};
  std::atomic<std::size_t> size_{0};
  std::atomic<char> text_[PATH_MAX] = {};
};

PublishedFolder publishedFolder;
char programName[NAME_MAX + 1] = "program";
struct sigaction previousActions[kSignalCount];
std::atomic<bool> installed{false};
std::atomic<bool> reporting{false};

// Static rather than on the alternate stack: only the first faulting thread writes a report.
SignalSafeText reportPath;
SignalSafeText reportText;

const char* SignalName(int signal) {
  for (const auto& s : kFatalSignals) {
    if (s.number == signal) return s.name;
  }
  return "signal";
}

// For SIGABRT si_addr holds no faulting address, so the report names the sending pid instead when
// si_code is zero or below, the range of user-sent signals.
bool IsFault(int signal) { return signal != SIGABRT; }

std::uintptr_t InstructionAddress(const void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void WriteReport(int signal, const siginfo_t* info, const void* context) {
  char folder[PATH_MAX];
  const bool haveFolder = publishedFolder.Read(folder) && folder[0] != '\0';
  const std::time_t now = time(nullptr);
  const int fd = haveFolder ? CreateCrashLogFile(folder, programName, now, reportPath) : -1;
  const int out = fd >= 0 ? fd : STDERR_FILENO;

  SignalSafeText& text = reportText;
  text.Clear();
  text.Append("Crash report\nTime: ");
  AppendUtcTime(text, now);
  text.Append("\nProgram: ").Append(programName).Append(" (pid ").AppendDecimal(static_cast<unsigned>(getpid()));
  text.Append(", thread ").AppendDecimal(static_cast<unsigned>(gettid())).Append(")\n");
  text.Append("Signal: ").AppendDecimal(static_cast<unsigned>(signal)).Append(" (").Append(SignalName(signal));
  text.Append("), code ").AppendSigned(info != nullptr ? info->si_code : 0);
  if (info != nullptr && IsFault(signal)) {
    text.Append(", address ").AppendHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  } else if (info != nullptr && info->si_code <= 0) {
    text.Append(", sent by pid ").AppendSigned(info->si_pid);
  }
  text.Append("\n");
  if (const std::uintptr_t ip = InstructionAddress(context); ip != 0) {
    text.Append("Instruction: ").AppendHex(ip).Append("\n");
  }
  text.Append("Stack trace:\n");
  // The header goes out first because backtrace_symbols_fd writes its frames straight to the same
  // descriptor.
  WriteAll(out, text.c_str(), text.size());
  void* frames[kMaxFrames];
  backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), out);

  // The stderr notice is written only when a file was made; otherwise the report itself already
  // went to stderr.
  if (fd >= 0) {
    close(fd);
    text.Clear();
    text.Append(programName).Append(": fatal signal ").AppendDecimal(static_cast<unsigned>(signal));
    text.Append(" (").Append(SignalName(signal)).Append("); crash log written to ").Append(reportPath.view());
    text.Append("\n");
    WriteAll(STDERR_FILENO, text.c_str(), text.size());
  }
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // exchange returns the earlier value, so only the first thread sees false and reports; every
  // later thread waits here.
  if (reporting.exchange(true)) {
    // Another thread is writing its report and will end the process: leave it the time to.
    timespec rest{10, 0};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  } else {
    WriteReport(signal, info, context);
  }
  // The default action, once this handler returns: the signal is blocked until then. A fault
  // would recur anyway; abort() and kill() would not.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
  errno = savedErrno;
}

class AlternateStack {
 public:
  AlternateStack() {
    stack_t current{};
    // A thread that already has an enabled alternate stack keeps it, and memory_ stays null so the
    // destructor leaves that stack alone.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    std::size_t size = kAlternateStackSize;
#ifdef _SC_SIGSTKSZ
    if (const long least = sysconf(_SC_SIGSTKSZ); least > 0) size = std::max(size, static_cast<std::size_t>(least));
#endif
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "alternate signal stack");
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      const int error = errno;
      munmap(memory, size);
      throw std::system_error(error, std::generic_category(), "sigaltstack");
    }
    memory_ = memory;
    size_ = size;
  }
  // The stack is disabled before it is unmapped, so a later signal on this thread is not delivered
  // onto unmapped memory.
  ~AlternateStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, size_);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  void* memory_ = nullptr;  // none: the thread had a stack of its own already
  std::size_t size_ = 0;
};

void RestoreActions(int count) noexcept {
  for (int i = 0; i < count; ++i) sigaction(kFatalSignals[i].number, &previousActions[i], nullptr);
}

}  // namespace

void FatalSignals::Install(std::string_view program) {
  // The flag is set at once, so a second Install throws; every failure path below clears it again.
  if (installed.exchange(true)) throw std::logic_error("fatal-signal handlers are installed already");
  // Longer names are cut: with NAME_MAX 255, a 300-character name keeps its first 255 characters.
  const std::size_t size = std::min(program.size(), sizeof programName - 1);
  std::memcpy(programName, program.data(), size);
  programName[size] = '\0';
  // The first backtrace loads the unwinder, which allocates: not in a handler.
  void* warmUp[2];
  backtrace(warmUp, 2);
  try {
    UseAlternateStack();
  } catch (...) {
    installed = false;
    throw;
  }

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  // SA_ONSTACK lets a stack overflow still be reported on the alternate stack. SA_RESETHAND
  // restores the default action on entry, so a second fault of the same signal inside the handler
  // ends the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // A second fatal signal on the reporting thread then ends the process at once.
  for (const auto& s : kFatalSignals) sigaddset(&action.sa_mask, s.number);
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kFatalSignals[i].number, &action, &previousActions[i]) != 0) {
      const int error = errno;
      RestoreActions(i);
      installed = false;
      throw std::system_error(error, std::generic_category(), std::string("sigaction ") + kFatalSignals[i].name);
    }
  }
}

void FatalSignals::Remove() noexcept {
  if (!installed.load()) return;
  RestoreActions(kSignalCount);
  installed = false;
}

bool FatalSignals::Installed() noexcept { return installed.load(); }

void FatalSignals::PublishCrashFolder(std::string_view folder) noexcept { publishedFolder.Publish(folder); }

// As a thread_local static, the stack is made on each thread's first call and freed when that
// thread ends. A constructor that throws leaves it to be tried again on the next call.
void FatalSignals::UseAlternateStack() { static thread_local AlternateStack stack; }

}  // namespace z5::platform
