#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/service/service_event_list.h"
#include "client/settings/week_periods.h"
#include "platform/clock_steps.h"
#include "platform/ini_profile.h"
#include "platform/network_drives.h"

namespace z5 {

inline constexpr const char* kHostsFileName = "QKHosts.INI";
inline constexpr const char* kClientFileName = "Z5DataClient.INI";
inline constexpr const char* kDefaultZ5Dir = "/opt/corvidsoft/z5/";

// The data client's settings: the hosts file in the Windows folder and the active host's client
// file, the weekly active periods, the pending work, the connection schedule and the inactivity
// test. Main thread only. Every setter writes its one key at once, and only when the value changes.
class TDataClientConfig {
 public:
  // Selects host 1 and reads its settings. `clock` is where "now" comes from.
  explicit TDataClientConfig(TClock clock = platform::Now);
  TDataClientConfig(const TDataClientConfig&) = delete;
  TDataClientConfig& operator=(const TDataClientConfig&) = delete;

  // Settings of the active host.
  const std::string& ServerURL() const { return serverURL_; }
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }  // always the plain password
  const std::string& PracticeName() const { return practiceName_; }
  const std::string& PracticeCode() const { return practiceCode_; }
  const std::string& AlternativePracticeCode() const { return alternativePracticeCode_; }
  const std::string& LogFileName() const { return logFileName_; }
  const std::string& ArchiveFolder() const { return archiveFolder_; }
  const std::string& TrashFolder() const { return trashFolder_; }
  std::uint32_t LogMaxKb() const { return logMaxKb_; }
  std::int32_t PollServerMinutes() const { return pollServerMinutes_; }
  TDateTime NextConnection() const { return nextConnection_; }
  TDateTime RetryConnection() const { return retryConnection_; }
  // The retry an image of this program set before it ran itself again (memory only, as above).
  void SetRetryConnection(TDateTime value) { retryConnection_ = value; }
  const std::string& Alias() const { return alias_; }
  std::int32_t ClinicalSystemsid() const { return clinicalSystemsid_; }
  bool AutoRun() const { return autoRun_; }
  bool ManualMode() const { return manualMode_; }
  const std::string& OutputFolder() const { return outputFolder_; }
  TWeekPeriods& Periods() { return periods_; }
  const TWeekPeriods& Periods() const { return periods_; }
  bool ClientActive() const { return clientActive_; }
  std::int32_t HostCount() const { return hostCount_; }
  std::int32_t LoggingLevel() const { return loggingLevel_; }
  std::int32_t ActiveHost() const { return activeHost_; }
  std::int32_t MainLoopTimerSeconds() const { return mainLoopTimerSeconds_; }
  bool AutoSendErrorLogs() const { return autoSendErrorLogs_; }
  std::int32_t FailedReportRetry() const { return failedReportRetry_; }
  std::int32_t MaxReportRetries() const { return maxReportRetries_; }
  TDateTime MaxReportTime() const { return maxReportTime_; }
  const std::string& Z5Dir() const { return z5Dir_; }
  std::int32_t NamedAfterNationalCode() const { return namedAfterNationalCode_; }
  const platform::IniValues& MappedDrives() const { return mappedDrives_; }
  bool EnterpriseMode() const { return enterpriseMode_; }
  // Deployment values the client passes on; read-only for the program.
  std::string RunnerPassword() const;
  std::string ResultArchivePassword() const;

  void SetClientActive(bool value);
  void SetUsername(const std::string& value);
  void SetPassword(const std::string& value);  // stored protected
  void SetLoggingLevel(int value);
  void SetFailedReportRetry(int value);  // limited to MaxReportRetries
  void SetNextConnection(TDateTime value);
  void SetPracticeCode(const std::string& value);  // written to the hosts file

  void SetActiveHost(int n);
  void Reload();

  std::string IniFileName() const;
  std::string PracticeFolder() const;
  // Hosts other than the active one, without making them active. The host (1..HostCount) whose
  // practice code is `code`, matched as FindHost does; 0 when none is.
  int HostOfPracticeCode(const std::string& code) const;
  std::vector<std::string> HostPracticeCodes() const;  // in host order
  std::string IniFileNameOfHost(int host) const;
  // A host's active periods: the active host's as held, another's as its client file has them; a
  // save goes to that host's client file (and, for the active host, into what is held).
  TWeekPeriods PeriodsOfHost(int host) const;
  void SavePeriodsOfHost(int host, const TWeekPeriods& periods);
  std::string PracticePath(const std::string& relative) const;
  std::string WindowsFolder() const;
  std::string HostSection() const;
  std::string HostCaption() const;
  std::string HostsFileName() const;

  // Walks the hosts for one whose code matches (upper-cased, trimmed); it stays active.
  bool FindHost(const std::string& code);

  // Append the stored events to `list`, which then owns them.
  void ReadPendingEvents(TServiceEvents& list) const;
  void ReadPendingOutputs(TServiceEvents& list) const;
  // Rewrite a pending section from the events of `list` in its direction, in one file write.
  void WritePendingEvents(const TServiceEvents& list);
  void WritePendingOutputs(const TServiceEvents& list);
  // Both pending sections from `list`, in one file write; with them, in the same write, the
  // incoming log files whose lines the queue already holds but which could not be removed
  // (`leftLogFiles`: texts of the caller's, safe as INI values), so that a start reads the two as one.
  void WritePendingWork(const TServiceEvents& list, const std::vector<std::string>& leftLogFiles = {});
  std::vector<std::string> ReadLeftLogFiles() const;
  // The pending work stored in `clientFile` (a host's IniFileName, active or not) read whole, changed
  // by `change` and written back in one file write.
  static void UpdatePendingWorkOf(const std::string& clientFile,
                                  const std::function<void(TServiceEvents&)>& change);

