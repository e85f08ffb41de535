#include "client/settings/data_client_config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "client/policy/protected_files.h"
#include "client/service/date_texts.h"
#include "client/service/deployment_settings.h"
#include "client/service/z5_errors.h"
#include "client/settings/data_client_log.h"
#include "client/settings/password_protection.h"
#include "platform/file_name.h"
#include "platform/installer_folder.h"
#include "platform/local_time.h"
#include "platform/registry_file.h"
#include "platform/windows_folder.h"

namespace z5 {
namespace {

using platform::IniFile;
using platform::IniValues;

constexpr const char* kMain = "Main";
constexpr const char* kPaths = "Paths";
constexpr const char* kService = "Service";
constexpr const char* kQueryKit = "QueryKit";
constexpr const char* kActivePeriods = "ActivePeriods";
constexpr const char* kMappedDrives = "MappedDrives";
constexpr const char* kPendingEvents = "PendingEvents";
constexpr const char* kPendingOutputs = "PendingOutputs";
constexpr const char* kIncomingLogsLeft = "IncomingLogsLeft";
constexpr const char* kPractices = "Practices";

constexpr double kMinute = 1.0 / (24 * 60);

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool SameText(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

TDateTime ReadDateTime(const IniFile& ini, const char* section, const std::string& key,
                       TDateTime defaultValue) {
  return ReadSettingsDateTime(ini.ReadString(section, key, ""), defaultValue);
}

// The stored service password: sealed or plain. A sealed value that does not open gives the
// default for now, and the log says so: the sealed value stays in the file until one is set.
std::string ReadPassword(const IniFile& ini, const std::string& defaultValue) {
  const std::string stored = ini.ReadString(kService, "Password", defaultValue);
  try {
    return UnprotectPassword(stored, PracticeKeyFileOf(ini.FileName()));
  } catch (const EPasswordProtectionError& e) {
    if (TDataClientLog* log = ClientLog()) {
      log->Error("The service password in " + ini.FileName() +
                 " cannot be opened; the default is used. " + e.what());
    }
    return defaultValue;
  }
}

bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isdigit(c);
         });
}

// Whether `entry` ("key=value") of a Config event for `section` sets the service password.
bool IsServicePasswordEntry(const std::string& section, const std::string& entry) {
  const size_t eq = entry.find('=');
  return eq != std::string::npos && eq + 1 < entry.size() && SameText(section, kService) &&
         SameText(Trim(entry.substr(0, eq)), "Password");
}

// The event as its pending line holds it: the service password a Config event carries is sealed
// under the practice key (or, when it cannot be, left out), never written in the clear.
std::string PendingText(const TServiceEvent& event, const std::string& keyFile) {
  if (event.Category != TEventCategory::Config ||
      std::none_of(event.Param.begin(), event.Param.end(),
                   [&](const std::string& entry) { return IsServicePasswordEntry(event.Data, entry); })) {
    return event.AsText();
  }
  TServiceEvent stored = event;
  for (std::string& entry : stored.Param) {
    if (!IsServicePasswordEntry(stored.Data, entry)) continue;
    const size_t eq = entry.find('=');
    const std::string value = entry.substr(eq + 1);
    if (IsProtectedPassword(value)) continue;
    std::string sealed;
    try {
      sealed = ProtectPassword(value, keyFile);
    } catch (const EPasswordProtectionError&) {
      sealed = UnsealablePassword();  // applying it answers that it could not be kept
    }
    entry = entry.substr(0, eq + 1) + sealed;
  }
  return stored.AsText();
}

// The service password of a Config event read back from its pending line, in the clear again (in
// memory only); one that does not open stays sealed, and applying it fails with the reason.
void OpenPendingPasswords(TServiceEvent& event, const std::string& keyFile) {
  if (event.Category != TEventCategory::Config) return;
  for (std::string& entry : event.Param) {
    if (!IsServicePasswordEntry(event.Data, entry)) continue;
    const size_t eq = entry.find('=');
    try {
      entry = entry.substr(0, eq + 1) + UnprotectPassword(entry.substr(eq + 1), keyFile);
    } catch (const EPasswordProtectionError&) {
    }
  }
}

