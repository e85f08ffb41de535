/*
 * Runs one application download on a background thread and publishes its progress. Start resets
 * the shared state under state_ and launches Run, which calls Download and records the ending
 * through End. TSink feeds each fetched block to the temporary file, the running digest and the
 * byte counters. State, Cancel and Verified read that state from other threads, while control_
 * orders Start, Finish and the destructor around the single thread_.
 */
#include "tools/utility/application_download.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/utility/part_file.h"
#include "tools/utility/sha256_digest.h"
#include "tools/utility/source_fetch.h"
#include "tools/utility/trailing_digest.h"
#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace fs = std::filesystem;
namespace {

// A name inside the installer folder: relative, and never climbing out of it.
bool IsNameInsideFolder(const std::string& name) {
  // A leading or trailing slash, or any ".." part, rejects the name: "tools/setup.run" passes,
  // while "../setup.run" and "tools/" do not.
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

}  // namespace

// Streams into the temporary file, which is hashed as it grows, and keeps the counts the status
// reports.
class TApplicationDownload::TSink final : public IFetchSink {
 public:
  TSink(TApplicationDownload& owner, TPartFile& file) : digest(file.Fd()), owner_(owner), file_(file) {}

  void SetTotal(std::int64_t bytes) override { owner_.total_.store(bytes, std::memory_order_relaxed); }
  void Write(const char* data, std::size_t size) override {
    file_.Write(data, size);
    // The digest is built on the file's descriptor and moved up to the bytes written so far,
    // rather than being given the block.
    digest.Advance(file_.Written());
    owner_.done_.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  }

  TTrailingSha256 digest;

