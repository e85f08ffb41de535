// The query runner thread against the real query suite runner and a generated practice.
#ifdef Z5_QKRUNNER_LIBRARY

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/workers/sql_thread.h"
#include "tests/client/workers/query_suite.h"
#include "tests/client/workers/worker_run.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

using platform::ManualDispatcher;
using testing::QuerySuite;
using testing::RunAndRead;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempFolder;

// The thread's answer, copied out so it can be checked after the thread is gone.
struct Outcome {
  std::string errorText;
  std::string resultFile;
};

class SQLThreadComponentTest : public ::testing::Test {
 protected:
  // No CreateRunner is set, so the thread uses the real query suite runner for the generated
  // practice.
  std::unique_ptr<TSQLThread> MakeThread() {
    auto thread = std::make_unique<TSQLThread>(dispatcher_);
    thread->Alias = QuerySuite::kAlias;
    thread->QueryGUID = QuerySuite::kBloodPressureQuery;
    thread->QueryName = "Hypertension over 65";
    thread->Params = {"Audit Date=01/12/2026"};
    thread->OutputName = "R2001";
    // trash_ ends in a slash, so the expected archive is trash_ + "R2001.zip".
    thread->OutputFolder = trash_;
    thread->ZipPassword = "TANGO";
    thread->LogLevel = 3;
    return thread;
  }
  Outcome Run(std::unique_ptr<TSQLThread> thread) {
    // The lambda copies the two fields out of the finished thread.
    return RunAndRead(*dispatcher_, std::move(thread), [](TSQLThread& t) {
      return Outcome{t.ErrorText, t.ResultFile};
    });
  }

  QuerySuite suite_{2000};
  TempFolder temp_;
  // Initialised from temp_, which is declared just before it.
  std::string trash_ = temp_ / "trash/";
  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
};

TEST_F(SQLThreadComponentTest, TheArchivedAnswerIsWhatSqlite3AnswersToTheSameSQL) {
  const Outcome outcome = Run(MakeThread());
  ASSERT_EQ(outcome.errorText, "");
  ASSERT_EQ(outcome.resultFile, trash_ + "R2001.zip");

  std::string entries;
  // unzip -Z1 prints one entry name per line, so a single newline at the very end means exactly
  // one entry.
  ASSERT_EQ(RunShell("unzip -Z1 " + ShellQuote(outcome.resultFile), &entries), 0);
  ASSERT_EQ(entries.find('\n'), entries.size() - 1) << "one entry: " << entries;
  std::string answer;
  // The entry name is the listing without its trailing newline.
  ASSERT_EQ(RunShell("unzip -p -P TANGO " + ShellQuote(outcome.resultFile) + " " +
                         ShellQuote(entries.substr(0, entries.size() - 1)),
                     &answer),
            0);
  const std::string expected = suite_.Sqlite3Answer(QuerySuite::StarterSQL(QuerySuite::kBloodPressureQuery));
  // More than 20 lines of answer make the comparison meaningful rather than trivially equal.
  EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 20) << "too few patients to tell anything";
  // Compared with == so a mismatch prints only the first 400 characters of each side.
  EXPECT_TRUE(answer == expected) << "runner:\n" << answer.substr(0, 400) << "\nsqlite3:\n" << expected.substr(0, 400);
}

TEST_F(SQLThreadComponentTest, EachRefusalOfTheRunnerHasItsText) {
  struct Case {
    const char* name;
    std::function<void(TSQLThread&)> setUp;
    std::string errorStart;
    std::string errorEnd;
  };
  // The middle of each message comes from the real runner, so only its start and end are fixed.
  // Note there is no space before "failed" in the login messages.
  const Case cases[] = {
      {"unknown practice", [](TSQLThread& t) { t.Alias = "Z99999"; }, "QKRunner login (Z99999)failed ([2] ", ")"},
      {"wrong password", [](TSQLThread& t) { t.RunnerPassword = "not the password"; },
       "QKRunner login (A81001)failed ([3] ", ")"},
      {"unknown query", [](TSQLThread& t) { t.QueryGUID = "{00000000-0000-0000-0000-000000000001}"; },
       "Query did not run (Hypertension over 65)", ""},
      {"repository that cannot be read",
       [](TSQLThread& t) {
         // Points the repository update at a path that does not exist.
         t.Action = TSQLThread::kUpdateRepository;
         t.QueryName = "Clinical Audit Starter";
         t.Params = {"REPOSITORY=/nonexistent/repository.xml"};
       },
       "SQLRunner repository error [", " (/nonexistent/repository.xml)"},
      {"login test", [](TSQLThread& t) { t.Action = TSQLThread::kLoginTest; }, "", ""},
      {"no result expected", [](TSQLThread& t) { t.NoResult = true; }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto thread = MakeThread();
    c.setUp(*thread);
    const Outcome outcome = Run(std::move(thread));
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(outcome.errorText.rfind(c.errorStart, 0), 0u) << outcome.errorText;
    EXPECT_TRUE(outcome.errorText.ends_with(c.errorEnd)) << outcome.errorText;
    // For the cases with no error, the start and end checks pass on any text, because "" starts
    // and ends every string; this line is the one that requires empty error text.
    EXPECT_EQ(c.errorStart.empty(), outcome.errorText.empty()) << outcome.errorText;
    // No case here, not even the login test or NoResult, may leave an archive.
    EXPECT_EQ(outcome.resultFile, "");
    EXPECT_FALSE(std::filesystem::exists(trash_ + "R2001.zip"));
  }
}

TEST_F(SQLThreadComponentTest, TheRepositoryIsBroughtUpToDateFromAFile) {
  auto thread = MakeThread();
  thread->Action = TSQLThread::kUpdateRepository;
  thread->QueryName = "Clinical Audit Starter";
  // The repository path comes from the build, passed as the REPOSITORY parameter.
  thread->Params = {std::string("REPOSITORY=") + Z5_STARTER_REPOSITORY};
  const Outcome outcome = Run(std::move(thread));
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.resultFile, "");
}

}  // namespace
}  // namespace z5

#endif  // Z5_QKRUNNER_LIBRARY
