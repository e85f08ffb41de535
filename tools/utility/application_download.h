#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/utility/cancel_signal.h"
#include "tools/utility/utility_catalog.h"

namespace z5::utility {

// What GetDownloadStatus answers; Idle before the first start.
enum class TDownloadStatus : std::int32_t { Idle = 0, Running = 1, Failed = 2, Complete = 3, Cancelled = 4 };

struct TDownloadState {
  TDownloadStatus Status = TDownloadStatus::Idle;
  // Bytes, or KiB (MiB, ...) when the byte counts do not fit 32 bits; Total is 0 while unknown.
  std::int32_t Total = 0;
  std::int32_t Done = 0;
  std::string ErrorText;  // set when Failed
  std::string StageText;  // what is happening; after a failure or a cancel, where it stopped
};

// A download whose bytes matched the catalog's digest, under its final name.
struct TVerifiedDownload {
  std::string FileName;
  std::string SHA256;
};

// One application's download, in the background. Start fetches the catalog's source on a thread
// of its own into the installer folder under a temporary name while hashing it; only when the
// digest matches is the file renamed to its final name (installer folder + SetupFileName, made
// executable: the data client starts the setup program from there). A failure or a cancel leaves
// nothing under the final name (an older file there is removed when the download starts) and no
// temporary file.
//
// Thread-safe: State, Cancel and Verified may be called from any thread while the download runs;
// the counts and texts are read under a lock. The object owns its thread: Finish joins a finished
// one, and the destructor cancels a running one and joins it, so no thread outlives the object.
//
//   TApplicationDownload download;
//   download.Start(entry, catalog.InstallerFolder());
//   while (download.State().Status == TDownloadStatus::Running) ...;   // or Cancel()
class TApplicationDownload {
 public:
  TApplicationDownload() = default;
  ~TApplicationDownload();
  TApplicationDownload(const TApplicationDownload&) = delete;
  TApplicationDownload& operator=(const TApplicationDownload&) = delete;

  // Throws ECvDownloadError while a download runs; everything else that goes wrong ends the
  // download with Failed and a text.
  void Start(const TCatalogEntry& entry, const std::string& installerFolder);
  TDownloadState State() const;
  // Asks a running download to stop; it ends Cancelled within moments. Does nothing otherwise.
  void Cancel();
  // Joins the ended download's thread. Throws ECvDownloadError while it still runs.
  void Finish();
  // The file a completed download left, with its digest; nothing otherwise.
  std::optional<TVerifiedDownload> Verified() const;

 private:
  class TSink;
  void Run(const TCatalogEntry& entry, const std::string& installerFolder, const TCancelSignal& cancel);
  // The download itself: Complete or Cancelled, or an exception for a failure.
  TDownloadStatus Download(const TCatalogEntry& entry, const std::string& installerFolder, const TCancelSignal& cancel);
  void SetStage(const std::string& stage);
  void End(TDownloadStatus status, const std::string& errorText = {});

  std::mutex control_;  // Start, Finish and the destructor: who owns thread_
  std::thread thread_;

  mutable std::mutex state_;  // everything below but the counts
  TDownloadStatus status_ = TDownloadStatus::Idle;
  std::string errorText_;
  std::string stageText_;
  std::optional<TVerifiedDownload> verified_;
  std::shared_ptr<TCancelSignal> cancel_;
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> done_{0};
};

}  // namespace z5::utility
