// The data client program on a clock that the test sets back and forward while it runs (libfaketime,
// Europe/London): the next call to the data service keeps its distance in real time from the last
// one across the summer time changes and across steps of an hour and of a day either way, a step
// forward past it makes one call and no more, and reports run only inside their active period.
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "client/service/service_event.h"
#include "client/settings/data_client_config.h"
#include "platform/ini_profile.h"
#include "platform/local_time.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

constexpr const char* kPolled = "Connected to service as";
constexpr const char* kTick = "TDataClientManager.Run\"";
constexpr double kHour = 3600, kDay = 24 * kHour, kInterval = 6 * kHour;  // PollServerMinutes 360

class ClockStepProgramTest : public ::testing::Test {
 protected:
  ClockStepProgramTest() : practice_(temp_.path()), clock_(temp_ / "faketime") {}
  ~ClockStepProgramTest() override {
    if (client_) ::kill(client_->pid(), SIGTERM);
  }

  // Starts the client with its clock at `start` and a call due a minute before; `prepare` adds to
  // the client file. Returns once the first call has been made and the next one scheduled.
  void Start(double start, const std::function<void()>& prepare = {}) {
    clock_.Set(start);
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "50"}});
    practice_.WriteClient(service_.Url(), {{"LoggingLevel", "3"}});
    if (prepare) prepare();
    const std::string due = SettingsDateTimeText(platform::LocalTimeOf(start - 60));
    platform::IniFile(practice_.ClientFile()).WriteString("Service", "NextConnection", due);
    {
      const auto use = clock_.Use();
      client_ = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
    }
    ASSERT_TRUE(WaitUntil([&] { return Polls() == 1 && StoredNext() != due; })) << practice_.Log();
    polledAt_ = clock_.Now();
  }

  int Polls() const { return CountLines(practice_.Log(), kPolled); }
  std::string StoredNext() const {
    return platform::IniFile(practice_.ClientFile()).ReadString("Service", "NextConnection", "");
  }
  // The next call as seconds since the epoch.
  double Next() const { return platform::UnixTimeOf(ReadSettingsDateTime(StoredNext(), 0)); }
  // Lets the program tick `n` times more: it has seen whatever the test did before.
  void Ticks(int n = 10) {
    const int before = CountLines(practice_.Log(), kTick);
    ASSERT_TRUE(WaitUntil([&] { return CountLines(practice_.Log(), kTick) >= before + n; })) << practice_.Log();
  }

  TempFolder temp_;
  DataClientDeployment practice_;
  DataServiceProcess service_;
  FakeClock clock_;
  std::unique_ptr<ChildProcess> client_;
  double polledAt_ = 0;
};

// The night summer time ends, 00:30 BST: six hours on the local grid would be 06:30 GMT, seven real
// hours away. The call comes after six.
TEST_F(ClockStepProgramTest, TheNightSummerTimeEndsTheNextCallIsOneIntervalAwayInRealTime) {
  Start(UtcSeconds(2026, 10, 24, 23, 30));
  EXPECT_LE(Next() - polledAt_, kInterval + 1) << StoredNext();
  EXPECT_GE(Next() - polledAt_, kInterval - 120) << StoredNext();

  // Up to a minute before it, nothing; a step past it makes one call, and the next is six hours on.
  clock_.Set(Next() - 60);
  Ticks();
  EXPECT_EQ(Polls(), 1);
  const double next = Next();
  clock_.Set(next + 1);
  ASSERT_TRUE(WaitUntil([&] { return Polls() == 2 && Next() > next + kHour; })) << practice_.Log();
  Ticks();
  EXPECT_EQ(Polls(), 2);
  EXPECT_NEAR(Next() - next, kInterval, 120) << StoredNext();
}

// The night summer time begins, 00:30 GMT: the local grid's 06:29 BST is five real hours away; a
// call that comes sooner is left as it is.
TEST_F(ClockStepProgramTest, TheNightSummerTimeBeginsTheNextCallKeepsToTheLocalGrid) {
  Start(UtcSeconds(2027, 3, 28, 0, 30));
  EXPECT_EQ(StoredNext(), "28/03/2027 06:29:00");
  EXPECT_NEAR(Next() - polledAt_, 5 * kHour - 60, 60);
}