// The deployment's values; when its file cannot be read, the shipped ones less the password, which
// is then no one's to send (the service thread calls nothing then, and says why).
TDeploymentSettings DeploymentOrShipped() {
  try {
    return ReadDeploymentSettings();
  } catch (const EDeploymentFileError&) {
    TDeploymentSettings shipped;
    shipped.ServicePasswordDefault.clear();
    return shipped;
  }
}

}  // namespace

std::string SettingsTimeText(TDateTime value) {
  return platform::FormatDateTime("tt", value, platform::RegionalFormatSettings());
}

std::string SettingsDateTimeText(TDateTime value) {
  const auto& regional = platform::RegionalFormatSettings();
  if (platform::DateOf(value) == 0) return platform::FormatDateTime("tt", value, regional);
  if (platform::TimeOf(value) == 0) return platform::FormatDateTime("ddddd", value, regional);
  return platform::FormatDateTime("ddddd tt", value, regional);
}

TDateTime ReadSettingsDateTime(const std::string& text, TDateTime defaultValue) {
  TDateTime value = defaultValue;
  if (text.empty() ||
      !platform::TryTextToDateTime(text, platform::RegionalFormatSettings(), value)) {
    return defaultValue;
  }
  return value;
}

TDataClientConfig::TDataClientConfig(TClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = platform::Now;
  SetActiveHost(1);
  SetActiveHost(activeHost_);
}

TDataClientConfig& ClientConfig() {
  static TDataClientConfig config;
  return config;
}

std::string TDataClientConfig::RunnerPassword() const {
  return ReadDeploymentSettings().RunnerPassword;
}

std::string TDataClientConfig::ResultArchivePassword() const {
  return ReadDeploymentSettings().ResultArchivePassword;
}

// ---- Files and paths ------------------------------------------------------------------------

std::string TDataClientConfig::WindowsFolder() const { return platform::WindowsFolder(); }

std::string TDataClientConfig::HostsFileName() const { return WindowsFolder() + kHostsFileName; }

std::string TDataClientConfig::HostSection() const {
  return "Practice" + std::to_string(activeHost_);
}

std::string TDataClientConfig::PracticeFolder() const {
  return PracticeFolderOf(namedAfterNationalCode_, practiceCode_, alternativePracticeCode_, activeHost_);
}

std::string TDataClientConfig::PracticeFolderOf(int namedAfterNationalCode, const std::string& practiceCode,
                                                const std::string& alternativePracticeCode, int host) {
  switch (namedAfterNationalCode) {
    case 1: return "Practice" + practiceCode;
    case 2: return "Practice" + alternativePracticeCode;
    default: return "Practice" + std::to_string(host);
  }
}

std::string TDataClientConfig::PracticePath(const std::string& relative) const {
  std::string rest = relative;
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.erase(0, 1);
  return z5Dir_ + PracticeFolder() + "/" + rest;
}

std::string TDataClientConfig::IniFileName() const { return PracticePath("") + kClientFileName; }

// The client file holds the service login: a new one is readable by its owner only.
IniFile TDataClientConfig::ClientFile() const { return IniFile(IniFileName(), 0600); }

std::string TDataClientConfig::HostCaption() const {
  std::string caption;
  if (hostCount_ >= 2) {
    caption = "Host " + std::to_string(activeHost_) + "/" + std::to_string(hostCount_) + ": ";
  }
  return caption + practiceName_ + " (" + practiceCode_ + ")";
}

// ---- Hosts ------------------------------------------------------------------------------------

