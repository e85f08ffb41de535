// A download of 100 MB (and 25 MB, to show that memory stays flat) through the utility server,
// side by side with `curl` fetching the same URL from the same loopback server into the same folder.
// Each runs in a process of its own so that its peak resident memory can be read. The component's
// figure includes what curl does not do: the SHA-256 check, flushing the file to disk and the
// rename into place.
//
// Counters: bytes_per_second, peak_rss_MB (the child process's high-water mark) and cpu_s (its user
// and system time per run), both read by /usr/bin/time. On a shared machine the CPU time is the
// steadier figure.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/inproc_component.h"
#include "tests/support/loopback_file_server.h"
#include "tests/support/utility_catalog.h"
#include "tools/utility/sha256_digest.h"

extern char** environ;

namespace {

// The bench's world, made once: a Windows folder with the component registered and a catalog, and
// random files served on loopback.
struct World {
  std::string folder;
  z5::testing::LoopbackFileServer http;
  std::map<int64_t, std::string> urls;  // by size in MB

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvubench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern + "/";
    ::setenv("windir", folder.c_str(), 1);
    z5::platform::RegisterServerLibrary(CV_UTILITY_SERVER_LIBRARY);

    std::vector<z5::testing::CatalogApplication> apps;
    std::mt19937_64 random(42);
    for (int64_t mb : {25, 100}) {
      // Written and hashed a block at a time: the children's peak memory counts this process's
      // peak too (posix_spawn shares it until the exec), so it must stay small.
      const std::string name = "source" + std::to_string(mb);
      std::ofstream out(folder + name, std::ios::binary);
      z5::utility::TSha256 digest;
      std::vector<uint64_t> block(1 << 17);
      for (int64_t done = 0; done < (mb << 20); done += static_cast<int64_t>(block.size() * 8)) {
        for (auto& v : block) v = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        digest.Update(block.data(), block.size() * 8);
      }
      http.ServeFile("/" + name, folder + name);
      urls[mb] = http.Url("/" + name);
      apps.push_back({"App" + std::to_string(mb) + ".exe", folder + "installed", "2.0.0.0", urls[mb],
                      digest.HexDigest(), "Setup" + std::to_string(mb)});
    }
    z5::testing::WriteUtilityCatalog(folder, folder + "installers/", apps);
  }
  ~World() { std::filesystem::remove_all(folder); }
};

World& TheWorld() {
  static World world;
  return world;
}

// What one run of a program cost it.
struct Cost {
  double peakMB = -1;     // -1: the program failed
  double cpuSeconds = 0;  // user + system
};

// Runs a program to its end under /usr/bin/time, which reports its peak resident memory and CPU
// time. The program is started by `time` (fork and exec from a small process), not by
// this one: a child's high-water mark also counts the memory of whoever started it.
Cost RunMeasured(const std::vector<std::string>& program) {
  const std::string report = TheWorld().folder + "time.out";
  std::vector<std::string> arguments{"/usr/bin/time", "--format=%M %U %S", "--output=" + report};
  arguments.insert(arguments.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  double kilobytes = -1, user = 0, system = 0;
  std::ifstream(report) >> kilobytes >> user >> system;
  return {kilobytes < 0 ? -1 : kilobytes / 1024.0, user + system};
}

void Measure(benchmark::State& state, const std::vector<std::string>& arguments) {
  double worst = 0, cpu = 0;
  for (auto _ : state) {
    const Cost cost = RunMeasured(arguments);
    if (cost.peakMB < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    worst = std::max(worst, cost.peakMB);
    cpu += cost.cpuSeconds;
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
  state.counters["peak_rss_MB"] = worst;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_CvUtilityServerDownload(benchmark::State& state) {
  TheWorld();
  Measure(state, {CV_UTILITY_DOWNLOAD_CLIENT, "App" + std::to_string(state.range(0)) + ".exe"});
}

void BM_CurlDownload(benchmark::State& state) {
  const auto& w = TheWorld();
  Measure(state, {"curl", "--silent", "--fail", "--output", w.folder + "curl.out", w.urls.at(state.range(0))});
}

BENCHMARK(BM_CvUtilityServerDownload)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
