/*
 * Upgrades one application through the utility server. It prepares the server, looks up the
 * application by AppName and compares its current and latest versions. When the current version is
 * older, it downloads the new one while reporting progress to the main thread. For the data
 * client, only the setup file name is handed back in SetupFile; any other application is installed
 * by the server. Cancellation comes from cancel_ or from thread termination. Every standard
 * exception ends as ErrorText with SetupFile empty.
 */
#include "client/workers/upgrade_thread.h"

#include <strings.h>

#include <exception>
#include <thread>
#include <utility>

#include "client/service/z5_errors.h"
#include "client/workers/version_is_older.h"
#include "platform/bstr.h"
#include "platform/inproc_component.h"
#include "platform/ole_error.h"

namespace z5 {
namespace {

using interfaces::ICorvidApplication;
using interfaces::ICVSLib;
using platform::OleCheck;
using platform::TBStr;

// Download states of the utility server.
constexpr std::int32_t kDownloadRunning = 1;
// Any status other than running ends the poll loop; the switch after it tells these three apart
// from any other value.
constexpr std::int32_t kDownloadFailed = 2;
constexpr std::int32_t kDownloadComplete = 3;
constexpr std::int32_t kDownloadCancelled = 4;

}  // namespace

TUpgradeThread::TUpgradeThread(std::shared_ptr<platform::IMainThreadDispatcher> dispatcher)
    : TWorkerThread(std::move(dispatcher)) {}

// Letter case is ignored, so "z5dataclient.exe" matches as well.
bool TUpgradeThread::IsDataClient(const std::string& appName) {
  // The program file is "Z5DataClient" here and "Z5DataClient.exe" where the service learnt it.
  return strcasecmp(appName.c_str(), "Z5DATACLIENT.EXE") == 0 || strcasecmp(appName.c_str(), "Z5DATACLIENT") == 0;
}

void TUpgradeThread::Execute() {
  try {
    // Released at the end of this block, on this thread, whatever failed.
    platform::TComPtr<ICVSLib> server =
        CreateServer ? CreateServer() : platform::CreateComObject<ICVSLib>(interfaces::CLSID_CVSLib);
    // A null server becomes an E_POINTER failure, caught below.
    if (!server) OleCheck(platform::E_POINTER);
    Upgrade(*server.Get());
  } catch (const std::exception& e) {
    ErrorText = "(TUpgradeThread.Execute) " + std::string(e.what());
    SetupFile.clear();
  }
}

void TUpgradeThread::Upgrade(ICVSLib& server) {
  OleCheck(server.Prepare(0), &server);
  platform::TComPtr<ICorvidApplication> application;
  OleCheck(server.GetApplication(AppName.c_str(), reinterpret_cast<ICorvidApplication**>(application.Put())), &server);
  // A call that succeeds but yields no application is a failure of its own, naming AppName.
  if (!application) throw EZ5ClientError("Application unknown (" + AppName + ")");

  TBStr latest, current;
  OleCheck(application->LatestVersion(latest.Put()), application.Get());
  OleCheck(application->CurrentVersion(current.Put()), application.Get());
  // Nothing is downloaded unless VersionIsOlder finds the current version older than the latest.
  // In that case SetupFile is not set.
  if (!VersionIsOlder(current.Text(), latest.Text())) return;  // up to date

  Download(*application.Get());
  if (IsDataClient(AppName)) {
    TBStr setupFile;
    OleCheck(application->SetupFileName(setupFile.Put()), application.Get());
    SetupFile = setupFile.Text();
  } else {
    OleCheck(application->Install(platform::VARIANT_TRUE), application.Get());
  }
}

void TUpgradeThread::Download(ICorvidApplication& application) {
  // Reset for each download, so an earlier cancel does not stop this one.
  cancel_ = false;
  OleCheck(application.StartDownload(0), &application);
  std::int32_t status = 0, total = 0, done = 0;
  TBStr errorText, stageText;
  for (;;) {
    // Cancelling is only a request: the loop keeps polling until the server reports a state other
    // than running. CancelDownload is called again on every pass while cancel_ or termination
    // holds.
    if (cancel_ || Terminated()) OleCheck(application.CancelDownload(), &application);
    OleCheck(application.GetDownloadStatus(&status, &total, &done, errorText.Put(), stageText.Put()), &application);
    // Reported on every pass, the last included, before the status is checked.
    ReportProgress(total, done, stageText.Text());
    if (status != kDownloadRunning) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  // The error and stage texts from the final poll name the failure.
  switch (status) {
    case kDownloadComplete:
      ReportProgress(total, done, "Tidying up");
      OleCheck(application.FinishDownload(), &application);
      ReportProgress(total, done, "Download complete");
      return;
    case kDownloadFailed:
      throw EZ5ClientError("Download error: " + errorText.Text());
    case kDownloadCancelled:
      throw EZ5ClientError("Download was cancelled (at " + stageText.Text() + ")");
    default:
      throw EZ5ClientError("Download unknown status (at " + stageText.Text() + ")");
  }
}

void TUpgradeThread::ReportProgress(std::int32_t total, std::int32_t done, const std::string& text) {
  progress_.Total = total;
  progress_.Done = done;
  progress_.Text = text;
  if (!OnProgress) return;
  try {
    // cancel_ goes to the handler together with the record, on the main thread, while this worker
    // waits in Synchronize. Download reads cancel_ at the start of each pass.
    Synchronize([this] { OnProgress(progress_, cancel_); });
  } catch (...) {
    // A failing progress display must not end the upgrade.
  }
}

}  // namespace z5