void TDataClientConfig::SetActiveHost(int n) {
  if (n == activeHost_) {
    Reload();
    return;
  }
  const IniFile hosts(HostsFileName());
  hostCount_ = hosts.ReadInteger(kPractices, "Count", 1);
  enterpriseMode_ = hosts.ReadBool(kPractices, "EnterpriseMode", false);
  if (n > 0 && n <= hostCount_) activeHost_ = n;
  const std::string section = HostSection();
  practiceName_ = hosts.ReadString(section, "PracticeName", "Unknown");
  practiceCode_ = hosts.ReadString(section, "Practice_Code", "Unknown");
  alternativePracticeCode_ = hosts.ReadString(section, "AlternativePracticeCode", "UnknownAlt");
  alias_ = hosts.ReadString(section, "Alias", "Unknown");
  clinicalSystemsid_ = hosts.ReadInteger(section, "ClinicalSystemsid", 0);
  namedAfterNationalCode_ = hosts.ReadInteger(section, "NamedAfterNationalCode", 0);
  z5Dir_ = WithTrailingSlash(hosts.ReadString(section, "Z5Dir", kDefaultZ5Dir));
  Reload();
}

void TDataClientConfig::Reload() {
  const TDeploymentSettings deployment = DeploymentOrShipped();
  const IniFile ini = ClientFile();
  logFileName_ = ini.ReadString(kMain, "LogFileName", PracticePath("LogFiles/Z5DataClient.log"));
  logMaxKb_ = static_cast<std::uint32_t>(ini.ReadInteger(kMain, "LogMaxKb", 256));
  loggingLevel_ = ini.ReadInteger(kMain, "LoggingLevel", 2);
  manualMode_ = ini.ReadBool(kMain, "ManualMode", false);
  clientActive_ = ini.ReadBool(kMain, "ClientActive", false);
  mainLoopTimerSeconds_ = ini.ReadInteger(kMain, "MainLoopTimerSeconds", 60);
  autoSendErrorLogs_ = ini.ReadBool(kMain, "AutoSendErrorLogs", false);
  maxReportRetries_ = ini.ReadInteger(kMain, "MaxReportRetries", 3);
  maxReportTime_ =
      platform::TimeOf(ReadDateTime(ini, kMain, "MaxReportTime", platform::EncodeTime(5, 0, 0, 0)));
  failedReportRetry_ = ini.ReadInteger(kMain, "FailedReportRetry", 0);

  archiveFolder_ = ini.ReadString(kPaths, "ArchiveFolder", PracticePath("Z5Archive/"));
  trashFolder_ = ini.ReadString(kPaths, "TrashFolder", PracticePath("Temp/"));
  outputFolder_ = ini.ReadString(kPaths, "OutputFolder", PracticePath("Z5Output/"));

  serverURL_ = ini.ReadString(kService, "ServerURL", deployment.ServerURL);
  pollServerMinutes_ = ini.ReadInteger(kService, "PollServerMinutes", 360);
  pollServerMilliseconds_ = deployment.PollServerMilliseconds;
  nextConnection_ = ReadDateTime(ini, kService, "NextConnection", Now());
  // Steps of the clock from now on move this host's schedule (FollowClock).
  stepsSeen_.try_emplace(activeHost_, steps_.Back());
  username_ = ini.ReadString(kService, "Username", "masterclient");
  password_ = ReadPassword(ini, deployment.ServicePasswordDefault);

  autoRun_ = ini.ReadBool(kQueryKit, "AutoRun", true);

  periods_ = ReadPeriods(ini);

  mappedDrives_ = ini.ReadSectionValues(kMappedDrives);
}

TWeekPeriods TDataClientConfig::ReadPeriods(const IniFile& ini) const {
  TWeekPeriods periods;
  for (int day = 1; day <= 7; ++day) {
    const std::string name = DayName(day);
    TTimePeriod& period = periods.Day(day);
    period.StartTime = ReadDateTime(ini, kActivePeriods, name + " start", TWeekPeriods::DefaultStart(day));
    period.EndTime = ReadDateTime(ini, kActivePeriods, name + " end", TWeekPeriods::DefaultEnd(day));
  }
  return periods;
}

int TDataClientConfig::HostOfPracticeCode(const std::string& code) const {
  const std::string wanted = Upper(Trim(code));
  const IniFile hosts(HostsFileName());
  const int count = hosts.ReadInteger(kPractices, "Count", 1);
  for (int n = 1; n <= count; ++n) {
    if (Upper(Trim(HostPracticeCode(hosts, n))) == wanted) return n;
  }
  return 0;
}

