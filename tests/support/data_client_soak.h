#pragma once
// A soak of the data client program against the reference data service: a fast tick and poll, with
// work flowing both ways (each batch is a SYSINFO command, an UPLOAD command whose file goes up at the
// next poll, and a config event; each comes back as an answer; a new batch goes out once the last one
// is answered), sampled as it goes: the client's
// resident memory, open descriptors and threads, and the sizes of the files it writes.
//
//   DataClientSoak soak(temp.path(), 10, 100);
//   soak.Run(10000, 1000, [](const SoakSample& s) { Print(s); });
//
// Needs Z5_DATA_CLIENT_PROGRAM and Z5_DATASERVICE_PROGRAM; changes this process's environment
// (through DataClientDeployment) for as long as it lives.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/service/deployment_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/data_client_deployment.h"
#include "tests/support/dataservice_process.h"
#include "tools/dataservice/data_store.h"
#include "tools/dataservice/sqlite_db.h"

namespace z5::testing {

struct SoakSample {
  long polls = 0;      // logins the service has seen
  double seconds = 0;  // since the client started
  long rssKb = 0;
  long fds = 0;
  long threads = 0;
  long batches = 0;    // batches of work queued at the service
  long answers = 0;    // answers the service has received
  std::uintmax_t logBytes = 0;       // the log and its backup
  std::uintmax_t clientFileBytes = 0;
  std::uintmax_t practiceBytes = 0;  // everything under the practice's folder
};

inline void PrintSoakSample(std::FILE* out, const SoakSample& s) {
  std::fprintf(out,
               "polls %6ld  %7.1f s  rss %6ld KiB  fds %3ld  threads %3ld  batches %6ld  answers %6ld  "
               "log %7ju B  client file %6ju B  practice folder %8ju B\n",
               s.polls, s.seconds, s.rssKb, s.fds, s.threads, s.batches, s.answers, s.logBytes,
               s.clientFileBytes, s.practiceBytes);
  std::fflush(out);
}

class DataClientSoak {
 public:
  DataClientSoak(const std::string& root, int tickMs, int pollMs)
      : practice_(root), service_(root + "/store", 0), db_(root + "/store/store.db") {
    practice_.WriteDeployment({{"MainLoopTimerMilliseconds", std::to_string(tickMs)},
                               {"PollServerMilliseconds", std::to_string(pollMs)}});
    dataservice::TDataStore(service_.Store())
        .SetAccount(DataClientDeployment::kUsername, TDeploymentSettings().ServicePasswordDefault);
    practice_.WriteClient(service_.Url(), {{"LoggingLevel", "2"}, {"LogMaxKb", "256"}});
    upload_ = practice_.PracticeFolder() + "soak-upload.bin";
    std::ofstream(upload_, std::ios::binary) << std::string(10000, 'u');
  }
  ~DataClientSoak() {
    if (client_) {
      ::kill(client_->pid(), SIGTERM);
      client_->Wait();
    }
  }

  // Runs the client until the service has seen `polls` polls and every queued batch is answered;
  // hands `report` a sample at the start, every `every` polls and at the end, which it returns.
  SoakSample Run(long polls, long every, const std::function<void(const SoakSample&)>& report) {
    dataservice::TDataStore store(service_.Store());
    client_ = std::make_unique<ChildProcess>(Z5_DATA_CLIENT_PROGRAM, std::vector<std::string>{});
    start_ = std::chrono::steady_clock::now();
    WaitUntil([&] { return Count("SELECT COUNT(*) FROM sessions") >= 1; }, std::chrono::seconds(30));
    report(Sample());
    long nextReport = every;
    long lastQueuedAt = -1;
    std::optional<std::chrono::steady_clock::time_point> reached;
    for (;;) {
      const long seen = Count("SELECT COUNT(*) FROM sessions");
      if (!Alive()) break;
      if (seen >= polls) {
        // The last answers follow within a few polls; a minute is ample.
        if (!reached) reached = std::chrono::steady_clock::now();
        if (Count("SELECT COUNT(*) FROM received") >= 3 * batches_ ||
            std::chrono::steady_clock::now() - *reached > std::chrono::minutes(1)) {
          break;
        }
      } else if (seen != lastQueuedAt && Count("SELECT COUNT(*) FROM received") >= 3 * batches_) {
        // A new batch once the last one is answered: as much work as the client keeps up with.
        QueueBatch(store);
        lastQueuedAt = seen;
      }
      if (seen >= nextReport) {
        report(Sample());
        nextReport += every;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const SoakSample last = Sample();
    report(last);
    return last;
  }

  bool Alive() const { return client_ && ::kill(client_->pid(), 0) == 0 && !Zombie(); }
  const DataClientDeployment& Practice() const { return practice_; }

 private:
  void QueueBatch(dataservice::TDataStore& store) {
    ++batches_;
    dataservice::TStoredEvent sysinfo;
    sysinfo.Category = 2;
    sysinfo.Title = "SYSINFO";
    dataservice::TStoredEvent upload;
    upload.Category = 2;
    upload.Title = "UPLOAD";
    upload.Data = upload_;
    dataservice::TStoredEvent config;
    config.Category = 3;
    config.Title = practice_.PracticeFolder() + "soak.INI";
    config.Data = "Soak";
    config.Param = {"Batch=" + std::to_string(batches_)};
    for (auto* event : {&sysinfo, &upload, &config}) {
      event->EventTime = platform::Now();
      store.Enqueue(DataClientDeployment::kPracticeCode, *event, false);
    }
  }

  long Count(const char* sql) {
    dataservice::TStatement count(db_, sql);
    return count.Step() ? count.Int(0) : 0;
  }

  bool Zombie() const {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(client_->pid()) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
  }

  static std::uintmax_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
  }

  SoakSample Sample() {
    SoakSample s;
    s.polls = Count("SELECT COUNT(*) FROM sessions");
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string proc = "/proc/" + std::to_string(client_->pid());
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::stol(line.substr(6));
      if (line.rfind("Threads:", 0) == 0) s.threads = std::stol(line.substr(8));
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", error);
         it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++s.fds;
    }
    s.batches = batches_;
    s.answers = Count("SELECT COUNT(*) FROM received");
    const std::string log = practice_.LogFile();
    const auto name = log.rfind('/') + 1;
    s.logBytes = SizeOf(log) + SizeOf(log.substr(0, name) + "Backup" + log.substr(name));
    s.clientFileBytes = SizeOf(practice_.ClientFile());
    for (auto it = std::filesystem::recursive_directory_iterator(practice_.PracticeFolder(), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error)) s.practiceBytes += SizeOf(it->path().string());
    }
    return s;
  }

  DataClientDeployment practice_;
  DataServiceProcess service_;
  dataservice::TSqliteDb db_;
  std::string upload_;
  std::unique_ptr<ChildProcess> client_;
  std::chrono::steady_clock::time_point start_;
  long batches_ = 0;
};

}  // namespace z5::testing