  bool IsConnectionDue() const;
  void ScheduleNextConnection(bool retrySoon);
  // Keeps the schedule with the clock, run at every tick: a step back of the clock moves the active
  // host's next call (and the retry) back by as much, and a next call further ahead than the
  // interval between calls (a retry further than its 30 minutes) is pulled back to it, which also
  // covers steps made while the program was not running. A step forward needs nothing: the call
  // simply comes due once.
  void FollowClock();

  bool IsInactive();
  void DelayTodayStart();
  void SaveActivePeriods();

  // The INI file a Config event's Title names: the active host's client file for
  // "Z5DataClient.INI" (any case), else the path, a relative one taken in the Windows folder.
  // Throws EZ5PolicyRefusal for the deployment and registry files, however they are spelled.
  struct TConfigTarget {
    std::string FileName;
    bool ClientFile = false;
  };
  TConfigTarget ConfigTarget(const std::string& title) const;
  // The Config command: change keys of an INI file for the data service (refused as ConfigTarget
  // refuses).
  void ApplyIniChanges(TServiceEvent& event, bool& pendingEventsChanged,
                       bool& pendingOutputsChanged);
  // CLEAR (keep service) and RESET: delete the client file; false when it could not be deleted.
  bool ResetIni(bool keepService);
  // Where the utility server leaves verified setup programs, as the files say now.
  std::string GetInstallerDir();
  // Connects (or disconnects) every MappedDrives line; one error lists every failed drive.
  void ConnectMappedDrives(bool connect);
  void WriteHostValue(const std::string& key, const std::string& value);

  // The clock and the drives seam; the defaults are the system clock and GVfs links in Z5Dir.
  TDateTime Now() const { return clock_(); }
  void SetClock(TClock clock) { clock_ = std::move(clock); }
  // The clock steps are read from `steps` from now on; the steps seen so far count as followed.
  void SetClockSteps(platform::TClockSteps steps);
  void SetNetworkDrives(std::shared_ptr<platform::INetworkDrives> drives) {
    drives_ = std::move(drives);
  }

 private:
  platform::IniFile ClientFile() const;
  TWeekPeriods ReadPeriods(const platform::IniFile& ini) const;
  static void WritePeriods(platform::IniFile& ini, const TWeekPeriods& periods);
  static std::string HostPracticeCode(const platform::IniFile& hosts, int host);
  static std::string PracticeFolderOf(int namedAfterNationalCode, const std::string& practiceCode,
                                      const std::string& alternativePracticeCode, int host);
  void ReadPending(const char* section, bool pendingEvents, TServiceEvents& list) const;
  static void ReadPendingFrom(const platform::IniFile& file, const char* section, bool pendingEvents,
                              TServiceEvents& list);
  void WritePending(const char* section, bool outbound, const TServiceEvents& list);
  // The pending lines; a Config event's service password sealed under `keyFile`.
  static platform::IniValues PendingValues(bool outbound, const TServiceEvents& list, const std::string& keyFile);
  double PollStep() const;  // the interval between calls, in days
  // `value` as the next call, in memory first: a file that refuses the write still leaves the
  // schedule sound for this run.
  void MoveNextConnection(TDateTime value);

  std::string serverURL_;
  std::string username_;
  std::string password_;
  std::string practiceName_ = "Unknown";
  std::string practiceCode_ = "Unknown";
  std::string alternativePracticeCode_ = "UnknownAlt";
  std::string logFileName_;
  std::string archiveFolder_;
  std::string trashFolder_;
  std::uint32_t logMaxKb_ = 256;
  std::int32_t pollServerMinutes_ = 360;
  int pollServerMilliseconds_ = 0;  // the deployment's finer step, 0 when unset
  TDateTime nextConnection_ = 0;
  TDateTime retryConnection_ = 0;
  std::string alias_ = "Unknown";
  std::int32_t clinicalSystemsid_ = 0;
  bool autoRun_ = true;
  bool manualMode_ = false;
  std::string outputFolder_;
  TWeekPeriods periods_;
  bool clientActive_ = false;
  std::int32_t hostCount_ = 1;
  std::int32_t loggingLevel_ = 2;
  std::int32_t activeHost_ = 0;
  std::int32_t mainLoopTimerSeconds_ = 60;
  bool autoSendErrorLogs_ = false;
  std::int32_t failedReportRetry_ = 0;
  std::int32_t maxReportRetries_ = 3;
  TDateTime maxReportTime_ = 0;
  std::string z5Dir_ = kDefaultZ5Dir;
  std::int32_t namedAfterNationalCode_ = 0;
  platform::IniValues mappedDrives_;
  bool enterpriseMode_ = false;

  TClock clock_;
  platform::TClockSteps steps_;
  std::map<int, double> stepsSeen_;  // host -> steps_.Back() when its schedule last followed it
  double retryStepsSeen_ = 0;        // steps_.Back() when the retry last followed it
  std::shared_ptr<platform::INetworkDrives> drives_;
};

// The program's one settings object, made on first use.
TDataClientConfig& ClientConfig();

// Settings value forms: a time alone in the regional long time form, a date-time as short date, a
// blank and long time (the date alone at midnight, the time alone on day 0).
std::string SettingsTimeText(TDateTime value);
std::string SettingsDateTimeText(TDateTime value);
// Text that does not read gives `defaultValue`.
TDateTime ReadSettingsDateTime(const std::string& text, TDateTime defaultValue);

}  // namespace z5