std::string TDataClientConfig::HostPracticeCode(const IniFile& hosts, int n) {
  const std::string section = "Practice" + std::to_string(n);
  return hosts.ReadInteger(section, "NamedAfterNationalCode", 0) == 2
             ? hosts.ReadString(section, "AlternativePracticeCode", "UnknownAlt")
             : hosts.ReadString(section, "Practice_Code", "Unknown");
}

std::vector<std::string> TDataClientConfig::HostPracticeCodes() const {
  const IniFile hosts(HostsFileName());
  std::vector<std::string> codes;
  for (int n = 1; n <= hosts.ReadInteger(kPractices, "Count", 1); ++n) codes.push_back(HostPracticeCode(hosts, n));
  return codes;
}

std::string TDataClientConfig::IniFileNameOfHost(int n) const {
  if (n == activeHost_) return IniFileName();
  const IniFile hosts(HostsFileName());
  const std::string section = "Practice" + std::to_string(n);
  const std::string folder = PracticeFolderOf(hosts.ReadInteger(section, "NamedAfterNationalCode", 0),
                                              hosts.ReadString(section, "Practice_Code", "Unknown"),
                                              hosts.ReadString(section, "AlternativePracticeCode", "UnknownAlt"), n);
  return WithTrailingSlash(hosts.ReadString(section, "Z5Dir", kDefaultZ5Dir)) + folder + "/" + kClientFileName;
}

TWeekPeriods TDataClientConfig::PeriodsOfHost(int n) const {
  return n == activeHost_ ? periods_ : ReadPeriods(IniFile(IniFileNameOfHost(n)));
}

void TDataClientConfig::SavePeriodsOfHost(int n, const TWeekPeriods& periods) {
  if (n == activeHost_) {
    const TWeekPeriods before = periods_;
    periods_ = periods;
    try {
      SaveActivePeriods();
    } catch (...) {
      periods_ = before;
      throw;
    }
    return;
  }
  IniFile ini(IniFileNameOfHost(n), 0600);
  WritePeriods(ini, periods);
}

bool TDataClientConfig::FindHost(const std::string& code) {
  const std::string wanted = Upper(Trim(code));
  const int count = hostCount_;
  for (int n = 1; n <= count; ++n) {
    SetActiveHost(n);
    const std::string& hostCode =
        namedAfterNationalCode_ == 2 ? alternativePracticeCode_ : practiceCode_;
    if (Upper(Trim(hostCode)) == wanted) return true;
  }
  return false;
}

void TDataClientConfig::WriteHostValue(const std::string& key, const std::string& value) {
  IniFile(HostsFileName()).WriteString(HostSection(), key, value);
}

// ---- Setters ----------------------------------------------------------------------------------
// Each holds the new value only once it is stored, so that a failed write is tried again by the
// next call with the same value.

void TDataClientConfig::SetClientActive(bool value) {
  if (value == clientActive_) return;
  ClientFile().WriteBool(kMain, "ClientActive", value);
  clientActive_ = value;
}

void TDataClientConfig::SetUsername(const std::string& value) {
  if (value == username_) return;
  ClientFile().WriteString(kService, "Username", value);
  username_ = value;
}

void TDataClientConfig::SetPassword(const std::string& value) {
  if (value == password_) return;
  ClientFile().WriteString(kService, "Password", ProtectPassword(value, PracticeKeyFileOf(IniFileName())));
  password_ = value;
}

void TDataClientConfig::SetLoggingLevel(int value) {
  if (value == loggingLevel_) return;
  ClientFile().WriteInteger(kMain, "LoggingLevel", value);
  loggingLevel_ = value;
}

void TDataClientConfig::SetFailedReportRetry(int value) {
  value = std::min(value, maxReportRetries_);
  if (value == failedReportRetry_) return;
  ClientFile().WriteInteger(kMain, "FailedReportRetry", value);
  failedReportRetry_ = value;
}

