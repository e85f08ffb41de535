// The upgrade thread against a scripted utility server: the calls it makes, the progress it
// reports and the texts of its failures.
#include "client/workers/upgrade_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/client/workers/scripted_utility_server.h"
#include "tests/client/workers/worker_run.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

using platform::ManualDispatcher;
using testing::DownloadStep;
using testing::RunAndRead;
using testing::ScopedWindowsFolder;
using testing::ScriptedUtilityServer;
using testing::ServerScript;
using Calls = std::vector<std::string>;

struct Outcome {
  std::string errorText;
  std::string setupFile;
};

// One progress report as the handler saw it; the defaulted == lets whole report lists be compared,
// and the << below lets gtest print a mismatch.
struct Report {
  int32_t total;
  int32_t done;
  std::string text;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << r.done << "/" << r.total << " " << r.text;
}

class UpgradeThreadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TUpgradeThread> MakeThread(const std::string& appName) {
    auto thread = std::make_unique<TUpgradeThread>(dispatcher_);
    thread->AppName = appName;
    // The lambda copies the current `script_` pointer, so a test that replaces `script_` must do
    // so before calling MakeThread, as the loops below do.
    thread->CreateServer = [script = script_] { return ScriptedUtilityServer::Make(script); };
    thread->OnProgress = [this](TProgressRec& p, bool& cancel) {
      reports_.push_back({p.Total, p.Done, p.Text});
      // Reports are counted from 1, so `cancelAt_ == 1` cancels at the first report and 0 never
      // matches.
      if (cancelAt_ == static_cast<int>(reports_.size())) cancel = true;
    };
    return thread;
  }
  Outcome Run(std::unique_ptr<TUpgradeThread> thread) {
    const Outcome outcome = RunAndRead(*dispatcher_, std::move(thread), [](TUpgradeThread& t) {
      return Outcome{t.ErrorText, t.SetupFile};
    });
    // Every object of the server is released by the time the thread has ended.
    EXPECT_EQ(script_->serverObjects, 0);
    EXPECT_EQ(script_->applicationObjects, 0);
    return outcome;
  }

  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
  std::shared_ptr<ServerScript> script_ = std::make_shared<ServerScript>();
  std::vector<Report> reports_;
  int cancelAt_ = 0;  // the progress report at which the handler asks to cancel; 0: never
};

// The calls made before any decision to download: prepare, look up the application, then read both
// versions.
const Calls kAsked = {"Prepare(0)", "GetApplication(CvProQueryKit.exe)", "LatestVersion", "CurrentVersion"};

Calls Then(Calls first, const Calls& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST_F(UpgradeThreadTest, AnApplicationAtTheLatestVersionIsLeftAlone) {
  script_->currentVersion = script_->latestVersion = "5.2.1.3";
  const Outcome outcome = Run(MakeThread("CvProQueryKit.exe"));
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.setupFile, "");
  EXPECT_EQ(script_->calls, kAsked);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(UpgradeThreadTest, AnOlderApplicationIsDownloadedWithProgressAndInstalled) {
  // Status 1 goes on polling and 3 ends the download. Each poll gives one report, and two more
  // follow with the last total and done, 100/100.
  script_->steps = {{1, 100, 10, "", "Downloading"}, {1, 100, 60, "", "Downloading"}, {3, 100, 100, "", "Verifying"}};
  const Outcome outcome = Run(MakeThread("CvProQueryKit.exe"));
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.setupFile, "");
  EXPECT_EQ(script_->calls, Then(kAsked, {"StartDownload(0)", "GetDownloadStatus", "GetDownloadStatus",
                                          "GetDownloadStatus", "FinishDownload", "Install(-1)"}));
  EXPECT_EQ(reports_, (std::vector<Report>{{100, 10, "Downloading"},
                                           {100, 60, "Downloading"},
                                           {100, 100, "Verifying"},
                                           {100, 100, "Tidying up"},
                                           {100, 100, "Download complete"}}));
}

TEST_F(UpgradeThreadTest, TheDataClientItselfIsNotInstalledButItsSetupProgramIsNamed) {
  // Names that differ in case or lack the extension all count as the data client: its setup file
  // is named and no Install call follows.
  for (const char* name : {"z5dataclient.exe", "Z5DataClient.EXE", "Z5DataClient"}) {
    SCOPED_TRACE(name);
    // A new script each round, so the calls and object counters start from zero.
    script_ = std::make_shared<ServerScript>();
    script_->steps = {{3, 10, 10, "", "Done"}};
    const Outcome outcome = Run(MakeThread(name));
    EXPECT_EQ(outcome.errorText, "");
    EXPECT_EQ(outcome.setupFile, "Z5DataClientSetup.run");
    ASSERT_FALSE(script_->calls.empty());
    EXPECT_EQ(script_->calls.back(), "SetupFileName");
  }
}

