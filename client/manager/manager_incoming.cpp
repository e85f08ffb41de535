// The sibling product's log files handed over through the "incoming" folder, and error reports.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client/manager/data_client_manager.h"
#include "client/manager/manager_log.h"
#include "platform/exception.h"
#include "platform/file_errors.h"

namespace z5 {

namespace {

// "*.log" as the sibling product's own platform matches it: without regard to case.
bool IsLogFileName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".log";
}

// Every comma separates; an empty field counts, and so does the last one.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

void TDataClientManager::ScanIncomingLogs() {
  namespace fs = std::filesystem;
  const fs::path folder = FConfig.Z5Dir() + "incoming/";
  std::vector<std::string> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // A link is not a file handed over: it could make the client read and send any file it may read.
    if (!it->is_symlink(typeError) && it->is_regular_file(typeError) && IsLogFileName(it->path().filename().string())) {
      files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  // A left file that is gone from this folder, or changed, is forgotten; not while the folder
  // cannot be read.
  if (!error || error == std::errc::no_such_file_or_directory) {
    std::set<std::string> present;
    for (const std::string& file : files) present.insert(LogFileIdentity(file));
    const std::string prefix = folder.string();
    std::erase_if(FLeftLogFiles, [&](const std::string& identity) {
      return identity.rfind(prefix, 0) == 0 && identity.find('/', prefix.size()) == std::string::npos &&
             !present.contains(identity);
    });
  }
  for (const std::string& file : files) {
    // A file whose messages are queued already, but which could not be removed, is not read again.
    if (FLeftLogFiles.count(LogFileIdentity(file)) == 0) ProcessW6LogFile(file);
  }
  EventListUpdated(false);
}

// The file as it is now: a file written anew under the same name is another one.
std::string TDataClientManager::LogFileIdentity(const std::string& fileName) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) return fileName;
  return fileName + "\n" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::vector<std::string> TDataClientManager::LeftLogFileRecords() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<std::string> records;
  for (const std::string& identity : FLeftLogFiles) {
    std::string record;
    for (const unsigned char c : identity) record += {kDigits[c >> 4], kDigits[c & 15]};
    records.push_back(std::move(record));
  }
  return records;
}

void TDataClientManager::TakeLeftLogFileRecords() {
  for (const std::string& record : FConfig.ReadLeftLogFiles()) {
    if (record.size() % 2 != 0 || record.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    std::string identity;
    for (std::size_t i = 0; i < record.size(); i += 2) {
      identity += static_cast<char>(std::stoi(record.substr(i, 2), nullptr, 16));
    }
    FLeftLogFiles.insert(identity);
  }
}

void TDataClientManager::ProcessW6LogFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw platform::EFOpenError(platform::OpenErrorText(fileName, errno));
  // Once open, the file goes whatever happens to its lines. One that stays (a folder this user may
  // read but not change) is remembered, so that its messages are queued once, and reported once.
  struct RemoveWhenDone {
    TDataClientManager& manager;
    std::ifstream& in;
    const std::string& name;
    const std::string identity;
    ~RemoveWhenDone() {
      in.close();
      if (std::remove(name.c_str()) == 0 || errno == ENOENT) return;
      const int error = errno;
      try {
        manager.FLeftLogFiles.insert(identity);
        manager_log::Error("Cannot remove the incoming log file " + name + " (" + std::strerror(error) +
                           "); its lines are not queued again");
      } catch (...) {
        // Ending a file's pass never raises.
      }
    }
  } removeWhenDone{*this, in, fileName, LogFileIdentity(fileName)};

  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 3) continue;
    auto event = std::make_unique<TServiceEvent>();
    event->EventTime = FConfig.Now();
    event->Category = TEventCategory::FileMessage;
    event->Outbound = true;
    event->State = kStateDone;
    event->ID = NextEventID();
    event->Param = {fields[0]};
    event->Data = fields[1];
    event->Title = fields[2];
    manager_log::Detail("TDataClientManager.ProcessW6LogFile (" + fields[0] + ", " + event->Title +
                        ", " + event->Data + ")");
    FEvents->Add(std::move(event));
  }
}

void TDataClientManager::ErrorResponse(const std::exception* exception,
                                       const std::string& logFileName) {
  if (FConfig.ManualMode() || !exception) return;
  manager_log::Detail("TDataClientManager.ErrorResponse");
  auto error = std::make_unique<TServiceEvent>();
  error->EventTime = FConfig.Now();
  error->Category = TEventCategory::Error;
  error->Outbound = true;
  error->Title = platform::DescribeException(*exception);
  manager_log::Error(error->Title);
  FEvents->Add(std::move(error));

  std::error_code ignored;
  if (!logFileName.empty() && FConfig.AutoSendErrorLogs() &&
      std::filesystem::exists(logFileName, ignored)) {
    // Handed to the next poll at once: an outbound UPLOAD in progress.
    auto upload = std::make_unique<TServiceEvent>();
    upload->EventTime = FConfig.Now();
    upload->Category = TEventCategory::Command;
    upload->Title = "UPLOAD";
    upload->Data = logFileName;
    upload->Outbound = true;
    upload->State = kStateInProgress;
    FEvents->Add(std::move(upload));
    manager_log::Debug("Created upload event for log file");
  }
}

void TDataClientManager::ExceptionNotify(const platform::TCrashRecord& record,
                                         platform::TCrashStep step, bool& goAhead) noexcept {
  if (step != platform::TCrashStep::AfterSave || !goAhead || !record.Exception) return;
  try {
    std::rethrow_exception(record.Exception);
  } catch (const std::exception& e) {
    try {
      ErrorResponse(&e, record.LogFileName);
    } catch (...) {
      // Reporting an error never raises another.
    }
  } catch (...) {
    // A thrown value that is no exception object is not reported.
  }
}

}  // namespace z5
