// The query runner thread against a recording runner: what it asks the runner, in which order, and
// what it makes of the answers.
#include "client/workers/sql_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_file.h"
#include "tests/client/workers/recording_runner.h"
#include "tests/client/workers/worker_run.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

using platform::ManualDispatcher;
using testing::RecordingRunner;
using testing::RunAndRead;
using testing::RunnerScript;
using testing::RunShell;
using testing::ScopedWindowsFolder;
using testing::ShellQuote;
using testing::TempFolder;
using Calls = std::vector<std::string>;

// Only passed through to the runner and checked in the recorded calls.
constexpr const char* kGuid = "{6A1F4E1C-93B2-4D5E-8C7A-2B9F0D3E4A51}";

struct Outcome {
  std::string errorText;
  std::string resultFile;
};

class SQLThreadTest : public ::testing::Test {
 protected:
  // The file the scripted runner names as its output; the thread packs it into the archive.
  void SetUp() override { std::ofstream(output_) << "PatientID,Systolic\r\n100001,142\r\n"; }

  // A query job for practice A81001 whose runner answers from `script_`.
  std::unique_ptr<TSQLThread> MakeThread() {
    auto thread = std::make_unique<TSQLThread>(dispatcher_);
    thread->Alias = "A81001";
    thread->RunnerPassword = "pw";
    thread->QueryGUID = kGuid;
    thread->QueryName = "BP over 65";
    thread->OutputName = "R1";
    thread->OutputFolder = trash_;
    thread->ZipPassword = "TANGO";
    // The lambda captures the current script_ pointer, so tests that swap script_ must do so
    // before calling MakeThread, as the loops below do.
    thread->CreateRunner = [script = script_] { return RecordingRunner::Make(script); };
    // Set here so that a case's setUp, which runs after MakeThread, can override it.
    script_->outputFile = output_;
    return thread;
  }
  Outcome Run(std::unique_ptr<TSQLThread> thread) {
    return RunAndRead(*dispatcher_, std::move(thread), [](TSQLThread& t) {
      return Outcome{t.ErrorText, t.ResultFile};
    });
  }

  TempFolder temp_;
  std::string output_ = temp_ / "Q_BP.csv";
  std::string trash_ = temp_ / "trash/";
  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
  std::shared_ptr<RunnerScript> script_ = std::make_shared<RunnerScript>();
};

TEST_F(SQLThreadTest, AQueryRunsAndItsOutputIsPackedForUpload) {
  auto thread = MakeThread();
  thread->Params = {"Audit Date=31/03/2007", "Practice=A81001"};
  const Outcome outcome = Run(std::move(thread));

  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.resultFile, trash_ + "R1.zip");
  // The order is fixed: the log level first, then login, the query, the output file and finally
  // logout.
  EXPECT_EQ(script_->calls, (Calls{"SetLogLevel(1)", "Login(A81001,pw)", std::string("RunQuery(") + kGuid + ")",
                                   std::string("GetOutputFile(") + kGuid + ")", "Logout()"}));
  // Each parameter becomes name~type~value~~display~=~~~. "Audit Date=31/03/2007" is typed Date,
  // with value 20070331 and the original text as display. "Practice=A81001" is typed Text, with
  // value A81001 and the name as display.
  EXPECT_EQ(script_->parameters, (std::vector<std::string>{"Audit Date~Date~20070331~~31/03/2007~=~~~",
                                                           "Practice~Text~A81001~~Practice~=~~~"}));
  // True only after the runner's destructor has run, so the thread released its last reference.
  EXPECT_TRUE(script_->released);

  std::string content;
  EXPECT_EQ(RunShell("unzip -p -P TANGO " + ShellQuote(outcome.resultFile) + " Q_BP.csv", &content), 0);
  EXPECT_EQ(content, "PatientID,Systolic\r\n100001,142\r\n");
  // Packing leaves the runner's output file in place.
  EXPECT_TRUE(std::filesystem::exists(output_));
}

TEST_F(SQLThreadTest, TheRunnerLogsAtTheClientLevelFromTwoToFourElseAtOne) {
  // Client levels 2 to 4 pass through unchanged; any other value, such as -1, 0, 1 or 5, becomes
  // 1.
  const std::pair<int, int> cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}};
  for (const auto& [client, runner] : cases) {
    // A fresh script for each case, made before MakeThread so the runner factory captures it.
    script_ = std::make_shared<RunnerScript>();
    auto thread = MakeThread();
    // A login test is enough here, since only the first call is checked.
    thread->Action = TSQLThread::kLoginTest;
    thread->LogLevel = client;
    Run(std::move(thread));
    ASSERT_FALSE(script_->calls.empty());
    EXPECT_EQ(script_->calls.front(), "SetLogLevel(" + std::to_string(runner) + ")") << client;
  }
}

