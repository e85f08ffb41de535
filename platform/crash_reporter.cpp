/*
 * Turns an exception into a crash log and tells a handler about it. Report describes the exception
 * and its nested causes, then calls the notify handler before and after saving. It writes a new
 * log under the output folder and prunes older logs of the same program. Settings sit behind one
 * mutex and are copied out before any slow work. InstallSignalHandlers also hooks std::terminate,
 * so an exception that escapes is reported before the fatal-signal handler writes its own log.
 */
#include "platform/crash_reporter.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/crash_log_file.h"
#include "platform/exception.h"
#include "platform/fatal_signals.h"
#include "platform/file_errors.h"
#include "platform/signal_safe_text.h"
#include "platform/stack_trace.h"
#include "platform/unique_fd.h"

namespace z5::platform {
namespace {

// The name goes into file names: anything but letters, digits, '.', '_' and '-' becomes '_'.
std::string FileSafeProgramName(std::string name) {
  // An empty name falls back to glibc's short name of the running binary, then to a fixed word.
  if (name.empty()) name = program_invocation_short_name;
  if (name.empty()) name = "program";
  // Example: "my app/1" becomes "my_app_1".
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return name;
}

struct Thrown {
  std::string className;
  std::string message;
  std::exception_ptr cause;  // a nested exception's
};

// Rethrows to learn the type. Own exceptions give their class name, standard ones their demangled
// type name, and anything else only its type with an empty message. A std::nested_exception base
// supplies the next cause.
Thrown Describe(const std::exception_ptr& exception) {
  Thrown thrown;
  try {
    std::rethrow_exception(exception);
  } catch (const Exception& own) {
    thrown = {own.ClassName(), own.what(), {}};
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&own)) thrown.cause = nested->nested_ptr();
  } catch (const std::exception& other) {
    thrown = {DemangleName(typeid(other).name()), other.what(), {}};
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&other)) thrown.cause = nested->nested_ptr();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    thrown.className = type != nullptr ? DemangleName(type->name()) : "unknown";
  }
  return thrown;
}

// `caller`: where the trace starts.
std::string CrashLogText(const std::string& program, std::time_t now, const Thrown& thrown, const void* caller) {
  // The head uses the same UTC formatting as the fatal-signal handler's log.
  SignalSafeText head;
  head.Append("Crash report\nTime: ");
  AppendUtcTime(head, now);
  head.Append("\nProgram: ").Append(program).Append(" (pid ").AppendDecimal(static_cast<unsigned>(getpid()));
  head.Append(", thread ").AppendDecimal(static_cast<unsigned>(gettid())).Append(")\n");
  std::string text(head.view());
  text += "Exception class: " + thrown.className + "\nMessage: " + thrown.message + "\n";
  // Causes, innermost last; a bound guards against a chain that loops.
  std::exception_ptr cause = thrown.cause;
  for (int depth = 0; cause && depth < 16; ++depth) {
    const Thrown inner = Describe(cause);
    text += "Caused by: " + inner.className + ": " + inner.message + "\n";
    cause = inner.cause;
  }
  text += "Stack trace:\n" + CurrentStackTrace(caller);
  return text;
}

// Writes a new crash log; answers its path, or throws the reason it could not.
std::string SaveCrashLog(const std::string& folder, const std::string& program, const Thrown& thrown,
                         const void* caller) {
  // With an empty folder the log name would have no directory part and land in the working
  // directory.
  if (folder.empty()) throw Exception("No output folder for crash logs");
  // One reading of the time stamps both the text and the file name.
  const std::time_t now = std::time(nullptr);
  const std::string text = CrashLogText(program, now, thrown, caller);
  SignalSafeText path;
  UniqueFd file(CreateCrashLogFile(folder.c_str(), program.c_str(), now, path));
  const std::string fileName(path.view());
  if (!file.valid()) throw EFCreateError(CreateErrorText(fileName, errno));
  if (!WriteAll(file.get(), text.data(), text.size()) || !file.Close()) {
    // errno is saved before unlink can change it. The partial file is removed, so no truncated log
    // is left.
    const int error = errno;
    unlink(fileName.c_str());
    throw EFCreateError(CreateErrorText(fileName, error));
  }
  return fileName;
}

// A client that fails on every tick would otherwise fill its log folder: only the newest crash
// logs of this program are kept. Others' files, and anything else in the folder, stay.
void PruneCrashLogs(const std::string& folder, const std::string& program) {
  namespace fs = std::filesystem;
  const std::string prefix = program + "-crash-";
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  std::error_code error;
  // Errors go into `error` and are not raised: a folder that cannot be read yields no entries and
  // nothing is pruned.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Keeps only regular files named "<program>-crash-", then at least one character, then ".log".
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        std::string_view(name).substr(name.size() - 4) != ".log" || !entry.is_regular_file(error)) {
      continue;
    }
    logs.emplace_back(entry.last_write_time(error), entry.path());
  }
  if (logs.size() <= kCrashLogsKept) return;
  // Pairs sort by write time, oldest first. Example: with 12 logs and a limit of 10, i runs over 0
  // and 1, removing the two oldest.
  std::sort(logs.begin(), logs.end());
  for (std::size_t i = 0; i + kCrashLogsKept < logs.size(); ++i) fs::remove(logs[i].second, error);
}

