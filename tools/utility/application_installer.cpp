/*
 * Copies a downloaded file into a temporary file beside the installed one, hashing the bytes as
 * they pass. The copy is renamed over the installed file only when its digest still matches.
 */
#include "tools/utility/application_installer.h"

#include <filesystem>
#include <system_error>

#include "tools/utility/part_file.h"
#include "tools/utility/sha256_digest.h"
#include "tools/utility/source_fetch.h"
#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace {

class TCopySink final : public IFetchSink {
 public:
  explicit TCopySink(TPartFile& file) : file_(file) {}
  // The total is ignored, because an install reports no progress.
  void SetTotal(std::int64_t) override {}
  void Write(const char* data, std::size_t size) override {
    file_.Write(data, size);
    digest.Update(data, size);
  }

  TSha256 digest;

 private:
  TPartFile& file_;
};

// The file a link names, so that the application's real file is what gets replaced.
std::string FollowLinks(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists; on error, the given path
  // is used as it is.
  const auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

}  // namespace

void InstallVerifiedFile(const std::string& downloadedFile, const std::string& expectedSha256,
                         const std::string& installedFile) {
  if (installedFile.empty()) throw ECvInstallError("No installed file is named for the application");
  const std::string target = FollowLinks(installedFile);
  TPartFile file(target);
  TCopySink sink(file);
  FetchFile(downloadedFile, sink, nullptr);
  const std::string digest = sink.digest.HexDigest();
  if (!SameDigest(digest, expectedSha256)) {
    throw ECvInstallError("The downloaded file \"" + downloadedFile +
                          "\" no longer matches its SHA-256; nothing was installed");
  }
  file.CommitKeeping(target, ProgramFileMode());
}

}  // namespace z5::utility
