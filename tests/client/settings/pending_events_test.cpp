#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "client/settings/data_client_config.h"
#include "platform/ini_profile.h"
#include "settings_fixture.h"

namespace z5 {
namespace {

using testing::At;

class PendingEventsTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    WriteHosts(1);
    std::filesystem::create_directories(z5_ + "Practice1");
  }

  static std::unique_ptr<TServiceEvent> Event(std::int32_t id, bool outbound, std::uint8_t state,
                                              const std::string& title) {
    auto e = std::make_unique<TServiceEvent>();
    e->EventTime = At(2026, 12, 14, 9, 5);
    e->ID = id;
    e->Category = outbound ? TEventCategory::Response : TEventCategory::Command;
    e->Outbound = outbound;
    e->State = state;
    e->Title = title;
    e->Param = {"a b", "c"};
    return e;
  }
};

TEST_F(PendingEventsTest, SectionsHoldEachDirectionAndReadBack) {
  auto config = MakeConfig();
  TServiceEvents queue;
  queue.push_back(Event(5, false, kStateNew, "SHELL"));
  queue.push_back(Event(6, true, kStateDone, "answer"));
  queue.push_back(nullptr);  // an empty slot is skipped
  queue.push_back(Event(7, false, kStateInProgress, "UPGRADE"));
  queue.push_back(Event(8, true, kStateInProgress, "DOWNLOAD"));
  queue.push_back(Event(5, false, kStateDone, "SHELL again"));  // same command: the later one wins
  config->WritePendingEvents(queue);
  config->WritePendingOutputs(queue);

  const platform::IniFile ini(ClientFileOf(1));
  EXPECT_EQ(ini.ReadSection("PendingEvents"), (std::vector<std::string>{"5", "7"}));
  EXPECT_EQ(ini.ReadSection("PendingOutputs"), (std::vector<std::string>{"6", "8"}));
  EXPECT_EQ(ini.ReadString("PendingEvents", "5", ""), queue[5]->AsText());

  TServiceEvents read;
  config->ReadPendingEvents(read);
  config->ReadPendingOutputs(read);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0]->Title, "SHELL again");
  EXPECT_EQ(read[0]->State, kStateDone);
  EXPECT_EQ(read[0]->Param, (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(read[1]->ID, 7);
  EXPECT_EQ(read[1]->State, kStateNew);  // an interrupted job starts again
  EXPECT_FALSE(read[1]->Outbound);
  EXPECT_EQ(read[2]->ID, 6);
  EXPECT_EQ(read[3]->ID, 8);
  EXPECT_EQ(read[3]->State, kStateInProgress);  // outputs keep their state
  EXPECT_TRUE(read[3]->Outbound);

  // An empty list leaves an empty section.
  config->WritePendingEvents({});
  EXPECT_TRUE(platform::IniFile(ClientFileOf(1)).ReadSection("PendingEvents").empty());
}

// Answers sharing an ID (every Error event has ID 0; a report can have its notice and an answer)
// all survive a restart, in queue order.
TEST_F(PendingEventsTest, EveryAnswerIsKeptWhateverItsId) {
  auto config = MakeConfig();
  TServiceEvents queue;
  queue.push_back(Event(0, true, kStateNew, "first error"));
  queue.push_back(Event(6, true, kStateDone, "notice"));
  queue.push_back(Event(0, true, kStateNew, "second error"));
  queue.push_back(Event(6, true, kStateDone, "answer"));
  queue.push_back(Event(0, true, kStateNew, "third error"));
  config->WritePendingOutputs(queue);

  TServiceEvents read;
  config->ReadPendingOutputs(read);
  ASSERT_EQ(read.size(), queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i]->ID, queue[i]->ID);
    EXPECT_EQ(read[i]->Title, queue[i]->Title);
    EXPECT_TRUE(read[i]->Outbound);
  }
}

TEST_F(PendingEventsTest, TheTextsIdCountsAndLongLinesStayWhole) {
  WriteFile(ClientFileOf(1),
            "[PendingEvents]\n99=~~2~~12~SHELL~~0~~0~~\nabc=~~2~~13~x~~0~~0~~\n=~~2~~14~~~0~~0~~\n");
  auto config = MakeConfig();
  TServiceEvents read;
  config->ReadPendingEvents(read);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->ID, 12);
  EXPECT_EQ(read[1]->ID, 13);

  TServiceEvents queue;
  queue.push_back(Event(1, false, kStateNew, std::string(5000, 't')));
  queue[0]->Param.assign(2000, "param value");
  config->WritePendingEvents(queue);
  read.clear();
  config->ReadPendingEvents(read);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]->Title.size(), 5000u);
  EXPECT_EQ(read[0]->Param.size(), 2000u);
}

