// One poll that uploads or downloads a whole file through TServiceThread against the reference data
// service on loopback: throughput, and how far the client's resident memory rises above where it
// stood before the poll (it must not grow with the file).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/client/service/transfer_command.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_thread.h"
#include "client/service/soap_message.h"
#include "platform/manual_dispatcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/dataservice_process.h"

namespace {

using namespace z5;

constexpr std::int64_t kMiB = 1 << 20;

// Created once through Shared, so every benchmark in the run shares one temporary folder and one
// service process. windir points at that folder, with a trailing slash.
struct Fixture {
  Fixture() {
    setenv("windir", (folder.path() + "/").c_str(), 1);
    std::filesystem::create_directories(folder / "trash");
  }
  testing::TempFolder folder;
  testing::DataServiceProcess server;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// A kilobyte field of /proc/self/status, in bytes.
std::int64_t StatusBytes(const std::string& field) {
  // Lines take the form name, colon, spaces, then a count in kB. "VmHWM: 5120 kB" gives 5120 ×
  // 1024 = 5242880 bytes, and a field that is not found gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts a new high-water mark of the resident set at the current size.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void WriteFile(const std::string& path, std::int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(kMiB, '\0');
  // Writes whole 1 MiB blocks, so a size that is not a multiple of a MiB is rounded up. 10 MiB
  // takes ten writes.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  for (std::int64_t done = 0; done < size; done += kMiB) out.write(block.data(), kMiB);
}

// Runs one poll over `events` and answers whether it carried out the command cleanly.
bool Poll(TServiceEventList& events) {
  const TDeploymentSettings shipped;
  auto dispatcher = std::make_shared<platform::ManualDispatcher>();
  THTTPClientChannel channel(shipped.ChannelKey);
  TSoapMessage message;
  auto thread = std::make_unique<TServiceThread>(dispatcher);
  thread->Events = &events;
  thread->Message = &message;
  thread->Channel = &channel;
  thread->ServerURL = Shared().server.Url();
  thread->AllowPlainHttp = true;  // the bench service speaks plain http
  thread->Username = "masterclient";
  thread->Password = shipped.ServicePasswordDefault;
  thread->PracticeCode = "BENCH";
  thread->TrashFolder = Shared().folder / "trash/";
  thread->ArchiveFolder = Shared().folder / "archive/";
  bool failed = false;
  thread->OnError = [&failed](const std::string&) { failed = true; };
  // The worker runs the poll on its own thread while this thread pumps the dispatcher. If the
  // worker has not finished after 30 minutes, Finished is still false and the poll counts as
  // failed.
  auto handle = platform::TWorkerThread::Start(std::move(thread));
  dispatcher->PumpUntil([&] { return handle.Finished(); }, std::chrono::minutes(30));
  TLockedEventList list(events);
  // Only the first event is checked, since Measure adds a single command. Any ResultText on it
  // counts as a failure.
  return !failed && handle.Finished() && (*list)[0]->ResultText.empty();
}

void Measure(benchmark::State& state, const std::string& word, const std::string& path) {
  std::int64_t peakGrowth = 0;
  for (auto _ : state) {
    TServiceEventList events;
    events.Add(bench::TransferCommand(word, path));
    // The peak is reset before RSS is read, so VmHWM afterwards minus this value is how far the
    // poll raised memory above its starting point.
    ResetPeakRss();
    const std::int64_t before = StatusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Poll(events);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The largest growth over all iterations is kept. With Iterations(1) there is only one.
    peakGrowth = std::max(peakGrowth, StatusBytes("VmHWM") - before);
    if (!ok) {
      state.SkipWithError((word + " poll failed").c_str());
      break;
    }
  }
  // The bytes per iteration are the file size, range(0) MiB, for example 100 MiB for Arg(100).
  state.SetBytesProcessed(state.iterations() * state.range(0) * kMiB);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peakGrowth) / 1024;
  // The absolute high-water mark since the last reset, in MiB.
  state.counters["peak_rss_MiB"] = static_cast<double>(StatusBytes("VmHWM")) / kMiB;
}

void BM_PollUpload(benchmark::State& state) {
  const std::string path = Shared().folder / ("up" + std::to_string(state.range(0)) + ".bin");
  // The file is written before Measure runs, so its time and memory come before the peak reset.
  WriteFile(path, state.range(0) * kMiB);
  Measure(state, "UPLOAD", path);
  std::filesystem::remove(path);
}
// With UseManualTime, the reported time is the value Measure sets from the poll alone, leaving out
// building the event and the /proc reads.
BENCHMARK(BM_PollUpload)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PollDownload(benchmark::State& state) {
  const std::string name = "down" + std::to_string(state.range(0)) + ".bin";
  const std::string source = Shared().folder / name;
  WriteFile(source, state.range(0) * kMiB);
  // The local source is removed once published, so the bytes on disk after the poll come only from
  // the download into installed/. The target is removed afterwards.
  testing::RunDataServiceTool({"publish", "--store", Shared().server.Store(), source});
  std::filesystem::remove(source);
  const std::string target = Shared().folder / ("installed/" + name);
  std::filesystem::create_directories(Shared().folder / "installed");
  Measure(state, "DOWNLOAD", target);
  std::filesystem::remove(target);
}
BENCHMARK(BM_PollDownload)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