TEST_F(UpgradeThreadTest, FailuresEndInErrorTextAndNothingIsInstalled) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> setUp;
    const char* appName;
    std::string errorText;
  };
  const Case cases[] = {
      {"download failed",
       [](ServerScript& s) {
         s.steps = {{1, 9, 1, "", "Downloading"}, {2, 9, 4, "SHA-256 differs", "Verifying"}};
       },
       "CvProQueryKit.exe", "(TUpgradeThread.Execute) Download error: SHA-256 differs"},
      {"cancelled by the server",
       [](ServerScript& s) {
         s.steps = {{4, 9, 4, "", "Fetching"}};
       },
       "CvProQueryKit.exe", "(TUpgradeThread.Execute) Download was cancelled (at Fetching)"},
      {"unknown status",
       [](ServerScript& s) {
         s.steps = {{0, 9, 4, "", "Starting"}};
       },
       "CvProQueryKit.exe", "(TUpgradeThread.Execute) Download unknown status (at Starting)"},
      {"unknown status for the data client",
       [](ServerScript& s) {
         s.steps = {{7, 9, 4, "", "Odd"}};
       },
       "Z5DataClient.exe", "(TUpgradeThread.Execute) Download unknown status (at Odd)"},
      {"unknown application", [](ServerScript& s) { s.knowsApplication = false; }, "Nope.exe",
       "(TUpgradeThread.Execute) Application unknown (Nope.exe)"},
      {"a failed call", [](ServerScript& s) { s.failingCall = "Prepare"; }, "CvProQueryKit.exe",
       "(TUpgradeThread.Execute) Prepare failed"},
      {"a failed install", [](ServerScript& s) { s.failingCall = "Install(-1)"; }, "CvProQueryKit.exe",
       "(TUpgradeThread.Execute) Install(-1) failed"},
      {"a version part that is no integer", [](ServerScript& s) { s.currentVersion = "1-5.0.0.0"; },
       "CvProQueryKit.exe", "(TUpgradeThread.Execute) '1-5' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<ServerScript>();
    c.setUp(*script_);
    const Outcome outcome = Run(MakeThread(c.appName));
    EXPECT_EQ(outcome.errorText, c.errorText);
    EXPECT_EQ(outcome.setupFile, "");
    for (const auto& call : script_->calls) {
      // Install may appear only in the failed-install case, whose error text names it;
      // SetupFileName never appears.
      if (c.errorText.find("Install") == std::string::npos) {
        EXPECT_NE(call, "Install(-1)");
      }
      EXPECT_NE(call, "SetupFileName");
    }
  }
}

TEST_F(UpgradeThreadTest, ACancelFromTheProgressHandlerIsPassedOnAtEveryPollUntilTheServerStops) {
  script_->steps = {{1, 100, 40, "", "Downloading"}};
  // After the first poll's report asks to cancel, the thread sends CancelDownload after every
  // poll. The server keeps answering status 1 for two more polls, so there are four polls, three
  // cancels and four reports.
  script_->pollsAfterCancel = 2;  // the server takes two more polls to stop
  cancelAt_ = 1;
  const Outcome outcome = Run(MakeThread("CvProQueryKit.exe"));
  EXPECT_EQ(outcome.errorText, "(TUpgradeThread.Execute) Download was cancelled (at Downloading)");
  EXPECT_EQ(script_->calls,
            Then(kAsked, {"StartDownload(0)", "GetDownloadStatus", "CancelDownload", "GetDownloadStatus",
                          "CancelDownload", "GetDownloadStatus", "CancelDownload", "GetDownloadStatus"}));
  EXPECT_EQ(reports_.size(), 4u);
}

TEST_F(UpgradeThreadTest, AnErrorInTheProgressHandlerIsSwallowed) {
  script_->steps = {{1, 2, 1, "", "Downloading"}, {3, 2, 2, "", "Done"}};
  auto thread = MakeThread("CvProQueryKit.exe");
  int calls = 0;
  thread->OnProgress = [&](TProgressRec&, bool&) {
    ++calls;
    throw std::runtime_error("status bar gone");
  };
  const Outcome outcome = Run(std::move(thread));
  EXPECT_EQ(outcome.errorText, "");
  // Two polls plus "Tidying up" and "Download complete" make four calls; each throws, yet the
  // install still goes ahead.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(script_->calls.back(), "Install(-1)");
}

TEST_F(UpgradeThreadTest, AnUnregisteredUtilityServerIsReported) {
  ScopedWindowsFolder windows;
  auto thread = MakeThread("CvProQueryKit.exe");
  // With CreateServer cleared and a Windows folder of the test's own, the thread finds no server
  // class and reports that.
  thread->CreateServer = nullptr;
  const Outcome outcome = Run(std::move(thread));
  EXPECT_EQ(outcome.errorText, "(TUpgradeThread.Execute) Class not registered");
}

}  // namespace
}  // namespace z5