void TDataClientConfig::SetNextConnection(TDateTime value) {
  if (platform::SameDateTime(value, nextConnection_)) return;
  ClientFile().WriteString(kService, "NextConnection", SettingsDateTimeText(value));
  nextConnection_ = value;
}

void TDataClientConfig::SetPracticeCode(const std::string& value) {
  if (value == practiceCode_) return;
  WriteHostValue("Practice_Code", value);
  practiceCode_ = value;
}

// ---- Pending work -----------------------------------------------------------------------------

void TDataClientConfig::ReadPendingEvents(TServiceEvents& list) const {
  ReadPending(kPendingEvents, true, list);
}

void TDataClientConfig::ReadPendingOutputs(TServiceEvents& list) const {
  ReadPending(kPendingOutputs, false, list);
}

void TDataClientConfig::ReadPending(const char* section, bool pendingEvents,
                                    TServiceEvents& list) const {
  ReadPendingFrom(ClientFile(), section, pendingEvents, list);
}

void TDataClientConfig::UpdatePendingWorkOf(const std::string& clientFile,
                                            const std::function<void(TServiceEvents&)>& change) {
  IniFile file(clientFile, 0600);
  TServiceEvents list;
  ReadPendingFrom(file, kPendingEvents, true, list);
  ReadPendingFrom(file, kPendingOutputs, false, list);
  change(list);
  const std::string key = PracticeKeyFileOf(clientFile);
  file.WriteSections({{kPendingEvents, PendingValues(false, list, key)},
                      {kPendingOutputs, PendingValues(true, list, key)}});
}

void TDataClientConfig::ReadPendingFrom(const IniFile& file, const char* section, bool pendingEvents,
                                        TServiceEvents& list) {
  const IniValues lines = file.ReadSectionValues(section);
  list.reserve(list.size() + lines.size());
  for (const auto& [key, value] : lines) {
    if (key.empty()) continue;
    try {
      auto event = std::make_unique<TServiceEvent>();
      event->ID = IsNumber(key) ? std::atoi(key.c_str()) : 0;
      event->SetAsText(value);
      OpenPendingPasswords(*event, PracticeKeyFileOf(file.FileName()));
      // An interrupted job starts again.
      if (pendingEvents && event->State == kStateInProgress) {
        event->State = kStateNew;
        event->Outbound = false;
      }
      list.push_back(std::move(event));
    } catch (const std::exception&) {
      // A line that cannot be read is skipped.
    }
  }
}

void TDataClientConfig::WritePendingEvents(const TServiceEvents& list) {
  WritePending(kPendingEvents, false, list);
}

void TDataClientConfig::WritePendingOutputs(const TServiceEvents& list) {
  WritePending(kPendingOutputs, true, list);
}

void TDataClientConfig::WritePendingWork(const TServiceEvents& list, const std::vector<std::string>& leftLogFiles) {
  IniFile file = ClientFile();
  const std::string key = PracticeKeyFileOf(IniFileName());
  std::vector<std::pair<std::string, IniValues>> sections{{kPendingEvents, PendingValues(false, list, key)},
                                                          {kPendingOutputs, PendingValues(true, list, key)}};
  // Only a client file that has had such a file names the section.
  if (!leftLogFiles.empty() || file.SectionExists(kIncomingLogsLeft)) {
    IniValues left;
    for (const std::string& name : leftLogFiles) left.emplace_back(std::to_string(left.size() + 1), name);
    sections.emplace_back(kIncomingLogsLeft, std::move(left));
  }
  file.WriteSections(sections);
}

std::vector<std::string> TDataClientConfig::ReadLeftLogFiles() const {
  std::vector<std::string> files;
  for (const auto& [key, value] : ClientFile().ReadSectionValues(kIncomingLogsLeft)) {
    if (!value.empty()) files.push_back(value);
  }
  return files;
}

void TDataClientConfig::WritePending(const char* section, bool outbound,
                                     const TServiceEvents& list) {
  ClientFile().WriteSection(section, PendingValues(outbound, list, PracticeKeyFileOf(IniFileName())));
}

