#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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
  queue.push_back(Event(5, false, kStateDone, "SHELL again"));  // same ID: the later one wins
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

// A writer killed at any moment leaves the previous or the new content, never a torn file.
TEST_F(PendingEventsTest, SurvivesAWriterKilledMidWrite) {
  auto make = [](int generation) {
    TServiceEvents queue;
    for (int i = 0; i < 400; ++i) {
      queue.push_back(Event(i, false, kStateNew, "gen" + std::to_string(generation)));
    }
    return queue;
  };
  const TServiceEvents first = make(0);
  MakeConfig()->WritePendingEvents(first);
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto config = std::make_unique<TDataClientConfig>();
      for (int generation = 1;; ++generation) config->WritePendingEvents(make(generation % 7));
    }
    // Let it write for a while (any moment will do), then kill it.
    ::usleep(20000 + round * 15000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    TServiceEvents read;
    MakeConfig()->ReadPendingEvents(read);
    ASSERT_EQ(read.size(), 400u) << "round " << round;
    std::set<std::string> titles;
    for (const auto& e : read) titles.insert(e->Title);
    EXPECT_EQ(titles.size(), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace z5
