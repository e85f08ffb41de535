// The data client program under its guardian's hand: Continue (through the automation object, as
// the guardian sends it after a pause) arrives while a poll waits for the data service's GetEvents
// answer. What that poll fetched at login is already counted as delivered by the service, so it must
// outlive the re-read of the queue that Continue asks for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "client/service/deployment_settings.h"
#include "dbus/local_server_client.h"
#include "dbus/z5_data_client_ids.h"
#include "platform/ini_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

using namespace std::chrono_literals;

class ContinueDuringAPollTest : public ::testing::Test {
 protected:
  ContinueDuringAPollTest() : practice_(temp_.path()), store_(temp_ / "store") {
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", "50"}, {"PollServerMilliseconds", "300"}});
    EXPECT_EQ(Tool({"account", "--username", DataClientDeployment::kUsername, "--password",
                    TDeploymentSettings().ServicePasswordDefault})
                  .status,
              0);
    ChildProcess registration(Z5_DATA_CLIENT_PROGRAM, {"/regserver"});
    EXPECT_EQ(registration.Wait(), 0);
  }

  ToolResult Tool(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--store", store_});
    return RunDataServiceTool(args);
  }
  std::string Stored(const char* section, int id) const {
    return platform::IniFile(practice_.ClientFile()).ReadString(section, std::to_string(id), "");
  }
  int Lines(const std::string& text) const { return CountLines(practice_.Log(), text); }

  TempFolder temp_;
  DataClientDeployment practice_;
  std::string store_;
};

TEST_F(ContinueDuringAPollTest, WhatThePollFetchedOutlivesTheReread) {
  DataServiceProcess service(store_, 0, {"--stall", "GetEvents"});
  practice_.WriteClient(service.Url(), {{"LoggingLevel", "4"}});
  const int id = std::stoi(Tool({"enqueue", "--practice", DataClientDeployment::kPracticeCode, "--category", "2",
                                 "--title", "RESTART", "--at-login"})
                               .out);

  int argc = 1;
  char name[] = "test_manager_program";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
                                                      QStringLiteral("continue-during-a-poll"));
  auto object = localserver::TLocalServerObject::Create(
      CLASS_Z5DataClientAuto, QString::fromLatin1(kZ5DataClientInterface), bus);
  object->Call(QStringLiteral("Start"));
  // The login has handed the event over; the poll now waits for GetEvents, which never answers.
  ASSERT_TRUE(WaitUntil([&] { return Lines("Connected to service as") == 1; })) << practice_.Log();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(Lines("TDataClientManager.ServiceThreadFinished"), 0) << practice_.Log();

  object->Call(QStringLiteral("Pause"));
  object->Call(QStringLiteral("Continue"));
  service.Stop();  // the held call fails, and the poll ends
  // The fetched command is kept: saved, then carried out and answered.
  EXPECT_TRUE(WaitUntil([&] { return !Stored("PendingEvents", id).empty() || !Stored("PendingOutputs", id).empty(); },
                        10s))
      << practice_.Log();

  object->Call(QStringLiteral("Stop"), {true});
  object->Release();
  EXPECT_TRUE(WaitUntil([&] { return Lines("\"Log stopped\"") == 1; })) << practice_.Log();
}

}  // namespace
}  // namespace z5::testing