IniValues TDataClientConfig::PendingValues(bool outbound, const TServiceEvents& list, const std::string& keyFile) {
  IniValues values;
  values.reserve(list.size());
  // ID -> (index in values, events seen with it), sorted by ID
  std::vector<std::pair<std::int32_t, std::pair<size_t, int>>> seen;
  for (const auto& event : list) {
    if (!event || event->Outbound != outbound) continue;
    const std::int32_t id = event->ID;
    auto it = std::lower_bound(seen.begin(), seen.end(), id,
                               [](const auto& entry, std::int32_t key) { return entry.first < key; });
    if (it == seen.end() || it->first != id) {
      seen.insert(it, {id, {values.size(), 1}});
      values.emplace_back(std::to_string(id), PendingText(*event, keyFile));
      continue;
    }
    if (!outbound) {
      // The service's event ID is the command's identity: a command seen twice is kept once, the
      // later text in the first one's place.
      values[it->second.first].second = PendingText(*event, keyFile);
      continue;
    }
    // Answers are all delivered, however many share an ID (every Error event has ID 0): each gets
    // a key of its own. The ID read back is the one in the text, so the key only has to differ.
    const int count = ++it->second.second;
    values.emplace_back(std::to_string(id) + "_" + std::to_string(count), PendingText(*event, keyFile));
  }
  return values;
}

// ---- Schedule ---------------------------------------------------------------------------------

bool TDataClientConfig::IsConnectionDue() const {
  const TDateTime now = Now();
  if (platform::CompareDateTime(nextConnection_, now) <= 0) return true;
  return retryConnection_ != 0 && platform::CompareDateTime(retryConnection_, now) <= 0;
}

namespace {

// One interval of `step` days after `now` (seconds since the epoch). Steps of minutes give whole
// seconds, as the client file holds them, so that the time read back is the time kept.
TDateTime LatestCall(double now, double step) {
  const double at = now + step * 86400;
  return platform::LocalTimeOf(step >= kMinute ? std::floor(at) : at);
}

}  // namespace

double TDataClientConfig::PollStep() const {
  // Below one minute the schedule would never move forward; one minute is the shortest step.
  return pollServerMilliseconds_ > 0 ? pollServerMilliseconds_ * kMinute / 60000
                                     : std::max(pollServerMinutes_, 1) * kMinute;
}

void TDataClientConfig::MoveNextConnection(TDateTime value) {
  if (platform::SameDateTime(value, nextConnection_)) return;
  nextConnection_ = value;
  ClientFile().WriteString(kService, "NextConnection", SettingsDateTimeText(value));
}

void TDataClientConfig::ScheduleNextConnection(bool retrySoon) {
  FollowClock();
  const TDateTime now = Now();
  const double step = PollStep();
  TDateTime t = nextConnection_;
  if (platform::CompareDateTime(t, now) < 0) {
    // Jump close to now in whole steps (a long-stale value would take millions of additions),
    // then step on so the time of day stays on the same grid.
    const double behind = std::floor((now - t) / step);
    if (behind > 1) t += (behind - 1) * step;
    while (platform::CompareDateTime(t, now) < 0) t += step;
  }
  // The grid runs in local time; across the night summer time ends its step is an hour longer in
  // real time, and the next call keeps to one interval of real time.
  const TDateTime latest = LatestCall(platform::UnixTimeOf(now), step);
  if (platform::CompareDateTime(t, latest) > 0) t = latest;
  SetNextConnection(t);
  retryConnection_ = retrySoon && retryConnection_ == 0 ? now + 30 * kMinute : 0;
}

void TDataClientConfig::SetClockSteps(platform::TClockSteps steps) {
  steps_ = std::move(steps);
  const double back = steps_.Back();
  for (auto& [host, seen] : stepsSeen_) seen = back;
  retryStepsSeen_ = back;
}

