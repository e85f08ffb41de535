// The job manager's own cost: one tick over a long queue (pick, carry out, save, publish), and a
// whole report job from the data service's enqueue to its Response received, beside the query's
// own time in the query suite runner.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/manager/data_client_manager.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/soap_message.h"
#include "interfaces/qk_runner.h"
#include "platform/bstr.h"
#include "platform/inproc_component.h"
#include "platform/manual_dispatcher.h"
#include "platform/variant.h"
#include "tests/support/plain_http.h"
#include "tests/support/query_kit_suite.h"
#include "tests/support/dataservice_process.h"

namespace {

using namespace z5;
using z5::testing::DataServiceProcess;
using z5::testing::TQueryKitSuite;

constexpr const char* kQuery = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";
constexpr auto kTimeout = std::chrono::seconds(120);

class NoApplication : public IClientApplication {
 public:
  void Terminate() override {}
};

// A program folder with one host under the current Windows folder; `clientLines` go to [Main].
void WriteHost(const std::string& win, const std::string& z5, const std::string& serverURL) {
  std::filesystem::create_directories(z5 + "Practice1");
  std::ofstream(win + "QKHosts.INI") << "[Practice1]\nZ5Dir=" << z5 << "\nPractice_Code=P1\nAlias=A81001\n";
  std::string periods;
  for (int day = 1; day <= 7; ++day) {
    const std::string name = platform::FormatDateTime("dddd", 1 + day, platform::ModuleFormatSettings());
    periods += name + " start=00:00:00\n" + name + " end=23:59:59\n";
  }
  std::ofstream(z5 + "Practice1/Z5DataClient.INI")
      << "[Main]\nLoggingLevel=2\n[ActivePeriods]\n" << periods << "[Service]\nServerURL=" << serverURL
      << "\nNextConnection=" << SettingsDateTimeText(platform::Now() + 365) << "\n";
}

std::unique_ptr<TServiceEvent> Event(TEventCategory category, int id, const std::string& title) {
  auto e = std::make_unique<TServiceEvent>();
  e->EventTime = platform::Now();
  e->Category = category;
  e->ID = id;
  e->Title = title;
  e->Data = "audit_" + std::to_string(id);
  e->Param = {"Audit Date=01/12/2026", "Practice code=N100"};
  return e;
}

// One tick over a queue of N waiting reports (automatic running off) and as many answers waiting
// for the poll: the tick picks the one command, answers it, sorts and saves the queue.
void BM_TickOverQueue(benchmark::State& state) {
  z5::testing::TempFolder temp;
  const std::string win = temp / "win/";
  const std::string z5dir = temp / "z5/";
  std::filesystem::create_directories(win);
  ::setenv("windir", win.c_str(), 1);
  WriteHost(win, z5dir, "http://127.0.0.1:9/");
  auto dispatcher = std::make_shared<platform::ManualDispatcher>();
  THTTPClientChannel channel(TDeploymentSettings().ChannelKey);
  TSoapMessage message;
  NoApplication app;
  TDataClientConfig config;
  {
    TDataClientManager manager(app, &message, &channel, dispatcher, config);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
      manager.Events().Add(Event(TEventCategory::Report, 1000 + i, "Monthly audit"));
      auto answer = Event(TEventCategory::Response, 1000 + count + i, "Done");
      answer->Outbound = true;
      manager.Events().Add(std::move(answer));
    }
    manager.EventListUpdated(false);
    int id = 1;
    for (auto _ : state) {
      state.PauseTiming();
      manager.Events().Add(Event(TEventCategory::Command, ++id, "RESTART"));
      state.ResumeTiming();
      manager.Run();
      state.PauseTiming();
      {
        // Back to N + N: the answer goes.
        TLockedEventList events(manager.Events());
        std::erase_if(*events, [](const auto& e) {
          return !e || (e->Category == TEventCategory::Response && e->ID < 1000);
        });
      }
      state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0) * 2);
  }
  dispatcher->Shutdown();
}
BENCHMARK(BM_TickOverQueue)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

// The query alone, as the runner runs it (login, query, output file, logout).
double QueryOnlySeconds() {
  const auto start = std::chrono::steady_clock::now();
  auto runner = platform::CreateComObject<interfaces::IQKRunner>(interfaces::CLSID_QKRunner);
  platform::TBStr error, output;
  std::int32_t code = 0;
  platform::VARIANT_BOOL ok = 0, ran = 0;
  runner->Login("A81001", TDeploymentSettings().RunnerPassword.c_str(), error.Put(), &code, &ok);
  const auto params = platform::TVariant::StringArray({"Audit Date~Date~20261201~~01/12/2026~=~~~"});
  runner->RunQuery(kQuery, params.Get(), &ran);
  runner->GetOutputFile(kQuery, output.Put());
  runner->Logout();
  if (!ok || !ran || output.Text().empty()) throw std::runtime_error("the query did not run");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A report job from the service's enqueue to its Response received: poll, query tick, poll.
void BM_ReportJobEndToEnd(benchmark::State& state) {
  TQueryKitSuite suite(QK_RUNNER_LIBRARY);
  suite.AddPractice("A81001", cvqk::TPracticeRecipe::Of(static_cast<int>(state.range(0)), "2026-12-01"));
  const std::string win = suite.WindowsFolder();
  const std::string z5dir = suite.Path("z5/");
  DataServiceProcess server;
  WriteHost(win, z5dir, server.Url());
  z5::testing::AllowPlainHttp(win);  // the bench service speaks plain http
  auto dispatcher = std::make_shared<platform::ManualDispatcher>();
  THTTPClientChannel channel(TDeploymentSettings().ChannelKey);
  TSoapMessage message;
  NoApplication app;
  TDataClientConfig config;
  double queryOnly = 0;
  {
    TDataClientManager manager(app, &message, &channel, dispatcher, config);
    for (auto _ : state) {
      state.PauseTiming();
      const auto enqueued = z5::testing::RunDataServiceTool(
          {"enqueue", "--store", server.Store(), "--practice", "P1", "--category", "1", "--title",
           "Blood pressure", "--data", "R1", "--guid", kQuery, "--param", "Audit Date=01/12/2026"});
      if (enqueued.status != 0) throw std::runtime_error("enqueue failed");
      state.ResumeTiming();
      manager.Run(true);
      dispatcher->PumpUntil([&] { return !manager.ServiceRunning(); }, kTimeout);
      manager.Run();
      dispatcher->PumpUntil([&] { return !manager.IsBusy(); }, kTimeout);
      manager.Run(true);
      dispatcher->PumpUntil([&] { return !manager.ServiceRunning(); }, kTimeout);
      state.PauseTiming();
      if (manager.Events().Count() != 0) throw std::runtime_error("the job did not finish");
      queryOnly += QueryOnlySeconds();
      state.ResumeTiming();
    }
  }
  dispatcher->Shutdown();
  state.counters["query_only_s"] = benchmark::Counter(queryOnly / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ReportJobEndToEnd)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