// The installed reporter, for std::terminate, which takes no argument.
std::atomic<TCrashReporter*> terminateReporter{nullptr};

// goAhead passes by reference, so the handler can stop the save or the dialog.
void Notify(const TCrashReporter::ExceptionNotify& handler, const TCrashRecord& record, TCrashStep step,
            bool& goAhead) noexcept {
  if (!handler) return;
  try {
    handler(record, step, goAhead);
  } catch (...) {
    // Reporting an error must never raise another.
  }
}

}  // namespace

// The name is made file-safe once here and used for every log name and for the signal handler.
TCrashReporter::TCrashReporter(std::string programName) : programName_(FileSafeProgramName(std::move(programName))) {}

// Clears terminateReporter and restores the previous terminate handler before this object goes.
TCrashReporter::~TCrashReporter() { RemoveSignalHandlers(); }

void TCrashReporter::SetOutputFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
  // Republished only while installed. InstallSignalHandlers publishes the folder as it stands at
  // that time.
  if (signalsInstalled_) FatalSignals::PublishCrashFolder(folder_);
}

std::string TCrashReporter::OutputFolder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::string TCrashReporter::LogFileName() const {
  std::lock_guard lock(mutex_);
  return lastLogFile_;
}

void TCrashReporter::SetOnExceptionNotify(ExceptionNotify handler) {
  std::lock_guard lock(mutex_);
  onExceptionNotify_ = std::move(handler);
}

void TCrashReporter::ClearDialogOptions() {
  std::lock_guard lock(mutex_);
  showDialog_ = false;
}

bool TCrashReporter::ShowDialogOptions() const {
  std::lock_guard lock(mutex_);
  return showDialog_;
}

// The return address is this method's caller, so the trace starts where the exception was handed
// in.
TCrashRecord TCrashReporter::HandleException(std::exception_ptr exception) noexcept {
  return Report(std::move(exception), __builtin_return_address(0), true);
}

TCrashRecord TCrashReporter::Report(std::exception_ptr exception, const void* caller, bool notify) noexcept {
  TCrashRecord record;
  // A null exception gives an empty record and notifies no one.
  if (!exception) return record;
  try {
    record.Exception = exception;
    const Thrown thrown = Describe(exception);
    record.ClassName = thrown.className;
    record.Message = thrown.message;

    std::string folder;
    ExceptionNotify handler;
    bool showDialog = false;
    {
      std::lock_guard lock(mutex_);
      folder = folder_;
      if (notify) handler = onExceptionNotify_;
      showDialog = showDialog_;
    }

    bool goAhead = true;
    Notify(handler, record, TCrashStep::BeforeSave, goAhead);
    // The handler vetoed the report: no file is written and AfterSave is not called.
    if (!goAhead) return record;
    try {
      // A failed save lands in SaveError, and AfterSave is still called.
      record.LogFileName = SaveCrashLog(folder, programName_, thrown, caller);
      PruneCrashLogs(folder, programName_);
      std::lock_guard lock(mutex_);
      lastLogFile_ = record.LogFileName;
    } catch (const std::exception& e) {
      record.SaveError = e.what();
    }
    Notify(handler, record, TCrashStep::AfterSave, goAhead);
    // The dialog is asked for only when the options allow it and the handler left goAhead true
    // after the save.
    record.ShowDialog = goAhead && showDialog;
  } catch (...) {
    // Out of memory while describing: the record keeps what it has.
  }
  return record;
}

void TCrashReporter::InstallSignalHandlers() {
  std::lock_guard lock(mutex_);
  // A second call changes nothing and keeps the terminate handler saved by the first.
  if (signalsInstalled_) return;
  FatalSignals::Install(programName_);
  FatalSignals::PublishCrashFolder(folder_);
  signalsInstalled_ = true;
  // Set before set_terminate, so OnTerminate finds the reporter as soon as it can run.
  terminateReporter = this;
  previousTerminate_ = std::set_terminate(&TCrashReporter::OnTerminate);
}

void TCrashReporter::RemoveSignalHandlers() noexcept {
  std::lock_guard lock(mutex_);
  if (!signalsInstalled_) return;
  std::set_terminate(previousTerminate_);
  terminateReporter = nullptr;
  FatalSignals::Remove();
  signalsInstalled_ = false;
}

void TCrashReporter::OnTerminate() {
  TCrashReporter* reporter = terminateReporter.load();
  // Read once from the atomic. With no reporter installed, nothing is reported and the handler
  // aborts.
  std::terminate_handler next = reporter != nullptr ? reporter->previousTerminate_ : nullptr;
  if (reporter != nullptr) {
    // Only an exception in flight is reported. notify is false, so the exception handler is not
    // called from terminate.
    if (std::exception_ptr escaped = std::current_exception()) {
      reporter->Report(std::move(escaped), __builtin_return_address(0), false);
    }
  }
  // The standard handler tells stderr what was thrown, then aborts: the signal's crash log follows.
  if (next != nullptr && next != &TCrashReporter::OnTerminate) next();
  // Reached when no previous handler exists or one returns, so terminate never returns.
  std::abort();
}

void TCrashReporter::UseAlternateSignalStack() { FatalSignals::UseAlternateStack(); }

}  // namespace z5::platform