void TDataClientConfig::FollowClock() {
  const double back = steps_.Back();
  const auto seen = stepsSeen_.try_emplace(activeHost_, back).first;
  const double moved = back - seen->second;
  seen->second = back;
  // The calls keep their distance in real time from the last one. The retry is no host's own.
  const double retryMoved = back - retryStepsSeen_;
  retryStepsSeen_ = back;
  if (retryMoved > 0 && retryConnection_ != 0) {
    retryConnection_ = platform::LocalTimeOf(platform::UnixTimeOf(retryConnection_) - retryMoved);
  }
  TDataClientLog* log = ClientLog();
  if (moved > 0) {
    MoveNextConnection(platform::LocalTimeOf(platform::UnixTimeOf(nextConnection_) - moved));
    if (log) {
      log->Info("The clock was set back by " + std::to_string(std::lround(moved)) +
                " seconds: the next call to the data service moves back as far, to " + DateTimeToText(nextConnection_));
    }
  }
  const double now = platform::UnixTimeOf(Now());
  const double step = PollStep();
  const TDateTime latest = LatestCall(now, step);
  if (platform::CompareDateTime(nextConnection_, latest) > 0) {
    const TDateTime was = nextConnection_;
    MoveNextConnection(latest);
    if (log) {
      log->Info("The next call to the data service, due at " + DateTimeToText(was) +
                ", lay further ahead than the interval between calls (" +
                std::to_string(std::lround(step * 24 * 60 * 60)) + " seconds): it is now due at " +
                DateTimeToText(latest));
    }
  }
  const TDateTime latestRetry = platform::LocalTimeOf(now + 30 * 60);
  if (retryConnection_ != 0 && platform::CompareDateTime(retryConnection_, latestRetry) > 0) {
    retryConnection_ = latestRetry;
  }
}

bool TDataClientConfig::IsInactive() {
  try {
    const TDateTime now = Now();
    TTimePeriod& today = periods_.Today(now);
    if (!today.IsActiveAt(now)) {
      failedReportRetry_ = 0;  // memory only: the file keeps the count
      return true;
    }
    if (failedReportRetry_ == 0) return false;
    const double minutes =
        std::floor((platform::TimeOf(now) - platform::TimeOf(today.StartTime)) * 24 * 60 + 1e-7);
    return failedReportRetry_ > minutes;
  } catch (...) {
    return true;
  }
}

void TDataClientConfig::DelayTodayStart() {
  const TDateTime now = Now();
  if (failedReportRetry_ == 0 || platform::DayOfWeek(now) == 1) return;
  periods_.Today(now).DelayStart(failedReportRetry_, maxReportTime_);
  SaveActivePeriods();
}

void TDataClientConfig::SaveActivePeriods() {
  IniFile ini = ClientFile();
  WritePeriods(ini, periods_);
}

void TDataClientConfig::WritePeriods(IniFile& ini, const TWeekPeriods& periods) {
  for (int day = 1; day <= 7; ++day) {
    const std::string name = DayName(day);
    const TTimePeriod& period = periods.Day(day);
    ini.WriteString(kActivePeriods, name + " start", SettingsTimeText(platform::TimeOf(period.StartTime)));
    ini.WriteString(kActivePeriods, name + " end", SettingsTimeText(platform::TimeOf(period.EndTime)));
  }
}

// ---- Commands ---------------------------------------------------------------------------------

TDataClientConfig::TConfigTarget TDataClientConfig::ConfigTarget(const std::string& title) const {
  if (SameText(title, kClientFileName)) return {IniFileName(), true};
  // A name other than the client file's that is not a full path lives in the Windows folder, as a
  // bare name does on Windows; nothing the service names is taken from the current folder.
  const std::string target = !title.empty() && title.front() == '/' ? title : WindowsFolder() + title;
  RefuseProtectedFile(target, {DeploymentFileName(), platform::TRegistryFile().FileName()});
  return {target, false};
}

