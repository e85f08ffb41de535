#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/manager/data_client_manager.h"
#include "client/service/http_client_channel.h"
#include "client/service/soap_message.h"
#include "platform/manual_dispatcher.h"
#include "tests/support/query_kit_suite.h"
#include "tests/support/temp_folder.h"
#include "tests/support/dataservice_process.h"

namespace z5::testing {

// The program around the job manager: records that it was asked to end.
class RecordingApplication : public IClientApplication {
 public:
  void Terminate() override { ++terminated; }
  int terminated = 0;
};

// One answer in the manager's queue: "<ID> <Mode> <Title>", in queue order.
std::vector<std::string> Answers(TDataClientManager& manager);

// One job manager on a fresh Windows folder and program folder, with hosts whose logs take every
// level, a clock the test sets, the manual dispatcher for its workers, and on request a real data
// service on loopback that every host polls.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest();
  ~ManagerTest() override;

  // A hosts file of `count` practices (codes P1, P2, ...); `hostLines` adds lines to the hosts named
  // and `practices` to section Practices. Each host's client file gets `clientLines`, a poll that
  // is not due for a day and, unless allDay_ is cleared, active periods that take the whole day.
  void WriteHosts(int count, const std::map<int, std::string>& hostLines = {},
                  const std::string& practices = "", const std::string& clientLines = "");
  std::string ClientFile(int host) const;
  void AppendClientFile(int host, const std::string& text);
  // The data service every host's client file points at.
  DataServiceProcess& StartServer(const std::vector<std::string>& args = {});
  // A registered query suite serving practice alias "A81001" (1,000 patients); call before
  // WriteHosts, whose hosts then log in with that alias.
  void UseQueryKit();

  TDataClientManager& Make();
  // Destroys the manager (its Destroy runs).
  void Drop();

  // One poll as the menu asks for it, pumped to its end.
  void Poll();
  // Pumps the main thread until `done` holds.
  bool PumpUntil(const std::function<bool()>& done);

  // The events in the queue as "<Category> <ID> s<State>[ out]", in queue order.
  std::vector<std::string> Queue();
  TServiceEvent* Find(TEventCategory category, int id);
  TServiceEvent& Add(TEventCategory category, int id, const std::string& title,
                     const std::string& data = "", int mode = 0);

  // Writes an event into a host's pending section as a previous run would have left it.
  void Store(int host, TEventCategory category, int id, const std::string& title, bool outbound = false);

  std::string LogOf(int host = 1) const;
  std::string Tool(std::vector<std::string> args);
  int Enqueue(std::vector<std::string> args, const std::string& practice = "P1");
  std::string Received();

  static void WriteFile(const std::string& path, const std::string& text);
  static std::string ReadFile(const std::string& path);

  TempFolder temp_;
  std::string win_;  // the Windows folder, ends with '/'
  std::string z5_;   // the program folder, ends with '/'
  TDateTime now_ = 0;
  RecordingApplication app_;
  std::shared_ptr<platform::ManualDispatcher> dispatcher_;
  std::unique_ptr<TQueryKitSuite> suite_;
  std::unique_ptr<DataServiceProcess> server_;
  std::unique_ptr<THTTPClientChannel> channel_;
  TSoapMessage message_;
  std::unique_ptr<TDataClientConfig> config_;
  std::unique_ptr<TDataClientManager> manager_;
  int hosts_ = 0;
  bool allDay_ = true;
};

}  // namespace z5::testing
