// The SYSINFO answer: where the client runs.
#include <sys/utsname.h>

#include <fstream>

#include "client/manager/answer_status.h"
#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "platform/system_info.h"

namespace z5 {

namespace {

// The value of PRETTY_NAME in an os-release file, without its quotes; empty when absent.
std::string PrettyName(const char* path) {
  // A file that cannot be opened makes the first getline fail, so the function then returns an
  // empty string.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // Twelve is the length of "PRETTY_NAME=". For example, PRETTY_NAME="Foo 2" leaves "Foo 2" once
    // the matching quotes are stripped.
    std::string value = line.substr(12);
    // Quotes are stripped only when both ends carry the same quote character, so a lone quote
    // stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string TDataClientManager::OSName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // An empty PRETTY_NAME counts as absent, so the next file is tried.
    if (std::string name = PrettyName(path); !name.empty()) return name;
  }
  utsname system{};
  // The kernel's name and release are used, such as "Linux 6.1", when neither file names the
  // system.
  if (uname(&system) == 0 && system.sysname[0] != '\0') {
    return std::string(system.sysname) + " " + system.release;
  }
  return "OS Unknown";
}

std::string TDataClientManager::GetUserLoginName() {
  return platform::GetLoggedOnUserName().value_or("Unknown");
}

void TDataClientManager::doSysInfo(const TServiceEvent& event) {
  std::string text = OSName() + ".";
  if (const std::string host = GetLocalHostName(); !host.empty()) text += host + ".";
  if (const std::string user = GetUserLoginName(); !user.empty()) text += user + ".";
  // A failed memory query still answers, with a default-built status.
  const platform::MemoryStatus memory = platform::GetMemoryStatus().value_or(platform::MemoryStatus{});
  text += std::to_string(memory.MemoryLoad) + "% memory in use." + std::to_string(memory.TotalPhys) +
          " Total Physical Memory in bytes." + std::to_string(memory.AvailPhys) +
          " Available Physical Memory in bytes.";
  auto answer = NewAnswer(event.ID, kStatusInformation);
  answer->State = kStateDone;
  answer->Title = "System Information";
  answer->Data = std::move(text);
  Answer(std::move(answer), true);
}

}  // namespace z5
