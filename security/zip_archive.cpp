/*
 * Wraps libzip to write and read archives holding one entry. ZipFile writes the entry deflated,
 * optionally with traditional PKWARE encryption, and rewrites it stored when Deflate made it
 * larger. UnzipFile extracts the first entry to a temporary file and renames it into place.
 * TArchive owns the libzip handle: it discards unsaved changes unless Commit closes it
 * successfully.
 */
#include "security/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "security/binary_file.h"
#include "security/cvf_logging.h"
#include "security/security_errors.h"

namespace w6 {
namespace {

constexpr zip_uint32_t kNormalStrength = 6;

// Converts a libzip open error code into its message text.
[[noreturn]] void RaiseOpenError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  throw EZipError(message);
}

[[noreturn]] void RaiseArchiveError(zip_t* archive) { throw EZipError(zip_strerror(archive)); }

// The archive closed in every case; a failed close of a written archive is reported by Commit.
class TArchive {
 public:
  TArchive(const std::string& fileName, int flags) {
    int code = 0;
    archive_ = zip_open(fileName.c_str(), flags, &code);
    if (archive_ == nullptr) RaiseOpenError(code);
  }
  // Reached without a successful Commit, for example after an exception, the pending changes are
  // abandoned.
  ~TArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  TArchive(const TArchive&) = delete;
  TArchive& operator=(const TArchive&) = delete;

  zip_t* get() const { return archive_; }

  // If zip_close fails, the handle stays set so the destructor still discards it.
  void Commit() {
    if (zip_close(archive_) != 0) RaiseArchiveError(archive_);
    archive_ = nullptr;
  }

 private:
  zip_t* archive_ = nullptr;
};

}  // namespace

namespace {

// Writes the archive with the entry compressed by `method`; answers the size of the entry's data
// without the 12-byte encryption header, and the file's size.
std::pair<zip_uint64_t, zip_uint64_t> WriteArchive(const std::string& sourceFile,
                                                   const std::string& archiveFile,
                                                   const std::string& password, zip_int32_t method) {
  {
    // Truncating keeps the archive's name taken while it is rebuilt, unlike deleting it first.
    TArchive archive(archiveFile, ZIP_CREATE | ZIP_TRUNCATE);
    zip_source_t* source = zip_source_file(archive.get(), sourceFile.c_str(), 0, 0);
    if (source == nullptr) RaiseArchiveError(archive.get());
    const zip_int64_t index =
        zip_file_add(archive.get(), ExtractFileName(sourceFile).c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      // On a failed add, libzip leaves the source to the caller to free.
      zip_source_free(source);
      RaiseArchiveError(archive.get());
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry, method, kNormalStrength) != 0) {
      RaiseArchiveError(archive.get());
    }
    if (!password.empty() &&
        zip_file_set_encryption(archive.get(), entry, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0) {
      RaiseArchiveError(archive.get());
    }
    // The inner block ends here, so the archive is closed before it is reopened for reading.
    archive.Commit();
  }
  // Reopening gives the entry's compressed size as actually written.
  TArchive written(archiveFile, ZIP_RDONLY);
  zip_stat_t st;
  if (zip_stat_index(written.get(), 0, 0, &st) != 0) RaiseArchiveError(written.get());
  // Traditional encryption adds a 12-byte header to comp_size, so it is subtracted to compare the
  // data with the file's size; std::min keeps the subtraction from going below zero.
  const zip_uint64_t header = password.empty() ? 0 : 12;
  return {st.comp_size - std::min(st.comp_size, header), st.size};
}

}  // namespace

bool ZipFile(const std::string& sourceFile, const std::string& archiveFile, const std::string& password) {
  // An empty name or a missing source writes no archive.
  if (sourceFile.empty() || !FileExists(sourceFile)) return false;
  // Data that grows under Deflate is written again, stored (an empty file always is).
  const auto [packed, size] = WriteArchive(sourceFile, archiveFile, password, ZIP_CM_DEFLATE);
  // Example: a 1000-byte file whose deflated data is 1012 bytes is rewritten stored; equal sizes
  // keep Deflate.
  if (packed > size) WriteArchive(sourceFile, archiveFile, password, ZIP_CM_STORE);
  return true;
}

bool UnzipFile(const std::string& archiveFile, const std::string& destFile, const std::string& password) {
  LogMessage("ZipKit " + archiveFile, lkDebug);
  TArchive archive(archiveFile, ZIP_RDONLY);
  const std::string folder = ExtractFilePath(destFile);
  // The mkdir result is ignored, so an existing folder is fine.
  if (!folder.empty()) ::mkdir(folder.c_str(), 0755);
  // An archive with no entries writes nothing and answers false.
  if (zip_get_num_entries(archive.get(), 0) < 1) return false;

  LogMessage("Dest name " + destFile, lkDebug);
  // Only the first entry is read; an empty password opens it as unencrypted.
  zip_file_t* entry = zip_fopen_index_encrypted(archive.get(), 0, 0,
                                                password.empty() ? nullptr : password.c_str());
  if (entry == nullptr) RaiseArchiveError(archive.get());
  // Appended rather than prefixed: g++ 12 at -O3 takes a prefix insert for an overlapping copy.
  const std::string partial =
      CreateUniqueFile(folder, std::string(".").append(ExtractFileName(destFile)), ".part", 0666);
  try {
    auto out = TBinaryFile::Create(partial);
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
      const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
      if (n < 0) throw EZipError(zip_file_strerror(entry));
      if (n == 0) break;
      out.Write(std::span(buffer.data(), static_cast<size_t>(n)));
    }
    out.Close();
    // exchange clears entry so the handler below does not close it a second time; an error
    // reported at close raises.
    if (zip_fclose(std::exchange(entry, nullptr)) != 0) RaiseArchiveError(archive.get());
    // rename replaces any existing destination file.
    if (std::rename(partial.c_str(), destFile.c_str()) != 0) {
      throw EFCreateError(z5::platform::CreateErrorText(destFile, errno));
    }
  } catch (...) {
    if (entry != nullptr) zip_fclose(entry);
    // Any failure removes the partial output before the error propagates.
    DeleteFileQuietly(partial);
    throw;
  }
  return true;
}

}  // namespace w6
