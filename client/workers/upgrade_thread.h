#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/workers/progress_rec.h"
#include "interfaces/cvs_lib.h"
#include "platform/com_ptr.h"
#include "platform/worker_thread.h"

namespace z5 {

// Brings one of the maker's applications up to date through the maker's utility server: asks it
// for the application, compares the installed version with the one on offer, has it download the
// new version while reporting progress, then has it install the download, or, for the data client
// itself, hands the setup program's name back so that the job manager starts it once this thread
// has ended.
//
// Life cycle: made suspended; the job manager sets AppName, OnProgress and the end handler, then
// starts it. The body makes one utility server object by its class identifier and releases it, and
// the application object, before the thread ends, whatever failed. The end handler reads ErrorText
// and SetupFile. The worker shares the progress record and the cancel flag with the main thread
// only during the synchronized progress call, while it waits; a cancel set there (or Terminate)
// is passed to the server at the next poll, about every 100 ms.
//
//   auto thread = std::make_unique<TUpgradeThread>(dispatcher);
//   thread->AppName = "CvProQueryKit.exe"; thread->OnProgress = [](TProgressRec& p, bool& cancel) {};
//   thread->SetOnTerminate(onFinished); platform::TWorkerThread::Start(std::move(thread));
class TUpgradeThread : public platform::TWorkerThread {
 public:
  // Runs on the main thread while the worker waits; may set `cancel`. An exception it throws is
  // swallowed.
  using ProgressHandler = std::function<void(TProgressRec& progress, bool& cancel)>;
  using ServerFactory = std::function<platform::TComPtr<interfaces::ICVSLib>()>;

  static constexpr std::chrono::milliseconds kPollInterval{100};

  explicit TUpgradeThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher);

  // Inputs.
  std::string AppName;  // the application's file name as the utility server knows it
  ProgressHandler OnProgress;
  // Makes the utility server; by default the registered one, by its class identifier.
  ServerFactory CreateServer;

  // Outputs.
  std::string ErrorText;
  std::string SetupFile;  // the data client's own setup program, relative to the installer folder

  // Whether `appName` names the data client itself, which is never installed over while it runs.
  static bool IsDataClient(const std::string& appName);

 protected:
  void Execute() override;

 private:
  void Upgrade(interfaces::ICVSLib& server);
  void Download(interfaces::ICorvidApplication& application);
  void ReportProgress(std::int32_t total, std::int32_t done, const std::string& text);

  bool cancel_ = false;
  TProgressRec progress_;
};

}  // namespace z5
