#pragma once
// One practice laid out for the real data client program in a folder of the caller's: a Windows
// folder with the hosts and deployment files, the practice's client file, a lock folder and a
// session bus of its own. While the object lives, this process's environment points at them, so
// that the program started from here (headless) finds them. The deployment opts in to plain http
// (the test services speak it) unless a test writes AllowPlainHttp itself.
//
//   DataClientDeployment practice(temp.path());
//   practice.WriteClient(service.Url(), {{"LoggingLevel", "3"}});
//   ChildProcess client(Z5_DATA_CLIENT_PROGRAM, {});

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "client/service/service_event.h"
#include "client/settings/data_client_config.h"
#include "platform/date_time.h"
#include "platform/ini_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/session_bus_daemon.h"

namespace z5::testing {

class DataClientDeployment {
 public:
  // The practice's code in the hosts file, and the account the client logs in with by default.
  static constexpr const char* kPracticeCode = "P1";
  static constexpr const char* kUsername = "masterclient";

  explicit DataClientDeployment(const std::string& root)
      : win_(root + "/win/"), z5_(root + "/z5/"), run_(root + "/run") {
    for (const auto& folder : {win_, z5_ + "Practice1", run_}) std::filesystem::create_directories(folder);
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
    ::setenv("windir", win_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    WriteDeployment({});
    std::ofstream(win_ + "QKHosts.INI") << "[Practices]\nCount=1\n[Practice1]\nZ5Dir=" << z5_
                                        << "\nPractice_Code=" << kPracticeCode
                                        << "\nPracticeName=Practice 1\n";
  }
  ~DataClientDeployment() {
    ::unsetenv("windir");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  DataClientDeployment(const DataClientDeployment&) = delete;
  DataClientDeployment& operator=(const DataClientDeployment&) = delete;

  // Z5Deploy.INI, section [Deployment], with these values (and AllowPlainHttp=1 unless given).
  void WriteDeployment(std::map<std::string, std::string> values) const {
    values.emplace("AllowPlainHttp", "1");
    std::ofstream file(win_ + "Z5Deploy.INI");
    file << "[Deployment]\n";
    for (const auto& [key, value] : values) file << key << '=' << value << '\n';
  }

  std::string WindowsFolder() const { return win_; }

  // The client file afresh: active all week, a poll due at once at `url`, a log that does not rotate
  // and the [Main] values given (which win over those).
  void WriteClient(const std::string& url, const std::map<std::string, std::string>& main = {}) const {
    std::map<std::string, std::string> values = {{"LogMaxKb", "1000000"}};
    for (const auto& [key, value] : main) values[key] = value;
    std::ofstream file(ClientFile());
    file << "[Main]\n";
    for (const auto& [key, value] : values) file << key << '=' << value << '\n';
    file << "[ActivePeriods]\n";
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
      file << day << " start=00:00:00\n" << day << " end=23:59:59\n";
    }
    file << "[Service]\nServerURL=" << url
         << "\nNextConnection=" << SettingsDateTimeText(platform::Now() - 1.0 / 24) << '\n';
  }

  // An answer waiting in the queue for the next poll to deliver.
  void QueueAnswer(const TServiceEvent& event) const {
    platform::IniFile(ClientFile()).WriteString("PendingOutputs", std::to_string(event.ID), event.AsText());
  }

  std::string PracticeFolder() const { return z5_ + "Practice1/"; }
  std::string ClientFile() const { return PracticeFolder() + "Z5DataClient.INI"; }
  std::string LogFile() const { return PracticeFolder() + "LogFiles/Z5DataClient.LOG"; }
  std::string TrashFolder() const { return PracticeFolder() + "Temp/"; }
  std::string ArchiveFolder() const { return PracticeFolder() + "Z5Archive/"; }
  std::string Log() const { return ReadWholeFile(LogFile()); }

 private:
  std::string win_, z5_, run_;
  SessionBusDaemon bus_;
};

// Counts the lines of `text` that hold `part`.
inline int CountLines(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace z5::testing
