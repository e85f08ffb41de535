#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace z5::platform {

// How many crash logs of a program its reporter keeps in the output folder.
inline constexpr std::size_t kCrashLogsKept = 100;

// The steps the reporter takes for one exception, in order; the program's handler hears of each.
enum class TCrashStep {
  BeforeSave,  // nothing written yet; clearing the go-ahead flag skips the crash log
  AfterSave,   // the crash log is written (LogFileName) or could not be (SaveError)
};

// What the reporter knows of one exception.
struct TCrashRecord {
  std::exception_ptr Exception;  // as handed to the hook; never empty in a handler call
  // Our own exceptions give their ClassName, other types their demangled name ("std::out_of_range").
  // The log's name: texts of the system's own (an Error event's title) use ClassNameOf as elsewhere.
  std::string ClassName;
  std::string Message;      // what(); empty for a thrown value that is no std::exception
  std::string LogFileName;  // full path of this exception's crash log; empty until saved
  std::string SaveError;    // why the crash log could not be written; empty otherwise
  // The program should show its crash dialog: the dialog options are on and no handler vetoed.
  bool ShowDialog = false;
};

// The program's crash reporter. The event loop hands it every exception that escapes a handler; it
// writes a crash log (time, program, exception class, message, stack trace) into its output folder,
// then tells the program's handler, which may queue an error report and may veto further handling.
// Once InstallSignalHandlers has run, the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// leave a crash log too, and the process then dies of the same signal; an exception that escapes a
// thread altogether (std::terminate) leaves one with its class and message first, without the
// handler, before the abort leaves the signal's.
//
// Crash logs are created 0600 and never replace one another: the name holds the program, the UTC
// time, the process id and a counter ("<program>-crash-YYYYMMDD-HHMMSS-<pid>-<n>.log"). After each
// one, only the newest kCrashLogsKept of the program's crash logs stay in the folder. Without an
// output folder, or when the file cannot be made, the exception hook reports SaveError and the
// signal handler writes its report to stderr instead.
//
// Threads: HandleException may be called on any thread, by several at once; the settings are read
// under the reporter's lock, the log is written and the handler called with no lock held (so the
// handler may call back into the reporter), on the calling thread. The setters may be called on any
// thread. The signal handler takes no lock: it reads a copy of the output folder that the setters
// publish for it, and allocates nothing.
//
// The job manager's ExceptionNotify acts at AfterSave while goAhead is set, with record.Exception
// and record.LogFileName (empty when no log could be written).
//
// Use (the program's event loop):
//   TCrashReporter reporter("Z5DataClient");  reporter.SetOutputFolder(logFolder);
//   reporter.InstallSignalHandlers();  reporter.SetOnExceptionNotify(handler);
//   try { DispatchEvent(); } catch (...) { reporter.HandleException(std::current_exception()); }
class TCrashReporter {
 public:
  // Runs on the thread that called HandleException. `goAhead` comes in set unless an earlier step
  // cleared it; clearing it stops further handling. Exceptions it throws are swallowed.
  using ExceptionNotify = std::function<void(const TCrashRecord& record, TCrashStep step, bool& goAhead)>;

  // `programName` names the program in the log and in file names; by default the executable's name.
  explicit TCrashReporter(std::string programName = {});
  // Removes the signal handlers if this reporter installed them.
  ~TCrashReporter();

  TCrashReporter(const TCrashReporter&) = delete;
  TCrashReporter& operator=(const TCrashReporter&) = delete;

  // The folder crash logs go to; it is not created. Empty: no crash logs.
  void SetOutputFolder(const std::string& folder);
  std::string OutputFolder() const;
  // Full path of the last crash log this reporter wrote for an exception; empty when none.
  std::string LogFileName() const;

  void SetOnExceptionNotify(ExceptionNotify handler);

  // The reporter shows nothing itself; a program with a window reads ShowDialogOptions to decide
  // whether to show a crash dialog. On until cleared.
  void ClearDialogOptions();
  bool ShowDialogOptions() const;

  // The hook: BeforeSave, crash log, AfterSave. Never throws; an empty pointer is ignored (the
  // answer then has no Exception). Answers what was done.
  TCrashRecord HandleException(std::exception_ptr exception) noexcept;

  // Makes this reporter the process's reporter of fatal signals and std::terminate, and gives the
  // calling thread an alternate signal stack, so that a stack overflow on it is caught too. Other
  // threads get the handler; a stack overflow on one of them is caught only after it calls
  // UseAlternateSignalStack. Throws std::logic_error when another reporter is installed and
  // std::system_error when a handler or the stack cannot be set up.
  void InstallSignalHandlers();
  // Restores the handlers found at installation. Idempotent.
  void RemoveSignalHandlers() noexcept;

  // Gives the calling thread an alternate signal stack for as long as it runs (freed at its end).
  // Throws std::system_error when it cannot be made.
  static void UseAlternateSignalStack();

 private:
  // The hook's work; the handler is told only with `notify`. `caller`: where the trace starts.
  TCrashRecord Report(std::exception_ptr exception, const void* caller, bool notify) noexcept;
  static void OnTerminate();

  const std::string programName_;
  mutable std::mutex mutex_;  // guards the fields below
  std::string folder_;
  std::string lastLogFile_;
  ExceptionNotify onExceptionNotify_;
  bool showDialog_ = true;
  bool signalsInstalled_ = false;
  std::terminate_handler previousTerminate_ = nullptr;
};

}  // namespace z5::platform
