#pragma once
// Many practices at once against one data service. Each practice runs on a thread of its own with
// its own channel and proxy, the calls of one poll: Login, GetEvents, Upload of a result in 4096-byte
// blocks, PutEvents with the answer to the event it fetched, Logout. Every call is timed.
//
//   PreparePractices(store, 200);                    // one event waiting for each practice
//   const TPracticeLoad load = RunPractices(url, 200, 4);
//   const auto problems = VerifyPractices(store, load);  // empty when nothing was lost or misplaced

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "platform/exception.h"
#include "tools/dataservice/data_store.h"

namespace z5::testing {

inline constexpr int kLoadBlock = 4096;
inline constexpr const char* kLoadFile = "result.zip";
inline constexpr int kResponseCategory = 4;

inline std::string PracticeCode(int practice) {
  std::string digits = std::to_string(practice);
  return "LOAD" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// The result a practice uploads: `blocks` full blocks and a short last one, every byte telling
// the practice and the block it belongs to.
inline std::string PracticeResult(int practice, int blocks) {
  std::string bytes(static_cast<std::size_t>(blocks) * kLoadBlock + 1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 31 + static_cast<std::size_t>(practice) * 17 +
                                 (i / kLoadBlock) * 101);
  }
  return bytes;
}

struct TPracticeLoad {
  int practices = 0;
  int blocks = 0;
  long calls = 0;
  std::vector<std::string> failures;  // one line per failed call or practice
  std::vector<int> fetchedIds;        // per practice: the ID of the event it fetched, or 0
  double seconds = 0;                 // wall time of the whole run
  double slowestCall = 0;             // seconds
  std::string slowestCallName;
  double slowestBesidesLogin = 0;  // seconds; a login verifies a salted password hash, on purpose slow
};

// Queues one Report event for each practice, as `z5-dataservice enqueue` does.
inline std::vector<int> PreparePractices(const std::string& store, int practices) {
  dataservice::TDataStore data(store, 1);
  std::vector<int> ids;
  for (int p = 0; p < practices; ++p) {
    dataservice::TStoredEvent event;
    event.EventTime = 46000.5;
    event.Category = 1;
    event.Title = "Report for " + PracticeCode(p);
    event.Data = "query " + std::to_string(p);
    event.Param = {"p=" + std::to_string(p)};
    ids.push_back(data.Enqueue(PracticeCode(p), event, false));
  }
  return ids;
}

namespace detail {

class PracticeRun {
 public:
  PracticeRun(const std::string& url, int practice, int blocks)
      : channel_(TDeploymentSettings{}.ChannelKey), practice_(practice), blocks_(blocks) {
    channel_.SetTargetURL(url, platform::TTransferRule(true));
    service_ = CoZ5DataService::Create(message_, channel_);
  }

  // Runs the poll; answers the fetched event's ID, or 0 after a failure (logged in `failures`).
  int Run(std::vector<std::string>& failures) {
    const TDeploymentSettings shipped;
    const std::string code = PracticeCode(practice_);
    try {
      auto info = NewServiceMessage(msDataClient, shipped.MessageToken);
      info->Client()->SetLogin("masterclient");
      info->Client()->SetPass(shipped.ServicePasswordDefault);
      info->Client()->SetClientID(code);
      std::string answer;
      if (!Check("Login", [&] { return service_->Login(info->XML(), answer); }, failures)) return 0;
      const std::string session = LoadServiceMessage(answer, shipped.MessageToken)->Client()->GUID();

      std::string events;
      if (!Check("GetEvents", [&] { return service_->GetEvents(session, events); }, failures)) {
        return 0;
      }
      auto fetched = LoadServiceMessage(events, shipped.MessageToken)->Event();
      if (fetched->Count() != 1 || fetched->Item(0)->Title() != "Report for " + code) {
        failures.push_back(code + ": fetched " + std::to_string(fetched->Count()) +
                           " events, not its own one");
        return 0;
      }
      const int id = fetched->Item(0)->ID();

      const std::string result = PracticeResult(practice_, blocks_);
      for (std::size_t offset = 0; offset <= result.size(); offset += kLoadBlock) {
        const std::string block = result.substr(offset, kLoadBlock);
        if (!Check("Upload", [&] {
              return service_->Upload(session, kLoadFile, static_cast<int>(offset), kLoadBlock,
                                      block);
            }, failures)) {
          return 0;
        }
        if (block.size() < static_cast<std::size_t>(kLoadBlock)) break;
      }

      auto delivery = NewServiceMessage(msDataClient, shipped.MessageToken);
      auto response = delivery->Event()->Add();
      response->SetEventTime(46000.75);
      response->SetID(id);
      response->SetCategory(kResponseCategory);
      response->SetMode(0);
      response->SetTitle("Answer of " + code);
      response->SetData(kLoadFile);
      if (!Check("PutEvents", [&] { return service_->PutEvents(session, delivery->XML()); },
                 failures) ||
          !Check("Logout", [&] { return service_->Logout(session); }, failures)) {
        return 0;
      }
      return id;
    } catch (const std::exception& e) {
      failures.push_back(code + ": " + platform::DescribeException(e));
      return 0;
    }
  }

