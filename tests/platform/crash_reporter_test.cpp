/*
 * Exercises the crash reporter in process and through a child program. In process, an exception
 * passed to HandleException is written to an owner-only log in the output folder, and the
 * program's handler is told before and after the save and may veto either step. Log names, UTC
 * time text, pruning of older logs, behaviour with unwritable folders, and concurrent threads are
 * checked from the returned record and the folder contents. A child program then fails through
 * real signals, and its exit signal, log files and redirected stderr are read back.
 */
#include "platform/crash_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_log_file.h"
#include "platform/exception.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using z5::testing::ChildProcess;
using z5::testing::ReadWholeFile;
using z5::testing::TempFolder;

// A program-style exception; the logs record its class as "ETestFailure".
Z5_DECLARE_EXCEPTION(ETestFailure, Exception);

// Lists the folder's entries, not recursively, to count the logs written.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
  return files;
}

// True only when the permission bits are exactly owner read and write, 0600.
bool OwnerOnly(const std::string& file) {
  return (fs::status(file).permissions() & fs::perms::all) == (fs::perms::owner_read | fs::perms::owner_write);
}

// What the program's handler heard, step by step.
struct Heard {
  TCrashStep step;
  std::string logFileName;
  // Checked when the handler runs, so at AfterSave it shows the file is already on disk.
  bool fileExisted;
  bool hadException;
};

class CrashReporterTest : public ::testing::Test {
 protected:
  // The handler appends under the mutex because the threads test calls it from several threads at
  // once; it never clears the go-ahead flag.
  CrashReporterTest() {
    reporter_.SetOutputFolder(folder_.path());
    reporter_.SetOnExceptionNotify([this](const TCrashRecord& record, TCrashStep step, bool&) {
      std::lock_guard lock(mutex_);
      heard_.push_back({step, record.LogFileName, !record.LogFileName.empty() && fs::exists(record.LogFileName),
                        static_cast<bool>(record.Exception)});
    });
  }

  // Throws a copy and catches it, so HandleException gets a live exception pointer just as it
  // would from a real catch block.
  template <class E>
  TCrashRecord Escape(const E& thrown) {
    try {
      throw thrown;
    } catch (...) {
      return reporter_.HandleException(std::current_exception());
    }
  }

  TempFolder folder_;
  TCrashReporter reporter_{"test-program"};
  std::mutex mutex_;
  std::vector<Heard> heard_;
};

TEST_F(CrashReporterTest, EscapingExceptionLeavesACrashLogAndTellsTheHandler) {
  struct Case {
    const char* name;
    std::function<TCrashRecord()> escape;
    std::string className;
    std::string message;
  };
  // A thrown non-exception value is recorded by its type name, "int", with an empty message.
  const std::vector<Case> cases = {
      {"own", [this] { return Escape(ETestFailure("queue file is damaged")); }, "ETestFailure",
       "queue file is damaged"},
      {"standard", [this] { return Escape(std::out_of_range("index 7")); }, "std::out_of_range", "index 7"},
      {"not an exception", [this] { return Escape(42); }, "int", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the notifications are reset per case; the log files accumulate for the count at the
    // end.
    heard_.clear();
    const TCrashRecord record = c.escape();

    EXPECT_EQ(record.ClassName, c.className);
    EXPECT_EQ(record.Message, c.message);
    EXPECT_TRUE(record.SaveError.empty()) << record.SaveError;
    ASSERT_TRUE(fs::exists(record.LogFileName));
    EXPECT_EQ(fs::path(record.LogFileName).parent_path(), fs::path(folder_.path()));
    // Program name, "-crash-", an 8-digit date, a 6-digit time, the pid and a counter.
    EXPECT_THAT(fs::path(record.LogFileName).filename().string(),
                MatchesRegex("test-program-crash-[0-9]{8}-[0-9]{6}-" + std::to_string(getpid()) + "-[0-9]+\\.log"));
    EXPECT_TRUE(OwnerOnly(record.LogFileName));
    EXPECT_EQ(reporter_.LogFileName(), record.LogFileName);

    const std::string log = ReadWholeFile(record.LogFileName);
    EXPECT_THAT(log, HasSubstr("Exception class: " + c.className + "\nMessage: " + c.message + "\n"));
    EXPECT_THAT(log, HasSubstr("Program: test-program (pid " + std::to_string(getpid())));
    EXPECT_THAT(log, MatchesRegex("(.|\n)*Time: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC\n(.|\n)*"));
    EXPECT_THAT(log, MatchesRegex("(.|\n)*Stack trace:\n  #0  0x[0-9a-f]+  (.|\n)*"));

    // Each escape gives exactly two notifications: BeforeSave with no file name yet, then
    // AfterSave with the saved file.
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[0].step, TCrashStep::BeforeSave);
    EXPECT_EQ(heard_[0].logFileName, "");
    EXPECT_EQ(heard_[1].step, TCrashStep::AfterSave);
    EXPECT_EQ(heard_[1].logFileName, record.LogFileName);
    EXPECT_TRUE(heard_[1].fileExisted);
    EXPECT_TRUE(heard_[1].hadException);
  }
  // One log per case, so none of them was pruned.
  EXPECT_EQ(FilesIn(folder_.path()).size(), cases.size());
}

