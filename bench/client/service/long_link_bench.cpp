// One whole poll over a long link: a delaying TCP relay (delay_relay.h) between the client's real
// channel and a real z5-dataservice, at 20 ms and 50 ms round trip, over http and https. The poll
// moves a 2 MiB file up (512 Upload calls and the closing short one) and a 1 MiB file down (the
// DOWNLOAD command's 256 Download calls and the closing short one). Measured side by side:
//
//   vs_floor  the poll's time over the protocol's own floor: its calls x the round trip (the wire
//             format allows one call per 4096-byte block and nothing less); goal at most 1.1
//   vs_curl   the poll's time over that of the curl program making the same requests, in the same
//             order, through the same relay on one connection; goal at most 1.05
//
// with the relay's counts of connections, TLS handshakes and round trips. curl replays the bodies
// the client sent once at the start; the service answers the calls after their login as "not
// connected" (their session has ended), which spares curl the service's file work: the comparison
// leans towards curl. BM_IdlePoll counts the round trips of a poll with nothing to do.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/client/service/delay_relay.h"
#include "bench/client/service/transfer_command.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_thread.h"
#include "client/service/soap_message.h"
#include "platform/manual_dispatcher.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"

extern char** environ;

namespace {

using namespace z5;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1 << 20;
constexpr const char* kServicePath = "/z5/z5dataclientservice.dll/soap";

void WriteFile(const std::string& path, std::int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(kMiB, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
  for (std::int64_t done = 0; done < size; done += kMiB) out.write(block.data(), kMiB);
}

// The HTTP requests in a stream of client bytes: their bodies, in order.
class RequestRecorder {
 public:
  void Add(const char* data, std::size_t size) {
    pending_.append(data, size);
    for (;;) {
      const auto end = pending_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      std::size_t length = 0;
      for (std::size_t at = 0; at < end;) {
        const auto next = pending_.find("\r\n", at);
        const std::string line = pending_.substr(at, next - at);
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::stoul(line.substr(15));
        at = next + 2;
      }
      if (pending_.size() < end + 4 + length) return;
      Bodies.push_back(pending_.substr(end + 4, length));
      pending_.erase(0, end + 4 + length);
    }
  }
  std::vector<std::string> Bodies;

 private:
  std::string pending_;
};

// Two services (plain and https, a certificate from a CA made for the run) with the 1 MiB file
// published, the 2 MiB file to upload, and the requests of one poll recorded for curl.
struct Fixture {
  Fixture()
      : ca(folder / "ca"),
        certificate(ca.Issue("service", {"IP:127.0.0.1"})),
        plain(),
        tls({"--tls-cert", certificate.Certificate, "--tls-key", certificate.Key}) {
    setenv("windir", (folder.path() + "/").c_str(), 1);
    std::filesystem::create_directories(folder / "trash");
    std::filesystem::create_directories(folder / "installed");
    WriteFile(folder / "result.zip", 2 * kMiB);
    WriteFile(folder / "published.bin", kMiB);
    for (auto* server : {&plain, &tls}) {
      testing::RunDataServiceTool({"publish", "--store", server->Store(), folder / "published.bin"});
    }
    RequestRecorder recorder;
    {
      bench::TDelayRelay relay(plain.Port(), std::chrono::microseconds(0),
                               [&](int, const char* data, std::size_t size) { recorder.Add(data, size); });
      Poll(relay, false, true);
    }
    for (std::size_t i = 0; i < recorder.Bodies.size(); ++i) {
      const std::string name = folder / ("request" + std::to_string(i) + ".bin");
      std::ofstream(name, std::ios::binary) << recorder.Bodies[i];
      requests.push_back(name);
    }
  }

  std::string Url(const bench::TDelayRelay& relay, bool https) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(relay.Port()) + kServicePath;
  }

  // One poll through `relay`; with `transfers`, the upload and the download. Answers whether it was clean.
  bool Poll(const bench::TDelayRelay& relay, bool https, bool transfers) {
    const TDeploymentSettings shipped;
    auto dispatcher = std::make_shared<platform::ManualDispatcher>();
    THTTPClientChannel channel(shipped.ChannelKey);
    TSoapMessage message;
    TServiceEventList events;
    if (transfers) {
      events.Add(bench::TransferCommand("UPLOAD", folder / "result.zip"));
      events.Add(bench::TransferCommand("DOWNLOAD", folder / "installed/published.bin"));
    }
    auto thread = std::make_unique<TServiceThread>(dispatcher);
    thread->Events = &events;
    thread->Message = &message;
    thread->Channel = &channel;
    thread->ServerURL = Url(relay, https);
    thread->AllowPlainHttp = !https;
    thread->ServiceCAFile = https ? ca.CertificateFile() : "";
    thread->Username = "masterclient";
    thread->Password = shipped.ServicePasswordDefault;
    thread->PracticeCode = "BENCH";
    thread->TrashFolder = folder / "trash/";
    thread->ArchiveFolder = folder / "archive/";
    bool failed = false;
    thread->OnError = [&failed](const std::string&) { failed = true; };
    auto handle = platform::TWorkerThread::Start(std::move(thread));
    dispatcher->PumpUntil([&] { return handle.Finished(); }, std::chrono::minutes(10));
    TLockedEventList list(events);
    for (const auto& event : *list) failed = failed || !event->ResultText.empty();
    return !failed && handle.Finished();
  }

  // The curl program making the recorded requests through `relay`, one connection; its seconds.
  double Curl(const bench::TDelayRelay& relay, bool https) {
    const std::string config = folder / "curl.config";
    {
      std::ofstream out(config);
      for (const std::string& request : requests) {
        if (&request != &requests.front()) out << "next\n";
        out << "url = \"" << Url(relay, https) << "\"\n"
            << "data-binary = \"@" << request << "\"\n"
            << "header = \"Content-Type: application/octet-stream\"\nheader = \"Expect:\"\n"
            << "user-agent = \"RemObjects SDK\"\noutput = \"/dev/null\"\nsilent\nfail\n";
        if (https) out << "cacert = \"" << ca.CertificateFile() << "\"\n";
      }
    }
    std::vector<std::string> args = {"curl", "--config", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
  }

  testing::TempFolder folder;
  testing::TestCertificateAuthority ca;
  testing::CertificateFiles certificate;
  testing::DataServiceProcess plain, tls;
  std::vector<std::string> requests;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// One poll through the relay, timed as the iteration's time: its seconds, or none (the iteration
// skipped with the error) when it failed.
std::optional<double> TimedPoll(benchmark::State& state, Fixture& f, bench::TDelayRelay& relay, bool https,
                                bool withWork) {
  const auto start = Clock::now();
  const bool ok = f.Poll(relay, https, withWork);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(seconds);
  if (!ok) {
    state.SkipWithError("the poll failed");
    return std::nullopt;
  }
  return seconds;
}

// range(0): the round trip in milliseconds; range(1): 1 for https.
void BM_LongLinkPoll(benchmark::State& state) {
  Fixture& f = Shared();
  const bool https = state.range(1) != 0;
  const auto roundTrip = std::chrono::milliseconds(state.range(0));
  bench::TDelayRelay relay((https ? f.tls : f.plain).Port(), roundTrip);
  for (auto _ : state) {
    std::filesystem::remove(f.folder / "installed/published.bin");
    relay.ResetCounts();
    const std::optional<double> polled = TimedPoll(state, f, relay, https, true);
    if (!polled) break;
    const double seconds = *polled;
    const double calls = static_cast<double>(relay.RoundTrips()) - (https ? 1 : 0);  // less the handshake's turn
    const double floor = static_cast<double>(f.requests.size()) * std::chrono::duration<double>(roundTrip).count();
    state.counters["calls"] = static_cast<double>(f.requests.size());
    state.counters["client_turns"] = calls;
    state.counters["connections"] = static_cast<double>(relay.Connections());
    state.counters["tls_handshakes"] = static_cast<double>(relay.TlsHandshakes());
    state.counters["floor_s"] = floor;
    state.counters["vs_floor"] = seconds / floor;

    relay.ResetCounts();
    const double curl = f.Curl(relay, https);
    if (curl < 0) {
      state.SkipWithError("curl failed");
      break;
    }
    state.counters["curl_s"] = curl;
    state.counters["vs_curl"] = seconds / curl;
    state.counters["curl_connections"] = static_cast<double>(relay.Connections());
    state.counters["curl_tls_handshakes"] = static_cast<double>(relay.TlsHandshakes());
  }
}
BENCHMARK(BM_LongLinkPoll)
    ->ArgNames({"rtt_ms", "https"})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A poll with nothing to do: login, GetEvents, logout (and PutEvents when there is something to
// deliver). round_trips counts the client's turns at the relay, the TLS handshake's included.
void BM_IdlePoll(benchmark::State& state) {
  Fixture& f = Shared();
  const bool https = state.range(1) != 0;
  const auto roundTrip = std::chrono::milliseconds(state.range(0));
  bench::TDelayRelay relay((https ? f.tls : f.plain).Port(), roundTrip);
  for (auto _ : state) {
    relay.ResetCounts();
    const std::optional<double> polled = TimedPoll(state, f, relay, https, false);
    if (!polled) break;
    const double seconds = *polled;
    state.counters["round_trips"] = static_cast<double>(relay.RoundTrips());
    state.counters["connections"] = static_cast<double>(relay.Connections());
    state.counters["tls_handshakes"] = static_cast<double>(relay.TlsHandshakes());
    state.counters["in_round_trips"] = seconds / std::chrono::duration<double>(roundTrip).count();
  }
}
BENCHMARK(BM_IdlePoll)
    ->ArgNames({"rtt_ms", "https"})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
