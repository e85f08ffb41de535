/*
 * Keeps a plain-text list of running programs, one "pid program" line each, and checks every entry
 * through /proc/<pid>/exe before counting it or stopping it. A run writes the list when it leaves
 * programs running, and a later run reads back only the live entries and ends them one by one.
 */
#include "tools/mainjob/kept_processes.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace z5::mainjob {
namespace {

bool Runs(const TKeptProcess& process) {
  std::error_code error;
  // When the exe link cannot be read, the process counts as not running. Comparing the link with
  // the listed path keeps a reused process number from matching.
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(process.Pid) + "/exe", error);
  return !error && exe == std::filesystem::path(process.Program);
}

}  // namespace

void WriteKeptProcesses(const std::string& file, const std::vector<TKeptProcess>& processes) {
  std::ofstream out(file, std::ios::trunc);
  for (const TKeptProcess& p : processes) out << p.Pid << ' ' << p.Program << '\n';
}

std::vector<TKeptProcess> RunningKeptProcesses(const std::string& file) {
  std::vector<TKeptProcess> running;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TKeptProcess process;
    fields >> process.Pid >> std::ws;
    // The rest of the line, spaces included, is the program path. A line without a leading number
    // fails the Pid > 0 test and is skipped.
    std::getline(fields, process.Program);
    if (process.Pid > 0 && Runs(process)) running.push_back(process);
  }
  return running;
}

std::vector<TKeptProcess> StopKeptProcesses(const std::vector<TKeptProcess>& processes) {
  using namespace std::chrono_literals;
  std::vector<TKeptProcess> stubborn;
  for (const TKeptProcess& process : processes) {
    if (!Runs(process)) continue;
    ::kill(process.Pid, SIGTERM);
    // Each process gets its own 15 s, so three entries can take up to 45 s. No SIGKILL follows the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (Runs(process) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (Runs(process)) stubborn.push_back(process);
  }
  return stubborn;
}

}  // namespace z5::mainjob