// A client rewriting its queue and a setting, killed at a thousand random moments: the client file
// always reads back whole, holding the queue before or after a write, never a mix and never less.
TEST_F(PendingEventsTest, AClientKilledAtAnyMomentLeavesTheQueueBeforeOrAfterAWrite) {
  constexpr int kKills = 1000;
  constexpr int kInbound = 30;
  constexpr int kOutbound = 10;
  auto queue = [](int generation) {
    TServiceEvents events;
    for (int i = 0; i < kInbound + kOutbound; ++i) {
      events.push_back(Event(i + 1, i >= kInbound, kStateNew, "gen" + std::to_string(generation)));
    }
    return events;
  };
  auto config = MakeConfig();
  config->WritePendingWork(queue(0));
  config->SetLoggingLevel(0);

  // The kills fall within twice the time a writer takes to start and finish its first write, so
  // that they land before, during and after writes whatever the build's speed (a sanitizer build
  // forks and writes many times slower).
  const auto started = std::chrono::steady_clock::now();
  const pid_t timed = ::fork();
  ASSERT_GE(timed, 0);
  if (timed == 0) {
    try {
      TDataClientConfig writer;
      writer.WritePendingWork(queue(0));
      writer.SetLoggingLevel(0);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int timedStatus = 0;
  ASSERT_EQ(::waitpid(timed, &timedStatus, 0), timed);
  ASSERT_TRUE(WIFEXITED(timedStatus) && WEXITSTATUS(timedStatus) == 0);
  const auto firstWrite = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::uniform_int_distribution<useconds_t> delay(
      0, static_cast<useconds_t>(std::max<std::int64_t>(1500, 2 * firstWrite.count())));

  std::mt19937 random(2026);
  int last = 0;
  int lastLevel = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        TDataClientConfig writer;
        for (int generation = last + 1;; ++generation) {
          writer.WritePendingWork(queue(generation));
          writer.SetLoggingLevel(generation);
        }
      } catch (...) {
        ::_exit(1);
      }
    }
    ::usleep(delay(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself";

    config->Reload();
    TServiceEvents read;
    config->ReadPendingEvents(read);
    config->ReadPendingOutputs(read);
    ASSERT_EQ(read.size(), static_cast<std::size_t>(kInbound + kOutbound)) << "kill " << kill;
    std::set<std::string> titles;
    for (const auto& e : read) titles.insert(e->Title);
    ASSERT_EQ(titles.size(), 1u) << "kill " << kill;
    const int generation = std::stoi(titles.begin()->substr(3));
    ASSERT_GE(generation, last) << "kill " << kill;
    // The setting, written after each queue, never goes back and never runs ahead of the queue.
    const int level = config->LoggingLevel();
    ASSERT_TRUE(level >= lastLevel && level <= generation)
        << "kill " << kill << ": level " << level << " after " << lastLevel << ", queue " << generation;
    last = generation;
    lastLevel = level;
  }
  EXPECT_GT(last, 0) << "no write ever finished";
}

// A client saving its queue while a Config command from a second process adds keys to the same
// file: neither loses an update.
TEST_F(PendingEventsTest, TwoProcessesUpdatingOneClientFileLoseNothing) {
  constexpr int kUpdates = 60;
  MakeConfig()->WritePendingWork({});
  auto run = [](const std::function<void(TDataClientConfig&, int)>& update) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        TDataClientConfig config;
        for (int k = 1; k <= kUpdates; ++k) update(config, k);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    return child;
  };
  const pid_t queueWriter = run([](TDataClientConfig& config, int k) {
    TServiceEvents events;
    for (int i = 1; i <= k; ++i) events.push_back(Event(i, false, kStateNew, "job"));
    config.WritePendingWork(events);
  });
  const pid_t configWriter = run([](TDataClientConfig& config, int k) {
    TServiceEvent change;
    change.ID = 100000 + k;
    change.Category = TEventCategory::Config;
    change.Title = "Z5DataClient.INI";
    change.Data = "Extra";
    change.Param = {"B" + std::to_string(k) + "=" + std::to_string(k)};
    bool events = false;
    bool outputs = false;
    config.ApplyIniChanges(change, events, outputs);
  });
  for (const pid_t child : {queueWriter, configWriter}) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const platform::IniFile ini(ClientFileOf(1));
  EXPECT_EQ(ini.ReadSection("PendingEvents").size(), static_cast<std::size_t>(kUpdates));
  EXPECT_EQ(ini.ReadSection("Extra").size(), static_cast<std::size_t>(kUpdates));
}

}  // namespace
}  // namespace z5