struct StepCase {
  const char* name;
  long long step;     // seconds the clock is set on (negative: back)
  double nextMoves;   // seconds the stored next call moves with it
  int polls;          // calls made in all once the step has been seen
};

class ClockStepCase : public ClockStepProgramTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ClockStepCase, TheNextCallKeepsItsRealDistanceAndAStepPastItCallsOnce) {
  const StepCase& c = GetParam();
  Start(UtcSeconds(2026, 12, 15, 10, 0));
  const double next = Next();
  clock_.Shift(c.step);
  if (c.step < 0) {
    ASSERT_TRUE(WaitUntil([&] { return CountLines(practice_.Log(), "The clock was set back by") == 1; }))
        << practice_.Log();
  }
  Ticks(20);
  EXPECT_EQ(Polls(), c.polls) << practice_.Log();
  if (c.polls == 1) {
    EXPECT_NEAR(Next() - next, c.nextMoves, 2) << StoredNext();
    // The call comes when it was due in real time: not a moment before, then once.
    clock_.Set(Next() - 30);
    Ticks();
    EXPECT_EQ(Polls(), 1);
    clock_.Set(Next() + 1);
    ASSERT_TRUE(WaitUntil([&] { return Polls() == 2; })) << practice_.Log();
  }
  Ticks(20);
  EXPECT_EQ(Polls(), c.polls == 1 ? 2 : c.polls) << practice_.Log();
  EXPECT_GT(Next(), clock_.Now()) << StoredNext();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ClockStepCase,
    ::testing::Values(StepCase{"BackAnHour", -3600, -kHour, 1}, StepCase{"BackADay", -86400, -kDay, 1},
                      StepCase{"ForwardAnHour", 3600, 0, 1}, StepCase{"ForwardADay", 86400, 0, 2}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Reports follow the local clock of the day the clock shows: every day 02:00 to 07:00 but Monday,
// which is inactive. A report waits through steps that land outside and runs after one that lands
// inside.
TEST_F(ClockStepProgramTest, AReportRunsOnlyWhereAStepLandsInsideItsActivePeriod) {
  constexpr const char* kProcessed = "Processing event";
  Start(UtcSeconds(2026, 12, 15, 8, 0), [&] {  // a Tuesday
    platform::IniFile client(practice_.ClientFile());
    for (const char* day : {"Sunday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
      client.WriteString("ActivePeriods", std::string(day) + " start", "02:00:00");
      client.WriteString("ActivePeriods", std::string(day) + " end", "07:00:00");
    }
    client.WriteString("ActivePeriods", "Monday start", "08:00:00");
    client.WriteString("ActivePeriods", "Monday end", "08:00:00");
    TServiceEvent report;
    report.EventTime = platform::LocalTimeOf(clock_.Now());
    report.Category = TEventCategory::Report;
    report.ID = 77;
    report.Title = "Audit";
    report.AutoRun = true;
    client.WriteString("PendingEvents", "77", report.AsText());
  });
  Ticks();
  EXPECT_EQ(CountLines(practice_.Log(), kProcessed), 0) << "Tuesday 08:00";
  int steps = 0;
  for (const auto& [step, where] : {std::pair{-kDay, "Monday 08:00"}, {-2 * kHour, "Monday 06:00"}}) {
    clock_.Shift(static_cast<long long>(step));
    ++steps;
    ASSERT_TRUE(WaitUntil([&] { return CountLines(practice_.Log(), "The clock was set back by") >= steps; }));
    Ticks();
    EXPECT_EQ(CountLines(practice_.Log(), kProcessed), 0) << where;
  }
  clock_.Shift(static_cast<long long>(kDay));  // Tuesday 06:00
  EXPECT_TRUE(WaitUntil([&] { return CountLines(practice_.Log(), kProcessed) >= 1; })) << practice_.Log();
}

}  // namespace
}  // namespace z5::testing
