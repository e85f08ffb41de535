#include "client/workers/result_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "client/service/z5_errors.h"
#include "platform/file_name.h"
#include "platform/shared_folder.h"
#include "platform/unique_fd.h"

namespace z5 {
namespace {

namespace fs = std::filesystem;

constexpr zip_uint32_t kNormalLevel = 6;
constexpr zip_uint64_t kEncryptionHeaderSize = 12;

[[noreturn]] void RaiseArchiveError(const std::string& path, const std::string& reason) {
  throw EZ5ClientError("Cannot write result archive \"" + path + "\": " + reason);
}

[[noreturn]] void RaiseSystemError(const std::string& path, int error) {
  RaiseArchiveError(path, std::strerror(error));
}

// An archive open for writing at `path`, discarded unless committed. Its errors name the archive
// as the caller knows it, `shownName`, not the temporary file it is written to.
class TArchiveWriter {
 public:
  TArchiveWriter(const std::string& path, const std::string& shownName) : path_(shownName) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive_ == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      RaiseArchiveError(path_, reason);
    }
  }
  ~TArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  TArchiveWriter(const TArchiveWriter&) = delete;
  TArchiveWriter& operator=(const TArchiveWriter&) = delete;

  void AddFile(const std::string& sourceFile, zip_int32_t method, const std::string& password) {
    zip_source_t* source = zip_source_file(archive_, sourceFile.c_str(), 0, 0);
    if (source == nullptr) Fail();
    const std::string entryName = platform::BareFileName(sourceFile);
    const zip_int64_t index = zip_file_add(archive_, entryName.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      Fail();
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, entry, method, kNormalLevel) != 0) Fail();
    if (!password.empty() && zip_file_set_encryption(archive_, entry, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0) {
      Fail();
    }
  }

  void Commit() {
    if (zip_close(archive_) != 0) Fail();
    archive_ = nullptr;
  }

 private:
  [[noreturn]] void Fail() { RaiseArchiveError(path_, zip_strerror(archive_)); }

  std::string path_;
  zip_t* archive_ = nullptr;
};

// The packed size of the only entry, without the encryption header, and its plain size.
std::pair<zip_uint64_t, zip_uint64_t> EntrySizes(const std::string& path, const std::string& shownName,
                                                 bool encrypted) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) RaiseArchiveError(shownName, "cannot read it back");
  zip_stat_t st;
  const bool ok = zip_stat_index(archive, 0, 0, &st) == 0;
  zip_discard(archive);
  if (!ok) RaiseArchiveError(shownName, "cannot read it back");
  const zip_uint64_t header = encrypted ? kEncryptionHeaderSize : 0;
  return {st.comp_size - std::min(st.comp_size, header), st.size};
}

void WriteArchive(const std::string& sourceFile, const std::string& path, const std::string& shownName,
                  zip_int32_t method, const std::string& password) {
  TArchiveWriter writer(path, shownName);
  writer.AddFile(sourceFile, method, password);
  writer.Commit();
}

// Flushes the finished archive to the disk before it takes its name; in a practice folder shared by
// its group, the group's users (who send and archive it) get their access to it.
void FinishFile(const std::string& path, const std::string& shownName) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || !platform::ShareLikeFolder(fd.get(), platform::FolderOf(path).c_str(), 0600) ||
      ::fsync(fd.get()) != 0) {
    RaiseSystemError(shownName, errno);
  }
}

// An empty file of a fresh name beside `path`, for the archive while it is written.
std::string CreateTemporaryBeside(const std::string& path) {
  const fs::path target(path);
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  platform::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) RaiseSystemError(path, errno);
  return pattern;
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::string ResultArchivePath(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || platform::LastSeparator(name) != std::string::npos) {
    throw EZ5ClientError("Result archive name \"" + name + "\" is not a bare file name");
  }
  return folder + name + ".zip";
}

bool WriteResultArchive(const std::string& sourceFile, const std::string& archivePath, const std::string& password) {
  if (sourceFile.empty() || !IsExistingFile(sourceFile)) return false;

  std::error_code error;
  const fs::path folder = fs::path(archivePath).parent_path();
  if (!folder.empty()) platform::MakeFolders(folder.string(), error);
  if (error) RaiseArchiveError(archivePath, error.message());
  if (::unlink(archivePath.c_str()) != 0 && errno != ENOENT) RaiseSystemError(archivePath, errno);

  const std::string partial = CreateTemporaryBeside(archivePath);
  try {
    // Deflate first; data that grows under it (an empty file always does) is written again, stored.
    WriteArchive(sourceFile, partial, archivePath, ZIP_CM_DEFLATE, password);
    const auto [packed, size] = EntrySizes(partial, archivePath, !password.empty());
    if (packed > size) WriteArchive(sourceFile, partial, archivePath, ZIP_CM_STORE, password);
    FinishFile(partial, archivePath);
    if (::rename(partial.c_str(), archivePath.c_str()) != 0) RaiseSystemError(archivePath, errno);
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
  return true;
}

}  // namespace z5