 private:
  TApplicationDownload& owner_;
  TPartFile& file_;
};

TApplicationDownload::~TApplicationDownload() {
  // A running download is asked to stop first, so the join below does not wait out the whole
  // fetch.
  Cancel();
  const std::lock_guard control(control_);
  if (thread_.joinable()) thread_.join();
}

void TApplicationDownload::Start(const TCatalogEntry& entry, const std::string& installerFolder) {
  // control_ is held for the whole start, so a concurrent Start or Finish cannot join or replace
  // thread_ meanwhile.
  const std::lock_guard control(control_);
  std::shared_ptr<TCancelSignal> cancel;
  {
    const std::lock_guard state(state_);
    if (status_ == TDownloadStatus::Running)
      throw ECvDownloadError("A download of " + entry.AppFileName + " is running");
  }
  // The previous download has ended by now, so this join only reaps its thread; assigning to a
  // still joinable std::thread would terminate the program.
  if (thread_.joinable()) thread_.join();
  // A fresh signal for each download keeps a cancel of an earlier run from stopping this one; the
  // thread holds its own pointer to it.
  cancel = std::make_shared<TCancelSignal>();
  {
    const std::lock_guard state(state_);
    status_ = TDownloadStatus::Running;
    errorText_.clear();
    stageText_ = "Starting download of " + entry.AppFileName;
    verified_.reset();
    cancel_ = cancel;
    total_ = 0;
    done_ = 0;
  }
  try {
    // entry and installerFolder are captured by value, so the caller's arguments need not outlive
    // the call.
    thread_ = std::thread([this, entry, installerFolder, cancel] { Run(entry, installerFolder, *cancel); });
  } catch (const std::system_error& e) {
    // If no thread can be created, the download ends Failed at once rather than staying Running.
    End(TDownloadStatus::Failed, std::string("Cannot start the download: ") + e.what());
  }
}

void TApplicationDownload::Run(const TCatalogEntry& entry, const std::string& installerFolder,
                               const TCancelSignal& cancel) {
  // The status changes only once the temporary file is gone: whoever sees the end sees it tidy.
  try {
    End(Download(entry, installerFolder, cancel));
  } catch (const std::exception& e) {
    End(TDownloadStatus::Failed, e.what());
  } catch (...) {
    End(TDownloadStatus::Failed, "Unexpected failure");
  }
}

TDownloadStatus TApplicationDownload::Download(const TCatalogEntry& entry, const std::string& installerFolder,
                                               const TCancelSignal& cancel) {
  if (!IsSha256Hex(entry.SHA256)) {
    throw ECvDownloadError("The catalog " + TUtilityCatalog().FileName() + " has no valid SHA256 for " +
                           entry.AppFileName);
  }
  if (entry.Source.empty()) throw ECvDownloadError("The catalog names no Source for " + entry.AppFileName);
  if (installerFolder.empty()) {
    throw ECvDownloadError("No installer folder is set (InstallerDir in " + TUtilityCatalog().FileName() + ")");
  }
  if (!IsNameInsideFolder(entry.SetupFileName)) {
    throw ECvDownloadError("The setup file name \"" + entry.SetupFileName + "\" of " + entry.AppFileName +
                           " is not a name inside the installer folder");
  }
  // The folder is joined without adding a separator: "/opt/inst/" and "setup.run" give
  // "/opt/inst/setup.run".
  const std::string finalName = installerFolder + entry.SetupFileName;
  std::error_code ec;
  fs::create_directories(fs::path(finalName).parent_path(), ec);
  if (ec) throw ECvDownloadError("Cannot create the folder of \"" + finalName + "\". " + ec.message());
  // What lies under the final name must be this download, verified, or nothing.
  if (!SameFile(finalName, entry.Source) && std::remove(finalName.c_str()) != 0 && errno != ENOENT) {
    throw ECvDownloadError("Cannot replace \"" + finalName + "\". " + std::strerror(errno));
  }

  TPartFile file(finalName);
  TSink sink(*this, file);
  SetStage("Downloading " + entry.SetupFileName);
  // A false answer from the fetch ends the download Cancelled, before any verification.
  if (!FetchSource(entry.Source, sink, &cancel)) return TDownloadStatus::Cancelled;

  SetStage("Verifying " + entry.SetupFileName);
  const std::string digest = sink.digest.HexDigest();
  if (!SameDigest(digest, entry.SHA256)) {
    throw ECvDownloadError("The download of " + entry.SetupFileName + " from " + entry.Source +
                           " does not match its SHA-256 in the catalog (expected " + entry.SHA256 + ", received " +
                           digest + ")");
  }
  // A cancel raised while the digest was checked still wins, and nothing is committed under the
  // final name.
  if (cancel.Raised()) return TDownloadStatus::Cancelled;
  file.Commit(ProgramFileMode());
  {
    const std::lock_guard state(state_);
    verified_ = TVerifiedDownload{finalName, digest};
    stageText_ = "Downloaded " + entry.SetupFileName;
  }
  return TDownloadStatus::Complete;
}

void TApplicationDownload::SetStage(const std::string& stage) {
  const std::lock_guard state(state_);
  stageText_ = stage;
}

void TApplicationDownload::End(TDownloadStatus status, const std::string& errorText) {
  const std::lock_guard state(state_);
  status_ = status;
  errorText_ = errorText;
}

TDownloadState TApplicationDownload::State() const {
  TDownloadState result;
  {
    const std::lock_guard state(state_);
    result.Status = status_;
    result.ErrorText = errorText_;
    result.StageText = stageText_;
  }
  const std::int64_t total = total_.load(std::memory_order_relaxed);
  const std::int64_t done = done_.load(std::memory_order_relaxed);
  int shift = 0;
  while ((std::max(total, done) >> shift) > INT32_MAX) shift += 10;
  result.Total = static_cast<std::int32_t>(total >> shift);
  result.Done = static_cast<std::int32_t>(done >> shift);
  return result;
}

void TApplicationDownload::Cancel() {
  const std::lock_guard state(state_);
  // Only a running download has a signal worth raising; otherwise the call does nothing.
  if (status_ == TDownloadStatus::Running && cancel_) cancel_->Raise();
}

void TApplicationDownload::Finish() {
  const std::lock_guard control(control_);
  {
    const std::lock_guard state(state_);
    if (status_ == TDownloadStatus::Running) throw ECvDownloadError("The download is still running");
  }
  if (thread_.joinable()) thread_.join();
}

std::optional<TVerifiedDownload> TApplicationDownload::Verified() const {
  const std::lock_guard state(state_);
  // Download sets verified_ before End records Complete; this check keeps it hidden until then.
  if (status_ != TDownloadStatus::Complete) return std::nullopt;
  return verified_;
}

}  // namespace z5::utility
