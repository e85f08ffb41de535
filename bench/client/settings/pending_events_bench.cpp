// Saving and reading the pending work of a long queue: one file write each way, linear in the count.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/settings/data_client_config.h"

namespace {

using z5::TServiceEvent;
using z5::TServiceEvents;

// A Windows folder and program folder of their own for the whole run.
class Folders {
 public:
  // Makes a fresh folder under the system temp path (mkdtemp fills the XXXXXX in place in
  // pattern's buffer), with win and z5/Practice1 inside it. It points windir at win/ with a
  // trailing slash and writes a QKHosts.INI there whose Practice1 section names z5/ as Z5Dir.
  Folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "z5bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ + "/win");
    std::filesystem::create_directories(root_ + "/z5/Practice1");
    ::setenv("windir", (root_ + "/win/").c_str(), 1);
    std::ofstream(root_ + "/win/QKHosts.INI") << "[Practice1]\nZ5Dir=" << root_ << "/z5/\n";
  }
  // Removes the whole tree, including whatever the config wrote under it.
  ~Folders() { std::filesystem::remove_all(root_); }

 private:
  std::string root_;
};

// Builds count report events with IDs from 1. All of them share one GUID text and the same three
// parameters, while the title and data carry the index, so entries grow slightly as the index
// gains digits.
TServiceEvents MakeQueue(int count) {
  TServiceEvents queue;
  queue.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto e = std::make_unique<TServiceEvent>();
    e->ID = i + 1;
    e->Category = z5::TEventCategory::Report;
    e->Title = "Monthly audit " + std::to_string(i);
    e->Data = "audit_" + std::to_string(i) + ".csv";
    e->SetGUIDText("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    e->Param = {"From=01/11/2026", "To=30/11/2026", "Practice code=N100"};
    queue.push_back(std::move(e));
  }
  return queue;
}

void BM_WritePendingEvents(benchmark::State& state) {
  // Folders must be made before the config, so that windir and the INI exist when
  // TDataClientConfig is constructed.
  Folders folders;
  z5::TDataClientConfig config;
  const TServiceEvents queue = MakeQueue(static_cast<int>(state.range(0)));
  for (auto _ : state) config.WritePendingEvents(queue);
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadPendingEvents(benchmark::State& state) {
  Folders folders;
  z5::TDataClientConfig config;
  // The file is written once, outside the timed loop, so each iteration only reads back a queue of
  // range(0) events.
  config.WritePendingEvents(MakeQueue(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    TServiceEvents read;
    config.ReadPendingEvents(read);
    benchmark::DoNotOptimize(read.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_WritePendingEvents)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadPendingEvents)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