TEST_F(CrashReporterTest, NestedCausesAreLogged) {
  TCrashRecord record;
  try {
    try {
      throw std::runtime_error("disk full");
    } catch (...) {
      // The outer exception carries the inner one, which the log shows on a "Caused by" line as
      // class and message.
      std::throw_with_nested(ETestFailure("cannot save the queue"));
    }
  } catch (...) {
    record = reporter_.HandleException(std::current_exception());
  }
  EXPECT_EQ(record.ClassName, "ETestFailure");
  EXPECT_THAT(ReadWholeFile(record.LogFileName),
              HasSubstr("Message: cannot save the queue\nCaused by: std::runtime_error: disk full\n"));
}

TEST_F(CrashReporterTest, HandlerCanVetoAndDialogOptionsCanBeCleared) {
  struct Case {
    const char* name;
    std::optional<TCrashStep> vetoAt;
    bool clearDialog;
    size_t steps;
    bool saved;
    bool showDialog;
  };
  // Vetoing before saving skips the save and the second notification; vetoing after saving keeps
  // the file but turns the dialog off; otherwise ShowDialog follows ShowDialogOptions.
  const Case cases[] = {
      {"go ahead", std::nullopt, false, 2, true, true},
      {"dialog options cleared", std::nullopt, true, 2, true, false},
      {"veto before saving", TCrashStep::BeforeSave, false, 1, false, false},
      {"veto after saving", TCrashStep::AfterSave, false, 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    TCrashReporter reporter("veto");
    reporter.SetOutputFolder(folder.path());
    if (c.clearDialog) reporter.ClearDialogOptions();
    EXPECT_EQ(reporter.ShowDialogOptions(), !c.clearDialog);
    size_t steps = 0;
    reporter.SetOnExceptionNotify([&](const TCrashRecord&, TCrashStep step, bool& goAhead) {
      ++steps;
      // Comparing the step with an empty optional is always false, so the cases without a veto
      // never veto.
      if (step == c.vetoAt) goAhead = false;
    });
    const TCrashRecord record = reporter.HandleException(std::make_exception_ptr(ETestFailure("x")));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(!record.LogFileName.empty(), c.saved);
    EXPECT_EQ(FilesIn(folder.path()).size(), c.saved ? 1u : 0u);
    EXPECT_EQ(record.ShowDialog, c.showDialog);
  }
}

TEST_F(CrashReporterTest, UnwritableFolderFailsInsideTheHook) {
  const std::string file = folder_ / "plain-file";
  { std::ofstream(file) << "x"; }
  // A good log first, so the failing cases can show that a failed save leaves the reporter's last
  // log name alone.
  const std::string earlier = Escape(ETestFailure("first")).LogFileName;
  ASSERT_FALSE(earlier.empty());

  const std::pair<const char*, std::string> cases[] = {
      {"missing folder", folder_ / "missing"},
      {"a file, not a folder", file},
      {"below a file", file + "/sub"},
      {"no folder set", ""},
  };
  for (const auto& [name, folder] : cases) {
    SCOPED_TRACE(name);
    heard_.clear();
    reporter_.SetOutputFolder(folder);
    const TCrashRecord record = Escape(ETestFailure("second"));
    EXPECT_EQ(record.ClassName, "ETestFailure");
    EXPECT_EQ(record.LogFileName, "");
    EXPECT_FALSE(record.SaveError.empty());
    // With no folder set there is no path to look for in the error text.
    if (!folder.empty()) {
      EXPECT_THAT(record.SaveError, HasSubstr("Cannot create file \"" + folder));
    }
    // The program still hears of the exception, so it can report it without a log.
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[1].step, TCrashStep::AfterSave);
    EXPECT_EQ(heard_[1].logFileName, "");
    EXPECT_TRUE(heard_[1].hadException);
    // The failed save does not replace the name of the last log written.
    EXPECT_EQ(reporter_.LogFileName(), earlier);
  }
}