TEST_F(SQLThreadTest, EachOutcomeHasItsTextAndTheRunnerIsAlwaysLoggedOut) {
  struct Case {
    const char* name;
    std::function<void(TSQLThread&, RunnerScript&)> setUp;
    std::string errorText;
    bool resultFile;
    // The loop below wraps these with SetLogLevel(1), Login and Logout, because the default log
    // level maps to 1.
    Calls calls;  // between Login and Logout
  };
  const std::string runQuery = std::string("RunQuery(") + kGuid + ")";
  const std::string getOutput = std::string("GetOutputFile(") + kGuid + ")";
  const Case cases[] = {
      {"login refused",
       [](TSQLThread&, RunnerScript& s) {
         s.loginAccepted = false;
         s.loginCode = 1045;
         s.loginText = "Unknown practice";
       },
       "QKRunner login (A81001)failed ([1045] Unknown practice)",
       false,
       {}},
      {"login test accepted", [](TSQLThread& t, RunnerScript&) { t.Action = TSQLThread::kLoginTest; }, "", false, {}},
      {"login test refused",
       [](TSQLThread& t, RunnerScript& s) {
         t.Action = TSQLThread::kLoginTest;
         s.loginAccepted = false;
         s.loginCode = 7;
         s.loginText = "Bad password";
       },
       "QKRunner login (A81001)failed ([7] Bad password)",
       false,
       {}},
      {"repository brought up to date",
       [](TSQLThread& t, RunnerScript&) {
         t.Action = TSQLThread::kUpdateRepository;
         t.QueryName = "Audits";
         // Only the first REPOSITORY= parameter is used: "Other=1" and the second REPOSITORY entry
         // are ignored, as the expected call shows.
         t.Params = {"Other=1", "REPOSITORY=https://repo.example/qk.xml", "REPOSITORY=second"};
       },
       "",
       false,
       {"UpdateRepository(Audits,https://repo.example/qk.xml)"}},
      {"repository refused",
       [](TSQLThread& t, RunnerScript& s) {
         t.Action = TSQLThread::kUpdateRepository;
         t.QueryName = "Audits";
         t.Params = {"REPOSITORY=/srv/qk.xml"};
         s.repositoryUpToDate = false;
         s.repositoryCode = 3;
         s.repositoryText = "Signature check failed";
       },
       "SQLRunner repository error [3] Signature check failed (/srv/qk.xml)",
       false,
       {"UpdateRepository(Audits,/srv/qk.xml)"}},
      {"repository without a REPOSITORY parameter",
       [](TSQLThread& t, RunnerScript& s) {
         t.Action = TSQLThread::kUpdateRepository;
         t.QueryName = "Audits";
         s.repositoryUpToDate = false;
         s.repositoryCode = 2;
         s.repositoryText = "No source";
       },
       "SQLRunner repository error [2] No source ()",
       false,
       {"UpdateRepository(Audits,)"}},
      {"query did not run",
       [](TSQLThread&, RunnerScript& s) { s.queryRan = false; },
       "Query did not run (BP over 65)",
       false,
       {runQuery}},
      {"no output file named",
       [](TSQLThread&, RunnerScript& s) { s.outputFile = ""; },
       "QueryKit did not return an output file (BP over 65)",
       false,
       {runQuery, getOutput}},
      {"output file missing",
       [](TSQLThread&, RunnerScript& s) { s.outputFile = "/nonexistent/Q.csv"; },
       "QueryKit did not return an output file (BP over 65)",
       false,
       {runQuery, getOutput}},
      {"no result expected", [](TSQLThread& t, RunnerScript&) { t.NoResult = true; }, "", false, {runQuery}},
      {"any other action runs a query",
       [](TSQLThread& t, RunnerScript&) { t.Action = 9; },
       "",
       true,
       {runQuery, getOutput}},
      {"a failed call",
       [](TSQLThread&, RunnerScript& s) { s.failures["RunQuery"] = "database is locked"; },
       "(TSQLThread.Execute) database is locked",
       false,
       {runQuery}},
      {"an archive name that is not a bare file name is refused before the query runs",
       [](TSQLThread& t, RunnerScript&) { t.OutputName = "../R1"; },
       "(TSQLThread.Execute) Result archive name \"../R1\" is not a bare file name",
       false,
       {}},
      {"a failed logout after success",
       [](TSQLThread&, RunnerScript& s) { s.failures["Logout"] = "session gone"; },
       "(TSQLThread.Execute) session gone",
       true,
       {runQuery, getOutput}},
      {"a failed logout keeps the failure before it",
       [](TSQLThread&, RunnerScript& s) {
         s.queryRan = false;
         s.failures["Logout"] = "session gone";
       },
       "Query did not run (BP over 65)",
       false,
       {runQuery}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<RunnerScript>();
    auto thread = MakeThread();
    c.setUp(*thread, *script_);
    const Outcome outcome = Run(std::move(thread));
    EXPECT_EQ(outcome.errorText, c.errorText);
    EXPECT_EQ(outcome.resultFile, c.resultFile ? trash_ + "R1.zip" : "");
    Calls expected{"SetLogLevel(1)", "Login(A81001,pw)"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    expected.push_back("Logout()");
    EXPECT_EQ(script_->calls, expected);
    EXPECT_TRUE(script_->released);
    // Clears the archive folder so one case's archive cannot satisfy the next case.
    std::filesystem::remove_all(trash_);
  }
}

TEST_F(SQLThreadTest, ParametersGoAsNullWhenThereAreNone) {
  // With no Params at all, the runner receives a VT_NULL variant instead of an array.
  Run(MakeThread());
  EXPECT_TRUE(script_->parametersNull);

  script_ = std::make_shared<RunnerScript>();
  auto thread = MakeThread();
  // Lower-case "audit date" is typed Text. "Audit Date=garbage" is typed Date but has both value
  // and display empty, as the expected strings show.
  thread->Params = {"audit date=31/03/2007", "Audit Date=garbage"};
  Run(std::move(thread));
  EXPECT_EQ(script_->parameters,
            (std::vector<std::string>{"audit date~Text~31/03/2007~~audit date~=~~~", "Audit Date~Date~~~~=~~~"}));
}

TEST_F(SQLThreadTest, AnExistingArchiveOfTheSameNameIsReplacedAndAnEmptyPasswordLeavesItOpen) {
  std::filesystem::create_directories(trash_);
  // A stale file that is not a zip takes the archive's name and must be replaced.
  std::ofstream(trash_ + "R1.zip") << "stale";
  auto thread = MakeThread();
  // With an empty password, the entry can be read by unzip without -P.
  thread->ZipPassword = "";
  const Outcome outcome = Run(std::move(thread));
  ASSERT_EQ(outcome.errorText, "");
  std::string content;
  EXPECT_EQ(RunShell("unzip -p " + ShellQuote(outcome.resultFile) + " Q_BP.csv", &content), 0);
  EXPECT_EQ(content, "PatientID,Systolic\r\n100001,142\r\n");
}

TEST_F(SQLThreadTest, AThreadTerminatedBeforeItStartsMakesNoRunner) {
  auto thread = MakeThread();
  // Terminated before Run, the thread records no call at all, not even SetLogLevel, and reports no
  // error.
  thread->Terminate();
  const Outcome outcome = Run(std::move(thread));
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.resultFile, "");
  EXPECT_TRUE(script_->calls.empty());
}

TEST_F(SQLThreadTest, ARunnerThatCannotBeCreatedIsReported) {
  ScopedWindowsFolder windows;
  struct Case {
    const char* name;
    // Written under InprocServer32 for the runner's class when set.
    const char* library;  // registered for the runner's class; null: nothing registered
    const char* errorStart;
  };
  const Case cases[] = {
      {"not registered", nullptr, "(TSQLThread.Execute) Class not registered"},
      {"library missing", "/nonexistent/libCvQKRunner.so", "(TSQLThread.Execute) DLL for class not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.library != nullptr) {
      // The default value of InprocServer32 names the library to load for the runner's class; here
      // it points at a path that does not exist.
      platform::TRegistryFile().WriteString(
          "HKEY_CLASSES_ROOT\\CLSID\\{77D90475-4FE4-4150-B081-BBF3CA542D0B}\\InprocServer32", "", c.library);
    }
    auto thread = MakeThread();
    // Clearing the factory makes the thread create the runner through the registry, whose entries
    // decide which error appears.
    thread->CreateRunner = nullptr;
    const Outcome outcome = Run(std::move(thread));
    // A starts-with test; the library case's message goes on past the fixed start.
    EXPECT_EQ(outcome.errorText.rfind(c.errorStart, 0), 0u) << outcome.errorText;
    EXPECT_EQ(outcome.resultFile, "");
  }
}

}  // namespace
}  // namespace z5