  long calls = 0;
  double slowest = 0;
  std::string slowestName;
  double slowestBesidesLogin = 0;

 private:
  template <typename Call>
  bool Check(const char* name, Call call, std::vector<std::string>& failures) {
    const auto start = std::chrono::steady_clock::now();
    const TServerResult result = call();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++calls;
    if (took > slowest) {
      slowest = took;
      slowestName = name;
    }
    if (std::string_view(name) != "Login") slowestBesidesLogin = std::max(slowestBesidesLogin, took);
    if (result == srOk) return true;
    failures.push_back(PracticeCode(practice_) + ": " + name + " answered " +
                       ServerResultName(result));
    return false;
  }

  THTTPClientChannel channel_;
  TSoapMessage message_;
  std::shared_ptr<IZ5DataService> service_;
  int practice_;
  int blocks_;
};

}  // namespace detail

// Runs every practice at once (one thread each, started together) and gathers what happened.
inline TPracticeLoad RunPractices(const std::string& url, int practices, int blocks) {
  TPracticeLoad load;
  load.practices = practices;
  load.blocks = blocks;
  load.fetchedIds.assign(static_cast<std::size_t>(practices), 0);
  std::mutex mutex;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < practices; ++p) {
    threads.emplace_back([&, p] {
      detail::PracticeRun run(url, p, blocks);
      ++ready;
      while (!go) std::this_thread::yield();
      std::vector<std::string> failures;
      const int id = run.Run(failures);
      std::lock_guard lock(mutex);
      load.fetchedIds[static_cast<std::size_t>(p)] = id;
      load.calls += run.calls;
      load.failures.insert(load.failures.end(), failures.begin(), failures.end());
      load.slowestBesidesLogin = std::max(load.slowestBesidesLogin, run.slowestBesidesLogin);
      if (run.slowest > load.slowestCall) {
        load.slowestCall = run.slowest;
        load.slowestCallName = run.slowestName;
      }
    });
  }
  while (ready < practices) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  load.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return load;
}

// What the store holds after a run, against what every practice sent: each upload whole and in
// order, each answer received once under its practice with the ID of the event it fetched.
inline std::vector<std::string> VerifyPractices(const std::string& store,
                                                const std::vector<int>& queuedIds,
                                                const TPracticeLoad& load) {
  std::vector<std::string> problems;
  dataservice::TDataStore data(store, 1);
  const auto received = data.Received(std::nullopt);
  for (int p = 0; p < load.practices; ++p) {
    const std::string code = PracticeCode(p);
    std::ifstream in(std::filesystem::path(data.UploadsFolder()) / code / kLoadFile,
                     std::ios::binary);
    const std::string uploaded((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (uploaded != PracticeResult(p, load.blocks)) {
      problems.push_back(code + ": the uploaded result differs (" +
                         std::to_string(uploaded.size()) + " bytes)");
    }
    if (load.fetchedIds[static_cast<std::size_t>(p)] != queuedIds[static_cast<std::size_t>(p)]) {
      problems.push_back(code + ": fetched event " +
                         std::to_string(load.fetchedIds[static_cast<std::size_t>(p)]) +
                         ", not " + std::to_string(queuedIds[static_cast<std::size_t>(p)]));
    }
    const auto answers = std::count_if(received.begin(), received.end(), [&](const auto& r) {
      return r.Practice == code && r.Event.ID == queuedIds[static_cast<std::size_t>(p)] &&
             r.Event.Title == "Answer of " + code && r.Event.Category == kResponseCategory;
    });
    if (answers != 1) {
      problems.push_back(code + ": " + std::to_string(answers) + " answers received, not 1");
    }
  }
  if (received.size() != static_cast<std::size_t>(load.practices)) {
    problems.push_back(std::to_string(received.size()) + " answers in all, not " +
                       std::to_string(load.practices));
  }
  return problems;
}

}  // namespace z5::testing
