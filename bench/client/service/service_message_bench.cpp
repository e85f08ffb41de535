// Reading a service message with many events, as a poll reads GetEvents: linear in the count.
#include <benchmark/benchmark.h>

#include <string>

#include "client/service/service_event.h"
#include "client/service/service_message.h"

namespace {

const std::string kToken = "{6F1C2A9E-3B7D-4E58-9A21-C4D0E7B3F815}";

// Builds a server message whose event list holds count report events with IDs 1 to count, each
// with two params, and returns its XML text.
std::string MessageWithEvents(int count) {
  auto message = z5::NewServiceMessage(z5::msServer, kToken);
  for (int i = 0; i < count; ++i) {
    z5::TServiceEvent e;
    e.ID = i + 1;
    e.Category = z5::TEventCategory::Report;
    e.Title = "Audit query " + std::to_string(i);
    e.Data = "RESULT" + std::to_string(i);
    e.Param = {"from=01/01/2026", "to=31/12/2026"};
    e.SaveToXML(*message->Event()->Add());
  }
  return message->XML();
}

void BM_ReadEvents(benchmark::State& state) {
  const std::string text = MessageWithEvents(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Parsing the text happens inside the timed loop, so each iteration measures loading the
    // message plus reading every event from it.
    auto events = z5::LoadServiceMessage(text, kToken)->Event();
    for (int i = 0; i < events->Count(); ++i) {
      z5::TServiceEvent e;
      e.LoadFromXML(*events->Item(i));
      benchmark::DoNotOptimize(e.ID);
    }
  }
  // Items here are events, so the rate reads as events per second across the 1000, 10000 and 20000
  // runs.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadEvents)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