void TDataClientConfig::ApplyIniChanges(TServiceEvent& event, bool& pendingEventsChanged,
                                        bool& pendingOutputsChanged) {
  pendingEventsChanged = false;
  pendingOutputsChanged = false;
  if (event.Category != TEventCategory::Config || event.Data.empty()) return;
  const TConfigTarget target = ConfigTarget(event.Title);
  const bool clientFile = target.ClientFile;
  IniFile ini = clientFile ? ClientFile() : IniFile(target.FileName);
  const std::string& section = event.Data;
  if (event.Mode == 1) {
    ini.EraseSection(section);
  } else {
    // The entries to apply, the service password sealed before anything is written: a password
    // that cannot be sealed fails the whole event and the stored one stays as it was.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& entry : event.Param) {
      const size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string value = entry.substr(eq + 1);
      if (clientFile && !value.empty() && IsServicePasswordEntry(section, entry)) {
        const std::string key = PracticeKeyFileOf(IniFileName());
        value = ProtectPassword(UnprotectPassword(value, key), key);
      }
      entries.emplace_back(entry.substr(0, eq), std::move(value));
    }
    for (const auto& [key, value] : entries) {
      if (event.Mode != 0 && ini.ValueExists(section, key)) continue;
      if (value.empty()) {
        ini.DeleteKey(section, key);
      } else {
        ini.WriteString(section, key, value);
      }
    }
  }
  if (!clientFile) return;
  ini.DeleteKey(kPendingEvents, std::to_string(event.ID));
  pendingEventsChanged = SameText(section, kPendingEvents);
  pendingOutputsChanged = SameText(section, kPendingOutputs);
  Reload();
}

bool TDataClientConfig::ResetIni(bool keepService) {
  // The stored password goes back as it was stored: sealed, it needs no key to be kept (a CLEAR must
  // not fail for want of one); a plain one is sealed now where that can be done.
  std::optional<std::string> storedPassword;
  if (keepService) {
    const IniFile before = ClientFile();
    if (before.ValueExists(kService, "Password")) storedPassword = before.ReadString(kService, "Password", "");
    if (!storedPassword || !IsProtectedPassword(*storedPassword)) {
      try {
        storedPassword = ProtectPassword(password_, PracticeKeyFileOf(IniFileName()));
      } catch (const EPasswordProtectionError& e) {
        if (TDataClientLog* log = ClientLog()) {
          log->Error("The service password cannot be sealed; it is kept as it was stored. " + std::string(e.what()));
        }
      }
    }
  }
  const std::string fileName = IniFileName();
  if (std::remove(fileName.c_str()) != 0) return false;
  IniFile ini = ClientFile();
  ini.WriteBool(kMain, "ClientActive", clientActive_);
  if (keepService) {
    if (serverURL_ != DeploymentOrShipped().ServerURL) {
      ini.WriteString(kService, "ServerURL", serverURL_);
    }
    ini.WriteString(kService, "Username", username_);
    if (storedPassword) ini.WriteString(kService, "Password", *storedPassword);
  }
  Reload();
  return true;
}

std::string TDataClientConfig::GetInstallerDir() {
  // The folder the utility server's verified downloads land in, read at each upgrade by the rule
  // the utility server follows: a folder changed since (by a Config event) is the one it verified in.
  const std::string folder = platform::InstallerFolder(WindowsFolder());
  return folder.empty() ? "/" : folder;
}

void TDataClientConfig::ConnectMappedDrives(bool connect) {
  if (mappedDrives_.empty()) return;
  std::shared_ptr<platform::INetworkDrives> drives = drives_;
  if (!drives) drives = std::make_shared<platform::TGioNetworkDrives>(z5Dir_);
  std::string errors;
  for (auto& [name, value] : mappedDrives_) {
    if (!value.empty() && value.back() == '\\') value.pop_back();
    const std::string device = name.size() == 1 ? name + ":" : name;
    platform::NetworkDriveResult result = drives->CancelConnection(device);
    if (result.error == platform::kErrorNotConnected) result = {};
    if (connect && result.error == 0) result = drives->AddConnection(value, device);
    if (result.error != 0) {
      if (!errors.empty()) errors += ", ";
      errors += result.message + "(" + name + "=" + value + ")";
    }
  }
  if (!errors.empty()) throw EZ5ClientError(errors);
}

}  // namespace z5
