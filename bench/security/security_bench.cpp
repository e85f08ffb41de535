// Encrypt and decrypt of a 200 MB file by the W6Security tool, side by side with
// `openssl enc -des-ede -nopad` over the same bytes, each in a process of its own so that its peak
// resident memory can be read; and the Triple DES layer alone, in process.
//
// Counters: bytes_per_second (of the plain file), peak_rss_MB (the child process's high-water mark).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "security/rsa_key_file.h"
#include "security/triple_des.h"

// This process's environment, handed to every spawned child so that each child gets the windir set
// by Files.
extern char** environ;

namespace {

// 200 MiB, that is 209,715,200 bytes: the size of both plain files and the byte count that each
// run reports.
constexpr size_t kSize = 200u << 20;
const char* const kKeyHex = "00112233445566778899aabbccddeeff";

// The bench's files, made once: a compressible export and random bytes, both 200 MB, and a key pair.
struct Files {
  std::string folder;
  // Runs once, through TheFiles, before the first timed loop; the folder path ends in a slash so
  // that file names can be appended directly.
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "w6bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern + "/";
    ::setenv("windir", folder.c_str(), 1);
    w6::GenerateKeyFiles(folder + "k.pub", folder + "k.prv");

    // A fixed seed makes the same files on every run.
    std::mt19937_64 random(42);
    std::ofstream text(folder + "text.csv", std::ios::binary);
    std::string line;
    size_t written = 0;
    for (uint64_t row = 0; written < kSize; ++row) {
      line = std::to_string(row) + ",PATIENT" + std::to_string(random() % 100000) + "," +
             std::to_string(1940 + random() % 80) + "-0" + std::to_string(1 + random() % 9) + "-1" +
             std::to_string(random() % 10) + ",HbA1c," + std::to_string(random() % 120) + "." +
             std::to_string(random() % 10) + ",mmol/mol\r\n";
      // Cuts the last line short so that the file ends at exactly kSize bytes.
      line.resize(std::min(line.size(), kSize - written));
      text << line;
      written += line.size();
    }
    std::ofstream bytes(folder + "random.bin", std::ios::binary);
    // 1 << 17 values of 8 bytes each make 1,048,576 bytes per write, so 200 writes fill exactly
    // kSize.
    std::vector<uint64_t> block(1 << 17);
    for (size_t done = 0; done < kSize; done += block.size() * 8) {
      for (auto& v : block) v = random();
      bytes.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  ~Files() { std::filesystem::remove_all(folder); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// Runs a program to its end; answers its peak resident memory in MB, or -1 when it failed.
double RunMeasured(std::vector<std::string> arguments) {
  // argv points into the strings held by arguments, which stay alive until the child has been
  // waited for.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to /dev/null so that its messages do not mix with the benchmark
  // output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  // wait4 reports the resource usage of that one child, so the peak is the child's own; a signal
  // or a nonzero exit counts as failure.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // ru_maxrss is taken as kilobytes, so dividing by 1024 gives MB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Measure(benchmark::State& state, const std::vector<std::string>& arguments) {
  // Keeps the highest peak over the iterations; with Iterations(1) it is the peak of the single
  // run.
  double worst = 0;
  for (auto _ : state) {
    const double peak = RunMeasured(arguments);
    if (peak < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    worst = std::max(worst, peak);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_rss_MB"] = worst;
}

// A which of 0 picks the compressible export; any other value picks the random bytes.
std::string Plain(int64_t which) { return TheFiles().folder + (which == 0 ? "text.csv" : "random.bin"); }
const char* Label(int64_t which) { return which == 0 ? "export text" : "random bytes"; }

void BM_W6SecurityEncrypt(benchmark::State& state) {
  const auto& f = TheFiles();
  state.SetLabel(Label(state.range(0)));
  Measure(state, {W6_SECURITY_TOOL, "encrypt", Plain(state.range(0)), f.folder + "wrapper.xml", f.folder + "k.pub"});
}

void BM_W6SecurityDecrypt(benchmark::State& state) {
  const auto& f = TheFiles();
  state.SetLabel(Label(state.range(0)));
  // An untimed encrypt first makes wrapper.xml for the decrypt to read; its peak memory is not
  // recorded.
  if (RunMeasured({W6_SECURITY_TOOL, "encrypt", Plain(state.range(0)), f.folder + "wrapper.xml", f.folder + "k.pub"}) < 0) {
    state.SkipWithError("encrypt failed");
    return;
  }
  Measure(state, {W6_SECURITY_TOOL, "decrypt", f.folder + "wrapper.xml", f.folder + "restored", f.folder + "k.prv"});
}

void BM_OpenSslDesEdeEncrypt(benchmark::State& state) {
  const auto& f = TheFiles();
  state.SetLabel(Label(state.range(0)));
  Measure(state, {"openssl", "enc", "-des-ede", "-nopad", "-K", kKeyHex, "-in", Plain(state.range(0)), "-out",
                  f.folder + "openssl.enc"});
}

void BM_OpenSslDesEdeDecrypt(benchmark::State& state) {
  const auto& f = TheFiles();
  state.SetLabel(Label(state.range(0)));
  // The same untimed step for openssl: the encrypted file is made before the measured decrypt.
  if (RunMeasured({"openssl", "enc", "-des-ede", "-nopad", "-K", kKeyHex, "-in", Plain(state.range(0)), "-out",
                   f.folder + "openssl.enc"}) < 0) {
    state.SkipWithError("openssl failed");
    return;
  }
  Measure(state, {"openssl", "enc", "-d", "-des-ede", "-nopad", "-K", kKeyHex, "-in", f.folder + "openssl.enc",
                  "-out", f.folder + "openssl.dec"});
}

// The payload cipher alone, in this process: the same work as openssl's, plus the framing block.
void BM_TripleDESLayerEncrypt(benchmark::State& state) {
  const auto& f = TheFiles();
  state.SetLabel(Label(state.range(0)));
  // Uses the same sixteen bytes as kKeyHex, so the layer and openssl work under one key.
  w6::TTripleDES des({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  for (auto _ : state) des.EncryptFile(Plain(state.range(0)), f.folder + "layer.enc");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_TripleDESLayerDecrypt(benchmark::State& state) {
  const auto& f = TheFiles();
  state.SetLabel(Label(state.range(0)));
  w6::TTripleDES des({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  // Encrypts once before the loop, so every iteration decrypts the same layer.enc.
  des.EncryptFile(Plain(state.range(0)), f.folder + "layer.enc");
  for (auto _ : state) des.DecryptFile(f.folder + "layer.enc", f.folder + "layer.dec");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Each benchmark runs once for Arg 0, the export text, and once for Arg 1, the random bytes, since
// one run already covers 200 MiB.
#define W6_BENCH(name) BENCHMARK(name)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
W6_BENCH(BM_W6SecurityEncrypt);
W6_BENCH(BM_OpenSslDesEdeEncrypt);
W6_BENCH(BM_TripleDESLayerEncrypt);
W6_BENCH(BM_W6SecurityDecrypt);
W6_BENCH(BM_OpenSslDesEdeDecrypt);
W6_BENCH(BM_TripleDESLayerDecrypt);

}  // namespace