TEST_F(CrashReporterTest, HandlerFailuresAndEmptyPointersGoNoFurther) {
  // A handler that throws is ignored: the log is still saved and the dialog still shown.
  reporter_.SetOnExceptionNotify([](const TCrashRecord&, TCrashStep, bool&) { throw std::runtime_error("handler"); });
  const TCrashRecord record = Escape(ETestFailure("x"));
  EXPECT_TRUE(fs::exists(record.LogFileName));
  EXPECT_TRUE(record.ShowDialog);

  // An empty pointer yields an empty record and writes no log, so the folder keeps just the one
  // file.
  const TCrashRecord none = reporter_.HandleException(nullptr);
  EXPECT_FALSE(none.Exception);
  EXPECT_EQ(none.LogFileName, "");
  EXPECT_EQ(FilesIn(folder_.path()).size(), 1u);
}

// Four threads with ten exceptions each must give 40 distinct log files and 80 notifications.
TEST_F(CrashReporterTest, ThreadsReportAtOnceIntoFilesOfTheirOwn) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> paths(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string message = std::to_string(t) + "/" + std::to_string(i);
        paths[t].push_back(reporter_.HandleException(std::make_exception_ptr(ETestFailure(message))).LogFileName);
        // Each thread reads its own log back, so a log holding another thread's message fails.
        EXPECT_THAT(ReadWholeFile(paths[t].back()), HasSubstr("Message: " + message + "\n"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(FilesIn(folder_.path()).size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(heard_.size(), static_cast<size_t>(2 * kThreads * kEach));
}

// Only the newest crash logs of the program stay; another program's and other files are left.
TEST_F(CrashReporterTest, KeepsOnlyTheNewestCrashLogsOfItsProgram) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::string> ours;
  // Old logs: i = 0 is the oldest, 1000 hours back, while its name "900" is the highest.
  for (std::size_t i = 0; i < kCrashLogsKept + 5; ++i) {
    // Names that sort against their age, so that age alone decides.
    const std::string path = folder_.path() + "/test-program-crash-" + std::to_string(900 - i) + ".log";
    std::ofstream(path) << "old";
    fs::last_write_time(path, now - std::chrono::hours(1000 - i));
    ours.push_back(path);
  }
  // A different program prefix, a different extension and an unrelated log, each older than all of
  // ours, so age alone cannot be what keeps them.
  const std::vector<std::string> others = {folder_.path() + "/other-program-crash-1.log",
                                           folder_.path() + "/test-program-crash-notes.txt",
                                           folder_.path() + "/Z5DataClient.LOG"};
  for (const auto& path : others) {
    std::ofstream(path) << "keep";
    fs::last_write_time(path, now - std::chrono::hours(5000));
  }

  const TCrashRecord record = Escape(std::runtime_error("once more"));
  ASSERT_FALSE(record.LogFileName.empty());
  EXPECT_TRUE(fs::exists(record.LogFileName));
  // kCrashLogsKept + 5 old logs plus the new one is kCrashLogsKept + 6; cutting back to
  // kCrashLogsKept removes the six oldest, indices 0 to 5.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i]);
    // The new log and the kept ones make kCrashLogsKept: the six oldest are gone.
    EXPECT_EQ(fs::exists(ours[i]), i >= 6);
  }
  for (const auto& path : others) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(CrashLogFileTest, NamesHoldTheUtcTimeAndNeverRepeat) {
  // The epoch, a leap day in 2000, and the last second of February 2100, a century year with no
  // leap day.
  const std::pair<std::time_t, const char*> times[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},
      {4107542399, "2100-02-28 23:59:59 UTC"},
      {1765781367, "2025-12-15 06:49:27 UTC"},
  };
  for (const auto& [time, text] : times) {
    SignalSafeText out;
    AppendUtcTime(out, time);
    EXPECT_EQ(out.view(), text);
  }

  TempFolder folder;
  SignalSafeText first, second;
  // One folder is given with a trailing slash and one without; both must give the same
  // single-slash prefix, and with the same time the two names differ only by the counter.
  const int a = CreateCrashLogFile((folder.path() + "/").c_str(), "prog", 951782400, first);
  const int b = CreateCrashLogFile(folder.path().c_str(), "prog", 951782400, second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  close(a);
  close(b);
  const std::string prefix = folder.path() + "/prog-crash-20000229-000000-" + std::to_string(getpid()) + "-";
  EXPECT_THAT(std::string(first.view()), MatchesRegex(prefix + "[0-9]+\\.log"));
  EXPECT_THAT(std::string(second.view()), MatchesRegex(prefix + "[0-9]+\\.log"));
  EXPECT_NE(first.view(), second.view());
  EXPECT_TRUE(OwnerOnly(first.c_str()));
}

TEST(CrashSignalsTest, OneReporterOwnsTheSignalsAtATime) {
  // Saved so the test can check that removing the handlers restores it.
  const std::terminate_handler before = std::get_terminate();
  {
    TCrashReporter first("first");
    first.InstallSignalHandlers();
    // A second install by the same reporter is accepted.
    first.InstallSignalHandlers();  // again: no change
    TCrashReporter second("second");
    // While the first reporter holds the signals, another one cannot install.
    EXPECT_THROW(second.InstallSignalHandlers(), std::logic_error);
  }
  TCrashReporter third("third");
  // The first reporter has been destroyed, so the signals are free again.
  EXPECT_NO_THROW(third.InstallSignalHandlers());
  third.RemoveSignalHandlers();
  struct sigaction current {};
  sigaction(SIGSEGV, nullptr, &current);
  // After removal, SIGSEGV's action has no SA_RESETHAND flag.
  EXPECT_EQ(current.sa_flags & SA_RESETHAND, 0);
  EXPECT_EQ(std::get_terminate(), before);
}

// A real program that installs the reporter and then fails.
class CrashChildTest : public ::testing::Test {
 protected:
  // Runs the child; answers the signal that ended it.
  int Run(const std::string& how, const std::string& folder) {
    // The child takes the log folder (or "-"), the way to fail, and the file its stderr is
    // redirected into.
    ChildProcess child(Z5_CRASH_CHILD, {folder, how, stderr_});
    return child.WaitSignal();
  }

  TempFolder folder_;
  std::string stderr_ = folder_ / "stderr.txt";
};

TEST_F(CrashChildTest, FatalSignalLeavesACrashLogAndTheSameSignal) {
  struct Case {
    const char* how;
    int signal;
    const char* signalText;
    const char* inTrace;  // an exported function the trace must name
  };
  // Besides the signal line, each case names a function that must appear in the trace; abort, fpe
  // and bus look for main's frame.
  const Case cases[] = {
      {"null", SIGSEGV, "Signal: 11 (SIGSEGV), code 1, address 0x0\n", "DereferenceNull"},
      {"thread-null", SIGSEGV, "Signal: 11 (SIGSEGV), code 1, address 0x0\n", "DereferenceNull"},
      {"overflow", SIGSEGV, "Signal: 11 (SIGSEGV)", "OverflowStack"},
      {"abort", SIGABRT, "Signal: 6 (SIGABRT), code -6, sent by pid ", "(main+0x"},
      {"trap", SIGILL, "Signal: 4 (SIGILL)", "Trap"},
      {"fpe", SIGFPE, "Signal: 8 (SIGFPE)", "(main+0x"},
      {"bus", SIGBUS, "Signal: 7 (SIGBUS)", "(main+0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempFolder logs;
    EXPECT_EQ(Run(c.how, logs.path()), c.signal);
    const auto files = FilesIn(logs.path());
    ASSERT_EQ(files.size(), 1u);
    // The counter is 1, since this is the first log of a fresh process.
    EXPECT_THAT(fs::path(files[0]).filename().string(),
                MatchesRegex("crash-child-crash-[0-9]{8}-[0-9]{6}-[0-9]+-1\\.log"));
    EXPECT_TRUE(OwnerOnly(files[0]));
    const std::string log = ReadWholeFile(files[0]);
    EXPECT_THAT(log, HasSubstr("Program: crash-child (pid "));
    EXPECT_THAT(log, HasSubstr(c.signalText));
    EXPECT_THAT(log, HasSubstr("Stack trace:\n"));
    // The search starts at the trace, so a name found elsewhere in the log does not count.
    EXPECT_THAT(log.substr(log.find("Stack trace:\n")), HasSubstr(c.inTrace));
    EXPECT_THAT(ReadWholeFile(stderr_), HasSubstr("crash log written to " + files[0] + "\n"));
  }
}

TEST_F(CrashChildTest, WithoutAFolderTheReportGoesToStderr) {
  // "-" leaves the output folder unset and the missing folder cannot be written to; either way the
  // full report goes to stderr, which the child truncates on each run.
  for (const std::string& folder : {std::string("-"), folder_ / "missing"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Run("null", folder), SIGSEGV);
    const std::string report = ReadWholeFile(stderr_);
    EXPECT_THAT(report, HasSubstr("Crash report\n"));
    EXPECT_THAT(report, HasSubstr("Signal: 11 (SIGSEGV)"));
    EXPECT_THAT(report, HasSubstr("DereferenceNull"));
  }
}

TEST_F(CrashChildTest, ExceptionEscapingAThreadIsLoggedBeforeTheAbort) {
  TempFolder logs;
  // The exception escaping the thread ends the child with SIGABRT after writing two logs: one for
  // the exception, one for the signal.
  EXPECT_EQ(Run("uncaught", logs.path()), SIGABRT);
  std::vector<std::string> texts;
  for (const auto& file : FilesIn(logs.path())) texts.push_back(ReadWholeFile(file));
  // Puts the log that has an exception class before the one that has none.
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return a.find("Exception class") != std::string::npos && b.find("Exception class") == std::string::npos;
  });
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0], HasSubstr("Exception class: EChildError\nMessage: the handler failed\n"));
  EXPECT_THAT(texts[1], HasSubstr("Signal: 6 (SIGABRT)"));
}

TEST_F(CrashChildTest, ExceptionLogHasADemangledTraceFromTheHooksCaller) {
  TempFolder logs;
  // The exception is handled inside Fail, so the child returns normally with exit code 0.
  EXPECT_EQ(Run("exception", logs.path()), 0);
  const auto files = FilesIn(logs.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string log = ReadWholeFile(files[0]);
  EXPECT_THAT(log, HasSubstr("Exception class: EChildError\nMessage: the handler failed\n"));
  // Demangled, with source lines, from the hook's caller (the catch block, split off as a cold
  // part in an optimised build) outwards.
  EXPECT_THAT(log, MatchesRegex("(.|\n)*Stack trace:\n"
                                "  #0  0x[0-9a-f]+  crash_child::Fail\\(std::__cxx11::basic_string<[^\n]*"
                                "z5::platform::TCrashReporter&\\)( \\[clone \\.cold\\])? \\+ 0x[0-9a-f]+ "
                                "at [^\n]*crash_child\\.cpp:[0-9]+ \\([^\n]*z5_crash_child\\)\n"
                                "  #1  0x[0-9a-f]+  main \\+ 0x(.|\n)*"));
}

}  // namespace
}  // namespace z5::platform
