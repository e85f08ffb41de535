// Rewriting a whole section: one locked, atomic file write whose cost grows linearly with the
// section's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/ini_profile.h"

namespace {

using z5::platform::IniFile;
using z5::platform::IniValues;

// Gives each benchmark run a unique temp folder, removed with all its files when the benchmark
// function returns.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "z5-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~BenchFolder() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Keys run from Event0 to Event(keys-1), all with the same value; with keys at 1,000 the section
// holds Event0 through Event999.
IniValues Section(std::int64_t keys, const std::string& value) {
  IniValues values;
  values.reserve(static_cast<std::size_t>(keys));
  for (std::int64_t i = 0; i < keys; ++i) values.emplace_back("Event" + std::to_string(i), value);
  return values;
}

void BM_WriteSection(benchmark::State& state) {
  const BenchFolder folder;
  IniFile ini(folder.File("Z5DataClient.INI"));
  // A key in another section, so the file holds a second section beside Events while Events is
  // rewritten.
  ini.WriteString("Settings", "Unrelated", "kept");
  // Two versions of the section, so that every write changes the file.
  const IniValues versions[] = {
      Section(state.range(0), "~N~1~14/12/2026 09:05~17~DOWNLOAD~/opt/x/y~10~~1~~"),
      Section(state.range(0), "~N~1~14/12/2026 09:06~18~DOWNLOAD~/opt/x/z~10~~1~~")};
  // The XOR flips next through 0, 1, 0, 1, so consecutive writes alternate between the two
  // versions.
  std::size_t next = 0;
  for (auto _ : state) {
    ini.WriteSection("Events", versions[next]);
    next ^= 1;
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteSection)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ReadString(benchmark::State& state) {
  const BenchFolder folder;
  IniFile ini(folder.File("Z5DataClient.INI"));
  // The large Events section goes in first and the wanted key after it; the oN fit then shows how
  // the cost of one lookup moves with the size of the rest of the file.
  ini.WriteSection("Events", Section(state.range(0), "value"));
  ini.WriteString("Settings", "Wanted", "1");
  for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("Settings", "Wanted", ""));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadString)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
